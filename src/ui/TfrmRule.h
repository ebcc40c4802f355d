#pragma once

#include "store/RuleDescription.h"
#include "store/TRule.h"

#include <QByteArray>
#include <QDialog>
#include <QList>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTextBrowser;

namespace qv::ui {

class RuleParameterDialogs;

// "Создание правила": edits one rule on a copy of its own. The caller shows it
// modally (exec()) and, after QDialog::Accepted, takes the result with rule().
//
//   TfrmRule editor(rule, /*editing=*/true, accountNames, this);
//   if (editor.exec() == QDialog::Accepted) rules.replace(index, editor.rule());
//
// `editing` true disables the name field and its label (an existing rule keeps
// its name). `accountNames` are the `Name`s of the accounts in account order
// (Windows-1251, as TAccount::Name); condition 5 chooses among them.
//
// Ticking an item sets its flag (unticking clears its parameters); the
// underlined words of the live description open the item's dialog
// (RuleParameterDialogs). "ОК" accepts only a rule with at least one
// condition and one action ticked and every ticked item's parameter filled in
// (else msg_no_cond / msg_empty_cond); an empty name is accepted after a beep.
class TfrmRule : public QDialog
{
    Q_OBJECT
public:
    TfrmRule(const store::TRule &rule, bool editing, const QList<QByteArray> &accountNames,
             QWidget *parent = nullptr);
    ~TfrmRule() override;

    // The rule as edited so far (after Accepted: the result).
    store::TRule rule() const { return m_rule; }

    // Loads `rule` as the editor's record, as on a new showing.
    void setRule(const store::TRule &rule, bool editing);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void fillLists();
    void showTicks();
    void itemChanged(QListWidgetItem *item);
    void linkClicked(const QUrl &link);
    void rebuildDescription();
    void tryAccept();

    store::TRule m_rule;
    store::RuleDescription m_description;
    bool m_filling = false;

    QLabel *m_lblName = nullptr;
    QLineEdit *m_edName = nullptr;
    QListWidget *m_clbConditions = nullptr;
    QListWidget *m_clbActions = nullptr;
    QTextBrowser *m_reDescription = nullptr;
    std::unique_ptr<RuleParameterDialogs> m_dialogs;
};

} // namespace qv::ui
