/*
 * Generates a key and certificate by running openssl, loads both from their PEM files and builds
 * TLS configurations from them. The work happens in the constructor, which instance() triggers
 * once; later calls reuse the result. A failing step sets m_error and returns early, so the
 * configurations are usable only when ok() is true.
 */
#include "support/TestCertificate.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace qv::test {

namespace {

// First called while the static in instance() is still being constructed, so at exit the folder is
// destroyed after the certificate object, taking both PEM files with it.
QTemporaryDir &certificateFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quorvex-cert-XXXXXX"));
    return dir;
}

} // namespace

const TestCertificate &TestCertificate::instance()
{
    static const TestCertificate certificate; // thread-safe static init
    return certificate;
}

TestCertificate::TestCertificate()
{
    QTemporaryDir &dir = certificateFolder();
    if (!dir.isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder for the test certificate");
        return;
    }
    m_certPath = dir.filePath(QStringLiteral("cert.pem"));
    m_keyPath = dir.filePath(QStringLiteral("key.pem"));

    QProcess openssl;
    // openssl writes its diagnostics to stderr; merging lets readAll() pick them up for m_error.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // -nodes leaves the key unencrypted, so QSslKey can load it below without a passphrase. The
    // alternative names cover clients that connect by host name or by IP address.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                   QStringLiteral("-keyout"), m_keyPath, QStringLiteral("-out"), m_certPath});
    // waitForFinished() also returns false when openssl could not be started; errorString() then
    // carries the reason.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl failed: ")
                  + QString::fromLocal8Bit(openssl.readAll()).trimmed()
                  + openssl.errorString();
        return;
    }

    QFile certFile(m_certPath);
    QFile keyFile(m_keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read the generated certificate or key");
        return;
    }
    m_certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    m_key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    // Unusable PEM data raises no error when parsed, it yields null objects.
    if (m_certificate.isNull() || m_key.isNull()) {
        m_error = QStringLiteral("the generated certificate or key does not load");
        return;
    }
    m_ok = true;
}

QSslConfiguration TestCertificate::serverConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(m_certificate);
    config.setPrivateKey(m_key);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    // The server asks clients for no certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

QSslConfiguration TestCertificate::clientConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({m_certificate});
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

} // namespace qv::test
