#pragma once

#include "mail/MailConnection.h"
#include "mail/TransportSecurity.h"
#include "proxy/ImapCommandAssembler.h"
#include "proxy/SessionListener.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace qv::core {
class Settings;
}
namespace qv::stats {
class DayCounter;
}

namespace qv::proxy {

class ProxyDesk;

// What a session learns about the account a login names, if there is one.
struct ImapAccountMatch {
    mail::TransportSecurity security = mail::TransportSecurity::None;
    std::shared_ptr<stats::DayCounter> dayStat; // may be null
};

// host:login[:port] from a proxy user name.
struct ProxyLoginName {
    QByteArray host;
    QByteArray login;
    quint16 port = 0;
    bool ok = false; // false: no ":", an empty host, or a port that is not 1..65535

    // `defaultPort` when the name carries none.
    static ProxyLoginName parse(const QByteArray &userField, quint16 defaultPort);
};

// The program around the IMAP proxy's sessions. Every member may be used
// from any session thread at the same time.
struct ImapProxyEnvironment {
    // The IMAP account whose Server and UserName equal host and login,
    // letter case ignored; nullopt when none does.
    std::function<std::optional<ImapAccountMatch>(const QByteArray &host, const QByteArray &login)> findAccount;
    // Read for chUseStatistic (snapshot() is thread-safe); null: off.
    const core::Settings *settings = nullptr;
    // The desktop or its headless stand-in; null: no processing requests.
    ProxyDesk *desk = nullptr;
    // How the real servers' certificates are checked.
    mail::TlsOptions tls;
    int idleLimitMs = 16777215;
    int upstreamTimeOutMs = 60000;
};

// One client of the local IMAP port: the greeting, CAPABILITY and LOGIN (or
// AUTHENTICATE PLAIN) with a user name host:login[:port], the login to the
// real server with the client's password, then a byte-exact relay until the
// client logs out (the proxy closes the connection once the server's answer
// has been passed on) or one side goes. After the session it waits until no POP3
// transfer is running and asks for the processing pass.
//
// Before the login every command is read with tight bounds
// (ImapCommandAssembler): an endless line or a huge literal ends the
// session. Every command gets an answer.
class ImapProxySession : public ProxySession
{
public:
    static constexpr quint16 kDefaultUpstreamPort = 143;
    // A command that has begun must be complete within this time.
    static constexpr int kCommandCompletionMs = 120 * 1000;

    explicit ImapProxySession(const ImapProxyEnvironment &environment);
    ~ImapProxySession() override;

    void run(ClientConnection &client) override;
    void requestStop() override;

    // The CAPABILITY line before the login: only what the proxy handles
    // itself. The real server's capabilities are the client's to ask for
    // after the login.
    static QByteArray capabilityLine();

    // How the real server is reached: as the matching account says, else
    // TLS from the first byte on the IMAPS port 993, else clear text.
    static mail::TransportSecurity upstreamSecurity(const std::optional<ImapAccountMatch> &account, quint16 port);

private:
    enum class Step { Continue, End };
    enum class Read { Command, Cut, Closed, TimedOut };

    void serve();
    Read readCommand(ImapCommand &command);
    // The raw pieces of the next command (lines and literals), bounded.
    Read readRaw(QList<QByteArray> &parts);
    bool send(const QByteArray &data);
    void drainBeforeClose();
    Step dispatch(const ImapCommand &command);
    Step authenticate(const ImapCommand &command);
    // `commandName` names the command in the success answer ("LOGIN
    // completed"); `logLine` is the command for the log, password masked.
    Step logIn(const QByteArray &tag, const QByteArray &user, const QByteArray &password, const QByteArray &logLine,
               const QByteArray &commandName);
    void waitForTransfersAndProcess();
    bool stopping() const;

    ImapProxyEnvironment m_env;
    ClientConnection *m_client = nullptr;
    ImapCommandAssembler m_assembler;
    QByteArray m_pending; // client bytes read but not yet used
    std::atomic<bool> m_stop{false};
};

} // namespace qv::proxy
