#pragma once

#include "store/RuleDescription.h"
#include "store/TRule.h"

#include <QByteArray>
#include <QList>

class QWidget;

namespace qv::ui {

class RuleAccountDialog;
class RuleCategoryDialog;
class RuleColourDialog;
class RuleExtensionDialog;
class RuleHeaderDialog;
class RuleJoinDialog;
class RuleMarkDialog;
class RuleReplyDialog;
class RuleSizeDialog;
class RuleWordListDialog;

// The dialogs behind the links of a rule description, each created on first
// use (as a child of `parent`) and kept.
class RuleParameterDialogs
{
public:
    explicit RuleParameterDialogs(QWidget *parent);

    // The accounts condition 5 offers (TAccount::Name, in account order).
    void setAccountNames(const QList<QByteArray> &accountNames);

    // Opens the dialog of `link` modally over `rule`. After "ОК" the dialog's
    // fields are in `rule` and the result is true; items without a dialog
    // (condition 8, actions 2 and 4) give false at once.
    bool edit(const store::RuleLink &link, store::TRule &rule);

private:
    template<typename Dialog>
    Dialog *dialog(Dialog *&kept);

    QWidget *m_parent = nullptr;
    QList<QByteArray> m_accountNames;
    RuleJoinDialog *m_join = nullptr;
    RuleWordListDialog *m_words = nullptr;
    RuleAccountDialog *m_account = nullptr;
    RuleSizeDialog *m_size = nullptr;
    RuleExtensionDialog *m_extensions = nullptr;
    RuleCategoryDialog *m_category = nullptr;
    RuleHeaderDialog *m_header = nullptr;
    RuleMarkDialog *m_mark = nullptr;
    RuleReplyDialog *m_reply = nullptr;
    RuleColourDialog *m_colour = nullptr;
};

} // namespace qv::ui
