/*
 * Runs the project's POP3 and IMAP clients through whole sessions against a running Dovecot, in
 * clear text, with TLS and with STARTTLS. The client() helper builds a configured but unconnected
 * client, and the slots then connect, log in and work through the shared TMailClient interface,
 * casting only for what one protocol has alone. One server serves all slots, and counters give
 * each session and self-signed row its own account, so deletions in one row cannot affect another.
 * Accounts must exist before the server starts, and failed logins come last.
 */
#include "mail/TIMAP2005.h"
#include "mail/TPOP2000.h"
#include "mail/TrustedCertificates.h"

#include "support/DovecotServer.h"
#include "support/TempDataDir.h"

#include <QTest>

#include <memory>

using namespace qv::mail;
using qv::test::DovecotServer;

// Allows the enum to be a column type in addColumn and QFETCH.
Q_DECLARE_METATYPE(qv::mail::TransportSecurity)

namespace {

// Messages as a delivery agent stores them (LF line ends); Dovecot serves
// them with CR LF.
const QByteArray kMessages[] = {
    "From: Ann <ann@example.org>\nTo: joe@example.org\nSubject: first\n\nHello.\n",
    "From: Bob <bob@example.org>\nTo: joe@example.org\nSubject: dots\n\n.\n.leading dot\n..two dots\nlast\n",
    "From: Cy <cy@example.org>\nTo: joe@example.org\nSubject: third\n\nBye.\n",
};

// The space and the double quote are deliberate test material: IMAP has to escape the quote in a
// quoted string, and POP3 has to send the space as part of the password.
const QByteArray kPassword = "pa ss\"word";
// Windows-1251 letters: IMAP must send them as a literal.
const QByteArray kLiteralPassword = "\xef\xe0\xf0\xee\xeb\xfc 1";

// Takes a copy because replace() works in place. The text must have bare LF line ends; existing CR
// LF pairs would get a second CR.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

QByteArray headerOf(const QByteArray &message)
{
    // Adding 2 keeps the end of the last header line and the blank line after it. The message must
    // contain a blank line: otherwise indexOf gives -1 and just one byte is left.
    return crlf(message.left(message.indexOf("\n\n") + 2));
}

} // namespace

class tst_MailClientsDovecot : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TMailClient> client(bool imap, TransportSecurity security, const QByteArray &user,
                                        const QByteArray &password) const
    {
        std::unique_ptr<TMailClient> c;
        if (imap)
            c = std::make_unique<TIMAP2005>();
        else
            c = std::make_unique<TPOP2000>();
        c->setHost(QStringLiteral("127.0.0.1"));
        quint16 port = 0;
        switch (security) {
        case TransportSecurity::None:
        // STARTTLS begins as a clear connection, so it shares the clear port.
        case TransportSecurity::StartTls:
            port = imap ? m_dovecot.imapPort() : m_dovecot.pop3Port();
            break;
        case TransportSecurity::Tls:
            port = imap ? m_dovecot.imapsPort() : m_dovecot.pop3sPort();
            break;
        }
        c->setPort(port);
        c->setSecurity(security);
        TlsOptions tls;
        // With this CA file the test server's certificate verifies; the self-signed test takes it
        // away again.
        tls.caFile = m_dovecot.caCertificatePath();
        c->setTls(tls);
        c->setUserName(user);
        c->setPassword(password);
        c->setTimeOut(10);
        return c;
    }

    DovecotServer m_dovecot;
    // Raised before use, so the six session rows get user1 to user6. A further row also needs a
    // further account in initTestCase; the same goes for the counter below and its four accounts.
    int m_userCount = 0;
    int m_selfSignedCount = 0;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void session_data();
    void session();
    void imapLoginWithLiteral();
    void selfSignedRefusedThenTrusted_data();
    void selfSignedRefusedThenTrusted();
    // Last: after a failed login Dovecot delays the next ones from 127.0.0.1.
    void wrongPasswordRefused_data();
    void wrongPasswordRefused();
};

void tst_MailClientsDovecot::initTestCase()
{
    // Dovecot looks at its user file at most once a second, so every user
    // is there before it starts.
    for (int i = 1; i <= 6; ++i)
        QVERIFY(m_dovecot.addUser("user" + QByteArray::number(i), kPassword));
    for (int i = 1; i <= 4; ++i)
        QVERIFY(m_dovecot.addUser("selfsigned" + QByteArray::number(i), "pw"));
    QVERIFY(m_dovecot.addUser("literal", kLiteralPassword));
    // The digit is the imap flag as a number, 0 for POP3 and 1 for IMAP; wrongPasswordRefused
    // builds the name that way.
    QVERIFY(m_dovecot.addUser("refused0", "right"));
    QVERIFY(m_dovecot.addUser("refused1", "right"));
    QString error;
    QVERIFY2(m_dovecot.start(&error), qPrintable(error));
}

