/*
 * Implements the "accounts" command, which lists, adds, changes, removes, clears and tests the
 * mailboxes kept in an AccountList. runAccounts takes the subcommand off the arguments and passes
 * the rest to one function for it. Those that change something follow one order: take the data
 * lock, load the list, change it in memory, save it, so that no other holder of the lock can write
 * between the load and the save. list and test work without that lock and accept a partly read
 * list with a warning. Helpers print the reason for a failure themselves, so their callers only
 * pass on an exit code.
 */
#include "cli/CliCommand.h"

#include "core/AtomicFile.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/DataDirLock.h"
#include "store/AccountList.h"
#include "store/ConnectionTest.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace qv::cli {
namespace {

using mail::TransportSecurity;
using store::AccountList;
using store::TAccount;

const QString kSynopsis = QStringLiteral(
    "accounts list | accounts add --name N --server H [--port P] --user U --password-file F\n"
    "      [--imap] [--security none|tls|starttls] [--smtp-server H --smtp-port P --smtp-user U\n"
    "      --smtp-password-file F --smtp-security none|tls|starttls] [--default-base FILE]\n"
    "    | accounts edit NAME [options of add] | accounts remove NAME | accounts clear NAME\n"
    "    | accounts check NAME on|off | accounts test NAME");

QString text(const QByteArray &cp1251)
{
    return core::fromCp1251(cp1251);
}

// The JSON output carries the enum's number, so reordering TransportSecurity would change what
// scripts reading it see.
int securityNumber(TransportSecurity s)
{
    return static_cast<int>(s);
}

// The match is exact and case-sensitive, so "TLS" gives nullopt. The caller reports it, since only
// it knows which option was being read.
std::optional<TransportSecurity> parseSecurity(const QString &value)
{
    if (value == QLatin1String("none"))
        return TransportSecurity::None;
    if (value == QLatin1String("tls"))
        return TransportSecurity::Tls;
    if (value == QLatin1String("starttls"))
        return TransportSecurity::StartTls;
    return std::nullopt;
}

QJsonObject toJson(const TAccount &a)
{
    // Password and SMTPPassword are left out on purpose of this object: it is printed to standard
    // output by "accounts list".
    return QJsonObject{
        {QStringLiteral("Name"), text(a.Name)},
        {QStringLiteral("Checked"), a.Checked},
        {QStringLiteral("Server"), text(a.Server)},
        {QStringLiteral("Port"), a.Port},
        {QStringLiteral("UserName"), text(a.UserName)},
        {QStringLiteral("IMAP"), a.IMAP},
        {QStringLiteral("LastSeen"), a.LastSeen},
        {QStringLiteral("AnalisCount"), a.AnalisCount},
        {QStringLiteral("BackUpEvery"), a.BackUpEvery},
        {QStringLiteral("BackUpDate"), text(a.BackUpDate)},
        {QStringLiteral("UseSMTP"), a.UseSMTP},
        {QStringLiteral("SMTPServer"), text(a.SMTPServer)},
        {QStringLiteral("SMTPPort"), a.SMTPPort},
        {QStringLiteral("SMTPAuthAsPOP3"), a.SMTPAuthAsPOP3},
        {QStringLiteral("SMTPUserName"), text(a.SMTPUserName)},
        {QStringLiteral("Security"), securityNumber(a.Security)},
        {QStringLiteral("SMTPSecurity"), securityNumber(a.SMTPSecurity)},
    };
}

// Loads the list; for a command that will save, a damaged file stops it
// (saving would replace the file with what little could be read).
bool loadAccounts(Context &ctx, AccountList &list, bool forChange)
{
    // Returns false only for a damaged file when `forChange` is set, and has then reported the
    // failure. In the other cases a failed load gives a warning and the command goes on with the
    // records that were read.
    QString message;
    if (!list.load(&message)) {
        const QString reason = message.isEmpty() ? QStringLiteral("accounts.dat could not be read completely (see log.txt)")
                                                 : core::msg(message);
        if (forChange && list.fileDamaged()) {
            ctx.fail(reason);
            return false;
        }
        ctx.err() << "warning: " << reason << Qt::endl;
    }
    return true;
}

// A file from an older version still holds passwords in clear: seal them now
// rather than at the next change, unless the desktop program has the data
// directory (it seals them itself when it loads).
void sealClearPasswords(Context &ctx, AccountList &list)
{
    // A damaged list is not saved here either, because it may hold only part of the records in the
    // file.
    if (!list.hadClearPasswords() || list.fileDamaged())
        return;
    core::DataDirLock lock;
    // The lock is only tried, so listing or testing does not wait for another program. It is held
    // until this function returns and so covers the save.
    if (!lock.tryLock(core::DataDirLock::Mode::Shared))
        return;
    QString error;
    // Only a warning: the command that called this has not asked for a change and can still do its
    // work.
    if (!list.save(&error))
        ctx.err() << "warning: " << error << Qt::endl;
}

bool saveAccounts(Context &ctx, AccountList &list)
{
    QString error;
    if (!list.save(&error)) {
        ctx.fail(error);
        return false;
    }
    return true;
}

// A negative result has already been reported, so the caller only has to return kFailed.
int findOrFail(Context &ctx, const AccountList &list, const QString &name)
{
    const int index = list.find(core::toCp1251(name));
    if (index < 0)
        ctx.fail(QStringLiteral("no mailbox named \"%1\"").arg(name));
    return index;
}

// A password file holds the password in UTF-8; one final line break is not
// part of it.
std::optional<QByteArray> readPassword(Context &ctx, const QString &path)
{
    QByteArray content;
    if (!core::readWholeFile(path, content, 1 << 16)) {
        ctx.fail(QStringLiteral("cannot read %1").arg(path));
        return std::nullopt;
    }
    // The line feed goes first, so that "abc\r\n" loses both characters. Only one break is
    // removed: "abc\n\n" becomes "abc\n".
    if (content.endsWith('\n'))
        content.chop(1);
    if (content.endsWith('\r'))
        content.chop(1);
    if (content.isEmpty()) {
        ctx.fail(QStringLiteral("%1 holds no password").arg(path));
        return std::nullopt;
    }
    // Converted before the length is tested, because the width counts Windows-1251 bytes: a
    // Cyrillic letter takes two bytes in UTF-8 but one here. The password is returned at full
    // length even when the warning is given.
    const QByteArray password = core::toCp1251(QString::fromUtf8(content));
    if (password.size() > TAccount::kPasswordWidth)
        ctx.err() << "warning: the password is longer than " << TAccount::kPasswordWidth
                  << " characters and is cut" << Qt::endl;
    return password;
}

// What applyOptions hands back besides the changed account. `rc` is the exit code to return when
// `ok` is false; `defaultBase` is a path for AccountList::add and stays empty when --default-base
// was not given.
struct Options
{
    bool ok = true;
    int rc = kOk;
    QString defaultBase;
};

// Applies the options of add/edit to `p`. `adding` makes --name, --server,
// --user and --password-file required and fills the defaults of a new
// mailbox.
Options applyOptions(Context &ctx, TAccount &p, bool adding)
{
    Options result;
    // For a wrong command line: prints the reason with the synopsis and keeps the exit code that
    // usage returns.
    auto failUsage = [&](const QString &why) {
        result.ok = false;
        result.rc = ctx.usage(why + QStringLiteral("\n") + kSynopsis);
        return result;
    };
    // For failures whose reason has already been printed, such as an unreadable password file.
    auto failed = [&]() {
        result.ok = false;
        result.rc = kFailed;
        return result;
    };

    // Reused by the option reads below, so it has to be tested before the next takeOption call
    // overwrites it.
    bool has = false;
    // The name is read only when adding; an edit leaves it as it is.
    if (adding) {
        const QString name = ctx.takeOption(QStringLiteral("name"), &has);
        if (!has)
            return failUsage(QStringLiteral("--name is required"));
        p.Name = core::toCp1251(name);
    }
    const QString server = ctx.takeOption(QStringLiteral("server"), &has);
    if (has)
        p.Server = core::toCp1251(server);
    else if (adding)
        return failUsage(QStringLiteral("--server is required"));
    const QString user = ctx.takeOption(QStringLiteral("user"), &has);
    if (has)
        p.UserName = core::toCp1251(user);
    else if (adding)
        return failUsage(QStringLiteral("--user is required"));
    const QString passwordFile = ctx.takeOption(QStringLiteral("password-file"), &has);
    if (has) {
        const auto password = readPassword(ctx, passwordFile);
        if (!password)
            return failed();
        p.Password = *password;
    } else if (adding) {
        return failUsage(QStringLiteral("--password-file is required"));
    }
    // Without either flag the protocol stays as it was in `p`. With both, --pop3 wins because it
    // is applied last.
    if (ctx.takeFlag(QStringLiteral("imap")))
        p.IMAP = 1;
    if (ctx.takeFlag(QStringLiteral("pop3")))
        p.IMAP = 0;
    const QString security = ctx.takeOption(QStringLiteral("security"), &has);
    if (has) {
        const auto s = parseSecurity(security);
        if (!s)
            return failUsage(QStringLiteral("--security takes none, tls or starttls"));
        p.Security = *s;
    }
    // Read after the protocol and --security, because the default port depends on both.
    const QString port = ctx.takeOption(QStringLiteral("port"), &has);
    if (has) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        // Tested while still a uint, since the cast to quint16 would turn 65536 into 0 and 65537
        // into 1.
        if (!ok || value == 0 || value > 65535)
            return failUsage(QStringLiteral("--port takes a number from 1 to 65535"));
        p.Port = quint16(value);
    } else if (adding) {
        // With TLS from the start, IMAP gets 993 and POP3 gets 995; STARTTLS begins on the plain
        // port and so shares its default with "none". An edit without --port keeps the stored
        // number, even when --security changes.
        const bool tls = p.Security == TransportSecurity::Tls;
        p.Port = p.IMAP ? (tls ? 993 : TAccount::kDefaultImapPort)
                        : (tls ? 995 : TAccount::kDefaultPop3Port);
    }

