/*
 * Tests the CLI's probe command against a real Dovecot server started for this test class. The
 * setup creates one mailbox per scenario with the same two messages, and the tests then list,
 * fetch and delete over POP3 and IMAP, in the clear and encrypted, comparing output with what was
 * delivered. The runs share one data directory, so a certificate trusted in one run is still known
 * in the next. Separate users keep the deletions away from mailboxes whose message counts other
 * tests rely on.
 */
#include "mail/MailConnection.h"
#include "mail/TPOP2000.h"
#include "store/LastSeenMarker.h"

#include "support/DovecotServer.h"
#include "support/TempDataDir.h"
#include "support/TestCertificate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using qv::test::DovecotServer;

namespace {

struct Run {
    // Remains -1 for a program that crashed, so a crash cannot pass for an expected exit code.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

const QByteArray kFirst = "From: a@example.org\nSubject: one\n\nfirst\n";
// The body holds a line with a single dot and one that starts with a dot. POP3 ends a message with
// a lone dot and doubles leading dots in transit, so a client that does not undo this would cut
// the text short or alter it.
const QByteArray kSecond = "From: b@example.org\nSubject: two\n\n.\n.dot\nsecond\n";

// Messages are delivered with LF but come over the wire with CR LF, so expected texts and sizes
// pass through here. The input must be LF only: an existing CR LF would become CR CR LF. Taking
// the argument by value leaves the constants unchanged.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

} // namespace

class tst_cli_probe : public QObject
{
    Q_OBJECT

private:
    // Puts the shared data directory and the command name before the given arguments. A program
    // that does not start or finish in time ends the whole test program, while a crash is reported
    // as exit code -1.
    Run run(const QStringList &args)
    {
        QProcess process;
        process.start(QStringLiteral(QUORVEX_CLI_PATH),
                      QStringList{QStringLiteral("--data-dir"), m_dataDir->path(), QStringLiteral("probe")} + args);
        if (!process.waitForStarted(10000))
            qFatal("quorvex-cli did not start");
        if (!process.waitForFinished(60000))
            qFatal("quorvex-cli did not finish");
        Run r;
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput();
        r.err = process.readAllStandardError();
        return r;
    }
    // Builds the connection options, to which the tests append the action they want. Without the
    // CA file the program has no ground to accept the test server's certificate, which the
    // certificate test relies on.
    QStringList base(const QByteArray &user, bool imap, const QString &security = QStringLiteral("none"),
                     bool withCa = true) const
    {
        quint16 port = 0;
        // Only "tls" uses the separate encrypted ports. STARTTLS begins on the clear port and
        // switches to encryption there, so it shares the port of "none".
        if (security == QStringLiteral("tls"))
            port = imap ? m_dovecot.imapsPort() : m_dovecot.pop3sPort();
        else
            port = imap ? m_dovecot.imapPort() : m_dovecot.pop3Port();
        QStringList args{QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"), QString::number(port),
                         QStringLiteral("--user"), QString::fromLatin1(user),
                         QStringLiteral("--password-file"), m_passwordFile,
                         QStringLiteral("--security"), security};
        if (imap)
            args << QStringLiteral("--imap");
        if (withCa)
            args << QStringLiteral("--ca-file") << m_dovecot.caCertificatePath();
        return args;
    }

