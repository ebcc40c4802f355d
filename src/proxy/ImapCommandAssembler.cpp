/*
 * Collects one IMAP command from data cut at arbitrary places and splits it into tag, name and
 * arguments. feed() gathers lines and literals into m_parts, where even positions hold lines and
 * odd ones literals; endOfLine() decides after each line whether a literal follows or the command
 * is complete. parse() relies on that alternation to rebuild the tokens. The limits are checked
 * before the data they concern is stored, and a refusal leaves the pieces in place, so that
 * pendingTag() can still name the command.
 */
#include "proxy/ImapCommandAssembler.h"

namespace qv::proxy {
namespace {

// A literal announcement "{n}" or "{n+}" at the end of a line; the size in
// *size, whether the client waits for a continuation in *synchronising.
bool literalAnnouncement(QByteArrayView line, qint64 *size, bool *synchronising)
{
    if (!line.endsWith('}'))
        return false;
    const qsizetype open = line.lastIndexOf('{');
    if (open < 0)
        return false;
    // For "{12+}" this leaves "12+"; the plus means that the client sends the literal without
    // waiting for an answer.
    QByteArrayView digits = line.sliced(open + 1, line.size() - open - 2);
    bool plus = false;
    if (digits.endsWith('+')) {
        digits.chop(1);
        plus = true;
    }
    // More digits than this cannot be a size anyone means.
    if (digits.isEmpty() || digits.size() > 12)
        return false;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    *size = digits.toByteArray().toLongLong();
    *synchronising = !plus;
    return true;
}

bool isAtomChar(char c)
{
    // RFC 3501 atom-specials: ( ) { SP CTL % * " \ ]; the proxy is lenient
    // and only stops at what ends or starts another token.
    return c != ' ' && c != '"' && c != '\r' && c != '\n';
}

} // namespace

bool ImapCommand::is(QByteArrayView commandName) const
{
    return name.size() == commandName.size() && qstrnicmp(name.constData(), commandName.data(), name.size()) == 0;
}

void ImapCommandAssembler::reset()
{
    m_parts.clear();
    m_line.clear();
    m_literal.clear();
    m_literalLeft = 0;
    m_inLiteral = false;
    m_complete = false;
}

QByteArray ImapCommandAssembler::pendingTag() const
{
    // The tag stands at the start of the first line, which is still in m_line until that line has
    // ended. With no text yet, "*" makes the answer an untagged one.
    const QByteArray &first = m_parts.isEmpty() ? m_line : m_parts.first();
    const qsizetype space = first.indexOf(' ');
    const QByteArray tag = space < 0 ? first : first.left(space);
    return tag.isEmpty() ? QByteArray("*") : tag;
}

ImapCommandAssembler::Status ImapCommandAssembler::feed(QByteArrayView data, qsizetype *used)
{
    // A completed command stays readable through parts() until it is taken, reset or, here, pushed
    // out by new data.
    if (m_complete)
        reset();
    qsizetype i = 0;
    const qsizetype n = data.size();
    Status status = Status::NeedMore;
    while (i < n && status == Status::NeedMore) {
        if (m_inLiteral) {
            const qsizetype take = qsizetype(qMin<qint64>(m_literalLeft, n - i));
            m_literal.append(data.sliced(i, take));
            m_literalLeft -= take;
            i += take;
            if (m_literalLeft == 0) {
                m_parts.append(m_literal);
                m_literal.clear();
                m_inLiteral = false;
            }
            continue;
        }
        const qsizetype newline = data.indexOf('\n', i);
        const qsizetype end = newline < 0 ? n : newline;
        // Counts what earlier calls left in m_line too, so a line sent in small pieces meets the
        // same limit. The LF is not counted, a CR is.
        if (m_line.size() + (end - i) > kMaxLine) {
            *used = i;
            return Status::LineTooLong;
        }
        m_line.append(data.sliced(i, end - i));
        if (newline < 0) {
            i = n;
            break;
        }
        i = newline + 1;
        status = endOfLine();
    }
    *used = i;
    return status;
}

ImapCommandAssembler::Status ImapCommandAssembler::endOfLine()
{
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    qint64 size = 0;
    bool synchronising = true;
    if (!literalAnnouncement(m_line, &size, &synchronising)) {
        m_parts.append(m_line);
        m_line.clear();
        m_complete = true;
        return Status::Complete;
    }
    if (size > kMaxLiteral)
        return Status::LiteralTooLarge;
    // Each literal so far has added a line and itself, so half the size is their number: with 8
    // parts there are 4 literals, and a fifth is refused.
    if (m_parts.size() / 2 >= kMaxLiterals)
        return Status::TooManyLiterals;
    m_parts.append(m_line);
    m_line.clear();
    m_literal.clear();
    m_literal.reserve(qsizetype(size));
    m_literalLeft = size;
    m_inLiteral = true;
    if (size == 0) { // ends as soon as it is announced
        m_parts.append(QByteArray());
        m_inLiteral = false;
    }
    // NeedContinuation ends feed() right after the line, so the caller can answer before the
    // literal is read; NeedMore lets its loop go straight on into the literal.
    return synchronising ? Status::NeedContinuation : Status::NeedMore;
}

ImapCommand ImapCommandAssembler::take()
{
    ImapCommand command = parse(m_parts);
    reset();
    return command;
}

// The pieces "a1 LOGIN {4}", "user", " {6}", "secret" and "" give the tag a1, the name LOGIN and
// the arguments user and secret. Each early return leaves valid false.
ImapCommand ImapCommandAssembler::parse(const QList<QByteArray> &parts)
{
    ImapCommand command;
    if (parts.isEmpty())
        return command;
    QList<QByteArray> tokens;
    for (qsizetype p = 0; p < parts.size(); p += 2) {
        const QByteArray &line = parts[p];
        const bool endsInLiteral = p + 1 < parts.size();
        qsizetype literalStart = line.size();
        if (endsInLiteral) {
            // The last brace opens the announcement; the text before it is split into tokens, and
            // the announcement itself is dropped.
            literalStart = line.lastIndexOf('{');
            // "~{n}" is a binary literal (RFC 3516); its bytes are taken as they are.
            if (literalStart > 0 && line[literalStart - 1] == '~')
                --literalStart;
        }
        qsizetype i = 0;
        while (i < literalStart) {
            if (line[i] == ' ') {
                ++i;
                continue;
            }
            if (line[i] == '"') {
                QByteArray text;
                ++i;
                bool closed = false;
                while (i < literalStart) {
                    const char c = line[i++];
                    if (c == '"') {
                        closed = true;
                        break;
                    }
                    if (c == '\\') {
                        if (i >= literalStart || (line[i] != '"' && line[i] != '\\'))
                            return command; // quoted-specials only (RFC 3501, 9)
                        text += line[i++];
                        continue;
                    }
                    text += c;
                }
                if (!closed)
                    return command;
                tokens.append(text);
                continue;
            }
            // An atom ends at a quote as well as at a blank, so abc"def" gives two tokens.
            const qsizetype start = i;
            while (i < literalStart && isAtomChar(line[i]))
                ++i;
            if (i == start)
                return command; // a stray quote or control byte
            tokens.append(line.mid(start, i - start));
        }
        if (endsInLiteral) {
            if (literalStart > 0 && line[literalStart - 1] != ' ')
                return command; // a literal glued to the token before it
            tokens.append(parts[p + 1]);
        }
    }
    // The blank skipping above would hide a leading space and take the next word for the tag, so
    // it is tested on the raw line.
    if (tokens.size() < 2 || parts.first().startsWith(' '))
        return command;
    command.tag = tokens.takeFirst();
    command.name = tokens.takeFirst();
    command.args = tokens;
    // A quoted "" counts as a token, so the tag or the name can still be empty here.
    command.valid = !command.tag.isEmpty() && !command.name.isEmpty();
    return command;
}

} // namespace qv::proxy
