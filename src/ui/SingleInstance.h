#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace qv::ui {

// One desktop program per user. The first instance claims the name (an flock
// on a file in the user's private runtime folder, held for its whole run and
// dropped by the system when the process ends, however it ends) and then
// listens on a local socket beside it; a second start finds the claim taken,
// connects, sends "show yourself" and ends without a window. The answer "1"
// tells it the first instance took the request; whatever happens, the second
// instance ends.
//
// Only the holder of the claim ever removes or creates the socket, so two
// racing starts cannot remove each other's socket, and the folder is the
// user's own (mode 0700), so no other user can block the name.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    static constexpr QLatin1StringView kBaseName{"quorvex_uni_mutext"};
    static constexpr QByteArrayView kShowYourself{"show yourself\n"};

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // The folder for the socket and the claim: $XDG_RUNTIME_DIR when it is a
    // folder of this user that nobody else may enter, else "quorvex-<uid>" in
    // the temporary folder, made with mode 0700 (an existing one that belongs
    // to another user or is open to others is not used). Empty when there is
    // no such folder.
    static QString runtimeFolder();
    // The socket's path in that folder; empty without one.
    static QString serverName();

    // Takes the claim without listening yet. False when another instance
    // holds it.
    bool claim();
    // True when this process is (or has just become) the first instance:
    // claims the name, removes a socket left by an instance that died and
    // listens. False when another instance holds the claim. Without a
    // private runtime folder the program runs unguarded: true, but nothing
    // listens (a warning goes to stderr).
    bool listen();
    bool isListening() const;

    // The second start's hand-off: sends "show yourself" to the running
    // instance and waits up to `timeoutMs` for its answer (the first instance
    // may still be on its way to listening). True when it answered "1".
    static bool notifyRunning(int timeoutMs = 3000);
    // Whether some instance answers on the socket.
    static bool anotherRuns(int timeoutMs = 1000);

Q_SIGNALS:
    // The running instance was asked to show itself.
    void showRequested();

private:
    void takeConnection();

    QLocalServer *m_server = nullptr;
    int m_claim = -1;
};

} // namespace qv::ui
