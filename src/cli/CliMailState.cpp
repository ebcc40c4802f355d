#include "cli/CliMailState.h"

#include "check/PendingMail.h"
#include "cli/CliData.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "stats/StatFile.h"

#include <QDate>

namespace qv::cli {

namespace {

// The session log is cut when it reaches this many 128-byte blocks.
constexpr qint64 kLogLimitBlocks = 1048576;
// A check may hold the mail-state lock for as long as its servers take.
constexpr int kMailLockWaitMs = 120000;

QString serveLockPath()
{
    return core::DataDir::file(QStringLiteral("serve.lock"));
}

} // namespace

CliMailState::CliMailState() = default;

CliMailState::~CliMailState()
{
    if (m_log && core::TLogSession::processLog() == m_log.get())
        core::TLogSession::setProcessLog(nullptr);
}

std::unique_ptr<QLockFile> CliMailState::lockMailState(Context &ctx)
{
    auto lock = std::make_unique<QLockFile>(core::DataDir::file(QStringLiteral("pending.lock")));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(kMailLockWaitMs)) {
        ctx.fail(QStringLiteral("another command is working with the pending messages"));
        return nullptr;
    }
    return lock;
}

std::unique_ptr<QLockFile> CliMailState::claimServe(Context &ctx)
{
    auto lock = std::make_unique<QLockFile>(serveLockPath());
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        ctx.fail(QStringLiteral("serve is already running on this data directory"));
        return nullptr;
    }
    return lock;
}

bool CliMailState::serveRunning()
{
    QLockFile probe(serveLockPath());
    probe.setStaleLockTime(0);
    // A lock file that cannot be made (a data folder without write access)
    // is no sign of a serve: one could not have made it either.
    if (!probe.tryLock(0))
        return probe.error() == QLockFile::LockFailedError;
    probe.unlock();
    return false;
}

bool CliMailState::open(Context &ctx, bool withLog, bool holdMailLock)
{
    if (holdMailLock && !(m_mailLock = lockMailState(ctx)))
        return false;
    // Checked under the lock: a serve that starts now waits for it before
    // it reads the state, and one that runs would overwrite what this
    // command saves.
    if (holdMailLock && serveRunning()) {
        ctx.fail(QStringLiteral("serve is running on this data directory and owns the pending messages "
                                "(list, mark and process go through it); run this command when it has stopped"));
        return false;
    }
    if (withLog) {
        m_log = std::make_unique<core::TLogSession>(core::DataDir::file(QStringLiteral("log.txt")), kLogLimitBlocks);
        core::TLogSession::setProcessLog(m_log.get());
    }
    settings.setValues(readSettingsForCli(ctx));
    QString message;
    if (!accounts.load(&message) && accounts.fileDamaged()) {
        ctx.fail(QStringLiteral("accounts.dat cannot be read"));
        return false;
    }
    QString error;
    m_whiteListLoaded = whiteList.load(&error);
    if (!m_whiteListLoaded)
        ctx.err() << "warning: friends.dat: " << error << Qt::endl;
    m_whiteListCount = whiteList.count();
    if (rules.LoadRules(&error) != store::RuleList::LoadStatus::Ok)
        ctx.err() << "warning: rules.dat: " << error << Qt::endl;
    mailboxes.follow(accounts);
    const QDate today = QDate::currentDate();
    for (int i = 0; i < mailboxes.count(); ++i) {
        check::TMailBox &box = mailboxes.at(i);
        box.DayStat->setRecord(stats::LoadDayStat(store::AccountList::statisticsFile(box.Name), today));
    }
    error.clear();
    if (!check::LoadPendingMail(mailboxes, &error)) {
        ctx.fail(error);
        return false;
    }
    if (!error.isEmpty())
        ctx.err() << "warning: " << error << Qt::endl;
    return true;
}

bool CliMailState::save(Context &ctx)
{
    bool ok = true;
    QString error;
    // The pending messages first: the accounts carry LastSeen, and a LastSeen
    // saved without the messages it passed would hide them for good.
    if (!check::SavePendingMail(mailboxes, &error)) {
        ctx.err() << "cannot save the pending messages: " << error << Qt::endl;
        return false;
    }
    if (!accounts.save(&error)) {
        ctx.err() << "cannot save accounts.dat: " << error << Qt::endl;
        ok = false;
    }
    // Only additions happen here; an unchanged list (perhaps one that could
    // not be read) is left as it is on disk.
    if (whiteList.count() != m_whiteListCount && !m_whiteListLoaded) {
        ctx.err() << "friends.dat could not be read, so the senders added now are not saved" << Qt::endl;
        ok = false;
    } else if (whiteList.count() != m_whiteListCount && !whiteList.save(&error)) {
        ctx.err() << "cannot save friends.dat: " << error << Qt::endl;
        ok = false;
    }
    if (settings.values().chUseStatistic) {
        const QDate today = QDate::currentDate();
        for (int i = 0; i < mailboxes.count(); ++i) {
            const check::TMailBox &box = mailboxes.at(i);
            if (!stats::SaveDayStat(store::AccountList::statisticsFile(box.Name), box.DayStat->record(), today)) {
                ctx.err() << "cannot save the statistics of " << core::fromCp1251(box.Name) << Qt::endl;
                ok = false;
            }
        }
    }
    return ok;
}

check::CheckEnvironment CliMailState::env()
{
    return {&settings, &accounts, &whiteList, &rules, &mailboxes};
}

int CliMailState::mailboxIndex(Context &ctx, const QString &name)
{
    const int index = mailboxes.find(core::toCp1251(name));
    if (index < 0)
        ctx.fail(QStringLiteral("no mailbox named \"%1\"").arg(name));
    return index;
}

} // namespace qv::cli
