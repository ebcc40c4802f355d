/*
 * Runs a POP3 session over m_talk: a command that needs an answer goes through exchange(), which
 * sends it, waits for the expected ending and returns the verdict the reply callbacks have set.
 * Connect() comes first, then LogIn(), which also loads the message sizes; fetching, deleting and
 * id lookups give up at once without both. Message numbers, sizes and ids belong to the running
 * session. LogOut() sends QUIT and then closes the connection, whatever the answer was.
 */
#include "mail/TPOP2000.h"

#include "core/TLogSession.h"
#include "mail/DotStuffing.h"

namespace qv::mail {
namespace {

const QByteArray kLineEnd("\r\n");
const QByteArray kMultiLineEnd("\r\n.\r\n");

// Lines as the LIST reader sees them: CR LF, CR or LF end a line.
QList<QByteArrayView> splitLines(QByteArrayView text)
{
    // The views point into the given text, which must outlive them. "+OK\r\n.\r\n" gives "+OK" and
    // ".": CR LF counts as one end, and a final line end adds no empty line.
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.append(text.sliced(start, i - start));
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.sliced(start));
    return lines;
}

// Reads the number before the first space: "3 1200" gives 3, while "+OK" sets ok to false.
qint64 leadingNumber(QByteArrayView trimmedLine, bool *ok)
{
    const qsizetype space = trimmedLine.indexOf(' ');
    const QByteArrayView head = space < 0 ? trimmedLine : trimmedLine.first(space);
    return head.toByteArray().toLongLong(ok);
}

} // namespace

TPOP2000::TPOP2000()
    : TMailClient(kDefaultPort)
{
    m_talk.OnChunk = [this](int, bool &replyOk, const QByteArray &) { onChunk(replyOk); };
    m_talk.OnReplyComplete = [this](int kind, bool &replyOk, const QByteArray &reply) {
        onReplyComplete(kind, replyOk, reply);
    };
    // A failure ends the wait too, so that exchange() returns to its caller, which then reports
    // the error.
    m_talk.OnFailure = [this](int, quint8) { m_talk.StopWaiting(); };
    m_talk.OnPeerClosed = [this] { onPeerClosed(); };
}

TPOP2000::~TPOP2000() = default;

void TPOP2000::onChunk(bool &replyOk)
{
    // A multi-line command answered by an error gets no "." line: the wait
    // ends as soon as the error's status line is whole.
    const QByteArray &reply = m_talk.ReplyText();
    if (reply.startsWith("-ERR") && reply.contains(kLineEnd)) {
        replyOk = false;
        m_talk.StopWaiting();
    }
}

void TPOP2000::onReplyComplete(int kind, bool &replyOk, const QByteArray &reply)
{
    // The range test relies on the order of the kind constants: those from KindGreeting to
    // KindUidl must stay together. A kind outside this test keeps the verdict it came with.
    if ((kind >= KindGreeting && kind <= KindUidl) || kind == KindQuit || kind == KindStartTls)
        replyOk = reply.startsWith("+OK");
}

void TPOP2000::onPeerClosed()
{
    resetSession();
    m_messageSizes.clear();
}

// The expected end must fit the reply's shape: kLineEnd for a lone status line, kMultiLineEnd for
// a listing or a message. With the wrong one the wait ends inside the reply or goes on after it.
bool TPOP2000::exchange(const QByteArray &command, const QByteArray &expectedEnd, int kind)
{
    m_talk.SendExpect(command, expectedEnd, kind);
    m_talk.AwaitReply();
    return m_talk.ReplyOk();
}

bool TPOP2000::Connect()
{
    if (m_isConnected || m_talk.IsOpen() || m_host.isEmpty())
        return false;
    if (!openAndGreet())
        return false;
    if (!m_talk.ReplyOk()) {
        setError(QStringLiteral("POP3 %1:%2: greeting is not +OK: %3").arg(m_host).arg(m_port).arg(firstReplyLine()));
        m_talk.Close();
        return false;
    }
    m_isConnected = true;
    // When StartTls is chosen, a refused or failed upgrade drops the connection instead of going
    // on in plain text. This happens before LogIn() can send the password.
    if (m_security == TransportSecurity::StartTls && !startTls()) {
        Drop();
        return false;
    }
    return true;
}