    const QString smtpServer = ctx.takeOption(QStringLiteral("smtp-server"), &has);
    if (has) {
        p.SMTPServer = core::toCp1251(smtpServer);
        // A blank value is the way to switch SMTP off: --smtp-server "" clears the server and sets
        // UseSMTP to 0.
        p.UseSMTP = smtpServer.trimmed().isEmpty() ? 0 : 1;
    }
    const QString smtpSecurity = ctx.takeOption(QStringLiteral("smtp-security"), &has);
    if (has) {
        const auto s = parseSecurity(smtpSecurity);
        if (!s)
            return failUsage(QStringLiteral("--smtp-security takes none, tls or starttls"));
        p.SMTPSecurity = *s;
    }
    const QString smtpPort = ctx.takeOption(QStringLiteral("smtp-port"), &has);
    if (has) {
        bool ok = false;
        const uint value = smtpPort.toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            return failUsage(QStringLiteral("--smtp-port takes a number from 1 to 65535"));
        p.SMTPPort = quint16(value);
    } else if (adding) {
        // As with the receiving port, --smtp-security has to be applied before this: "tls" gives
        // 465, the other two the plain default.
        p.SMTPPort = p.SMTPSecurity == TransportSecurity::Tls ? 465 : TAccount::kDefaultSmtpPort;
    }
    const QString smtpUser = ctx.takeOption(QStringLiteral("smtp-user"), &has);
    if (has)
        p.SMTPUserName = core::toCp1251(smtpUser);
    const QString smtpPasswordFile = ctx.takeOption(QStringLiteral("smtp-password-file"), &has);
    if (has) {
        const auto password = readPassword(ctx, smtpPasswordFile);
        if (!password)
            return failed();
        p.SMTPPassword = *password;
    }
    // Own SMTP credentials mean the SMTP login is not the receiving one.
    if (!p.SMTPUserName.isEmpty() || !p.SMTPPassword.isEmpty())
        p.SMTPAuthAsPOP3 = 0;
    else if (adding)
        p.SMTPAuthAsPOP3 = 1;

