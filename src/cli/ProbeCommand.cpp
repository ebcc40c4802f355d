/*
 * Opens one POP3 or IMAP session and lists the mailbox, writes one message to standard output, or
 * deletes one message. Options and the password file are checked before anything is stored or
 * sent; then a client of the chosen protocol is set up, connected and logged in through the common
 * TMailClient interface. Where the protocols differ, as with sizes, unique ids and making a
 * deletion final, the code casts to the concrete class. Once the client exists, errors go through
 * the failure lambda, while endSession logs out and drops the connection.
 */
#include "cli/CliCommand.h"

#include "core/Cp1251.h"
#include "mail/TIMAP2005.h"
#include "mail/TPOP2000.h"
#include "mail/TrustedCertificates.h"
#include "store/LastSeenMarker.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>

#include <cstdio>
#include <memory>

namespace qv::cli {
namespace {

// Used by both the usage errors and the registration at the end. It has to stay above the
// registration, because objects at namespace scope in one file are initialized in the order they
// are defined.
const QString kSynopsis = QStringLiteral(
    "probe --server H [--port P] --user U --password-file F [--imap] [--security none|tls|starttls] "
    "[--ca-file PEM] [--trust-fingerprint SHA256] [--timeout S] [--fetch N [--headers-only] | --delete N]");

// Text typed on this side (UTF-8) becomes the Windows-1251 bytes the
// mailbox settings hold; bytes that are not UTF-8 are taken as they are.
QByteArray toMailBytes(const QByteArray &raw)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(raw);
    // A malformed sequence sends back the whole input rather than a text with replacement
    // characters, so a password file saved in Windows-1251 can keep its bytes.
    if (utf8.hasError())
        return raw;
    return core::toCp1251(text);
}

// Returns false with error set when the file cannot be opened; password is then left untouched.
bool readPassword(const QString &path, QByteArray &password, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the password file %1: %2").arg(path, file.errorString());
        return false;
    }
    // At most 4096 bytes are looked at, and the text is cut at the first LF: "secret" CR LF "more"
    // gives "secret". A final CR goes even without an LF after it. An empty file gives an empty
    // password and still counts as success.
    QByteArray raw = file.read(4096);
    // One line; its line end is not part of the password.
    const qsizetype end = raw.indexOf('\n');
    if (end >= 0)
        raw.truncate(end);
    if (raw.endsWith('\r'))
        raw.chop(1);
    password = toMailBytes(raw);
    return true;
}

// IMAP has no LIST: the size comes from RFC822.SIZE (RFC 3501, 6.4.5).
qint64 imapSize(mail::TIMAP2005 &imap, int n)
{
    // Returns -1 when the reply lacks the item or has no digits after it. The name is searched in
    // an upper-case copy, but the offset also fits the original, since toUpper keeps the length of
    // a byte array. The name with its space is 12 characters, so in "* 3 FETCH (RFC822.SIZE 1234)"
    // the digits start 12 past the match and 1234 is returned.
    const QByteArray reply = imap.PassCommand("p1 FETCH " + QByteArray::number(n) + " RFC822.SIZE\r\n", 0);
    const qsizetype at = reply.toUpper().indexOf("RFC822.SIZE ");
    if (at < 0)
        return -1;
    qsizetype i = at + 12;
    qsizetype j = i;
    while (j < reply.size() && reply[j] >= '0' && reply[j] <= '9')
        ++j;
    bool ok = false;
    const qint64 size = reply.mid(i, j - i).toLongLong(&ok);
    return ok ? size : -1;
}

