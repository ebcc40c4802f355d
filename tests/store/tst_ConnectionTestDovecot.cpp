/*
 * Runs testConnection against a live Dovecot server on this machine, over POP3 and IMAP, and
 * compares the message name it returns with the expected one. The server is started once before
 * the tests, and its CA certificate goes into m_options, which the login rows pass along. The last
 * test leaves those options out, so the same server then presents a certificate with no known
 * issuer.
 */
#include "store/ConnectionTest.h"
#include "support/DovecotServer.h"

#include <QSslCertificate>
#include <QtTest>

using qv::mail::TransportSecurity;
using qv::store::ConnectionTestOptions;
using qv::store::TAccount;
using qv::store::testConnection;

// The connection test against a real POP3/IMAP server on loopback.
class tst_ConnectionTestDovecot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void login_data();
    void login();
    void untrustedCertificateIsRefused();

private:
    qv::test::DovecotServer m_server;
    ConnectionTestOptions m_options;
};

void tst_ConnectionTestDovecot::initTestCase()
{
    // This name and password must stay equal to those used in the rows and in the last test. "bob"
    // is not added, which is what makes the unknown-user rows fail.
    QVERIFY(m_server.addUser("alice", "wonder-land-7"));
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    m_options.extraCaCertificates = QSslCertificate::fromPath(m_server.caCertificatePath());
    // fromPath gives an empty list when it can read nothing, so a bad path is caught here and not
    // later as a failed TLS login.
    QVERIFY(!m_options.extraCaCertificates.isEmpty());
}

void tst_ConnectionTestDovecot::cleanupTestCase()
{
    m_server.stop();
}

void tst_ConnectionTestDovecot::login_data()
{
    QTest::addColumn<bool>("imap");
    // Holds a TransportSecurity value as a number, which login() casts back.
    QTest::addColumn<int>("security");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("expected");
    const QString ok = QStringLiteral("msg_Test_OK");
    const QString badPassword = QStringLiteral("msg_Test_BadPassword");
    for (const bool imap : {false, true}) {
        const char *p = imap ? "imap" : "pop3";
        QTest::addRow("%s clear ok", p) << imap << 0 << QByteArray("alice") << QByteArray("wonder-land-7") << ok;
        QTest::addRow("%s tls ok", p) << imap << 1 << QByteArray("alice") << QByteArray("wonder-land-7") << ok;
        QTest::addRow("%s starttls ok", p) << imap << 2 << QByteArray("alice") << QByteArray("wonder-land-7") << ok;
        QTest::addRow("%s wrong password", p) << imap << 2 << QByteArray("alice") << QByteArray("nope") << badPassword;
        QTest::addRow("%s unknown user", p) << imap << 1 << QByteArray("bob") << QByteArray("x") << badPassword;
    }
}

void tst_ConnectionTestDovecot::login()
{
    QFETCH(bool, imap);
    QFETCH(int, security);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(QString, expected);
    TAccount a;
    a.Server = "localhost";
    a.IMAP = imap ? 1 : 0;
    a.Security = TransportSecurity(security);
    // Only 1 uses the separate TLS ports. 0 and 2 share the plain port, because STARTTLS begins in
    // clear and upgrades the same connection: IMAP with 2 gives imapPort().
    a.Port = security == 1 ? (imap ? m_server.imapsPort() : m_server.pop3sPort())
                           : (imap ? m_server.imapPort() : m_server.pop3Port());
    a.UserName = user;
    a.Password = password;
    const auto result = testConnection(a, m_options);
    QVERIFY2(result.messageName == expected, qPrintable(result.messageName + u' ' + result.detail));
}

void tst_ConnectionTestDovecot::untrustedCertificateIsRefused()
{
    TAccount a;
    a.Server = "localhost";
    a.Port = m_server.pop3sPort();
    a.Security = TransportSecurity::Tls;
    a.UserName = "alice";
    a.Password = "wonder-land-7";
    // The name and password are right, so the refusal has to come from the certificate.
    const auto result = testConnection(a); // system store only
    QCOMPARE(result.messageName, QStringLiteral("msg_Test_NoConnect"));
    QVERIFY2(result.detail.contains(QLatin1String("not trusted")), qPrintable(result.detail));
}

QTEST_GUILESS_MAIN(tst_ConnectionTestDovecot)
#include "tst_ConnectionTestDovecot.moc"
