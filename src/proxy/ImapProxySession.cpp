/*
 * Serves one mail client from greeting to close: it answers the few commands allowed before login
 * itself, then connects to the real server and hands both connections to a relay. run() calls
 * serve(), which reads commands through readRaw() and passes them to dispatch(); LOGIN and
 * AUTHENTICATE both end in logIn(). Bytes received but not yet used wait in m_pending, which
 * readRaw() feeds to the assembler and logIn() finally gives to the relay. Once the client is done
 * with, the session waits for running transfers and asks the desk to process the mail.
 */
#include "proxy/ImapProxySession.h"

#include "core/Settings.h"
#include "core/TLogSession.h"
#include "proxy/ImapRelay.h"
#include "proxy/ImapUpstream.h"
#include "proxy/ProxyDesk.h"
#include "stats/DayCounter.h"

#include <QDeadlineTimer>
#include <QSslSocket>
#include <QThread>

#include <sys/socket.h>

namespace qv::proxy {
namespace {

const QByteArray kLineEnd("\r\n");
// One read from the client before the login; the assembler's bounds decide
// how much of it a command may use.
constexpr qsizetype kReadChunk = 16 * 1024;
constexpr quint16 kImapsPort = 993;
// After cutting a client off: how long and how much of its data to drop
// before closing (see drainBeforeClose).
constexpr int kDrainMs = 1000;
// Reached before the time limit only by a client that keeps sending fast; whichever limit comes
// first ends the draining.
constexpr qint64 kDrainBytes = 8 * 1024 * 1024;

// A user name or a tag as it may appear in a log line: one line, printable.
QByteArray printable(QByteArrayView text)
{
    QByteArray out;
    out.reserve(qMin<qsizetype>(text.size(), 200));
    for (char c : text.first(qMin<qsizetype>(text.size(), 200))) {
        const auto u = static_cast<unsigned char>(c);
        // A CR or LF inside a name becomes "?", so it cannot start a new line in the log. Bytes
        // from 0x80 up are kept.
        out += u < 0x20 || u == 0x7f ? '?' : c;
    }
    return out;
}

} // namespace

// Splits "host:login[:port]". "mail:joe" gets the default port and "mail:joe:1993" gets 1993,
// while "mail:joe:" and "mail:joe:70000" leave ok false with port 0. Because the second colon
// starts the port, a login cannot contain one.
ProxyLoginName ProxyLoginName::parse(const QByteArray &userField, quint16 defaultPort)
{
    ProxyLoginName name;
    const qsizetype colon = userField.indexOf(':');
    if (colon < 0)
        return name;
    name.host = userField.left(colon);
    const QByteArray rest = userField.mid(colon + 1);
    const qsizetype second = rest.indexOf(':');
    bool portOk = true;
    if (second >= 0) {
        name.login = rest.left(second);
        const QByteArray digits = rest.mid(second + 1);
        // At most five digits, so toInt() cannot overflow before the range check.
        bool allDigits = !digits.isEmpty() && digits.size() <= 5;
        for (char c : digits)
            allDigits = allDigits && c >= '0' && c <= '9';
        const int port = allDigits ? digits.toInt() : 0;
        portOk = port >= 1 && port <= 65535;
        name.port = portOk ? quint16(port) : 0;
    } else {
        name.login = rest;
        name.port = defaultPort;
    }
    name.ok = !name.host.isEmpty() && !name.login.isEmpty() && portOk;
    return name;
}

ImapProxySession::ImapProxySession(const ImapProxyEnvironment &environment)
    : m_env(environment)
{
}

ImapProxySession::~ImapProxySession() = default;

QByteArray ImapProxySession::capabilityLine()
{
    // LOGIN needs no capability of its own (RFC 3501, 6.2.3); AUTHENTICATE
    // PLAIN (RFC 4616) is the only mechanism the proxy speaks, with an
    // initial response allowed (RFC 4959).
    return "* CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN";
}

// A stored account's setting wins over the port. Without an account, port 993 means TLS from the
// start, and other ports are used without encryption.
mail::TransportSecurity ImapProxySession::upstreamSecurity(const std::optional<ImapAccountMatch> &account,
                                                          quint16 port)
{
    if (account)
        return account->security;
    return port == kImapsPort ? mail::TransportSecurity::Tls : mail::TransportSecurity::None;
}

void ImapProxySession::requestStop()
{
    // The upstream connection and the relay are given this same flag, so a stop reaches a session
    // that is past its login too.
    m_stop = true;
}

bool ImapProxySession::stopping() const
{
    return m_stop.load() || (m_env.desk && m_env.desk->applicationEnding());
}

void ImapProxySession::run(ClientConnection &client)
{
    m_client = &client;
    serve();
    // The client is done with; the wait below may be long.
    client.interrupt();
    // serve() and its helpers use m_client without a check, so nothing after this point may send
    // or read.
    m_client = nullptr;
    waitForTransfersAndProcess();
}

void ImapProxySession::serve()
{
    core::logLine("IMAP New Session for client");
    if (!send("* OK QuorvexMailServer IMAP4rev1 server ready" + kLineEnd))
        return;
    for (;;) {
        ImapCommand command;
        const Read read = readCommand(command);
        if (read == Read::TimedOut) {
            send("* BYE Autologout; idle for too long" + kLineEnd);
            return;
        }
        // After Cut the farewell has been sent but the client may still be sending; after Closed
        // there is nobody left to drain.
        if (read == Read::Cut)
            drainBeforeClose();
        if (read != Read::Command)
            return;
        if (dispatch(command) == Step::End)
            return;
    }
}

void ImapProxySession::drainBeforeClose()
{
    // Closing with unread data makes the kernel reset the connection, and a
    // reset may destroy the farewell before the client has read it. So the
    // sending side is shut first and what is still coming is read and
    // dropped, for a short while.
    ::shutdown(int(m_client->descriptor()), SHUT_WR);
    QDeadlineTimer deadline(kDrainMs);
    qint64 drained = 0;
    while (!deadline.hasExpired() && drained < kDrainBytes) {
        QByteArray chunk;
        // The remaining time can drop to 0 after the loop test, so at least 1 ms is passed.
        const auto status = m_client->readSome(chunk, kReadChunk, int(qMax<qint64>(1, deadline.remainingTime())));
        if (status != ClientConnection::ReadStatus::Line)
            break;
        drained += chunk.size();
    }
}

bool ImapProxySession::send(const QByteArray &data)
{
    return m_client->write(data);
}

// A line that does not parse still counts as a command here; dispatch() sees valid == false and
// answers it.
ImapProxySession::Read ImapProxySession::readCommand(ImapCommand &command)
{
    QList<QByteArray> parts;
    const Read read = readRaw(parts);
    if (read == Read::Command)
        command = ImapCommandAssembler::parse(parts);
    return read;
}

// Returns the raw pieces of one command or of a client's answer to a challenge. Bytes left over
// from the previous read are used before the socket is read again, because a client may send
// several commands at once.
ImapProxySession::Read ImapProxySession::readRaw(QList<QByteArray> &parts)
{
    QDeadlineTimer completion(QDeadlineTimer::Forever);
    for (;;) {
        if (!m_pending.isEmpty()) {
            // The clock starts with the first bytes of a command and is not restarted by later
            // ones, so sending a byte now and then does not prolong it.
            if (completion.isForever())
                completion = QDeadlineTimer(kCommandCompletionMs);
            qsizetype used = 0;
            const auto status = m_assembler.feed(m_pending, &used);
            // What follows the command stays here for the next call or for the relay.
            m_pending.remove(0, used);
            switch (status) {
            case ImapCommandAssembler::Status::Complete:
                // Copied before the reset, which empties the assembler's list.
                parts = m_assembler.parts();
                m_assembler.reset();
                return Read::Command;
            case ImapCommandAssembler::Status::NeedContinuation:
                if (!send("+ Ready for literal data" + kLineEnd))
                    return Read::Closed;
                // The literal may already be in m_pending, so it is fed before anything more is
                // read.
                continue;
            case ImapCommandAssembler::Status::LineTooLong:
                core::logLine("IMAP PxSr: command line too long, connection closed");
                send("* BYE Command line too long" + kLineEnd);
                return Read::Cut;
            case ImapCommandAssembler::Status::LiteralTooLarge:
            case ImapCommandAssembler::Status::TooManyLiterals:
                core::logLine("IMAP PxSr: literal refused, connection closed");
                send(m_assembler.pendingTag() + " BAD Literal too large" + kLineEnd
                     + "* BYE Literal too large" + kLineEnd);
                return Read::Cut;
            case ImapCommandAssembler::Status::NeedMore:
                break;
            }
        }
        if (stopping())
            return Read::Closed;
        int wait = m_env.idleLimitMs;
        // The idle limit applies between commands only; a command that has begun gets what is left
        // of its own time.
        if (m_assembler.inProgress())
            wait = int(qMax<qint64>(0, completion.remainingTime()));
        QByteArray chunk;
        const auto status = m_client->readSome(chunk, kReadChunk, wait);
        if (status == ClientConnection::ReadStatus::TimedOut)
            return Read::TimedOut;
        if (status != ClientConnection::ReadStatus::Line || chunk.isEmpty())
            return Read::Closed;
        m_pending += chunk;
    }
}

ImapProxySession::Step ImapProxySession::dispatch(const ImapCommand &command)
{
    // When parsing fails the tag may not be known, so the answer is untagged.
    if (!command.valid)
        return send("* BAD Invalid command line" + kLineEnd) ? Step::Continue : Step::End;
    const QByteArray &tag = command.tag;
    if (command.is("CAPABILITY")) {
        const bool sent = send(capabilityLine() + kLineEnd + tag + " OK CAPABILITY completed" + kLineEnd);
        return sent ? Step::Continue : Step::End;
    }
    if (command.is("LOGIN")) {
        // value() gives an empty array for a missing argument, which logIn() turns down.
        const QByteArray user = command.args.value(0);
        const QByteArray password = command.args.value(1);
        return logIn(tag, user, password, printable(tag) + " LOGIN " + printable(user) + " ***", "LOGIN");
    }
    if (command.is("AUTHENTICATE"))
        return authenticate(command);
    if (command.is("NOOP"))
        return send(tag + " OK NOOP completed" + kLineEnd) ? Step::Continue : Step::End;
    if (command.is("LOGOUT")) {
        if (send("* BYE QuorvexMailServer logging out" + kLineEnd + tag + " OK LOGOUT completed" + kLineEnd))
            drainBeforeClose();
        return Step::End;
    }
    return send(tag + " BAD Log in first" + kLineEnd) ? Step::Continue : Step::End;
}

// Accepts the PLAIN response either on the command line or as a separate line after an empty
// challenge. The user name in it has the same host:login[:port] form as in LOGIN.
ImapProxySession::Step ImapProxySession::authenticate(const ImapCommand &command)
{
    const QByteArray &tag = command.tag;
    if (command.args.isEmpty())
        return send(tag + " BAD Missing mechanism" + kLineEnd) ? Step::Continue : Step::End;
    if (command.args.first().toUpper() != "PLAIN")
        return send(tag + " NO Unsupported authentication mechanism" + kLineEnd) ? Step::Continue : Step::End;

    QByteArray response;
    if (command.args.size() >= 2) {
        response = command.args.at(1);
        if (response == "=") // an empty initial response (RFC 4959)
            response.clear();
    } else {
        if (!send("+ " + kLineEnd))
            return Step::End;
        QList<QByteArray> parts;
        // The answer is a bare base64 line without tag or name, so it is read raw and not parsed
        // as a command.
        const Read read = readRaw(parts);
        if (read != Read::Command)
            return Step::End;
        // More than one piece means that the line announced a literal, which has no place in this
        // answer.
        if (parts.size() != 1)
            return send(tag + " BAD Invalid response" + kLineEnd) ? Step::Continue : Step::End;
        response = parts.first().trimmed();
        if (response == "*")
            return send(tag + " BAD AUTHENTICATE cancelled" + kLineEnd) ? Step::Continue : Step::End;
    }
    const auto decoded = QByteArray::fromBase64Encoding(response, QByteArray::AbortOnBase64DecodingErrors);
    // NUL "mail:joe" NUL "pw" splits into an empty identity, the user and the password. Bad base64
    // gives no fields, and a NUL within the password gives more than three; both are refused
    // below.
    const QList<QByteArray> fields = decoded ? decoded.decoded.split('\0') : QList<QByteArray>();
    if (fields.size() != 3)
        return send(tag + " BAD Invalid PLAIN response" + kLineEnd) ? Step::Continue : Step::End;
    // message = [authzid] NUL authcid NUL passwd (RFC 4616, 2); acting as
    // someone else cannot be passed on with LOGIN.
    if (!fields[0].isEmpty() && fields[0] != fields[1])
        return send(tag + " NO Authorization identity not supported" + kLineEnd) ? Step::Continue : Step::End;
    return logIn(tag, fields[1], fields[2], printable(tag) + " AUTHENTICATE PLAIN " + printable(fields[1]) + " ***",
                 "AUTHENTICATE");
}

// Checks the login data, connects to the server named in the user field and, after a successful
// login there, relays until one side ends. Each path returns End, so a client that was refused has
// to connect again for another try.
ImapProxySession::Step ImapProxySession::logIn(const QByteArray &tag, const QByteArray &user,
                                               const QByteArray &password, const QByteArray &logLine,
                                               const QByteArray &commandName)
{
    const bool usable = !user.isEmpty() && !password.isEmpty();
    const ProxyLoginName name = ProxyLoginName::parse(user, kDefaultUpstreamPort);
    if (usable && !name.ok) {
        send(tag + " NO QUORVEX Bad login data. Example: USER host:login[:port]" + kLineEnd);
        // The password never goes into the log.
        core::logLine("POP3 PxSr: Bad login data: \"" + logLine + "\"");
        return Step::End;
    }
    if (!usable) {
        send(tag + " NO CANT CONNECT" + kLineEnd);
        core::logLine("IMAP PxSr: cant connect");
        return Step::End;
    }

    // The lookup may wait for the thread that owns the account list. Without a match the login
    // still goes ahead, with the security chosen from the port.
    std::optional<ImapAccountMatch> account;
    if (m_env.findAccount)
        account = m_env.findAccount(name.host, name.login);
    // Counted before the connection is made, so attempts that the server later refuses are
    // included.
    if (account && account->dayStat && m_env.settings && m_env.settings->snapshot()->chUseStatistic)
        account->dayStat->countClientLogin();

    const mail::TransportSecurity security = upstreamSecurity(account, name.port);
    ImapUpstream upstream(&m_stop);
    upstream.setTls(m_env.tls);
    upstream.setTimeOutMs(m_env.upstreamTimeOutMs);
    if (!upstream.connectToServer(QString::fromLatin1(name.host), name.port, security)) {
        send(tag + " NO CANT CONNECT" + kLineEnd);
        core::logLine("IMAP PxSr: cant connect");
        return Step::End;
    }
    if (!upstream.logIn(name.login, password)) {
        core::logLine("IMAP PxSr: cant connect");
        // The client learns why: the server's own refusal when there is one.
        const QByteArray refusal = upstream.refusalText();
        // The server's words go out under the client's tag: the refusal "NO Login failed" for tag
        // a1 becomes "a1 NO Login failed".
        if (refusal.startsWith("NO ") || refusal.startsWith("BAD "))
            send(tag + ' ' + refusal + kLineEnd);
        else
            send(tag + " NO CANT CONNECT" + kLineEnd);
        return Step::End;
    }
    // Sent before the relay starts, so the client sees its login completed before any of the
    // server's own data.
    if (!send(tag + " OK " + commandName + " completed" + kLineEnd))
        return Step::End;

    ImapRelay relay(*m_client, *upstream.socket(), m_stop, m_env.idleLimitMs);
    // Commands sent right behind the login are already in m_pending, and server data read along
    // with the login reply is in the upstream's leftover. The relay gets both, since neither can
    // be read from a socket again.
    const QByteArray fromClient = std::exchange(m_pending, {});
    const ImapRelay::End end = relay.run(fromClient, upstream.takeLeftover());
    upstream.close();
    switch (end) {
    case ImapRelay::End::Logout:
        // The server's farewell has been passed on; the close is the
        // client's signal that the session is over (RFC 3501, 6.1.3), and
        // clients such as mbsync wait for it.
        drainBeforeClose();
        return Step::End;
    case ImapRelay::End::IdleTimeOut:
        send("* BYE Autologout; idle for too long" + kLineEnd);
        return Step::End;
    // In these cases the proxy adds no farewell of its own; the client just sees the connection
    // close.
    case ImapRelay::End::UpstreamClosed:
    case ImapRelay::End::ClientClosed:
    case ImapRelay::End::Stopped:
        return Step::End;
    }
    return Step::End;
}

// Runs after every session that has a desk, even one whose client never logged in.
void ImapProxySession::waitForTransfersAndProcess()
{
    if (!m_env.desk)
        return;
    // POP3 sessions still judging or waiting: processing now would act on
    // half of their mail.
    while (ProxyTransfers().load() > 0) {
        if (stopping())
            return;
        // Short naps keep the wait cheap while a stop is still noticed within about 10 ms.
        QThread::msleep(10);
    }
    // The loop can also end because the count reached zero while a stop came in, so this is asked
    // once more before new work is requested.
    if (stopping())
        return;
    m_env.desk->requestProcessing();
}

} // namespace qv::proxy
