/*
 * Prepares a client TLS socket and decides, during its handshake, whether certificate errors stop
 * the connection. prepareTlsSocket has to run before encryption starts, since the handshake uses
 * the configuration and handler installed here. That handler runs later: it hashes the peer
 * certificate, looks the fingerprint up for the host and port, and reports through the caller's
 * verdict.
 */
#include "mail/MailConnection.h"

#include "mail/TrustedCertificates.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>

namespace qv::mail {
namespace {

// The system store is parsed once per process: loading it costs tens of
// milliseconds and it does not change while the program runs.
const QList<QSslCertificate> &systemCertificates()
{
    static const QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    return certificates;
}

} // namespace

QByteArray sha256Fingerprint(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return {};
    return certificate.digest(QCryptographicHash::Sha256).toHex();
}

QString describeSslErrors(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &error : errors)
        texts << error.errorString();
    // Several certificates of one chain can raise the same error, so equal texts are listed once.
    texts.removeDuplicates();
    return texts.join(QStringLiteral("; "));
}

bool prepareTlsSocket(QSslSocket &socket, const QString &host, quint16 port,
                      const TlsOptions &options, TlsVerdict *verdict, QString *error)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!options.caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(options.caFile, QSsl::Pem);
        // An unreadable path and a file without a PEM certificate both give an empty list. The
        // socket is still unchanged when this fails.
        if (extra.isEmpty()) {
            if (error)
                *error = QStringLiteral("cannot read CA certificates from %1").arg(options.caFile);
            return false;
        }
        // Setting a CA list replaces the system store, so both are given.
        config.setCaCertificates(systemCertificates() + extra);
    }
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::SecureProtocols);
    socket.setSslConfiguration(config);
    socket.setPeerVerifyName(host);

    const bool acceptTrusted = options.acceptTrustedFingerprints;
    QSslSocket *s = &socket;
    // The handler outlives this call, so host, port and the option are captured by value. Using
    // the socket as context object drops the handler with it, which keeps s valid. Each call adds
    // another handler.
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket,
                     [s, host, port, acceptTrusted, verdict](const QList<QSslError> &errors) {
                         const QByteArray fingerprint = sha256Fingerprint(s->peerCertificate());
                         if (verdict) {
                             verdict->fingerprint = fingerprint;
                             verdict->errors = describeSslErrors(errors);
                         }
                         // Without a peer certificate the fingerprint is empty and the lookup is
                         // skipped. If the errors are not ignored here, VerifyPeer makes the
                         // handshake fail.
                         if (acceptTrusted && !fingerprint.isEmpty()
                             && TrustedCertificates::isTrusted(host, port, fingerprint)) {
                             if (verdict)
                                 verdict->acceptedByFingerprint = true;
                             s->ignoreSslErrors(errors);
                         }
                     });
    return true;
}

} // namespace qv::mail
