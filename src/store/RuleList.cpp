/*
 * Keeps the rules behind a read-write lock and moves them between memory and their file. Reading
 * hands out copies, and edits stay in memory until SaveRules encodes the list, writes the file,
 * stamps it and stores a recovery copy. LoadRules goes the other way and tries that copy when the
 * file is absent or fails its check. encode and decode take no lock, as they work only on their
 * arguments.
 */
#include "store/RuleList.h"

#include "core/AtomicFile.h"
#include "core/Catalogue.h"
#include "core/CheckTrailer.h"
#include "core/DataDir.h"
#include "core/RecoveryJournal.h"
#include "core/TLogSession.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace qv::store {

// The copy is a snapshot: it shares its data with the list until one of them changes, so taking it
// is cheap.
QList<TRule> RuleList::rules() const
{
    QReadLocker lock(&m_lock);
    return m_rules;
}

int RuleList::count() const
{
    QReadLocker lock(&m_lock);
    return int(m_rules.size());
}

// The index is checked under the same lock as the read, because a count() taken earlier may be out
// of date. `out` is untouched on false.
bool RuleList::at(int index, TRule &out) const
{
    QReadLocker lock(&m_lock);
    if (index < 0 || index >= m_rules.size())
        return false;
    out = m_rules[index];
    return true;
}

namespace {

// Looks only at the caller's rule, so append and replace call it before they take the lock.
bool fits(const TRule &rule, QString *error)
{
    const QString field = rule.oversizedField();
    if (field.isEmpty())
        return true;
    if (error)
        *error = QStringLiteral("%1 is longer than %2 bytes").arg(field).arg(TRule::kMaxTextLength);
    return false;
}

} // namespace

bool RuleList::append(const TRule &rule, QString *error)
{
    if (!fits(rule, error))
        return false;
    QWriteLocker lock(&m_lock);
    m_rules.append(rule);
    return true;
}

bool RuleList::replace(int index, const TRule &rule, QString *error)
{
    if (!fits(rule, error))
        return false;
    QWriteLocker lock(&m_lock);
    if (index < 0 || index >= m_rules.size()) {
        if (error)
            *error = QStringLiteral("no rule %1").arg(index);
        return false;
    }
    m_rules[index] = rule;
    return true;
}

bool RuleList::remove(int index)
{
    QWriteLocker lock(&m_lock);
    if (index < 0 || index >= m_rules.size())
        return false;
    m_rules.removeAt(index);
    return true;
}

// Changes the one flag in place. Going through at() and replace() instead could overwrite another
// thread's edit made between the two calls.
bool RuleList::setEnabled(int index, bool enabled)
{
    QWriteLocker lock(&m_lock);
    if (index < 0 || index >= m_rules.size())
        return false;
    m_rules[index].Enabled = enabled ? 1 : 0;
    return true;
}

void RuleList::setRules(const QList<TRule> &rules)
{
    QWriteLocker lock(&m_lock);
    m_rules = rules;
}

void RuleList::clear()
{
    QWriteLocker lock(&m_lock);
    m_rules.clear();
}

// Builds in a local buffer, so `out` keeps its old content when a rule cannot be written.
bool RuleList::encode(const QList<TRule> &rules, QByteArray &out, QString *error)
{
    QByteArray data;
    // An empty list is stored as zero bytes, without a count; decode takes that as a complete,
    // empty list.
    if (!rules.isEmpty()) {
        char count[4];
        qToLittleEndian(static_cast<qint32>(rules.size()), count);
        data.append(count, 4);
    }
    for (const TRule &rule : rules) {
        if (!rule.write(data, error))
            return false;
    }
    out = std::move(data);
    return true;
}

RuleList::Decoded RuleList::decode(QByteArrayView data)
{
    Decoded result;
    if (data.isEmpty())
        return result;
    if (data.size() < 4) {
        result.complete = false;
        return result;
    }
    const qint32 count = qFromLittleEndian<qint32>(data.data());
    qsizetype pos = 4;
    for (qint32 i = 0; i < count; ++i) {
        TRule rule;
        // The first record that fails ends the loop, but those before it are kept: a count of 3
        // with two whole records gives two rules and complete = false.
        if (!rule.read(data, pos)) {
            result.complete = false;
            break;
        }
        result.rules.append(std::move(rule));
    }
    return result;
}

RuleList::LoadStatus RuleList::LoadRules(QString *error)
{
    const QString path = core::DataDir::file(fileName());
    if (!QFileInfo::exists(path) || !core::VerifyFile(fileName()))
        core::RestoreCopy(fileName().toLatin1(), path);

    QByteArray data;
    // Asked again because the restore may have created the file. If there is still none, having no
    // rules is a normal state, not an error.
    if (!QFileInfo::exists(path)) {
        clear();
        return LoadStatus::Ok;
    }
    Decoded decoded;
    if (core::readWholeFile(path, data))
        decoded = decode(data);
    else
        decoded.complete = false;
    // Done even for a damaged file, so the rules that could be read are in use when Damaged is
    // returned. An unreadable file leaves the list empty.
    setRules(decoded.rules);
    if (decoded.complete)
        return LoadStatus::Ok;
    core::logLine("error: load rules");
    if (error)
        *error = core::msg(u"msg_FileRulesBad");
    return LoadStatus::Damaged;
}

bool RuleList::SaveRules(QString *error) const
{
    QByteArray data;
    {
        // The lock covers only the encoding, so edits need not wait for the disk.
        QReadLocker lock(&m_lock);
        if (!encode(m_rules, data, error))
            return false;
    }
    QString reason;
    if (!core::writeFileAtomically(core::DataDir::file(fileName()), data, &reason)) {
        core::logText(QStringLiteral("error: save rules: ") + reason);
        if (error)
            *error = reason;
        return false;
    }
    // Both steps follow a successful write, since they concern the file now in place; after a
    // failed write neither is reached.
    core::StampFile(fileName());
    core::StoreCopy(fileName().toLatin1());
    return true;
}

} // namespace qv::store
