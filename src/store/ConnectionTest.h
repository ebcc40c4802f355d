#pragma once

#include "store/TAccount.h"

#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <functional>

namespace qv::store {

// The outcome of a connection test: the catalogue name of the text to show
// (msg_Test_OK, msg_Test_NoConnect, msg_Test_BadUser, msg_Test_BadPassword)
// and, for failures, a technical reason in English for the log or stderr
// (empty when there is nothing to add).
struct ConnectionTestResult
{
    QString messageName;
    QString detail;

    bool ok() const { return messageName == QLatin1String("msg_Test_OK"); }
};

// Decides about a server certificate that the system trust store rejects.
// Returning true accepts it for this connection. When none is given, the
// fingerprints the user has trusted for the server's host and port
// (mail::TrustedCertificates, trusted-certs.txt) decide, as they do for the
// mail clients.
using CertificateTrust =
    std::function<bool(const QSslCertificate &peer, const QList<QSslError> &errors)>;

struct ConnectionTestOptions
{
    static constexpr int kConnectTimeoutMs = 5000;
    // Every reply (greeting, each command's answer, the TLS handshake) must
    // arrive within this bound: a server that accepts the connection and then
    // says nothing must not hang the caller. Real servers answer in well under
    // a second; 15 s leaves room for slow logins (some servers delay failed
    // passwords by several seconds on purpose).
    static constexpr int kReplyTimeoutMs = 15000;

    int connectTimeoutMs = kConnectTimeoutMs;
    int replyTimeoutMs = kReplyTimeoutMs;
    CertificateTrust trustCertificate;
    // Additional certificate authorities, on top of the system store.
    QList<QSslCertificate> extraCaCertificates;
};

// Connects to the account's receiving server and logs in, over a blocking
// socket in the calling thread (which it blocks for at most the connect bound
// plus one reply bound per step). POP3 accounts: greeting, [STLS], USER, PASS,
// QUIT (RFC 1939, RFC 2595). IMAP accounts: greeting, [STARTTLS], LOGIN,
// LOGOUT (RFC 9051); IMAP cannot tell a wrong user from a wrong password, so
// a refused LOGIN ("NO") reports msg_Test_BadPassword and a rejected command
// ("BAD") msg_Test_BadUser. The account's Security chooses TLS from the
// start, STLS/STARTTLS before the login, or clear text. Certificates are
// verified against the system trust store (and `trustCertificate`).
ConnectionTestResult testConnection(const TAccount &account,
                                    const ConnectionTestOptions &options = {});

} // namespace qv::store