bool TPOP2000::startTls()
{
    if (!exchange("STLS\r\n", kLineEnd, KindStartTls)) {
        // An empty reply means that no answer came, so the connection's own failure reason is
        // reported in place of a status line.
        setError(QStringLiteral("POP3 %1:%2: STLS refused: %3")
                     .arg(m_host).arg(m_port)
                     .arg(m_talk.ReplyText().isEmpty() ? m_talk.FailureReason() : firstReplyLine()));
        return false;
    }
    if (!m_talk.StartTls()) {
        m_lastError = m_talk.FailureReason();
        return false;
    }
    return true;
}

bool TPOP2000::LogIn(bool sendUser)
{
    if (!m_isConnected)
        return false;
    m_lastError.clear();
    // A line break inside either value would end the command early, and the server would read the
    // rest as another command.
    if (hasLineBreak(m_userName) || hasLineBreak(m_password)) {
        setError(QStringLiteral("POP3 %1: user name or password contains a line break").arg(m_host));
        return false;
    }
    if (sendUser && !exchange("USER " + m_userName + kLineEnd, kLineEnd, KindUser)) {
        setError(QStringLiteral("POP3 %1:%2: USER refused: %3").arg(m_host).arg(m_port).arg(firstReplyLine()));
        return false;
    }
    if (!exchange("PASS " + m_password + kLineEnd, kLineEnd, KindPass)) {
        setError(QStringLiteral("POP3 %1:%2: login refused: %3")
                     .arg(m_host).arg(m_port)
                     .arg(m_talk.ReplyText().isEmpty() ? m_talk.FailureReason() : firstReplyLine()));
        return m_isLoggedIn;
    }
    m_isLoggedIn = true;
    // Ids and deletions noted under an earlier login may refer to other messages now, so they are
    // forgotten before any lookup can use them.
    m_numberById.clear();
    m_idsListed = false;
    m_deletedNumbers.clear();
    // The login stands even when LIST fails: the error text is set, but the result is still true.
    if (exchange("LIST\r\n", kMultiLineEnd, KindList))
        parseList(m_talk.ReplyText(), m_messageCount, m_messageSizes);
    else
        setError(QStringLiteral("POP3 %1:%2: LIST failed: %3").arg(m_host).arg(m_port).arg(firstReplyLine()));
    return m_isLoggedIn;
}

void TPOP2000::parseList(const QByteArray &reply, int &count, TMessageSize &sizes)
{
    const QList<QByteArrayView> lines = splitLines(reply);
    sizes.clear();
    // A status line and "." alone make two lines: the mailbox is empty.
    if (lines.size() < 3) {
        count = 0;
        return;
    }
    bool ok = false;
    // The count is the number on the last listing line, not the amount of lines: "+OK", "1 120",
    // "3 400", "." gives a count of 3, sizes[1] = 120 and sizes[3] = 400. If that number is
    // unreadable or above the limit, the count is -1 and the sizes stay empty.
    const qint64 last = leadingNumber(lines[lines.size() - 2].trimmed(), &ok);
    count = ok && last <= kMaxMessageNumber ? int(last) : -1;
    if (count <= 0)
        return;
    for (qsizetype i = 1; i < lines.size() - 1; ++i) {
        const QByteArrayView line = lines[i];
        const qint64 number = leadingNumber(line.trimmed(), &ok);
        // The number becomes an index into sizes, so the upper bound also limits how much memory
        // one line can claim.
        if (!ok || number < 0 || number > kMaxMessageNumber) {
            core::logLine("POP3 LIST: line skipped, not \"number size\": \"" + line.first(qMin<qsizetype>(line.size(), 100)).toByteArray() + '"');
            continue;
        }
        // Grows only: a listing out of order must not lose earlier sizes.
        if (sizes.size() < number + 1)
            sizes.resize(number + 1);
        if (number > 0) {
            const qsizetype space = line.indexOf(' ');
            qint64 size = 0;
            if (space >= 0) {
                const QByteArrayView rest = line.sliced(space + 1);
                // A size that is missing or not a number is stored as 0; the message itself stays
                // listed.
                size = rest.first(qMin<qsizetype>(rest.size(), 99)).toByteArray().trimmed().toLongLong(&ok);
                if (!ok)
                    size = 0;
            }
            sizes[number] = size;
        }
    }
    if (!sizes.isEmpty())
        sizes[0] = 0;
}

