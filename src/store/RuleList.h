#pragma once

#include "store/TRule.h"

#include <QByteArray>
#include <QList>
#include <QReadWriteLock>
#include <QString>

namespace qv::store {

// The ordered list of the user's rules and its file rules.dat:
//   int32 Count (only when the list is not empty), Count records (TRule),
//   the 2-byte check trailer; an empty list is an empty file.
// The file is protected by the check trailer and the recovery journal.
//
// One lock guards the list and every record in it. Rule evaluation holds it
// (shared) for a whole pass over one message through ReadView, so it sees
// every record whole; every change takes it exclusively. All members may be
// called from any thread.
class RuleList
{
public:
    static QString fileName() { return QStringLiteral("rules.dat"); }

    enum class LoadStatus {
        Ok,      // the file was read completely (or there was none)
        Damaged, // the file ended inside a record; the complete records were kept
    };

    // What a decode produced: the records read completely, and whether the
    // data ended early.
    struct Decoded {
        QList<TRule> rules;
        bool complete = true;
    };

    RuleList() = default;
    RuleList(const RuleList &) = delete;
    RuleList &operator=(const RuleList &) = delete;

    // A shared hold on the list for a pass over the rules; changes wait
    // until it is gone. While holding it, call no other member of the list on
    // the same thread: a writer that is waiting blocks new readers, so even a
    // second read would deadlock.
    class ReadView
    {
    public:
        const QList<TRule> &rules() const { return m_list.m_rules; }
        ReadView(const ReadView &) = delete;
        ReadView &operator=(const ReadView &) = delete;
        ~ReadView() { m_list.m_lock.unlock(); }

    private:
        friend class RuleList;
        explicit ReadView(const RuleList &list) : m_list(list) { m_list.m_lock.lockForRead(); }
        const RuleList &m_list;
    };
    ReadView lockForReading() const { return ReadView(*this); }

    // Copies, each taken under the lock.
    QList<TRule> rules() const;
    int count() const;
    bool at(int index, TRule &out) const;

    // Model operations. Index-taking ones return false for an index out of
    // range. A text longer than TRule::kMaxTextLength is refused by
    // append and replace (false, `error` set, list unchanged).
    bool append(const TRule &rule, QString *error = nullptr);
    bool replace(int index, const TRule &rule, QString *error = nullptr);
    bool remove(int index);
    bool setEnabled(int index, bool enabled);
    void setRules(const QList<TRule> &rules);
    void clear();

    // Recovery first (a missing file, or one that fails its check value, is
    // taken back from the journal), then the records of rules.dat replace
    // the list. On a file that ends inside a record the complete records are
    // kept, "error: load rules" goes to the session log, `error` gets
    // msg_FileRulesBad and the result is Damaged. A missing file that the
    // journal cannot restore gives an empty list.
    LoadStatus LoadRules(QString *error = nullptr);

    // Writes rules.dat anew (atomically), stamps it and stores its copy in the
    // journal. Fails, with the file untouched, when a text is too long for
    // the file or the write fails; `error` says why.
    bool SaveRules(QString *error = nullptr) const;

    // The file form without its trailer, and back. encode fails on a text
    // over TRule::kMaxTextLength. decode ignores bytes after the last record.
    static bool encode(const QList<TRule> &rules, QByteArray &out, QString *error = nullptr);
    static Decoded decode(QByteArrayView data);

private:
    mutable QReadWriteLock m_lock;
    QList<TRule> m_rules;
};

} // namespace qv::store
