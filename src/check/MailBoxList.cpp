/*
 * Holds the mailbox states and rebuilds the list when accounts change. follow() fills a new deque
 * in account order, moving over the boxes that find() matches by name and creating blank ones for
 * the rest; what is not moved goes with the old deque.
 */
#include "check/MailBoxList.h"

#include "core/Cp1251.h"
#include "store/AccountList.h"

namespace qv::check {

MailBoxList::MailBoxList(QObject *parent) : QObject(parent) {}

int MailBoxList::find(QByteArrayView name1251) const
{
    const QByteArray wanted = core::lowerCp1251(name1251);
    for (size_t i = 0; i < m_boxes.size(); ++i) {
        if (core::lowerCp1251(m_boxes[i].Name) == wanted)
            return int(i);
    }
    return -1;
}

TMailBox *MailBoxList::mailbox(QByteArrayView name1251)
{
    const int index = find(name1251);
    return index < 0 ? nullptr : &m_boxes[size_t(index)];
}

void MailBoxList::follow(const store::AccountList &accounts)
{
    std::deque<TMailBox> boxes;
    for (const store::TAccount &account : accounts.accounts()) {
        const int existing = find(account.Name);
        if (existing >= 0) {
            boxes.push_back(std::move(m_boxes[size_t(existing)]));
            // The match ignores letter case, so a kept mailbox takes over the account's current
            // spelling.
            boxes.back().Name = account.Name;
        } else {
            TMailBox box;
            box.Name = account.Name;
            boxes.push_back(std::move(box));
        }
    }
    m_boxes = std::move(boxes);
    // Emitted after the swap, so receivers see the new list. Indexes and pointers obtained earlier
    // no longer hold.
    Q_EMIT listReset();
}

bool MailBoxList::anyHasEntries() const
{
    return mailboxesWithEntries() > 0;
}

int MailBoxList::mailboxesWithEntries() const
{
    int count = 0;
    for (const TMailBox &box : m_boxes)
        count += box.hasEntries() ? 1 : 0;
    return count;
}

void MailBoxList::notifyChanged(int index)
{
    Q_EMIT mailboxChanged(index);
}

} // namespace qv::check