    DovecotServer m_dovecot;
    std::unique_ptr<qv::test::TempDataDir> m_dataDir;
    QString m_passwordFile;

private Q_SLOTS:
    void initTestCase();
    void listPop3();
    void listImap_data();
    void listImap();
    void fetch_data();
    void fetch();
    void deleteMessage_data();
    void deleteMessage();
    void refusedCertificateThenTrusted();
    void failures_data();
    void failures();
};

void tst_cli_probe::initTestCase()
{
    m_dataDir = std::make_unique<qv::test::TempDataDir>();
    // Every user exists before Dovecot starts (it reads its user file at
    // most once a second).
    for (const QByteArray user : {"list", "fetchpop", "fetchimap", "delpop", "delimap", "cert"})
        QVERIFY(m_dovecot.addUser(user, "pass word"));
    QString error;
    QVERIFY2(m_dovecot.start(&error), qPrintable(error));
    // The delivery order matters: the tests expect kFirst as message 1 and kSecond as message 2 in
    // each mailbox.
    for (const QByteArray user : {"list", "fetchpop", "fetchimap", "delpop", "delimap", "cert"}) {
        QVERIFY(m_dovecot.deliver(user, kFirst));
        QVERIFY(m_dovecot.deliver(user, kSecond));
    }
    // The line end in the file is not part of the password the users were created with, so the
    // logins succeed only if the program drops it.
    m_dataDir->write(QStringLiteral("password.txt"), "pass word\n");
    m_passwordFile = m_dataDir->file(QStringLiteral("password.txt"));
}

void tst_cli_probe::listPop3()
{
    // The markers a check would compute, from the unique ids read directly.
    qv::mail::TPOP2000 pop;
    pop.setHost(QStringLiteral("127.0.0.1"));
    pop.setPort(m_dovecot.pop3Port());
    pop.setUserName("list");
    pop.setPassword("pass word");
    QVERIFY(pop.Connect());
    QVERIFY(pop.LogIn());
    QByteArray expected = "messages: 2\n";
    for (int n = 1; n <= 2; ++n) {
        const QByteArray uid = pop.UniqueId(n);
        QVERIFY(!uid.isEmpty());
        // Each expected line is the message number, its size and its marker, separated by spaces.
        // MessageSizes() is indexed by the message number itself, starting at 1.
        expected += QByteArray::number(n) + ' ' + QByteArray::number(pop.MessageSizes()[n]) + ' '
                    + QByteArray::number(qv::store::LastSeenMarker(uid)) + '\n';
    }
    // This session is closed before the CLI opens its own on the same mailbox.
    QVERIFY(pop.LogOut());

    const Run r = run(base("list", false));
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, expected);
    QCOMPARE(crlf(kFirst).size(), r.out.split('\n')[1].split(' ')[1].toInt());
}

void tst_cli_probe::listImap_data()
{
    QTest::addColumn<QString>("security");
    QTest::newRow("clear") << QStringLiteral("none");
    QTest::newRow("TLS") << QStringLiteral("tls");
    QTest::newRow("STARTTLS") << QStringLiteral("starttls");
}

void tst_cli_probe::listImap()
{
    QFETCH(QString, security);
    const Run r = run(base("list", true, security) << QStringLiteral("--json"));
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    const QJsonObject result = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(result.value(QStringLiteral("count")).toInt(), 2);
    const QJsonArray messages = result.value(QStringLiteral("messages")).toArray();
    QCOMPARE(messages.size(), 2);
    // A new IMAP mailbox hands out UIDs from 1, and the markers expected here are those numbers.
    // This holds for all three rows because nothing is deleted from this user's mailbox.
    QCOMPARE(messages[0].toObject().value(QStringLiteral("marker")).toInt(), 1);
    QCOMPARE(messages[1].toObject().value(QStringLiteral("marker")).toInt(), 2);
    QCOMPARE(messages[1].toObject().value(QStringLiteral("size")).toInt(), crlf(kSecond).size());
}

void tst_cli_probe::fetch_data()
{
    QTest::addColumn<bool>("imap");
    QTest::addColumn<QString>("security");
    QTest::newRow("POP3") << false << QStringLiteral("none");
    QTest::newRow("POP3S") << false << QStringLiteral("tls");
    QTest::newRow("IMAP STARTTLS") << true << QStringLiteral("starttls");
    QTest::newRow("IMAPS") << true << QStringLiteral("tls");
}

void tst_cli_probe::fetch()
{
    QFETCH(bool, imap);
    QFETCH(QString, security);
    const QByteArray user = imap ? "fetchimap" : "fetchpop";
    Run r = run(base(user, imap, security) << QStringLiteral("--fetch") << QStringLiteral("2"));
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    // Standard output must be exactly the message, with no added heading or final line.
    QCOMPARE(r.out, crlf(kSecond));
    r = run(base(user, imap, security) << QStringLiteral("--fetch") << QStringLiteral("1")
                                      << QStringLiteral("--headers-only"));
    QCOMPARE(r.exitCode, 0);
    // The blank line that ends the headers is part of the output; the body is not.
    QCOMPARE(r.out, crlf("From: a@example.org\nSubject: one\n\n"));
    // One past the two delivered messages: a number out of range is a failure with exit code 1,
    // not a usage error.
    r = run(base(user, imap, security) << QStringLiteral("--fetch") << QStringLiteral("3"));
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains("no message 3"));
}