    // The credentials tested just above include those already stored, as an edit starts from a
    // copy of the record. An edit that finds none leaves SMTPAuthAsPOP3 unchanged.
    const QString base = ctx.takeOption(QStringLiteral("default-base"), &has);
    if (has) {
        if (!adding)
            return failUsage(QStringLiteral("--default-base is only for add"));
        // A bare name is one of the standard bases in the data directory.
        result.defaultBase = base.contains(QLatin1Char('/')) ? base : core::DataDir::file(base);
        // Tested before the list is even loaded, so a mistyped base name leaves the mailboxes
        // untouched.
        if (!QFileInfo::exists(result.defaultBase)) {
            ctx.fail(QStringLiteral("no analyzer base %1").arg(result.defaultBase));
            return failed();
        }
    }
    // Has to follow the last takeOption and takeFlag call: whatever is still in the arguments by
    // now was not recognised.
    if (!ctx.args().isEmpty())
        return failUsage(QStringLiteral("unexpected ") + ctx.args().first());
    if (p.Server.trimmed().isEmpty())
        return failUsage(QStringLiteral("the server may not be empty"));
    // A blank --smtp-server has already set UseSMTP to 0, so this concerns a flag that was on in
    // `p` without a server.
    if (p.UseSMTP && p.SMTPServer.trimmed().isEmpty())
        return failUsage(QStringLiteral("the SMTP server may not be empty"));
    return result;
}

