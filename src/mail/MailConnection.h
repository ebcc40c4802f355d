#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

class QSslSocket;

namespace qv::mail {

// How the server certificate of a TLS connection is checked. The system's
// trust store is always used; a certificate whose SHA-256 fingerprint the
// user has chosen to trust for this host and port (TrustedCertificates) is
// accepted as well, whatever its chain, name or dates.
struct TlsOptions {
    QString caFile; // extra CA certificates (PEM), e.g. a private CA or a test's
    bool acceptTrustedFingerprints = true;
};

// What one handshake found; filled while it runs.
struct TlsVerdict {
    QByteArray fingerprint;   // SHA-256 of the peer certificate, lower-case hex
    QString errors;           // the verification errors, "; "-separated
    bool acceptedByFingerprint = false;
};

// SHA-256 of the DER form, lower-case hex without separators.
QByteArray sha256Fingerprint(const QSslCertificate &certificate);

// Readable list of verification errors ("; "-separated).
QString describeSslErrors(const QList<QSslError> &errors);

// Sets up `socket` for a verified client handshake with `host`:`port`: CA
// certificates (system + options.caFile), peer verification against the
// host name, and an sslErrors handler that records the verdict and lets a
// trusted fingerprint through. `verdict` must outlive the handshake.
// Returns false with `error` set when the CA file cannot be read.
bool prepareTlsSocket(QSslSocket &socket, const QString &host, quint16 port,
                      const TlsOptions &options, TlsVerdict *verdict, QString *error);

} // namespace qv::mail