void tst_cli_probe::deleteMessage_data()
{
    QTest::addColumn<bool>("imap");
    QTest::newRow("POP3") << false;
    QTest::newRow("IMAP") << true;
}

void tst_cli_probe::deleteMessage()
{
    QFETCH(bool, imap);
    const QByteArray user = imap ? "delimap" : "delpop";
    const Run r = run(base(user, imap) << QStringLiteral("--delete") << QStringLiteral("1"));
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("deleted 1\n"));
    // The removal may become visible a little after the program exits, so the count is polled for
    // up to five seconds. The remaining text is compared with its LF form, as it was delivered.
    QTRY_COMPARE_WITH_TIMEOUT(m_dovecot.messages(user).size(), 1, 5000);
    QCOMPARE(m_dovecot.messages(user).first(), kSecond);
}

// The three runs depend on their order: the first is refused and names the option to use, the
// second passes the fingerprint, and the third relies on what the second left in the shared data
// directory. The expected fingerprint is computed from the test certificate, not copied from the
// error text.
void tst_cli_probe::refusedCertificateThenTrusted()
{
    Run r = run(base("cert", false, QStringLiteral("tls"), false));
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.isEmpty());
    const QByteArray fingerprint = qv::mail::sha256Fingerprint(qv::test::TestCertificate::instance().certificate());
    QVERIFY2(r.err.contains("--trust-fingerprint " + fingerprint), r.err.constData());
    r = run(base("cert", false, QStringLiteral("tls"), false) << QStringLiteral("--trust-fingerprint")
                                                                << QString::fromLatin1(fingerprint));
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.startsWith("messages: 2\n"));
    // Stored: the next run needs no option.
    r = run(base("cert", false, QStringLiteral("tls"), false));
    QCOMPARE(r.exitCode, 0);
}

void tst_cli_probe::failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");
    const QString closedPort = QStringLiteral("1");
    QTest::newRow("no server") << QStringList{QStringLiteral("--user"), QStringLiteral("x")} << 2 << QByteArray("usage:");
    // The password file "p" is never created by this test, yet the expected result is the usage
    // error: option values are checked before the file is read.
    QTest::newRow("bad security") << QStringList{QStringLiteral("--server"), QStringLiteral("h"), QStringLiteral("--user"),
                                                 QStringLiteral("u"), QStringLiteral("--password-file"), QStringLiteral("p"),
                                                 QStringLiteral("--security"), QStringLiteral("ssl")}
                                  << 2 << QByteArray("usage:");
    QTest::newRow("missing password file")
        << QStringList{QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--user"), QStringLiteral("u"),
                       QStringLiteral("--password-file"), QStringLiteral("/nonexistent/pw")}
        << 1 << QByteArray("cannot read the password file");
    QTest::newRow("refused connection")
        << QStringList{QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), closedPort,
                       QStringLiteral("--user"), QStringLiteral("u"), QStringLiteral("--password-file"),
                       QStringLiteral("PASSWORD_FILE")}
        << 1 << QByteArray("cannot connect");
}

void tst_cli_probe::failures()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);
    // Swaps the placeholder in the table for the real path. The match is case-sensitive, so the
    // --password-file option itself is left alone.
    args.replaceInStrings(QStringLiteral("PASSWORD_FILE"), m_passwordFile);
    const Run r = run(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), r.err.constData());

    // A wrong password, through the real server (last: Dovecot slows down
    // later logins from the same address).
    if (QByteArray(QTest::currentDataTag()) == "refused connection") {
        m_dataDir->write(QStringLiteral("wrong.txt"), "wrong\n");
        // This check is tied to the tag of the last data row so that it runs once; renaming the
        // row would drop it without a failure.
        QStringList wrong = base("list", true);
        // Finds the path by value, so base() must pass m_passwordFile as an argument of its own.
        wrong[wrong.indexOf(m_passwordFile)] = m_dataDir->file(QStringLiteral("wrong.txt"));
        const Run w = run(wrong);
        QCOMPARE(w.exitCode, 1);
        QVERIFY2(w.err.contains("login refused"), w.err.constData());
    }
}

QTEST_GUILESS_MAIN(tst_cli_probe)
#include "tst_cli_probe.moc"