QByteArray TPOP2000::messageFromReply(const QByteArray &reply)
{
    const qsizetype statusEnd = reply.indexOf('\n');
    if (statusEnd < 0)
        return {};
    QByteArrayView body = QByteArrayView(reply).sliced(statusEnd + 1);
    // The terminating "." line; the CR LF before it ends the last line.
    if (body == ".\r\n")
        return {};
    if (body.endsWith("\r\n.\r\n"))
        body.chop(3);
    // Unstuffing comes after the terminator is cut, so that the final "." is not taken for message
    // text. "+OK\r\nHi\r\n.\r\n" leaves "Hi\r\n" at this point.
    return dotUnstuff(body);
}

bool TPOP2000::LogOut()
{
    if (!m_isConnected)
        return false;
    const bool ok = exchange("QUIT\r\n", kLineEnd, KindQuit);
    if (!ok) {
        // Deletions of the session are made final only by an answered QUIT:
        // a failure here must be seen.
        setError(QStringLiteral("POP3 %1:%2: QUIT failed: %3")
                     .arg(m_host).arg(m_port)
                     .arg(m_talk.ReplyText().isEmpty() ? m_talk.FailureReason() : firstReplyLine()));
    }
    // QUIT is the session's last word, whatever the answer: nothing may
    // follow it, not even a second QUIT.
    m_talk.Close();
    resetSession();
    return ok;
}

bool TPOP2000::FetchMessage(int n)
{
    // Cleared before any check, so a failed fetch never leaves the previous message's text behind.
    m_fetchedText.clear();
    if (!m_isConnected || !m_isLoggedIn)
        return false;
    // A number without a listed size gives 0 instead of an index out of range.
    m_talk.setExpectedSize(n > 0 && n < m_messageSizes.size() ? m_messageSizes[n] : 0);
    if (!exchange("RETR " + QByteArray::number(n) + kLineEnd, kMultiLineEnd, KindRetrieve)) {
        setError(QStringLiteral("POP3 %1: RETR %2 failed: %3")
                     .arg(m_host).arg(n)
                     .arg(m_talk.ReplyText().isEmpty() ? m_talk.FailureReason() : firstReplyLine()));
        return false;
    }
    m_fetchedText = messageFromReply(m_talk.ReplyText());
    fillMailMessage();
    // The message is deleted only after its text has been taken over. A failed DELE sets the error
    // text but does not turn the fetch into a failure.
    if (m_deleteOnRetrieve)
        DeleteMessage(n);
    return true;
}

bool TPOP2000::FetchTop(int n, int lines)
{
    m_fetchedText.clear();
    if (!m_isConnected || !m_isLoggedIn)
        return false;
    m_talk.setExpectedSize(n > 0 && n < m_messageSizes.size() ? m_messageSizes[n] : 0);
    // The reply has the same shape as that of RETR, so it shares the kind and the unpacking.
    // Unlike FetchMessage(), this never deletes the message, whatever m_deleteOnRetrieve says.
    if (!exchange("TOP " + QByteArray::number(n) + ' ' + QByteArray::number(lines) + kLineEnd, kMultiLineEnd,
                  KindRetrieve)) {
        setError(QStringLiteral("POP3 %1: TOP %2 failed: %3")
                     .arg(m_host).arg(n)
                     .arg(m_talk.ReplyText().isEmpty() ? m_talk.FailureReason() : firstReplyLine()));
        return false;
    }
    m_fetchedText = messageFromReply(m_talk.ReplyText());
    fillMailMessage();
    return true;
}

bool TPOP2000::DeleteMessage(int n)
{
    if (!m_isConnected || !m_isLoggedIn)
        return false;
    if (!exchange("DELE " + QByteArray::number(n) + kLineEnd, kLineEnd, KindDelete)) {
        setError(QStringLiteral("POP3 %1: DELE %2 failed: %3").arg(m_host).arg(n).arg(firstReplyLine()));
        return false;
    }
    // Noted only after the server has agreed; FindMessage() then stops returning this number,
    // although its id list still holds it.
    m_deletedNumbers.insert(n);
    return true;
}

