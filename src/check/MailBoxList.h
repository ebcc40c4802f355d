#pragma once

#include "check/TMailBox.h"

#include <QObject>
#include <deque>

namespace qv::store {
class AccountList;
}

namespace qv::check {

// The mailboxes' run-time state, one TMailBox per account in the account
// list's order. Lives in, and is used only by, its owner thread; tasks and
// proxy sessions reach it through a MailBoxUpdater or a queued call.
class MailBoxList : public QObject
{
    Q_OBJECT
public:
    explicit MailBoxList(QObject *parent = nullptr);

    int count() const { return int(m_boxes.size()); }
    TMailBox &at(int index) { return m_boxes.at(size_t(index)); }
    const TMailBox &at(int index) const { return m_boxes.at(size_t(index)); }
    // Index by name, compared as the account list compares (letter case
    // ignored), or -1.
    int find(QByteArrayView name1251) const;
    TMailBox *mailbox(QByteArrayView name1251);

    // Follows the account list: a mailbox whose account stays keeps its
    // state (entries, counters, flags), one per new account is added, the
    // ones of removed accounts go.
    void follow(const store::AccountList &accounts);

    bool anyHasEntries() const;
    int mailboxesWithEntries() const;

    // Tells the views that mailbox `index` changed (entries, counts, flags).
    void notifyChanged(int index);

Q_SIGNALS:
    void mailboxChanged(int index);
    void listReset();

private:
    // A deque keeps references to mailboxes valid while others are added.
    std::deque<TMailBox> m_boxes;
};

} // namespace qv::check
