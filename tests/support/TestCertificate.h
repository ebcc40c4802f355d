#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace qv::test {

// A self-signed certificate for "localhost" / 127.0.0.1 and its RSA key, made
// with openssl at the first use in a test process and kept for the rest of
// it (in a temporary folder removed at exit). Both the scripted fake servers
// and the Dovecot fixture serve it; clients trust it through caPath() (the
// certificate is its own CA).
class TestCertificate
{
public:
    // The shared instance; thread-safe. Check ok() before use.
    static const TestCertificate &instance();

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }

    QString certificatePath() const { return m_certPath; }
    QString keyPath() const { return m_keyPath; }
    QString caPath() const { return m_certPath; }

    QSslCertificate certificate() const { return m_certificate; }
    QSslKey key() const { return m_key; }

    // Server side: this certificate and key, TLS 1.2 or later.
    QSslConfiguration serverConfiguration() const;
    // Client side: trusts only this certificate (no system store), verifies
    // the peer.
    QSslConfiguration clientConfiguration() const;

private:
    TestCertificate();

    bool m_ok = false;
    QString m_error;
    QString m_certPath;
    QString m_keyPath;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

} // namespace qv::test