QByteArray TPOP2000::UniqueId(int n)
{
    if (!m_isConnected || !m_isLoggedIn)
        return {};
    if (!exchange("UIDL " + QByteArray::number(n) + kLineEnd, kLineEnd, KindUidl)) {
        setError(QStringLiteral("POP3 %1: UIDL %2 failed: %3").arg(m_host).arg(n).arg(firstReplyLine()));
        return {};
    }
    // "+OK" SP number SP unique-id (RFC 1939, 7). The number is checked, so
    // that an id can never be taken from another message's line.
    const QByteArray &reply = m_talk.ReplyText();
    qsizetype end = reply.indexOf('\n');
    // exchange() has already confirmed the "+OK", so the first three bytes can go: "+OK 2 abc"
    // becomes "2 abc", then number 2 and id "abc".
    const QByteArray line = reply.left(end < 0 ? reply.size() : end).mid(3).trimmed();
    const qsizetype space = line.indexOf(' ');
    bool ok = false;
    const int number = space > 0 ? line.left(space).toInt(&ok) : 0;
    const QByteArray id = space > 0 ? line.mid(space + 1).trimmed() : QByteArray();
    if (!ok || number != n || id.isEmpty()) {
        setError(QStringLiteral("POP3 %1: UIDL %2: unexpected answer: %3").arg(m_host).arg(n).arg(firstReplyLine()));
        return {};
    }
    return id;
}

int TPOP2000::FindMessage(const QByteArray &uniqueId)
{
    // The result 0 means not found, as message numbers start at 1.
    if (!m_isConnected || !m_isLoggedIn || uniqueId.isEmpty())
        return 0;
    // Message numbers hold for the whole session (RFC 1939, 6), so one UIDL
    // list answers every search: a deletion after a shifted mailbox stays
    // linear in the mailbox's size.
    if (!m_idsListed) {
        if (!exchange("UIDL\r\n", kMultiLineEnd, KindUidl)) {
            setError(QStringLiteral("POP3 %1: UIDL failed: %2").arg(m_host).arg(firstReplyLine()));
            return 0;
        }
        // "+OK" line, then "number SP unique-id" lines, then ".".
        const QList<QByteArray> lines = m_talk.ReplyText().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype space = line.indexOf(' ');
            bool ok = false;
            const int number = space > 0 ? line.left(space).toInt(&ok) : 0;
            const QByteArray id = line.mid(space + 1).trimmed();
            // The closing "." has no space, so its number is not ok and it is skipped. If an id
            // appears twice, the first message keeps it.
            if (ok && number > 0 && !m_numberById.contains(id))
                m_numberById.insert(id, number);
        }
        // Set only after a complete list, so a failed UIDL is tried again by the next search.
        m_idsListed = true;
    }
    // An unknown id gives the map's default value 0, the same answer as for a deleted message.
    const int number = m_numberById.value(uniqueId);
    return m_deletedNumbers.contains(number) ? 0 : number;
}

QByteArray TPOP2000::PassCommand(const QByteArray &line, int kind)
{
    if (!m_isConnected)
        return {};
    const qsizetype lineBreak = line.indexOf('\n');
    // The first CR and the first LF must be the last two bytes: "NOOP\r\n" passes,
    // "NOOP\r\nQUIT\r\n" does not. A second command would bring a second reply, which the next
    // exchange could take for its own.
    if (!line.endsWith(kLineEnd) || line.indexOf('\r') != line.size() - 2 || lineBreak != line.size() - 1) {
        setError(QStringLiteral("POP3 %1: passed command is not one line ending in CR LF, not sent").arg(m_host));
        return {};
    }
    // Which replies are multi-line follows from the command (RFC 1939):
    // they are read up to their "." line, not to the first line end.
    const QList<QByteArray> words = line.trimmed().split(' ');
    const QByteArray verb = words.value(0).toUpper();
    const bool hasArgument = words.size() > 1 && !words[1].isEmpty();
    // "LIST" is answered by a listing up to ".", "LIST 2" by one status line; RETR, TOP and CAPA
    // are read up to "." with or without an argument.
    const bool multiLine = ((verb == "LIST" || verb == "UIDL") && !hasArgument) || verb == "RETR" || verb == "TOP"
                           || verb == "CAPA";
    if (!exchange(line, multiLine ? kMultiLineEnd : kLineEnd, kind))
        return {};
    return m_talk.ReplyText();
}

void TPOP2000::SendLogOutNoWait()
{
    if (!m_isConnected)
        return;
    // The answer is not awaited, so the caller does not learn whether the deletions became final.
    // The connection and the session state are left as they are here; onPeerClosed() resets the
    // session once the server hangs up.
    m_talk.SendOnly("QUIT\r\n");
}

} // namespace qv::mail
