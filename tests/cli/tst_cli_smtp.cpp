/*
 * Drives the smtp send command of the command line program against SmtpSink, a mail server run by
 * the test itself, and checks both ends: what the program reports and what the server received.
 * init() puts a mail and a password file into a fresh directory, run() starts the program and
 * waits for it, and the test then looks at the sink's recorded commands and mails. run() blocks
 * the test thread meanwhile, so the sink has to answer without help from that thread's event loop.
 */
#include "support/SmtpSink.h"
#include "support/TempDataDir.h"
#include "support/TestCertificate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

using qv::test::SmtpSink;
using qv::test::TestCertificate;

namespace {

// As long as no normal exit is recorded, exitCode is -1, which no test accepts as a result.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Two traits of this mail matter: a line holding a single dot, which SMTP would read as the end of
// the message, and a last line without a line end. Both must be handled on the way out. The size
// is 53 bytes.
const QByteArray kMail = "From: robot@example.org\r\nSubject: hi\r\n\r\nline\r\n.\r\nlast";

} // namespace

class tst_cli_smtp : public QObject
{
    Q_OBJECT

    std::unique_ptr<qv::test::TempDataDir> m_data;

    // Global options come before the word smtp and the command's own arguments after it, so tests
    // pass only the latter.
    Run run(const QStringList &args, bool json = false)
    {
        QProcess process;
        QStringList all{QStringLiteral("--data-dir"), m_data->path()};
        if (json)
            all << QStringLiteral("--json");
        all << QStringLiteral("smtp") << args;
        process.start(QStringLiteral(QUORVEX_CLI_PATH), all);
        // qFatal() ends the whole test program, not just the current test: without a working
        // executable no later result would mean anything.
        if (!process.waitForStarted(10000) || !process.waitForFinished(60000))
            qFatal("quorvex-cli did not run");
        Run r;
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput();
        r.err = process.readAllStandardError();
        return r;
    }

    QString mailFile() const { return m_data->file(QStringLiteral("mail.eml")); }

private Q_SLOTS:
    // Qt Test runs this once, before the other tests, and skips them all if it fails. A
    // certificate that could not be made is thus reported here, with its reason, rather than as a
    // puzzling TLS error later.
    void initTestCase() { QVERIFY2(TestCertificate::instance().ok(), qPrintable(TestCertificate::instance().error())); }

    void init()
    {
        m_data = std::make_unique<qv::test::TempDataDir>();
        m_data->write(QStringLiteral("mail.eml"), kMail);
        // The line end belongs to the file and not to the password: the sink in
        // sendsOverTlsWithAuth() expects the text without it, but with the inner space.
        m_data->write(QStringLiteral("password.txt"), "s3cret pw\n");
    }

    void cleanup() { m_data.reset(); }

    void sendsFileByteExact()
    {
        SmtpSink sink;
        QVERIFY(sink.start());
        const Run r = run({QStringLiteral("send"), QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("--port"), QString::number(sink.port()), QStringLiteral("--from"),
                           QStringLiteral("robot@example.org"), QStringLiteral("--to"), QStringLiteral("a@example.org"),
                           QStringLiteral("--to"), QStringLiteral("b@example.org"), mailFile()},
                          true);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QJsonObject json = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(json.value(QStringLiteral("sent")).toBool(), true);
        // The reported size is that of the file, 53 bytes. On the wire the mail takes 56: one more
        // for the doubled dot and two for the added line end.
        QCOMPARE(json.value(QStringLiteral("bytes")).toInt(), kMail.size());
        QCOMPARE(json.value(QStringLiteral("recipients")).toArray().size(), 2);
        QCOMPARE(sink.mails().size(), 1);
        // constFirst() needs a list that is not empty; the size check above returns from the test
        // otherwise.
        const SmtpSink::Mail mail = sink.mails().constFirst();
        QCOMPARE(mail.from, QByteArray("robot@example.org"));
        QCOMPARE(mail.recipients, (QList<QByteArray>{"a@example.org", "b@example.org"}));
        // Dot-stuffed, and the missing final line end added.
        QCOMPARE(mail.wireData, QByteArray("From: robot@example.org\r\nSubject: hi\r\n\r\nline\r\n..\r\nlast\r\n"));
        // value(0) gives an empty array when no command was recorded, so the check fails cleanly
        // instead of reading past the list.
        QCOMPARE(sink.commands().value(0), QByteArray("HELO QUORVEX"));
    }

    void sendsOverTlsWithAuth_data()
    {
        QTest::addColumn<QString>("security");
        QTest::newRow("starttls") << QStringLiteral("starttls");
        QTest::newRow("tls") << QStringLiteral("tls");
    }

    void sendsOverTlsWithAuth()
    {
        QFETCH(QString, security);
        SmtpSink::Options options;
        // Exactly one of the two is set per row: with starttls the connection begins in plain text
        // and is upgraded, with tls it is encrypted from the first byte.
        options.offerStartTls = security == QStringLiteral("starttls");
        options.implicitTls = security == QStringLiteral("tls");
        options.user = "robot";
        options.password = "s3cret pw";
        SmtpSink sink(options);
        QVERIFY(sink.start());
        // The mail file is left out of the list because it has to follow the options, and the
        // second run still adds --ca-file.
        const QStringList args{QStringLiteral("send"), QStringLiteral("--server"), QStringLiteral("localhost"),
                               QStringLiteral("--port"), QString::number(sink.port()), QStringLiteral("--from"),
                               QStringLiteral("robot@example.org"), QStringLiteral("--to"), QStringLiteral("a@example.org"),
                               QStringLiteral("--security"), security, QStringLiteral("--user"), QStringLiteral("robot"),
                               QStringLiteral("--password-file"), m_data->file(QStringLiteral("password.txt"))};
        // Without the CA file the self-signed certificate is refused.
        Run r = run(args + QStringList{mailFile()});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("certificate not trusted"), r.err.constData());
        QVERIFY(sink.mails().isEmpty());

