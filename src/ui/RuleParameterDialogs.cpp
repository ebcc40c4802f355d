/*
 * A link from the rule's description is mapped here to the dialog that edits its parameter, by
 * kind and then by number. Dialogs are created on first use and kept for the next one; the result
 * is true only if the user accepted and the rule was updated.
 */
#include "ui/RuleParameterDialogs.h"

#include "ui/RuleParameterActionDialogs.h"
#include "ui/RuleParameterChoiceDialogs.h"
#include "ui/RuleParameterListDialogs.h"

namespace qv::ui {

using store::RuleLink;

RuleParameterDialogs::RuleParameterDialogs(QWidget *parent)
    : m_parent(parent)
{
}

void RuleParameterDialogs::setAccountNames(const QList<QByteArray> &accountNames)
{
    m_accountNames = accountNames;
}

template<typename Dialog>
Dialog *RuleParameterDialogs::dialog(Dialog *&kept)
{
    // `kept` refers to the caller's member, so the new dialog is remembered there. The member must
    // start as null.
    if (!kept)
        kept = new Dialog(m_parent);
    return kept;
}

bool RuleParameterDialogs::edit(const RuleLink &link, store::TRule &rule)
{
    switch (link.kind) {
    case RuleLink::Kind::None:
        return false;
    case RuleLink::Kind::JoiningWord:
        return dialog(m_join)->edit(rule);
    case RuleLink::Kind::Condition:
        switch (link.number) {
        case 1:
        case 2:
        case 3:
        case 4:
            // One dialog serves conditions 1 to 4, so it is told which one before each edit().
            dialog(m_words)->setCondition(link.number);
            return m_words->edit(rule);
        case 5:
            // Passed on every time, so a kept dialog also gets names set after its creation.
            dialog(m_account)->setAccountNames(m_accountNames);
            return m_account->edit(rule);
        case 6:
            return dialog(m_size)->edit(rule);
        case 7:
            dialog(m_extensions)->setCondition(link.number);
            return m_extensions->edit(rule);
        case 9:
            return dialog(m_category)->edit(rule);
        case 10:
            return dialog(m_header)->edit(rule);
        // Numbers without a case, such as 8, open nothing and leave the rule alone.
        default:
            return false;
        }
    case RuleLink::Kind::Action:
        switch (link.number) {
        case 1:
            return dialog(m_mark)->edit(rule);
        case 3:
            return dialog(m_reply)->edit(rule);
        case 5:
            return dialog(m_colour)->edit(rule);
        default:
            return false;
        }
    }
    return false;
}

} // namespace qv::ui
