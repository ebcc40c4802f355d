/*
 * Works on the INBOX of an IMAP server. exchange resets m_scanner, sends one command through
 * m_talk and waits: the scanner finds the end of the reply, onReplyComplete decides whether it is
 * OK, and the caller cuts its data out of m_talk.ReplyText() at the recorded offsets, before the
 * next exchange replaces them. Connect and then LogIn must come before the message methods.
 * Deleting takes two steps: messages are flagged and noted in m_flaggedUids or m_flaggedByNumber,
 * and Expunge removes them.
 */
#include "mail/TIMAP2005.h"
#include "core/TLogSession.h"

#include <algorithm>

namespace qv::mail {
namespace {

const QByteArray kLineEnd("\r\n");
// Fixed tags are enough because one command is in progress at a time: exchange waits for its
// answer before the next is sent.
const QByteArray kOwnTag("a0001");
const QByteArray kUidTag("a0002");

// Enough of a response's start to hold a tag, a status and a number.
constexpr qsizetype kHeadBytes = 128;
// Enough of a line's end to hold "{" + 12 digits + "+}" CR LF.
constexpr qsizetype kTailBytes = 24;

// The length test comes first, so the comparison stays inside `text`, which need not end with NUL.
bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size() && qstrnicmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Compares at each position from `from` on; -1 when nothing matches or the needle is longer than
// the rest.
qsizetype indexOfNoCase(QByteArrayView text, QByteArrayView needle, qsizetype from = 0)
{
    for (qsizetype i = from; i + needle.size() <= text.size(); ++i) {
        if (qstrnicmp(text.data() + i, needle.data(), needle.size()) == 0)
            return i;
    }
    return -1;
}

// The tag of a command line: the text before its first space.
QByteArray tagOf(const QByteArray &line)
{
    // A line without a space is taken whole, and trimming then removes its CR LF.
    const qsizetype space = line.indexOf(' ');
    return (space < 0 ? line : line.left(space)).trimmed();
}

} // namespace

// The byte count n from a line ending in "{n}" or "{n+}", and -1 when it ends otherwise. The line
// must come without its CR LF, since "}" has to be the last byte.
qint64 ImapLiteralAnnouncement(QByteArrayView line)
{
    if (!line.endsWith('}'))
        return -1;
    const qsizetype open = line.lastIndexOf('{');
    // Leaves out both braces: in "BODY[] {310}" the brace is at 7 of 12 bytes, so 12 - 7 - 2 = 3
    // bytes from position 8 give "310".
    QByteArrayView digits = open >= 0 ? line.sliced(open + 1, line.size() - open - 2) : QByteArrayView();
    if (digits.endsWith('+'))
        digits.chop(1);
    // Twelve digits at most always fit the 64-bit result, so the conversion cannot overflow. "{}"
    // is no announcement.
    bool ok = !digits.isEmpty() && digits.size() <= 12;
    for (char c : digits)
        ok = ok && c >= '0' && c <= '9';
    return ok ? digits.toByteArray().toLongLong() : -1;
}

// Writes UIDs as IMAP sequence sets, joining neighbours into ranges: 7, 3, 4, 5, 4 becomes
// "3:5,7". An empty list gives no set, so callers looping over the result then send nothing.
QList<QByteArray> UidSequenceSets(QList<quint64> uids)
{
    // Bounds one set so that a long list is spread over several commands rather than making one
    // huge command line.
    constexpr qsizetype kMaxSetBytes = 1000;
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    QList<QByteArray> sets;
    QByteArray set;
    for (qsizetype i = 0; i < uids.size();) {
        qsizetype last = i;
        while (last + 1 < uids.size() && uids[last + 1] == uids[last] + 1)
            ++last;
        QByteArray run = QByteArray::number(uids[i]);
        if (last > i)
            run += ':' + QByteArray::number(uids[last]);
        // The 1 is for the comma. A single run has at most 20 + 1 + 20 = 41 bytes, so it always
        // fits into a new set.
        if (!set.isEmpty() && set.size() + 1 + run.size() > kMaxSetBytes) {
            sets.append(set);
            set.clear();
        }
        set += set.isEmpty() ? run : ',' + run;
        i = last + 1;
    }
    if (!set.isEmpty())
        sets.append(set);
    return sets;
}

// ---------------------------------------------------------------- scanner

void ImapReplyScanner::reset(Mode mode, const QByteArray &tag)
{
    m_mode = mode;
    // The space makes the tag match as a whole: "a0001 " is not found at the start of "a00012 OK".
    m_tag = tag + ' ';
    m_pos = 0;
    m_literalLeft = 0;
    m_lineLength = 0;
    m_head.clear();
    m_tail.clear();
    m_current = Response{};
    m_responses.clear();
    m_complete = false;
    m_failed = false;
    m_byContinuation = false;
    m_completion = -1;
}

// Null until a completing response was found, and also after a failure. The pointer leads into
// m_responses, so reset makes it invalid.
const ImapReplyScanner::Response *ImapReplyScanner::completion() const
{
    return m_completion >= 0 ? &m_responses[m_completion] : nullptr;
}

// Takes the reply in pieces that may be cut anywhere, even inside a tag or a literal announcement;
// the members carry the state across. Offsets count from the start of the reply, so each byte must
// be fed once and in order. True means stop waiting, for a malformed reply as well.
bool ImapReplyScanner::feed(QByteArrayView chunk)
{
    qsizetype i = 0;
    const qsizetype n = chunk.size();
    while (i < n && !m_complete) {
        // Literal bytes are counted off without being looked at. Otherwise a mail line such as
        // "a0001 OK" would end the reply.
        if (m_literalLeft > 0) {
            const qsizetype take = qsizetype(qMin<qint64>(m_literalLeft, n - i));
            i += take;
            m_pos += take;
            m_literalLeft -= take;
            continue;
        }
        const qsizetype newline = chunk.indexOf('\n', i);
        const qsizetype end = newline < 0 ? n : newline + 1;
        const QByteArrayView piece = chunk.sliced(i, end - i);
        // The head is not cleared at a literal, so it still shows how the whole response began
        // when its last line ends.
        if (m_head.size() < kHeadBytes)
            m_head.append(piece.first(qMin<qsizetype>(piece.size(), kHeadBytes - m_head.size())));
        m_tail.append(piece);
        // Only the end of the line is kept, however long the line is; that is all an announcement
        // needs.
        if (m_tail.size() > kTailBytes)
            m_tail.remove(0, m_tail.size() - kTailBytes);
        m_lineLength += piece.size();
        m_pos += piece.size();
        i = end;
        if (m_lineLength > kMaxLine) {
            // Completing along with failing ends the wait; failed() then tells this apart from a
            // real end of the reply.
            m_failed = m_complete = true;
            break;
        }
        if (newline >= 0)
            endOfPhysicalLine();
    }
    return m_complete;
}

// A line end is not always the end of a response: after an announcement the same response
// continues behind the literal, and m_current stays open.
void ImapReplyScanner::endOfPhysicalLine()
{
    // A literal announcement "{n}" (or "{n+}") right before the line end.
    QByteArrayView line(m_tail);
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    const qint64 size = ImapLiteralAnnouncement(line); // before the tail the view reads is cleared
    m_tail.clear();
    m_lineLength = 0;
    if (size >= 0) {
        if (size > kMaxLiteral) {
            m_failed = m_complete = true;
            return;
        }
        // m_pos is already past the LF, where the literal starts. An announcement line ending at
        // 40 with "{310}" gives the range 40 to 350, end excluded.
        m_current.literals.append({m_pos, m_pos + qsizetype(size)});
        m_literalLeft = size;
        return; // the response goes on after the literal
    }

    m_current.end = m_pos;
    bool completes = false;
    switch (m_mode) {
    // A greeting carries no tag, so whatever line comes first ends it.
    case Mode::FirstLine:
        completes = true;
        break;
    case Mode::TaggedOrContinuation:
        if (m_head.startsWith('+')) {
            completes = true;
            m_byContinuation = true;
        }
        // A tagged line ends this mode too: a server may reject the command instead of asking for
        // more.
        Q_FALLTHROUGH();
    case Mode::Tagged:
        completes = completes || m_head.startsWith(m_tag);
        break;
    }
    // The completing response goes into the list as well, since m_completion is an index into it.
    m_responses.append(m_current);
    if (completes) {
        m_complete = true;
        m_completion = m_responses.size() - 1;
    }
    m_current = Response{};
    m_current.begin = m_pos;
    m_head.clear();
}

// ---------------------------------------------------------------- client

TIMAP2005::TIMAP2005()
    : TMailClient(kDefaultPort)
{
    // An answer in the POP3 form "-ERR" holds no tagged line to wait for, so the wait ends once
    // its first line is complete.
    m_talk.OnChunk = [this](int, bool &replyOk, const QByteArray &) {
        const QByteArray &reply = m_talk.ReplyText();
        if (reply.startsWith("-ERR") && reply.contains(kLineEnd)) {
            replyOk = false;
            m_talk.StopWaiting();
        }
    };
    m_talk.OnReplyComplete = [this](int kind, bool &replyOk, const QByteArray &reply) {
        onReplyComplete(kind, replyOk, reply);
    };
    m_talk.OnFailure = [this](int, quint8) { m_talk.StopWaiting(); };
    // The state of the session belongs to the connection and must not outlive it.
    m_talk.OnPeerClosed = [this] { resetSession(); };
}

TIMAP2005::~TIMAP2005() = default;

QByteArray TIMAP2005::completionLine() const
{
    const ImapReplyScanner::Response *done = m_scanner.completion();
    if (!done)
        return {};
    const QByteArray &reply = m_talk.ReplyText();
    // Cut at the first LF, because a response with literals spans several lines. Empty while
    // nothing completed the reply.
    qsizetype end = reply.indexOf('\n', done->begin);
    if (end < 0 || end > done->end)
        end = done->end;
    return reply.mid(done->begin, end - done->begin).trimmed();
}

bool TIMAP2005::completionIsOk() const
{
    // "<tag> OK ..." (RFC 3501, 7.1); the status word in any letter case.
    const QByteArray line = completionLine();
    const qsizetype space = line.indexOf(' ');
    if (space < 0)
        return false;
    const QByteArray rest = line.mid(space + 1);
    // The status must be the whole word: "OK" alone or before a space counts, "OKAY" does not.
    return startsWithNoCase(rest, "OK") && (rest.size() == 2 || rest[2] == ' ');
}

void TIMAP2005::onReplyComplete(int kind, bool &replyOk, const QByteArray &reply)
{
    // A failed scan has no completing line, so it is settled before the reply's kind is
    // considered.
    if (m_scanner.failed()) {
        replyOk = false;
        return;
    }
    switch (kind) {
    case KindNone:
        // A continuation request is passed on to the mail client as well.
        replyOk = m_scanner.completedByContinuation() || completionIsOk();
        break;
    case KindGreeting:
        replyOk = reply.contains("OK");
        break;
    case KindUser:
    case KindPass:
    case KindStatRset:
    case KindList:
    case KindRetrieve:
    case KindDelete:
    case KindUidl:
    case KindQuit:
    case KindStartTls:
        // Our own commands need a tagged OK. LogIn, which does expect continuation requests, asks
        // the scanner about them itself.
        replyOk = !m_scanner.completedByContinuation() && completionIsOk();
        break;
    default:
        break;
    }
}

// Sends `command`, which must already carry `tag` and its CR LF, and blocks until the scanner
// reports the end or m_talk gives up. `kind` selects the rule onReplyComplete applies. True means
// an OK answer.
bool TIMAP2005::exchange(const QByteArray &command, int kind, const QByteArray &tag, ImapReplyScanner::Mode mode)
{
    // Must come before sending: the scanner would otherwise still be complete from the previous
    // reply.
    m_scanner.reset(mode, tag);
    m_talk.ReplyScanner = [this](const QByteArray &chunk) { return m_scanner.feed(chunk); };
    m_talk.SendExpect(command, kLineEnd, kind);
    m_talk.AwaitReply();
    return m_talk.ReplyOk();
}

// Explains a failed exchange for the error text. A malformed reply comes first, then the server's
// own line, cut to 200 bytes, then the connection's failure.
QString TIMAP2005::replyProblem() const
{
    if (m_scanner.failed())
        return QStringLiteral("malformed reply (endless line or absurd literal)");
    const QByteArray line = completionLine();
    if (!line.isEmpty())
        return QString::fromLatin1(line.left(200));
    if (!m_talk.FailureReason().isEmpty())
        return m_talk.FailureReason();
    return QStringLiteral("no tagged answer");
}

bool TIMAP2005::Connect()
{
    if (m_isConnected || m_talk.IsOpen() || m_host.isEmpty())
        return false;
    // Set up before the connection opens, since the greeting arrives without a command and so
    // without exchange.
    m_scanner.reset(ImapReplyScanner::Mode::FirstLine, {});
    m_talk.ReplyScanner = [this](const QByteArray &chunk) { return m_scanner.feed(chunk); };
    if (!openAndGreet())
        return false;
    if (!m_talk.ReplyOk()) {
        setError(QStringLiteral("IMAP %1:%2: greeting is not OK: %3").arg(m_host).arg(m_port).arg(firstReplyLine()));
        m_talk.Close();
        return false;
    }
    m_isConnected = true;
    // When STARTTLS was asked for and fails, the connection is dropped; the session never goes on
    // in clear text.
    if (m_security == TransportSecurity::StartTls && !startTls()) {
        Drop();
        return false;
    }
    return true;
}

// Two stages: the server must agree with a tagged OK, and then the handshake runs on the same
// connection. Each stage leaves its own text in the error.
bool TIMAP2005::startTls()
{
    if (!exchange(kOwnTag + " STARTTLS\r\n", KindStartTls, kOwnTag)) {
        setError(QStringLiteral("IMAP %1:%2: STARTTLS refused: %3").arg(m_host).arg(m_port).arg(replyProblem()));
        return false;
    }
    if (!m_talk.StartTls()) {
        m_lastError = m_talk.FailureReason();
        return false;
    }
    return true;
}

// Makes a quoted string, or a literal announcement when `text` holds NUL, CR, LF or bytes from
// 0x80 up, which a quoted string cannot carry. For a literal the result is just "{n}": the caller
// has to send the n bytes itself once the server asks for them.
QByteArray TIMAP2005::imapString(const QByteArray &text, bool *literal)
{
    bool needsLiteral = false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0 || c == '\r' || c == '\n' || u >= 0x80) {
            needsLiteral = true;
            break;
        }
    }
    if (literal)
        *literal = needsLiteral;
    if (needsLiteral)
        return '{' + QByteArray::number(text.size()) + '}';
    QByteArray quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (char c : text) {
        // These two characters would end or distort the string, so a backslash goes before them:
        // a"b becomes "a\"b".
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Logs in and selects INBOX. With `sendLogin` false the LOGIN command is left out, and the session
// is marked as logged in all the same.
bool TIMAP2005::LogIn(bool sendLogin)
{
    if (!m_isConnected)
        return false;
    m_lastError.clear();
    if (sendLogin) {
        // LOGIN userid password (RFC 3501, 6.2.3), both as strings. A
        // literal is sent after the server's continuation request.
        QList<QByteArray> pieces;
        QByteArray current = kOwnTag + " LOGIN ";
        bool literal = false;
        const QByteArray user = imapString(m_userName, &literal);
        current += user;
        if (literal) {
            // Each literal splits the command here. User "bob" with a 4-byte password that needs a
            // literal gives two pieces: a0001 LOGIN "bob" {4} and then the 4 bytes, each followed
            // by CR LF.
            pieces << current + kLineEnd;
            current = m_userName;
        }
        current += ' ';
        const QByteArray password = imapString(m_password, &literal);
        current += password;
        if (literal) {
            pieces << current + kLineEnd;
            current = m_password;
        }
        pieces << current + kLineEnd;
        bool ok = true;
        for (qsizetype i = 0; i < pieces.size() && ok; ++i) {
            const bool last = i == pieces.size() - 1;
            ok = exchange(pieces[i], KindUser, kOwnTag,
                          last ? ImapReplyScanner::Mode::Tagged : ImapReplyScanner::Mode::TaggedOrContinuation);
            // onReplyComplete counts a continuation request as not OK for this kind, but here it
            // is the wanted answer. A tagged answer at this point ends the loop as a refusal.
            if (!last)
                ok = m_scanner.completedByContinuation();
        }
        if (!ok) {
            setError(QStringLiteral("IMAP %1:%2: login refused: %3").arg(m_host).arg(m_port).arg(replyProblem()));
            return m_isLoggedIn;
        }
    }
    // Set before SELECT, so a failed SELECT still returns true; it shows as a message count of 0
    // and an error text.
    m_isLoggedIn = true;
    // What was flagged in an earlier session must not steer the next Expunge.
    m_flaggedUids.clear();
    m_flaggedByNumber = false;
    m_uidValidity.clear();
    if (exchange(kOwnTag + " SELECT INBOX\r\n", KindList, kOwnTag)) {
        takeSelectReply();
    } else {
        setError(QStringLiteral("IMAP %1:%2: SELECT INBOX failed: %3").arg(m_host).arg(m_port).arg(replyProblem()));
        m_messageCount = 0;
    }
    return m_isLoggedIn;
}

// Reads the message count and the UIDVALIDITY out of the reply to SELECT, so it must run before
// another exchange. Without a usable UIDVALIDITY the member keeps its value.
void TIMAP2005::takeSelectReply()
{
    m_messageCount = existsFromSelect();
    // "* OK [UIDVALIDITY n] ..." (RFC 3501, 7.1): the response code in any
    // letter case.
    const QByteArray &reply = m_talk.ReplyText();
    for (const auto &response : m_scanner.responses()) {
        const QByteArrayView text = QByteArrayView(reply).sliced(response.begin, response.end - response.begin);
        const qsizetype code = indexOfNoCase(text, "[UIDVALIDITY ");
        if (!text.startsWith("* ") || code < 0)
            continue;
        // 13 is the length of "[UIDVALIDITY ". The digits count only when "]" follows them
        // directly.
        qsizetype k = code + 13;
        qsizetype e = k;
        while (e < text.size() && text[e] >= '0' && text[e] <= '9')
            ++e;
        if (e > k && e < text.size() && text[e] == ']')
            m_uidValidity = text.sliced(k, e - k).toByteArray();
        return;
    }
}

int TIMAP2005::existsFromSelect() const
{
    // "* n EXISTS" (RFC 3501, 7.3.1): the first digits of the line.
    const QByteArray &reply = m_talk.ReplyText();
    for (const auto &response : m_scanner.responses()) {
        const QByteArrayView text = QByteArrayView(reply).sliced(response.begin, response.end - response.begin);
        if (!text.startsWith("* ") || !text.contains("EXIST"))
            continue;
        qsizetype i = 0;
        // The first line with "EXIST" decides: "* 12 EXISTS" gives 12. A missing number, or one
        // too large for an int, gives 0.
        while (i < text.size() && !(text[i] >= '0' && text[i] <= '9'))
            ++i;
        qsizetype j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        bool ok = false;
        const int count = text.sliced(i, j - i).toByteArray().toInt(&ok);
        return ok ? count : 0;
    }
    return 0;
}

// Removes the flagged messages for good. On failure the notes stay as they are, so a later call
// tries again.
bool TIMAP2005::Expunge()
{
    if (!m_isConnected || !m_talk.IsOpen())
        return false;
    if (m_flaggedUids.isEmpty() && !m_flaggedByNumber)
        return true;
    // UID EXPUNGE touches just the listed messages, while CLOSE removes each message flagged
    // \Deleted in the mailbox, whoever flagged it. A message flagged by number has no UID noted,
    // so CLOSE is then the way to reach it.
    const bool onlyOurs = !m_flaggedByNumber && serverHasUidPlus();
    if (onlyOurs) {
        for (const QByteArray &set : UidSequenceSets(m_flaggedUids)) {
            if (!exchange(kOwnTag + " UID EXPUNGE " + set + kLineEnd, KindDelete, kOwnTag)) {
                setError(QStringLiteral("IMAP %1: UID EXPUNGE failed: %2").arg(m_host, replyProblem()));
                return false;
            }
        }
    } else if (!exchange(kOwnTag + " CLOSE\r\n", KindDelete, kOwnTag)) {
        setError(QStringLiteral("IMAP %1: CLOSE failed: %2").arg(m_host, replyProblem()));
        return false;
    }
    m_flaggedUids.clear();
    m_flaggedByNumber = false;
    // CLOSE leaves no mailbox selected, and removing messages shifts the numbers of the rest, so
    // INBOX is selected again and counted. The removal has succeeded by then, so a failure here
    // does not change the result.
    if (exchange(kOwnTag + " SELECT INBOX\r\n", KindList, kOwnTag))
        takeSelectReply();
    return true;
}

bool TIMAP2005::serverHasUidPlus()
{
    if (!exchange(kUidTag + " CAPABILITY\r\n", KindUidl, kUidTag))
        return false;
    const QByteArray &reply = m_talk.ReplyText();
    for (const auto &response : m_scanner.responses()) {
        const QByteArray line = reply.mid(response.begin, response.end - response.begin).trimmed().toUpper();
        // The space added at the end lets the last word match like the others, and the one before
        // UIDPLUS keeps longer names from matching.
        if (line.startsWith("* CAPABILITY ") && (line + ' ').contains(" UIDPLUS "))
            return true;
    }
    return false;
}

// Finds the body of message `n` in the last reply and copies it to m_fetchedText. Servers may mix
// in other responses and other items, so the message number and the item name are both checked.
// False when no body is found.
bool TIMAP2005::extractBody(int n)
{
    // "* n FETCH (... BODY[section] {size}" CR LF literal ")" (RFC 3501,
    // 7.4.2): the message is the literal itself.
    const QByteArray &reply = m_talk.ReplyText();
    const QByteArray number = QByteArray::number(n);
    for (const auto &response : m_scanner.responses()) {
        const QByteArrayView text = QByteArrayView(reply).sliced(response.begin, response.end - response.begin);
        if (!text.startsWith("* "))
            continue;
        const QByteArrayView afterStar = text.sliced(2);
        // The space after the number matters: for n = 1, "* 12 FETCH (" fails because "2" follows
        // the "1".
        if (!afterStar.startsWith(number) || !startsWithNoCase(afterStar.sliced(number.size()), " FETCH ("))
            continue;
        qsizetype from = response.begin;
        for (const auto &lit : response.literals) {
            // The text between the previous literal and this one ends with
            // the announcement; the item name must be BODY[...].
            const QByteArrayView before = QByteArrayView(reply).sliced(from, lit.first - from);
            // Looking only between two literals keeps the content of an earlier literal from being
            // mistaken for an item name.
            const qsizetype body = before.size() >= 5 ? before.toByteArray().toUpper().lastIndexOf("BODY[") : -1;
            if (body >= 0) {
                m_fetchedText = reply.mid(lit.first, lit.second - lit.first);
                return true;
            }
            from = lit.second;
        }
        // A body sent as a quoted string or NIL instead of a literal.
        const qsizetype body = indexOfNoCase(text, "BODY[");
        if (body >= 0) {
            const qsizetype close = text.indexOf(']', body);
            qsizetype k = close < 0 ? text.size() : close + 1;
            // Steps over a partial-fetch origin such as "<0>" between the section and its value.
            if (k < text.size() && text[k] == '<') {
                while (k < text.size() && text[k] != '>')
                    ++k;
                ++k;
            }
            while (k < text.size() && text[k] == ' ')
                ++k;
            // NIL stands for an empty body and counts as found. k can be one past the end after an
            // unclosed "<", hence the qMin.
            if (startsWithNoCase(text.sliced(qMin(k, text.size())), "NIL")) {
                m_fetchedText.clear();
                return true;
            }
            if (k < text.size() && text[k] == '"') {
                QByteArray value;
                for (++k; k < text.size() && text[k] != '"'; ++k) {
                    // A backslash makes the next byte plain text, so an escaped quote does not end
                    // the value.
                    if (text[k] == '\\' && k + 1 < text.size())
                        ++k;
                    value += text[k];
                }
                m_fetchedText = value;
                return true;
            }
        }
    }
    return false;
}

// Asking for BODY[] rather than BODY.PEEK[] also makes the server mark the message as \Seen.
bool TIMAP2005::FetchMessage(int n)
{
    // Cleared before the checks, so a failed call never leaves the previous message's text behind.
    m_fetchedText.clear();
    if (!m_isConnected || !m_isLoggedIn || !m_talk.IsOpen())
        return false;
    if (!exchange(kOwnTag + " FETCH " + QByteArray::number(n) + " BODY[]\r\n", KindRetrieve, kOwnTag)) {
        setError(QStringLiteral("IMAP %1: FETCH %2 failed: %3").arg(m_host).arg(n).arg(replyProblem()));
        return false;
    }
    if (!extractBody(n)) {
        setError(QStringLiteral("IMAP %1: FETCH %2: no message data in the answer").arg(m_host).arg(n));
        return false;
    }
    fillMailMessage();
    // The mail is already copied out of the reply, so the new exchange cannot disturb it. A failed
    // deletion sets the error text but does not fail the fetch.
    if (m_deleteOnRetrieve)
        DeleteMessage(n);
    return true;
}

// The second argument, unnamed, is ignored: the header section is fetched and no body lines.
bool TIMAP2005::FetchTop(int n, int)
{
    m_fetchedText.clear();
    if (!m_isConnected || !m_isLoggedIn || !m_talk.IsOpen())
        return false;
    if (!exchange(kOwnTag + " FETCH " + QByteArray::number(n) + " BODY[HEADER]\r\n", KindRetrieve, kOwnTag)) {
        setError(QStringLiteral("IMAP %1: FETCH %2 header failed: %3").arg(m_host).arg(n).arg(replyProblem()));
        return false;
    }
    if (!extractBody(n)) {
        setError(QStringLiteral("IMAP %1: FETCH %2: no header data in the answer").arg(m_host).arg(n));
        return false;
    }
    fillMailMessage();
    return true;
}

// Only sets the \Deleted flag; the message stays, and the numbers do not shift, until Expunge.
bool TIMAP2005::DeleteMessage(int m)
{
    if (!m_isConnected || !m_isLoggedIn || !m_talk.IsOpen())
        return false;
    if (!exchange(kOwnTag + " STORE " + QByteArray::number(m) + " +FLAGS (\\DELETED)\r\n", KindDelete, kOwnTag)) {
        setError(QStringLiteral("IMAP %1: STORE %2 \\Deleted failed: %3").arg(m_host).arg(m).arg(replyProblem()));
        return false;
    }
    // Makes the next Expunge use CLOSE, even if other messages were flagged by UID.
    m_flaggedByNumber = true;
    return true;
}

bool TIMAP2005::DeleteIdentified(int m, const QByteArray &uid)
{
    bool isNumber = false;
    const quint64 value = uid.toULongLong(&isNumber);
    // Without a usable UID the message number is used instead. Zero is excluded because IMAP UIDs
    // start at 1.
    if (!isNumber || value == 0)
        return DeleteMessage(m);
    if (!m_isConnected || !m_isLoggedIn || !m_talk.IsOpen())
        return false;
    if (!exchange(kOwnTag + " UID STORE " + uid + " +FLAGS (\\DELETED)\r\n", KindDelete, kOwnTag)) {
        setError(QStringLiteral("IMAP %1: UID STORE %2 \\Deleted failed: %3").arg(m_host, QString::fromLatin1(uid), replyProblem()));
        return false;
    }
    // A UID that is gone is answered OK with no FETCH line.
    const QByteArray &reply = m_talk.ReplyText();
    bool stored = false;
    for (const auto &response : m_scanner.responses()) {
        const QByteArrayView text = QByteArrayView(reply).sliced(response.begin, response.end - response.begin);
        // The search starts at 2, past the "* ". A FETCH line shows that the server found the
        // message and changed its flags.
        stored = stored || (text.startsWith("* ") && indexOfNoCase(text, " FETCH (", 2) > 0);
    }
    if (!stored) {
        setError(QStringLiteral("IMAP %1: no message with UID %2 to delete").arg(m_host, QString::fromLatin1(uid)));
        return false;
    }
    m_flaggedUids.append(value);
    return true;
}

// Sets ('+') or takes away ('-') the \Deleted flag, one command for each sequence set. It stops at
// the first failure, and the sets before that stay changed.
bool TIMAP2005::storeDeletedFlag(const QList<quint64> &uids, char sign)
{
    if (!m_isConnected || !m_isLoggedIn || !m_talk.IsOpen())
        return false;
    for (const QByteArray &set : UidSequenceSets(uids)) {
        if (!exchange(kOwnTag + " UID STORE " + set + ' ' + sign + "FLAGS (\\DELETED)\r\n", KindDelete, kOwnTag)) {
            setError(QStringLiteral("IMAP %1: UID STORE %2 %3\\Deleted failed: %4")
                         .arg(m_host, QString::fromLatin1(set), QChar::fromLatin1(sign), replyProblem()));
            return false;
        }
    }
    return true;
}

bool TIMAP2005::DeleteUids(const QList<quint64> &uids)
{
    if (!storeDeletedFlag(uids, '+'))
        return false;
    m_flaggedUids.append(uids);
    return true;
}

// The UIDs may stay in m_flaggedUids: UID EXPUNGE removes a listed message only if it still
// carries \Deleted.
bool TIMAP2005::UndeleteUids(const QList<quint64> &uids)
{
    return storeDeletedFlag(uids, '-');
}

// Looks up the UID of message `n`. Failures come back in two forms, "0" when the command could not
// run or was refused and the raw reply when it holds no UID; MarkerText turns both into an empty
// value.
QByteArray TIMAP2005::MessageUid(int n)
{
    if (!m_isConnected || !m_isLoggedIn || !m_talk.IsOpen())
        return "0";
    if (!exchange(kUidTag + " FETCH " + QByteArray::number(n) + " UID\r\n", KindUidl, kUidTag)) {
        setError(QStringLiteral("IMAP %1: UID of %2 failed: %3").arg(m_host).arg(n).arg(replyProblem()));
        return "0";
    }
    // "* n FETCH (UID u)", the UID possibly among other items.
    const QByteArray &reply = m_talk.ReplyText();
    const QByteArray number = QByteArray::number(n);
    for (const auto &response : m_scanner.responses()) {
        const QByteArrayView text = QByteArrayView(reply).sliced(response.begin, response.end - response.begin);
        if (!text.startsWith("* ") || !text.sliced(2).startsWith(number)
            || !startsWithNoCase(text.sliced(2 + number.size()), " FETCH ("))
            continue;
        const qsizetype open = text.indexOf('(');
        qsizetype uid = indexOfNoCase(text, "UID ", open);
        // Skips hits inside a longer word: the item name must follow "(" or a space.
        while (uid > 0 && text[uid - 1] != '(' && text[uid - 1] != ' ')
            uid = indexOfNoCase(text, "UID ", uid + 1);
        if (uid < 0)
            continue;
        qsizetype k = uid + 4;
        while (k < text.size() && text[k] == ' ')
            ++k;
        qsizetype e = k;
        while (e < text.size() && text[e] >= '0' && text[e] <= '9')
            ++e;
        if (e > k)
            return text.sliced(k, e - k).toByteArray();
    }
    // No UID in the answer: the caller's number conversion will fail on it.
    setError(QStringLiteral("IMAP %1: no UID for message %2 in the answer").arg(m_host).arg(n));
    return reply;
}

// The UID when there is a real one, otherwise empty, so the result can be tested with isEmpty.
QByteArray TIMAP2005::MarkerText(int n)
{
    const QByteArray uid = MessageUid(n);
    bool ok = false;
    uid.toLongLong(&ok);
    return ok && uid != "0" ? uid : QByteArray();
}

// The current message number for a UID, or 0 when it is gone, is not a number or the command
// fails. Removals shift the numbers, so the result holds no longer than the next Expunge.
int TIMAP2005::FindMessage(const QByteArray &uniqueId)
{
    bool isNumber = false;
    uniqueId.toULongLong(&isNumber);
    if (!m_isConnected || !m_isLoggedIn || !m_talk.IsOpen() || !isNumber)
        return 0;
    if (!exchange(kUidTag + " UID FETCH " + uniqueId + " UID\r\n", KindUidl, kUidTag)) {
        setError(QStringLiteral("IMAP %1: UID FETCH %2 failed: %3").arg(m_host, QString::fromLatin1(uniqueId), replyProblem()));
        return 0;
    }
    // "* n FETCH (UID u)": the message number n, when u is the one asked for
    // (a server answers a UID that is gone with no FETCH line at all).
    const QByteArray &reply = m_talk.ReplyText();
    for (const auto &response : m_scanner.responses()) {
        const QByteArray text = reply.mid(response.begin, response.end - response.begin);
        if (!text.startsWith("* "))
            continue;
        const qsizetype space = text.indexOf(' ', 2);
        if (space < 0 || !startsWithNoCase(QByteArrayView(text).sliced(space), " FETCH ("))
            continue;
        const qsizetype uid = indexOfNoCase(QByteArrayView(text), "UID ", space);
        if (uid < 0)
            continue;
        qsizetype k = uid + 4;
        qsizetype e = k;
        while (e < text.size() && text[e] >= '0' && text[e] <= '9')
            ++e;
        // Compared as text, so a UID given with leading zeros does not match the server's plain
        // digits.
        if (text.mid(k, e - k) != uniqueId)
            continue;
        bool ok = false;
        // In "* 12 FETCH (UID 345)" the space is at 4, so the 2 bytes from position 2 give 12.
        const int number = text.mid(2, space - 2).toInt(&ok);
        if (ok && number > 0)
            return number;
    }
    return 0;
}

// Passes a finished command line through unchanged and returns the whole reply, untagged lines
// included. Empty means it was not sent or not answered with success.
QByteArray TIMAP2005::PassCommand(const QByteArray &line, int kind)
{
    if (!m_isConnected || !m_talk.IsOpen())
        return {};
    // The first LF must be the last byte and the first CR the one before it. A second command in
    // the line would bring a second reply, and the scanner waits for one.
    if (!line.endsWith(kLineEnd) || line.indexOf('\n') != line.size() - 1 || line.indexOf('\r') != line.size() - 2) {
        setError(QStringLiteral("IMAP %1: passed command is not one line ending in CR LF, not sent").arg(m_host));
        return {};
    }
    // The scanner must look for the tag in the line being passed on, not for one of this class's
    // own tags.
    const QByteArray tag = m_clientTag.isEmpty() ? tagOf(line) : m_clientTag;
    if (!exchange(line, kind, tag, ImapReplyScanner::Mode::TaggedOrContinuation))
        return {};
    return m_talk.ReplyText();
}

// Sends LOGOUT and returns without reading the server's goodbye; the connection is not closed
// here.
void TIMAP2005::SendLogOutNoWait()
{
    if (!m_isConnected)
        return;
    m_talk.SendOnly(kOwnTag + " LOGOUT\r\n");
}

} // namespace qv::mail