        // The only difference from the refused run is the CA file, so trust in the certificate
        // decides the outcome. One mail in the sink afterwards belongs to this run, as the first
        // left none.
        r = run(args + QStringList{QStringLiteral("--ca-file"), TestCertificate::instance().caPath(), mailFile()});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(r.out.startsWith("sent "));
        QCOMPARE(sink.mails().size(), 1);
        QCOMPARE(sink.mails().constFirst().authenticatedUser, QByteArray("robot"));
        QVERIFY(sink.mails().constFirst().overTls);
    }

    void reportsFailures()
    {
        SmtpSink::Options options;
        options.refusedRecipients = {"bad@example.org"};
        SmtpSink sink(options);
        QVERIFY(sink.start());
        Run r = run({QStringLiteral("send"), QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                     QString::number(sink.port()), QStringLiteral("--from"), QStringLiteral("x@example.org"),
                     QStringLiteral("--to"), QStringLiteral("bad@example.org"), mailFile()});
        QCOMPARE(r.exitCode, 1);
        // The server's own reply has to reach the user, not just a general failure message.
        QVERIFY2(r.err.contains("550 no such user"), r.err.constData());

        quint16 closedPort = 0;
        {
            // Listening on port 0 lets the system pick a free port. The number is read while the
            // probe is open; leaving the block closes it, so nothing listens there when the
            // program connects.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        r = run({QStringLiteral("send"), QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                 QString::number(closedPort), QStringLiteral("--from"), QStringLiteral("x@example.org"),
                 QStringLiteral("--to"), QStringLiteral("a@example.org"), mailFile()});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("cannot connect"), r.err.constData());

        // The sink is running and does not refuse this recipient, so the missing file is the only
        // thing left to fail on.
        r = run({QStringLiteral("send"), QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                 QString::number(sink.port()), QStringLiteral("--from"), QStringLiteral("x@example.org"),
                 QStringLiteral("--to"), QStringLiteral("a@example.org"), m_data->file(QStringLiteral("missing.eml"))});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("missing.eml"));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        // A complete command except for the mail file. Most rows add one mistake and a file name
        // to it, so that nothing else is wrong. The server h and the file f need not exist,
        // because parsing fails before either is used.
        const QStringList good{QStringLiteral("send"), QStringLiteral("--server"), QStringLiteral("h"),
                               QStringLiteral("--from"), QStringLiteral("a@x"), QStringLiteral("--to"), QStringLiteral("b@x")};
        QTest::newRow("no subcommand") << QStringList{};
        QTest::newRow("unknown subcommand") << QStringList{QStringLiteral("receive")};
        // Used as it stands, the list lacks just the file.
        QTest::newRow("no file") << good;
        QTest::newRow("two files") << good + QStringList{QStringLiteral("f1"), QStringLiteral("f2")};
        QTest::newRow("no --to") << QStringList{QStringLiteral("send"), QStringLiteral("--server"), QStringLiteral("h"),
                                                QStringLiteral("--from"), QStringLiteral("a@x"), QStringLiteral("f")};
        QTest::newRow("no --from") << QStringList{QStringLiteral("send"), QStringLiteral("--server"), QStringLiteral("h"),
                                                  QStringLiteral("--to"), QStringLiteral("a@x"), QStringLiteral("f")};
        QTest::newRow("bad security") << good + QStringList{QStringLiteral("--security"), QStringLiteral("ssl"), QStringLiteral("f")};
        // 70000 is above 65535, the highest port number.
        QTest::newRow("bad port") << good + QStringList{QStringLiteral("--port"), QStringLiteral("70000"), QStringLiteral("f")};
        QTest::newRow("user without password file") << good + QStringList{QStringLiteral("--user"), QStringLiteral("u"), QStringLiteral("f")};
        QTest::newRow("unknown option") << good + QStringList{QStringLiteral("--bogus"), QStringLiteral("f")};
    }

    void usageErrors()
    {
        QFETCH(QStringList, args);
        const Run r = run(args);
        // 2 is for commands that are wrong as typed; failures while sending, as in
        // reportsFailures(), give 1.
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.startsWith("usage: smtp send"));
    }

    void refusesLineBreakInAddress()
    {
        SmtpSink sink;
        QVERIFY(sink.start());
        // The single --to value holds a line break. Placed unchecked between the angle brackets of
        // RCPT TO, it would reach the server as two commands and so name two recipients.
        const Run r = run({QStringLiteral("send"), QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                           QString::number(sink.port()), QStringLiteral("--from"), QStringLiteral("x@example.org"),
                           QStringLiteral("--to"), QStringLiteral("a@example.org>\r\nRCPT TO:<evil@example.org"), mailFile()});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("line break"));
        // No command at all was recorded, not even the greeting, so the address is checked before
        // the SMTP dialogue starts.
        QVERIFY(sink.commands().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_cli_smtp)
#include "tst_cli_smtp.moc"