void tst_MailClientsDovecot::cleanupTestCase()
{
    m_dovecot.stop();
}

void tst_MailClientsDovecot::session_data()
{
    QTest::addColumn<bool>("imap");
    QTest::addColumn<TransportSecurity>("security");
    for (bool imap : {false, true}) {
        const char *protocol = imap ? "IMAP" : "POP3";
        QTest::addRow("%s clear", protocol) << imap << TransportSecurity::None;
        QTest::addRow("%s TLS", protocol) << imap << TransportSecurity::Tls;
        QTest::addRow("%s STARTTLS", protocol) << imap << TransportSecurity::StartTls;
    }
}

// Log in, count, list, read markers, fetch whole and headers only, delete
// and make the deletion final, then see the mailbox from a new session.
void tst_MailClientsDovecot::session()
{
    QFETCH(bool, imap);
    QFETCH(TransportSecurity, security);
    const QByteArray user = "user" + QByteArray::number(++m_userCount);
    const QByteArray password = kPassword;
    for (const QByteArray &message : kMessages)
        QVERIFY(m_dovecot.deliver(user, message));

    auto c = client(imap, security, user, password);
    QVERIFY2(c->Connect(), qPrintable(c->LastError()));
    // Checked before LogIn() because the STARTTLS upgrade has to be complete before the password
    // is sent.
    QCOMPARE(c->talk().IsEncrypted(), security != TransportSecurity::None);
    QVERIFY2(c->LogIn(), qPrintable(c->LastError() + QLatin1Char('\n') + m_dovecot.logText().right(3000)));
    QCOMPARE(c->MessageCount(), 3);

    if (!imap) {
        const auto &sizes = static_cast<TPOP2000 *>(c.get())->MessageSizes();
        // Sizes are indexed by message number, which starts at 1, so three messages need four
        // entries and entry 0 belongs to no message.
        QCOMPARE(sizes.size(), 4);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(sizes[i + 1], crlf(kMessages[i]).size());
    }

    QList<QByteArray> markers;
    for (int n = 1; n <= 3; ++n) {
        const QByteArray marker = c->MarkerText(n);
        QVERIFY2(!marker.isEmpty(), qPrintable(c->LastError()));
        // Markers must differ within a mailbox. They are kept to be compared with what a later
        // session reports.
        QVERIFY(!markers.contains(marker));
        markers << marker;
    }
    if (imap) {
        // UIDs grow with delivery.
        QVERIFY(markers[0].toLongLong() < markers[1].toLongLong());
        QVERIFY(markers[1].toLongLong() < markers[2].toLongLong());
    }

    for (int n = 1; n <= 3; ++n) {
        QVERIFY2(c->FetchMessage(n), qPrintable(c->LastError()));
        // The second message has lines made of or starting with dots, so equality also shows that
        // POP3 dot doubling is undone and that a lone dot in the body does not end the text early.
        QCOMPARE(c->FetchedText(), crlf(kMessages[n - 1]));
        // Zero body lines are asked for, which must leave the header and its closing blank line.
        // FetchedText() now holds this result, so the full text had to be compared first.
        QVERIFY2(c->FetchTop(n, 0), qPrintable(c->LastError()));
        QCOMPARE(c->FetchedText(), headerOf(kMessages[n - 1]));
    }

    QVERIFY2(c->DeleteMessage(1), qPrintable(c->LastError()));
    if (imap) {
        auto *i = static_cast<TIMAP2005 *>(c.get());
        // In IMAP the deletion becomes final here, which is why the count drops within the session
        // and the logout need not be waited for.
        QVERIFY2(i->Expunge(), qPrintable(c->LastError()));
        QCOMPARE(i->MessageCount(), 2);
        i->SendLogOutNoWait();
        i->Drop();
    } else {
        // POP3 removes the message only on a proper QUIT, so this branch waits for LogOut();
        // simply dropping the connection would keep all three.
        QVERIFY2(static_cast<TPOP2000 *>(c.get())->LogOut(), qPrintable(c->LastError()));
        QVERIFY(!c->IsConnected());
    }

    // Dovecot may finish the old session a moment after the client left.
    QTRY_COMPARE_WITH_TIMEOUT(m_dovecot.messages(user).size(), 2, 5000);
    auto again = client(imap, security, user, password);
    QVERIFY2(again->Connect(), qPrintable(again->LastError()));
    QVERIFY2(again->LogIn(), qPrintable(again->LastError()));
    QCOMPARE(again->MessageCount(), 2);
    QVERIFY(again->FetchMessage(1));
    QCOMPARE(again->FetchedText(), crlf(kMessages[1]));
    // The former second message is now number 1 but keeps its marker, so markers identify a
    // message across sessions while numbers do not.
    QCOMPARE(again->MarkerText(1), markers[1]);
    again->SendLogOutNoWait();
    again->Drop();
}

