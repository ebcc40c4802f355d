#pragma once

#include "store/TRule.h"
#include "ui/FiltersContext.h"

#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTextBrowser;

namespace qv::ui {

class TfrmRule;

// The filters window's page "Правила": the rules in list order with their
// Enabled flag as check marks, the selected rule's description, and create /
// edit / delete through the rule editor. Every change goes into the rule
// list at once (the next message judged sees it) and is saved.
class RulesPage : public QWidget
{
    Q_OBJECT
public:
    RulesPage(const FiltersContext &context, QWidget *parent = nullptr);

    // Fills the check list from the rule list.
    void fill();

    void createRule();
    void editRule();
    void deleteRule();

private:
    void itemChanged(QListWidgetItem *item);
    void selectionChanged();
    void addItem(const QByteArray &name, bool enabled);
    // The editor (created on first use and kept) on `rule`; true after ОК.
    bool runEditor(store::TRule &rule, bool editing);
    void saved();

    FiltersContext m_context;
    bool m_filling = false;
    TfrmRule *m_editor = nullptr;
    QListWidget *m_clbRules = nullptr;
    QTextBrowser *m_reDescription = nullptr;
    QPushButton *m_btnEdit = nullptr;
    QPushButton *m_btnDelete = nullptr;
};

} // namespace qv::ui
