/*
 * Scans a client's IMAP stream piece by piece for the end of each command, keeping only a short
 * head and tail between calls. feed() skips literal bytes by count and otherwise cuts the data at
 * LF. At each LF, endOfLine() decides from the tail whether a literal follows or the command is
 * over, and in the latter case names the command from the head. After an event, the bytes from
 * *end on are still unscanned.
 */
#include "proxy/ImapClientStreamWatcher.h"

#include "mail/TIMAP2005.h"

namespace qv::proxy {
namespace {

// Enough of a command's start for a long tag and the command name.
constexpr qsizetype kHeadBytes = 80;
// Enough of a line's end for "{" + 12 digits + "+}" CR LF.
constexpr qsizetype kTailBytes = 24;

bool equalsNoCase(QByteArrayView text, QByteArrayView word)
{
    return text.size() == word.size() && qstrnicmp(text.data(), word.data(), word.size()) == 0;
}

} // namespace

void ImapClientStreamWatcher::reset()
{
    m_head.clear();
    m_tail.clear();
    m_literalLeft = 0;
    m_continued = false;
    m_lastTag.clear();
}

ImapClientStreamWatcher::Event ImapClientStreamWatcher::feed(QByteArrayView chunk, qsizetype *end)
{
    qsizetype i = 0;
    const qsizetype n = chunk.size();
    while (i < n) {
        // Literal bytes may contain LF or text that looks like a command, so they are skipped by
        // count, across calls if need be.
        if (m_literalLeft > 0) {
            const qsizetype take = qsizetype(qMin<qint64>(m_literalLeft, n - i));
            m_literalLeft -= take;
            i += take;
            continue;
        }
        const qsizetype newline = chunk.indexOf('\n', i);
        const qsizetype stop = newline < 0 ? n : newline + 1;
        const QByteArrayView piece = chunk.sliced(i, stop - i);
        // Lines after a literal are left out, so the head holds only the start of the command's
        // first line.
        if (!m_continued && m_head.size() < kHeadBytes)
            m_head.append(piece.first(qMin<qsizetype>(piece.size(), kHeadBytes - m_head.size())));
        m_tail.append(piece);
        if (m_tail.size() > kTailBytes)
            m_tail.remove(0, m_tail.size() - kTailBytes);
        i = stop;
        if (newline < 0)
            break;
        const Event event = endOfLine();
        if (event != Event::None) {
            *end = i;
            return event;
        }
    }
    *end = n;
    return Event::None;
}

ImapClientStreamWatcher::Event ImapClientStreamWatcher::endOfLine()
{
    QByteArrayView line(m_tail);
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    const qint64 size = mail::ImapLiteralAnnouncement(line); // before the tail the view reads is cleared
    m_tail.clear();
    if (size >= 0) {
        // The command goes on after the literal.
        m_literalLeft = size;
        m_continued = true;
        return Event::None;
    }

    QByteArrayView head(m_head);
    while (head.endsWith('\n') || head.endsWith('\r'))
        head.chop(1);
    const qsizetype space = head.indexOf(' ');
    Event event = Event::None;
    // A line without a space, such as the DONE that ends an IDLE, gives no event and leaves the
    // last tag as it was.
    if (space > 0) {
        m_lastTag = head.first(space).toByteArray();
        QByteArrayView rest = head.sliced(space + 1);
        const qsizetype nextSpace = rest.indexOf(' ');
        const QByteArrayView name = nextSpace < 0 ? rest : rest.first(nextSpace);
        if (equalsNoCase(name, "LOGOUT") && nextSpace < 0)
            event = Event::Logout;
        else if (equalsNoCase(name, "COMPRESS"))
            event = Event::Compress;
    }
    m_head.clear();
    m_continued = false;
    return event;
}

} // namespace qv::proxy
