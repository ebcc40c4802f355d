#pragma once

#include "cli/CliCommand.h"

#include <QObject>

#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace qv::cli {

// While `quorvex-cli serve` runs it alone owns the mail state of its data
// directory: its proxy sessions judge and hand out mail in its memory at any
// moment, so a command that read pending.dat, changed it and wrote it back
// would be overwritten by serve's next save (and serve would act on the old
// marks). The commands that work on that state (list, mark, process) hand
// their arguments to serve instead, over the local socket serve.sock in the
// data directory; serve carries the command out on its own state and sends
// back the exit code and the output.
//
// Request and answer: a 4-byte big-endian length, then a JSON object,
// {"command", "args", "json"} and {"exit", "out", "err"}. Only the user
// who runs serve is served (peer credentials of the socket).
class ServeChannel : public QObject
{
public:
    // Runs the command `name` with the arguments in ctx; returns its exit
    // code. Called on the thread that made the channel.
    using Handler = std::function<int(const QString &name, Context &ctx)>;

    explicit ServeChannel(Handler handler);
    ~ServeChannel() override;
    ServeChannel(const ServeChannel &) = delete;
    ServeChannel &operator=(const ServeChannel &) = delete;

    // The caller must hold the serve claim (CliMailState::claimServe): a
    // socket file left by a serve that died is then removed safely.
    bool listen(QString *error);

    static QString socketPath();

private:
    void accept();
    void readRequest(QLocalSocket *socket);

    Handler m_handler;
    QLocalServer *m_server;
};

// The command side: nullopt when no serve runs on the data directory (the
// command then works on the files itself). Otherwise the command `name` with
// the remaining arguments runs in serve, its output is printed on ctx's
// streams and its exit code returned; a serve that cannot be reached is a
// failure with the reason.
std::optional<int> forwardToServe(Context &ctx, const QString &name);

} // namespace qv::cli
