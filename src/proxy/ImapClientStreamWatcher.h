#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace qv::proxy {

// Follows what a logged-in mail client sends to its server, without keeping
// it, just closely enough to see where each command ends (lines and the
// literals inside them, RFC 3501, 2.2 and 4.3) and which command it was. The
// relay needs only two facts: a LOGOUT has been sent, and a COMPRESS
// (RFC 4978) may turn the rest of the stream into deflated bytes, after which
// nothing can be seen any more. Linear in the data; a few dozen bytes of
// state whatever the size of a line or a literal.
//
// Known blind spot: when a server refuses a synchronising literal, the client
// does not send it, and the watcher takes that many following bytes for the
// literal; it finds its way back at the next line that begins after them.
class ImapClientStreamWatcher
{
public:
    enum class Event {
        None,
        Logout,   // a LOGOUT command ended at *end
        Compress, // a COMPRESS command ended at *end; stop watching after it
    };

    // Scans `chunk`; stops after the first command that is a LOGOUT or a
    // COMPRESS and returns it, with the offset just after its line end in
    // *end. Otherwise scans all of it and returns None (*end = size).
    Event feed(QByteArrayView chunk, qsizetype *end);
    void reset();

    // The tag of the last command that ended.
    const QByteArray &lastTag() const { return m_lastTag; }

private:
    Event endOfLine();

    QByteArray m_head; // the first bytes of the command
    QByteArray m_tail; // the last bytes of the current physical line
    qint64 m_literalLeft = 0;
    bool m_continued = false; // the current line follows a literal
    QByteArray m_lastTag;
};

} // namespace qv::proxy