void tst_MailClientsDovecot::imapLoginWithLiteral()
{
    // A Windows-1251 password goes as a literal after the continuation.
    const QByteArray user = "literal";
    const QByteArray password = kLiteralPassword;
    QVERIFY(m_dovecot.deliver(user, kMessages[0]));
    auto c = client(true, TransportSecurity::None, user, password);
    QVERIFY2(c->Connect(), qPrintable(c->LastError()));
    QVERIFY2(c->LogIn(), qPrintable(c->LastError()));
    QCOMPARE(c->MessageCount(), 1);
}

void tst_MailClientsDovecot::selfSignedRefusedThenTrusted_data()
{
    QTest::addColumn<bool>("imap");
    QTest::addColumn<TransportSecurity>("security");
    QTest::newRow("POP3S") << false << TransportSecurity::Tls;
    QTest::newRow("POP3 STARTTLS") << false << TransportSecurity::StartTls;
    QTest::newRow("IMAPS") << true << TransportSecurity::Tls;
    QTest::newRow("IMAP STARTTLS") << true << TransportSecurity::StartTls;
}

void tst_MailClientsDovecot::selfSignedRefusedThenTrusted()
{
    QFETCH(bool, imap);
    QFETCH(TransportSecurity, security);
    qv::test::TempDataDir dataDir;
    const QByteArray user = "selfsigned" + QByteArray::number(++m_selfSignedCount);

    // Without the CA file the certificate does not verify: no login, and
    // nothing is sent in clear text instead.
    auto c = client(imap, security, user, "pw");
    // Replaces the options set by client(), leaving no CA file that could vouch for the server.
    c->setTls(TlsOptions{});
    QVERIFY(!c->Connect());
    QVERIFY(!c->IsConnected());
    QVERIFY(c->CertificateRefused());
    QVERIFY(!c->talk().IsOpen());
    QVERIFY(!c->LogIn());
    // The fingerprint stays available after the refused connection is closed; the trust() calls
    // below need it.
    const QByteArray fingerprint = c->PeerFingerprint();
    QCOMPARE(fingerprint.size(), 64);
    QVERIFY(c->LastError().contains(QString::fromLatin1(fingerprint)));

    // Trusted for another port it still fails; for this one it works.
    QVERIFY(TrustedCertificates::trust(c->Host(), quint16(c->Port() + 1), fingerprint));
    // Trust is tied to host, port and fingerprint together, so an entry for the next port must not
    // help. The same client object is used again, which shows that a refusal does not prevent
    // later attempts.
    QVERIFY(!c->Connect());
    QVERIFY(TrustedCertificates::trust(c->Host(), c->Port(), fingerprint));
    QVERIFY2(c->Connect(), qPrintable(c->LastError()));
    QVERIFY(c->talk().IsEncrypted());
    QVERIFY2(c->LogIn(), qPrintable(c->LastError()));
    // Nothing was delivered to this account, so zero also shows that an empty mailbox is accepted.
    QCOMPARE(c->MessageCount(), 0);
}

void tst_MailClientsDovecot::wrongPasswordRefused_data()
{
    QTest::addColumn<bool>("imap");
    QTest::newRow("POP3") << false;
    QTest::newRow("IMAP") << true;
}

void tst_MailClientsDovecot::wrongPasswordRefused()
{
    QFETCH(bool, imap);
    const QByteArray user = "refused" + QByteArray::number(imap);
    auto c = client(imap, TransportSecurity::StartTls, user, "wrong");
    // The CA file is in place here, so connecting must succeed and the failure that follows comes
    // from the login itself.
    QVERIFY(c->Connect());
    QVERIFY(!c->LogIn());
    QVERIFY(!c->IsLoggedIn());
    QVERIFY(!c->LastError().isEmpty());
}

QTEST_GUILESS_MAIN(tst_MailClientsDovecot)
#include "tst_MailClientsDovecot.moc"
