#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace qv::ui {

// One desktop program per user. The first instance listens on a local
// socket named after "quorvex_uni_mutext" and the user; a second start
// connects, sends "show yourself" and ends without a window. The answer "1"
// tells it the first instance took the request; whatever happens, the
// second instance ends.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    static constexpr QLatin1StringView kBaseName{"quorvex_uni_mutext"};
    static constexpr QByteArrayView kShowYourself{"show yourself\n"};

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket name for this user: base name + "-" + user name (the
    // environment's USER, else the numeric user id).
    static QString serverName();

    // True when this process is the first instance and now listens. A socket
    // left behind by an instance that died is removed first (nobody answers
    // on it).
    bool listen();
    bool isListening() const;

    // The second start's hand-off: sends "show yourself" to the running
    // instance and waits up to `timeoutMs` for its answer. True when it
    // answered "1".
    static bool notifyRunning(int timeoutMs = 3000);
    // Whether some instance answers on the socket.
    static bool anotherRuns(int timeoutMs = 1000);

Q_SIGNALS:
    // The running instance was asked to show itself.
    void showRequested();

private:
    void takeConnection();

    QLocalServer *m_server = nullptr;
};

} // namespace qv::ui