// Turns the outcome of AccountList::add or edit into an exit code, printing the reason for a
// refusal. `p` is the refused account, from whose name the text for BadName is made.
int reportResult(Context &ctx, AccountList::Result r, const TAccount &p)
{
    // There is no default branch, so that a compiler can warn when a new Result value is not
    // handled; the return after the switch covers values outside the enum.
    switch (r) {
    case AccountList::Result::Ok:
        return kOk;
    case AccountList::Result::Exists:
        return ctx.fail(core::msg(u"msg_Acc_Exists"));
    case AccountList::Result::BadName:
        return ctx.fail(AccountList::nameProblem(p.Name));
    case AccountList::Result::BadPassword:
        return ctx.fail(QStringLiteral("a password may not begin with a control character"));
    case AccountList::Result::NoSuchIndex:
        return ctx.fail(QStringLiteral("no such mailbox"));
    }
    return kFailed;
}

int runList(Context &ctx)
{
    if (!ctx.args().isEmpty())
        return ctx.usage(QStringLiteral("accounts list"));
    AccountList list;
    // The result can be ignored: with `forChange` false it is true in every case, and a damaged
    // file has given its warning.
    loadAccounts(ctx, list, false);
    sealClearPasswords(ctx, list);
    if (ctx.json()) {
        QJsonArray array;
        for (const TAccount &a : list.accounts())
            array.append(toJson(a));
        ctx.printJson(array);
        return kOk;
    }
    // One line per mailbox with tab-separated fields; the SMTP field is present only when UseSMTP
    // is set.
    for (const TAccount &a : list.accounts()) {
        ctx.out() << (a.Checked ? "[x] " : "[ ] ") << text(a.Name) << '\t'
                  << (a.IMAP ? "IMAP " : "POP3 ") << text(a.Server) << ':' << a.Port << '\t'
                  << text(a.UserName);
        if (a.UseSMTP)
            ctx.out() << "\tSMTP " << text(a.SMTPServer) << ':' << a.SMTPPort;
        ctx.out() << '\n';
    }
    return kOk;
}

int runAdd(Context &ctx)
{
    // Taken before the options are read and the list is loaded, and so before anything is changed.
    if (!ctx.lockDataForChange())
        return kFailed;
    TAccount p;
    const Options options = applyOptions(ctx, p, true);
    if (!options.ok)
        return options.rc;
    AccountList list;
    if (!loadAccounts(ctx, list, true))
        return kFailed;
    // The new account exists only in memory until saveAccounts succeeds, so a refusal here leaves
    // the file as it was.
    const auto r = list.add(p, options.defaultBase);
    if (r != AccountList::Result::Ok)
        return reportResult(ctx, r, p);
    return saveAccounts(ctx, list) ? kOk : kFailed;
}

