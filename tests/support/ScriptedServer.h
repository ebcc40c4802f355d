#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

class QThread;

namespace qv::test {

// A fake mail server on a real loopback socket that plays a script, for the
// protocol tests: what a real server will not do on demand (replies split
// into chunks, pauses, silence, garbage, a drop in the middle of a reply).
//
// A script is one step per line (leading blanks, empty lines and lines
// starting with "#" are ignored):
//   S: text    send text + CR LF
//   C: text    expect exactly this line from the client (without CR LF)
//   C~ regex   expect a client line that matches the regular expression
//   R: bytes   send raw bytes, no CR LF added; \r \n \t \\ and \xHH escapes
//   P: ms      pause
//   X          close the connection (the rest of the script is not played)
//   W: ms      wait until the client closes the connection, at most ms
//   T          start TLS as the server (after a STARTTLS / STLS reply)
// The first mismatch ends the connection and is reported by failure().
// At the end of the script the server closes the connection.
//
// The server runs in its own thread and listens on 127.0.0.1, port 0 (read
// it back with port()). It accepts one connection per script, in sequence,
// and stops by itself at the deadline (30 s unless set otherwise).
class ScriptedServer
{
public:
    struct Options {
        bool implicitTls = false; // TLS handshake right after accepting
        int deadlineMs = 30000;   // the whole run, all connections
    };

    explicit ScriptedServer(const QByteArray &script);
    ScriptedServer(const QByteArray &script, Options options);
    // One script per connection, played one after the other.
    ScriptedServer(const QList<QByteArray> &scripts, Options options);
    ~ScriptedServer(); // stops the thread (closing any connection)

    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    // Listens and starts playing; false (with failure() set) when the
    // server cannot listen or the test certificate is missing.
    bool start();
    quint16 port() const { return m_port; }

    // True when every script has been played (or failed) within ms.
    bool waitForFinished(int ms = 30000);

    // Empty when every script ran exactly as written; otherwise what went
    // wrong first (mismatched line, client closed early, deadline, TLS).
    QString failure() const;
    // Everything the client sent, raw, over all connections.
    QByteArray receivedBytes() const;
    // The same split into lines (LF ends a line, a CR before it is dropped);
    // an unterminated last line is included.
    QList<QByteArray> receivedLines() const;
    // Connections accepted so far.
    int connectionCount() const { return m_connections.load(); }

    // Decodes the escapes of an "R:" step; public for tests.
    static QByteArray unescape(const QByteArray &text);

private:
    class Runner;
    void fail(const QString &text);
    void appendReceived(const QByteArray &bytes);

    QList<QByteArray> m_scripts;
    Options m_options;
    std::unique_ptr<QThread> m_thread;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};

    mutable QMutex m_mutex;
    QString m_failure;
    QByteArray m_received;
};

} // namespace qv::test
