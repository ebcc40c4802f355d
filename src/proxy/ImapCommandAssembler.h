#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace qv::proxy {

// One command of a mail client that has not logged in yet, split into its
// tag, its command name and its arguments (RFC 3501, 9: atoms, quoted
// strings with their escapes removed, literals taken whole).
struct ImapCommand {
    QByteArray tag;
    QByteArray name; // as the client wrote it; compare without regard to case
    QList<QByteArray> args;
    // False when the line does not parse: no tag, no command name, an
    // unterminated quoted string, or a bad escape.
    bool valid = false;

    bool is(QByteArrayView commandName) const;
};

// Collects one command line of a client before its login, literals
// included, from data that arrives in pieces of any size (RFC 3501, 2.2 and
// 4.3). Before the login only short commands are expected (CAPABILITY,
// LOGIN, AUTHENTICATE), so everything is bounded tightly: a client that sends
// an endless line or announces a huge literal is cut off instead of being
// buffered.
class ImapCommandAssembler
{
public:
    // A physical line before the login: a LOGIN with a long server name, user
    // name and password stays far below it (RFC 7162 asks servers to take
    // lines of 8192 octets).
    static constexpr qsizetype kMaxLine = 8192;
    // One literal of a LOGIN argument (a user name or a password).
    static constexpr qint64 kMaxLiteral = 8192;
    // LOGIN has two arguments; a few more leave room for odd clients.
    static constexpr int kMaxLiterals = 4;

    enum class Status {
        NeedMore,         // everything given was taken; feed more
        NeedContinuation, // a synchronising literal was announced: send "+", feed more
        Complete,         // take() the command; unread data stays with the caller
        LineTooLong,
        LiteralTooLarge,
        TooManyLiterals,
    };

    // Takes bytes from `data` up to the end of the command (or all of them)
    // and says how many in *used.
    Status feed(QByteArrayView data, qsizetype *used);

    // The completed command, parsed; the assembler is ready for the next one.
    ImapCommand take();
    // The tag of the command being collected (its text before the first
    // space), for an answer to a command that is cut off.
    QByteArray pendingTag() const;
    // True once a command has begun (some of it has been fed).
    bool inProgress() const { return !m_parts.isEmpty() || !m_line.isEmpty() || m_inLiteral; }
    // The raw pieces of the completed command: line, literal, line, ...
    const QList<QByteArray> &parts() const { return m_parts; }
    void reset();

    // Parses the pieces of a command: lines (without CR LF) alternating with
    // literals, every line but the last ending in a literal announcement.
    static ImapCommand parse(const QList<QByteArray> &parts);

private:
    Status endOfLine();

    QList<QByteArray> m_parts;
    QByteArray m_line;
    QByteArray m_literal;
    qint64 m_literalLeft = 0;
    bool m_inLiteral = false;
    bool m_complete = false;
};

} // namespace qv::proxy