int runEdit(Context &ctx)
{
    if (ctx.args().isEmpty())
        return ctx.usage(kSynopsis);
    // Taken off the arguments first, because applyOptions refuses whatever it finds left over.
    const QString name = ctx.args().takeFirst();
    if (!ctx.lockDataForChange())
        return kFailed;
    AccountList list;
    if (!loadAccounts(ctx, list, true))
        return kFailed;
    const int index = findOrFail(ctx, list, name);
    if (index < 0)
        return kFailed;
    // The options are applied to a copy, so a wrong option halfway through leaves the list's own
    // record unchanged. Options not given keep their stored values, which is why nothing is
    // required here.
    TAccount p = list.at(index);
    const Options options = applyOptions(ctx, p, false);
    if (!options.ok)
        return options.rc;
    const auto r = list.edit(index, p);
    if (r != AccountList::Result::Ok)
        return reportResult(ctx, r, p);
    return saveAccounts(ctx, list) ? kOk : kFailed;
}

// remove / clear / check: one mailbox named, one change, then save.
int runOnNamed(Context &ctx, const QString &command)
{
    // "check" takes the name and on or off; "remove" and "clear" take the name alone. Both
    // arguments are tested before the lock is taken.
    const int wanted = command == QLatin1String("check") ? 2 : 1;
    if (ctx.args().size() != wanted)
        return ctx.usage(kSynopsis);
    const QString name = ctx.args().at(0);
    bool checked = false;
    if (command == QLatin1String("check")) {
        const QString state = ctx.args().at(1);
        if (state != QLatin1String("on") && state != QLatin1String("off"))
            return ctx.usage(QStringLiteral("accounts check NAME on|off"));
        checked = state == QLatin1String("on");
    }
    if (!ctx.lockDataForChange())
        return kFailed;
    AccountList list;
    if (!loadAccounts(ctx, list, true))
        return kFailed;
    const int index = findOrFail(ctx, list, name);
    if (index < 0)
        return kFailed;
    // The last branch stands for "check" and relies on runAccounts passing no other command here.
    if (command == QLatin1String("remove"))
        list.remove(index);
    else if (command == QLatin1String("clear"))
        list.clear(index);
    else
        list.setChecked(index, checked);
    // Clearing changes no record; the files are already gone.
    if (command == QLatin1String("clear"))
        return kOk;
    return saveAccounts(ctx, list) ? kOk : kFailed;
}

int runTest(Context &ctx)
{
    if (ctx.args().size() != 1)
        return ctx.usage(QStringLiteral("accounts test NAME"));
    AccountList list;
    loadAccounts(ctx, list, false);
    sealClearPasswords(ctx, list);
    const int index = findOrFail(ctx, list, ctx.args().at(0));
    if (index < 0)
        return kFailed;
    // Uses the stored settings of the mailbox. The outcome goes to standard output and the detail
    // to the error stream, so a script can read the one without the other, or rely on the exit
    // code.
    const store::ConnectionTestResult result = store::testConnection(list.at(index));
    ctx.out() << core::msg(result.messageName) << Qt::endl;
    if (!result.detail.isEmpty())
        ctx.err() << result.detail << Qt::endl;
    return result.ok() ? kOk : kFailed;
}

int runAccounts(Context &ctx)
{
    if (ctx.args().isEmpty())
        return ctx.usage(kSynopsis);
    // Removed from the arguments, so that the functions below count and read only their own.
    const QString command = ctx.args().takeFirst();
    if (command == QLatin1String("list"))
        return runList(ctx);
    if (command == QLatin1String("add"))
        return runAdd(ctx);
    if (command == QLatin1String("edit"))
        return runEdit(ctx);
    if (command == QLatin1String("remove") || command == QLatin1String("clear")
        || command == QLatin1String("check"))
        return runOnNamed(ctx, command);
    if (command == QLatin1String("test"))
        return runTest(ctx);
    return ctx.usage(kSynopsis);
}

// Constructing this object at program start registers the command, so no other code here calls
// runAccounts. It has to stay below kSynopsis: objects in one source file are initialised in the
// order of their definitions.
const CommandRegistration registration({QStringLiteral("accounts"), kSynopsis, runAccounts});

} // namespace
} // namespace qv::cli
