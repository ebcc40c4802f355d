/*
 * Sends one ready message file through an SMTP server named on the command line. runSmtp strips
 * the word "send", and runSend takes the options, checks them, loads the password and the message,
 * and hands everything to mail::SendMail in one call. Wrong usage or an unreadable password file
 * therefore ends the command before anything is sent. User name, password and addresses are
 * converted to Windows-1251 on the way.
 */
#include "cli/CliCommand.h"
#include "cli/CliData.h"

#include "core/Cp1251.h"
#include "mail/SmtpSender.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace qv::cli {
namespace {

const QString kSynopsis = QStringLiteral(
    "smtp send --server H [--port P] --from ADDR --to ADDR [--to ADDR ...] [--security none|tls|starttls] "
    "[--user U --password-file F] [--ca-file PEM] [--timeout S] FILE");

// The password file holds one line; its line end is not part of the
// password. Like the mailbox settings, the password is Windows-1251 inside.
bool readPassword(const QString &path, QByteArray *password, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the password file %1: %2").arg(path, file.errorString());
        return false;
    }
    // At most 4096 bytes are looked at. Without a newline all of them count; "abc" followed by CR
    // LF gives "abc", and spaces are kept.
    QByteArray raw = file.read(4096);
    const qsizetype end = raw.indexOf('\n');
    if (end >= 0)
        raw.truncate(end);
    if (raw.endsWith('\r'))
        raw.chop(1);
    *password = core::toCp1251(QString::fromUtf8(raw));
    return true;
}

int runSend(Context &ctx)
{
    // Each option is taken out of the arguments, so what is left at the end should be the message
    // file alone.
    const QString server = ctx.takeOption(QStringLiteral("server"));
    const QString portText = ctx.takeOption(QStringLiteral("port"));
    const QString from = ctx.takeOption(QStringLiteral("from"));
    const QStringList to = ctx.takeOptionAll(QStringLiteral("to"));
    const QString securityText = ctx.takeOption(QStringLiteral("security"));
    bool hasUser = false;
    const QString user = ctx.takeOption(QStringLiteral("user"), &hasUser);
    const QString passwordFile = ctx.takeOption(QStringLiteral("password-file"));
    const QString caFile = ctx.takeOption(QStringLiteral("ca-file"));
    const QString timeoutText = ctx.takeOption(QStringLiteral("timeout"));
    // A leftover that starts with "--" is an unknown option, not a file. The last test demands
    // both or neither of user and password file: a user without a file compares true with false
    // and is refused.
    if (server.isEmpty() || from.isEmpty() || to.isEmpty() || ctx.args().size() != 1
        || ctx.args().constFirst().startsWith(QStringLiteral("--")) || hasUser != !passwordFile.isEmpty())
        return ctx.usage(kSynopsis);

    mail::SmtpOptions options;
    if (securityText == QStringLiteral("tls"))
        options.security = mail::TransportSecurity::Tls;
    else if (securityText == QStringLiteral("starttls"))
        options.security = mail::TransportSecurity::StartTls;
    else if (!securityText.isEmpty() && securityText != QStringLiteral("none"))
        return ctx.usage(kSynopsis);

    // Follows from the security chosen above: 465 for tls, 25 for none and starttls. An explicit
    // port between 1 and 65535 replaces it.
    quint16 port = options.security == mail::TransportSecurity::Tls ? 465 : 25;
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint value = portText.toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            return ctx.usage(kSynopsis);
        port = static_cast<quint16>(value);
    }
    if (!timeoutText.isEmpty()) {
        bool ok = false;
        const int seconds = timeoutText.toInt(&ok);
        // The upper limit also keeps the conversion in range: 3600 seconds become 3600000
        // milliseconds, which fits an int.
        if (!ok || seconds <= 0 || seconds > 3600)
            return ctx.usage(kSynopsis);
        options.replyTimeoutMs = seconds * 1000;
    }
    options.tls.caFile = caFile;
    if (hasUser) {
        options.userName = core::toCp1251(user);
        QString error;
        if (!readPassword(passwordFile, &options.password, &error))
            return ctx.fail(error);
    }

    const std::optional<QByteArray> text = readInputFile(ctx, ctx.args().constFirst());
    if (!text)
        return kFailed;

    QList<QByteArray> recipients;
    for (const QString &address : to)
        recipients.append(core::toCp1251(address));
    const mail::SmtpResult result =
        mail::SendMail(server, core::toCp1251(from), *text, port, recipients, options);
    if (!result.ok)
        return ctx.fail(result.reason);

    if (ctx.json()) {
        // Reports the addresses as typed, not their converted form, and the size of the message as
        // it was read.
        ctx.printJson(QJsonObject{{QStringLiteral("sent"), true},
                                  {QStringLiteral("recipients"), QJsonArray::fromStringList(to)},
                                  {QStringLiteral("bytes"), text->size()}});
    } else {
        ctx.out() << "sent " << text->size() << " bytes to " << to.join(QStringLiteral(", ")) << Qt::endl;
    }
    return kOk;
}

int runSmtp(Context &ctx)
{
    if (ctx.args().isEmpty() || ctx.args().constFirst() != QStringLiteral("send"))
        return ctx.usage(kSynopsis);
    // Left in place, "send" would count as a second argument beside the file and fail the check in
    // runSend.
    ctx.args().removeFirst();
    return runSend(ctx);
}

// Uses kSynopsis during static initialisation, so it has to stay below that definition.
const CommandRegistration registration({QStringLiteral("smtp"), kSynopsis, runSmtp});

} // namespace
} // namespace qv::cli
