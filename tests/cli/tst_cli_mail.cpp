#include "support/CliRunner.h"
#include "support/DovecotServer.h"
#include "support/TempDataDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QTest>

using qv::test::runCli;

namespace {

QByteArray message(int id, const QByteArray &subject)
{
    return "From: s" + QByteArray::number(id) + "@example.org\nTo: joe@example.org\nSubject: " + subject
        + "\n\nText " + QByteArray::number(id) + "\n";
}

} // namespace

class tst_cli_mail : public QObject
{
    Q_OBJECT

    qv::test::DovecotServer m_dovecot;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dovecot.addUser("joe", "secret"));
        QString error;
        QVERIFY2(m_dovecot.start(&error), qPrintable(error));
    }

    // check → list → mark → process: the pending messages live between the
    // commands, and only the marked message leaves the server.
    void checkMarkProcess()
    {
        qv::test::TempDataDir dir;
        dir.write(QStringLiteral("pw"), "secret");
        for (int i = 1; i <= 3; ++i)
            m_dovecot.deliver("joe", message(i, "subject " + QByteArray::number(i)));
        auto run = runCli(dir, {QStringLiteral("accounts"), QStringLiteral("add"), QStringLiteral("--name"),
                                QStringLiteral("Почта"), QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("--port"), QString::number(m_dovecot.pop3Port()),
                                QStringLiteral("--user"), QStringLiteral("joe"), QStringLiteral("--password-file"),
                                dir.file(QStringLiteral("pw"))});
        QCOMPARE(run.exitCode, 0);

        run = runCli(dir, {QStringLiteral("check")});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY(run.out.contains("3 new"));
        // A second check leaves a mailbox with pending messages alone.
        run = runCli(dir, {QStringLiteral("check")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.out.contains("new"));

        run = runCli(dir, {QStringLiteral("--json"), QStringLiteral("list")});
        QCOMPARE(run.exitCode, 0);
        const QJsonArray entries = QJsonDocument::fromJson(run.out).array();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(1).toObject().value(QStringLiteral("Subject")).toString(), QStringLiteral("subject 2"));
        QCOMPARE(entries.at(1).toObject().value(QStringLiteral("Mailbox")).toString(), QStringLiteral("Почта"));

        run = runCli(dir, {QStringLiteral("mark"), QStringLiteral("--mailbox"), QStringLiteral("Почта"),
                           QStringLiteral("--index"), QStringLiteral("1"), QStringLiteral("--spam"),
                           QStringLiteral("1")});
        QCOMPARE(run.exitCode, 0);
        run = runCli(dir, {QStringLiteral("--json"), QStringLiteral("list")});
        const QJsonObject marked = QJsonDocument::fromJson(run.out).array().at(1).toObject();
        QCOMPARE(marked.value(QStringLiteral("SpamMark")).toString(), QStringLiteral("1"));
        QCOMPARE(marked.value(QStringLiteral("DeleteMark")).toString(), QStringLiteral("1")); // chAIDelSpam

        run = runCli(dir, {QStringLiteral("process")});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY(run.out.contains("1 messages deleted"));
        const QList<QByteArray> left = m_dovecot.messages("joe");
        QCOMPARE(left.size(), 2);
        QVERIFY(left.at(0).contains("subject 1"));
        QVERIFY(left.at(1).contains("subject 3"));
        run = runCli(dir, {QStringLiteral("--json"), QStringLiteral("list")});
        QCOMPARE(QJsonDocument::fromJson(run.out).array().size(), 0);
        // Spam and not spam are both archived by default.
        run = runCli(dir, {QStringLiteral("--json"), QStringLiteral("archive"), QStringLiteral("list")});
        QCOMPARE(QJsonDocument::fromJson(run.out).array().size(), 3);
        QVERIFY(dir.read(QStringLiteral("log.txt")).contains("): deleting..."));
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("mark without a mark") << QStringList{QStringLiteral("mark"), QStringLiteral("--mailbox"),
                                                            QStringLiteral("x"), QStringLiteral("--index"),
                                                            QStringLiteral("0")}
                                             << 2;
        QTest::newRow("mark of an unknown mailbox")
            << QStringList{QStringLiteral("mark"), QStringLiteral("--mailbox"), QStringLiteral("x"),
                           QStringLiteral("--index"), QStringLiteral("0"), QStringLiteral("--spam"),
                           QStringLiteral("1")}
            << 1;
        QTest::newRow("bad mark value") << QStringList{QStringLiteral("mark"), QStringLiteral("--mailbox"),
                                                       QStringLiteral("x"), QStringLiteral("--index"),
                                                       QStringLiteral("0"), QStringLiteral("--spam"),
                                                       QStringLiteral("2")}
                                        << 2;
        QTest::newRow("check of an unknown mailbox")
            << QStringList{QStringLiteral("check"), QStringLiteral("--mailbox"), QStringLiteral("x")} << 1;
        QTest::newRow("rollback of an unknown mailbox")
            << QStringList{QStringLiteral("bases"), QStringLiteral("rollback"), QStringLiteral("x")} << 1;
        QTest::newRow("bases every not a number")
            << QStringList{QStringLiteral("bases"), QStringLiteral("every"), QStringLiteral("ten")} << 2;
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        qv::test::TempDataDir dir;
        QCOMPARE(runCli(dir, args).exitCode, exitCode);
    }

    // Two commands never both read, change and write back the mail state;
    // and check leaves the mailboxes to a running serve.
    void mailStateLocks()
    {
        qv::test::TempDataDir dir;
        QLockFile serve(dir.file(QStringLiteral("serve.lock")));
        QVERIFY(serve.tryLock(0));
        auto run = runCli(dir, {QStringLiteral("check")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.err.contains("serve is running"));
        serve.unlock();
        QCOMPARE(runCli(dir, {QStringLiteral("check")}).exitCode, 0);
    }

    void damagedPendingFileIsNeitherUsedNorReplaced()
    {
        qv::test::TempDataDir dir;
        dir.write(QStringLiteral("pending.dat"), "garbage");
        const auto run = runCli(dir, {QStringLiteral("list")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.err.contains("pending.dat"));
        QCOMPARE(runCli(dir, {QStringLiteral("process")}).exitCode, 1);
        QCOMPARE(dir.read(QStringLiteral("pending.dat")), QByteArray("garbage"));
    }
};

QTEST_GUILESS_MAIN(tst_cli_mail)
#include "tst_cli_mail.moc"