int runProbe(Context &ctx)
{
    // The options are taken before args is examined, because the check below treats whatever is
    // left there as a usage error.
    const QString server = ctx.takeOption(QStringLiteral("server"));
    const QString portText = ctx.takeOption(QStringLiteral("port"));
    const QString user = ctx.takeOption(QStringLiteral("user"));
    const QString passwordFile = ctx.takeOption(QStringLiteral("password-file"));
    const bool imap = ctx.takeFlag(QStringLiteral("imap"));
    const QString securityText = ctx.takeOption(QStringLiteral("security"));
    const QString caFile = ctx.takeOption(QStringLiteral("ca-file"));
    const QString trustText = ctx.takeOption(QStringLiteral("trust-fingerprint"));
    const QString timeoutText = ctx.takeOption(QStringLiteral("timeout"));
    bool fetchGiven = false;
    bool deleteGiven = false;
    const QString fetchText = ctx.takeOption(QStringLiteral("fetch"), &fetchGiven);
    const bool headersOnly = ctx.takeFlag(QStringLiteral("headers-only"));
    const QString deleteText = ctx.takeOption(QStringLiteral("delete"), &deleteGiven);
    // Fetch and delete exclude each other, and headers-only makes sense only with fetch. With
    // neither of the two, the command falls through to the listing at the end.
    if (!ctx.args().isEmpty() || server.isEmpty() || user.isEmpty() || passwordFile.isEmpty()
        || (fetchGiven && deleteGiven) || (headersOnly && !fetchGiven))
        return ctx.usage(kSynopsis);

    // No option and "none" both mean None. An unknown word is a usage error, so a misspelt "tls"
    // stops the command instead of running it without encryption.
    mail::TransportSecurity security = mail::TransportSecurity::None;
    if (securityText == QStringLiteral("tls"))
        security = mail::TransportSecurity::Tls;
    else if (securityText == QStringLiteral("starttls"))
        security = mail::TransportSecurity::StartTls;
    else if (!securityText.isEmpty() && securityText != QStringLiteral("none"))
        return ctx.usage(kSynopsis);

    quint16 port = 0;
    if (!portText.isEmpty()) {
        bool ok = false;
        // The value is read into a wider type and checked before the cast; cast directly, 65536
        // would wrap to 0.
        const uint value = portText.toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            return ctx.usage(kSynopsis);
        port = quint16(value);
    } else if (security == mail::TransportSecurity::Tls) {
        // The standard ports for TLS from the first byte. STARTTLS takes the plain ports below,
        // since such a session begins unencrypted and is upgraded.
        port = imap ? 993 : 995;
    } else {
        port = imap ? 143 : 110;
    }
    // Message numbers start at 1 in both protocols. The upper limit can be checked only after
    // login, when the count is known.
    int number = 0;
    if (fetchGiven || deleteGiven) {
        bool ok = false;
        number = (fetchGiven ? fetchText : deleteText).toInt(&ok);
        if (!ok || number < 1)
            return ctx.usage(kSynopsis);
    }
    int timeout = 60;
    if (!timeoutText.isEmpty()) {
        bool ok = false;
        timeout = timeoutText.toInt(&ok);
        if (!ok || timeout < 1)
            return ctx.usage(kSynopsis);
    }

    QByteArray password;
    QString error;
    if (!readPassword(passwordFile, password, error))
        return ctx.fail(error);

    // The fingerprint is stored for this server and port under the data lock, before connecting.
    // It comes after the option and password checks, so a mistyped command stores nothing; a
    // connection that fails later does not take it back.
    if (!trustText.isEmpty()) {
        if (!ctx.lockDataForChange())
            return kFailed;
        if (!mail::TrustedCertificates::trust(server, port, trustText.toLatin1(), &error))
            return ctx.fail(QStringLiteral("cannot trust the fingerprint: %1").arg(error));
    }

    std::unique_ptr<mail::TMailClient> client;
    if (imap)
        client = std::make_unique<mail::TIMAP2005>();
    else
        client = std::make_unique<mail::TPOP2000>();
    client->setHost(server);
    client->setPort(port);
    client->setUserName(toMailBytes(user.toUtf8()));
    client->setPassword(password);
    client->setSecurity(security);
    client->setTimeOut(timeout);
    mail::TlsOptions tls;
    tls.caFile = caFile;
    client->setTls(tls);

    // The client's own error text is preferred and the passed text is the fallback. The reason and
    // the fingerprint are read before Drop. For a refused certificate the message gives the option
    // that would accept it on the next run.
    auto failure = [&](const QString &what) {
        QString reason = client->LastError().isEmpty() ? what : client->LastError();
        if (client->CertificateRefused())
            reason += QStringLiteral(" (to trust this certificate: --trust-fingerprint %1)")
                          .arg(QString::fromLatin1(client->PeerFingerprint()));
        client->Drop();
        return ctx.fail(reason);
    };
    // The cast yields null for an IMAP client, which picks the other branch. The result of LogOut
    // is ignored here; the POP3 deletion below needs it and so calls LogOut itself.
    auto endSession = [&] {
        if (auto *pop = dynamic_cast<mail::TPOP2000 *>(client.get()))
            pop->LogOut();
        else
            client->SendLogOutNoWait();
        client->Drop();
    };

    if (!client->Connect())
        return failure(QStringLiteral("cannot connect to %1:%2").arg(server).arg(port));
    if (!client->LogIn())
        return failure(QStringLiteral("login to %1:%2 refused").arg(server).arg(port));
    const int count = client->MessageCount();

    if (fetchGiven) {
        if (number > count) {
            endSession();
            return ctx.fail(QStringLiteral("no message %1 (the mailbox holds %2)").arg(number).arg(count));
        }
        // Zero body lines after the headers means the headers alone.
        const bool ok = headersOnly ? client->FetchTop(number, 0) : client->FetchMessage(number);
        if (!ok)
            return failure(QStringLiteral("cannot fetch message %1").arg(number));
        const QByteArray text = client->FetchedText();
        endSession();
        // The message goes out through fwrite as raw bytes, with no recoding by the text stream.
        // Flushing the stream first keeps anything pending in it ahead of those bytes. The JSON
        // switch is not consulted on this path.
        ctx.out().flush();
        if (std::fwrite(text.constData(), 1, size_t(text.size()), stdout) != size_t(text.size()) || std::fflush(stdout) != 0)
            return ctx.fail(QStringLiteral("cannot write the message to the standard output"));
        return kOk;
    }

    if (deleteGiven) {
        if (number > count) {
            endSession();
            return ctx.fail(QStringLiteral("no message %1 (the mailbox holds %2)").arg(number).arg(count));
        }
        if (!client->DeleteMessage(number))
            return failure(QStringLiteral("cannot delete message %1").arg(number));
        if (auto *pop = dynamic_cast<mail::TPOP2000 *>(client.get())) {
            // The deletion becomes final with QUIT.
            if (!pop->LogOut())
                return failure(QStringLiteral("QUIT after deleting message %1 failed").arg(number));
        } else {
            // The client is one of two classes and is not TPOP2000, so the static cast fits. In
            // IMAP a message marked as deleted stays until an expunge, so success is reported only
            // after Expunge has returned true.
            auto *i = static_cast<mail::TIMAP2005 *>(client.get());
            if (!i->Expunge())
                return failure(QStringLiteral("expunge after deleting message %1 failed").arg(number));
            endSession();
        }
        if (ctx.json())
            ctx.printJson(QJsonObject{{QStringLiteral("deleted"), number}});
        else
            ctx.out() << "deleted " << number << Qt::endl;
        return kOk;
    }

    // The listing: number, size and the last-seen marker a check would use
    // (POP3: made from the unique id; IMAP: the UID).
    QJsonArray messages;
    // Both output forms are collected here and printed after the session ends, so a failure
    // halfway prints no partial listing.
    QStringList lines;
    for (int n = 1; n <= count; ++n) {
        qint64 size = -1;
        QByteArray uid;
        qint64 marker = 0;
        if (auto *pop = dynamic_cast<mail::TPOP2000 *>(client.get())) {
            // The list is indexed by the message number itself, not by n - 1, so three messages
            // need four entries. A number beyond the list shows as -1.
            size = n < pop->MessageSizes().size() ? pop->MessageSizes()[n] : -1;
            uid = pop->UniqueId(n);
            // A missing id ends the whole listing, because no marker can be made without it; an
            // unknown size only shows as -1.
            if (uid.isEmpty())
                return failure(QStringLiteral("cannot read the unique id of message %1").arg(n));
            marker = store::LastSeenMarker(uid);
        } else {
            auto *i = static_cast<mail::TIMAP2005 *>(client.get());
            uid = i->MarkerText(n);
            if (uid.isEmpty())
                return failure(QStringLiteral("cannot read the UID of message %1").arg(n));
            // The UID is a decimal number, so it serves as the marker directly; text that is not a
            // number would give 0.
            marker = uid.toLongLong();
            size = imapSize(*i, n);
        }
        messages.append(QJsonObject{{QStringLiteral("number"), n},
                                    {QStringLiteral("size"), double(size)},
                                    {QStringLiteral("marker"), double(marker)},
                                    {QStringLiteral("uid"), QString::fromLatin1(uid)}});
        lines << QStringLiteral("%1 %2 %3").arg(n).arg(size).arg(marker);
    }
    endSession();
    if (ctx.json()) {
        ctx.printJson(QJsonObject{{QStringLiteral("count"), count}, {QStringLiteral("messages"), messages}});
    } else {
        ctx.out() << "messages: " << count << '\n';
        for (const QString &line : lines)
            ctx.out() << line << '\n';
        ctx.out().flush();
    }
    return kOk;
}

const CommandRegistration registration({QStringLiteral("probe"), kSynopsis, runProbe});

} // namespace
} // namespace qv::cli
