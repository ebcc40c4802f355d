#pragma once

#include "store/TRule.h"

#include <QByteArray>
#include <QDialog>
#include <QList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTextBrowser;
class QUrl;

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
// "ОК" accepts only a rule with at least one condition and one action ticked
// and every ticked item's parameter filled in; an empty name is accepted after
// a beep.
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
    void itemToggled(QListWidgetItem *item);
    void linkClicked(const QUrl &link);
    void rebuildDescription();
    void tryAccept();

    store::TRule m_rule;
    QList<QByteArray> m_accountNames;
    bool m_filling = false;

    QLabel *m_lbName = nullptr;
    QLineEdit *m_edName = nullptr;
    QListWidget *m_lbConditions = nullptr;
    QListWidget *m_lbActions = nullptr;
    QTextBrowser *m_reDescription = nullptr;
    QPushButton *m_btnOK = nullptr;
    QPushButton *m_btnCancel = nullptr;
    QPushButton *m_btnHelp = nullptr;
    RuleParameterDialogs *m_dialogs = nullptr;
};

} // namespace qv::ui
