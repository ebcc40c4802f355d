/*
 * Drives quorvex-cli against a local Dovecot server and follows mail through check, list, mark and
 * process. Each command is a process of its own, so what one leaves for the next has to survive in
 * the data directory; the tests damage, block or lock files there and kill commands midway.
 * Outcomes are read from exit codes and output, and from the messages still on the server. One
 * server serves the whole class, so tests that deliver mail use different users and do not see
 * each other's messages. Accounts must be added before a check, and a check must have run before
 * anything can be marked.
 */
#include "support/CliRunner.h"
#include "support/DovecotServer.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

using qv::test::runCli;

namespace {

// The id makes sender and text differ from message to message; the tests recognise a message later
// by its subject.
QByteArray message(int id, const QByteArray &subject)
{
    return "From: s" + QByteArray::number(id) + "@example.org\nTo: joe@example.org\nSubject: " + subject
        + "\n\nText " + QByteArray::number(id) + "\n";
}

// Only builds the arguments; the caller has to run them. The password is handed over as a file, so
// "pw" must have been written to the data folder before that.
QStringList addAccount(const qv::test::TempDataDir &dir, const QString &name, quint16 port, bool imap,
                       const QString &user)
{
    QStringList args{QStringLiteral("accounts"), QStringLiteral("add"), QStringLiteral("--name"), name,
                     QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                     QString::number(port), QStringLiteral("--user"), user, QStringLiteral("--password-file"),
                     dir.file(QStringLiteral("pw"))};
    if (imap)
        args << QStringLiteral("--imap");
    return args;
}

// Marks for deletion every pending message whose subject starts with
// "spam"; false when a command failed.
bool markSpamForDeletion(const qv::test::TempDataDir &dir)
{
    const auto listed = runCli(dir, {QStringLiteral("--json"), QStringLiteral("list")});
    if (listed.exitCode != 0)
        return false;
    const QJsonArray entries = QJsonDocument::fromJson(listed.out).array();
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        // Entries that already carry the mark are skipped, so the function can be called again
        // after a killed pass, when some marks may have survived and others not.
        if (!entry.value(QStringLiteral("Subject")).toString().startsWith(u"spam")
            || entry.value(QStringLiteral("DeleteMark")).toString() == u"1")
            continue;
        // Index counts within the mailbox and comes from the one listing above. Marking leaves the
        // entries in place, so the indexes hold for the whole loop.
        const auto marked = runCli(dir, {QStringLiteral("mark"), QStringLiteral("--mailbox"),
                                         entry.value(QStringLiteral("Mailbox")).toString(), QStringLiteral("--index"),
                                         QString::number(entry.value(QStringLiteral("Index")).toInt()),
                                         QStringLiteral("--delete"), QStringLiteral("1")});
        if (marked.exitCode != 0)
            return false;
    }
    return true;
}

// Starts quorvex-cli and kills it (SIGKILL) after `ms`, unless it has ended
// by then.
void runCliKilledAfter(const qv::test::TempDataDir &dir, const QStringList &args, int ms)
{
    QProcess process;
    process.start(QStringLiteral(QUORVEX_CLI_PATH),
                  QStringList{QStringLiteral("--data-dir"), dir.path() + QStringLiteral("/data")} + args);
    if (!process.waitForStarted(10000))
        qFatal("quorvex-cli did not start");
    // waitForFinished returns false when the time runs out, and only then is the process killed.
    // With ms = 0 that happens almost at once.
    if (!process.waitForFinished(ms)) {
        // SIGKILL cannot be caught, so the CLI gets no chance to finish a write or release a lock.
        process.kill();
        // Waits for the end of the killed process, so that the next command does not run beside
        // it.
        process.waitForFinished(10000);
    }
}

} // namespace

// The server is a member, so it lives as long as the test object. Its mailboxes keep their content
// from one test to the next, and a test that counts messages needs a user nobody else delivers to.
class tst_cli_mail : public QObject
{
    Q_OBJECT

    qv::test::DovecotServer m_dovecot;

private Q_SLOTS:
    // QTest runs this before the other slots, and skips them when it fails.
    void initTestCase()
    {
        // Dovecot reads its users at the start.
        for (const QByteArray &user : {QByteArray("joe"), QByteArray("ann"), QByteArray("crash1"),
                                       QByteArray("crash2"), QByteArray("crash3")})
            QVERIFY(m_dovecot.addUser(user, "secret"));
        QString error;
        QVERIFY2(m_dovecot.start(&error), qPrintable(error));
    }

    // check → list → mark → process: the pending messages live between the
    // commands, and only the marked message leaves the server.
    void checkMarkProcess()
    {
        qv::test::TempDataDir dir;
        dir.write(QStringLiteral("pw"), "secret");
        // Delivery order is relied on below: message i becomes entry i - 1 of the list.
        for (int i = 1; i <= 3; ++i)
            m_dovecot.deliver("joe", message(i, "subject " + QByteArray::number(i)));
        // A POP3 account, as --imap is not given, with a Cyrillic name that has to survive the
        // command line, the account file and the JSON output.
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
        // Entries count from 0, so entry 1 is the second message delivered.
        QCOMPARE(entries.at(1).toObject().value(QStringLiteral("Subject")).toString(), QStringLiteral("subject 2"));
        QCOMPARE(entries.at(1).toObject().value(QStringLiteral("Mailbox")).toString(), QStringLiteral("Почта"));

        run = runCli(dir, {QStringLiteral("mark"), QStringLiteral("--mailbox"), QStringLiteral("Почта"),
                           QStringLiteral("--index"), QStringLiteral("1"), QStringLiteral("--spam"),
                           QStringLiteral("1")});
        QCOMPARE(run.exitCode, 0);
        run = runCli(dir, {QStringLiteral("--json"), QStringLiteral("list")});
        const QJsonObject marked = QJsonDocument::fromJson(run.out).array().at(1).toObject();
        QCOMPARE(marked.value(QStringLiteral("SpamMark")).toString(), QStringLiteral("1"));
        // Marking as spam sets the delete mark as well, though only --spam was given. The setting
        // stands at its default here; the kill test switches it off.
        QCOMPARE(marked.value(QStringLiteral("DeleteMark")).toString(), QStringLiteral("1")); // chAIDelSpam

        run = runCli(dir, {QStringLiteral("process")});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY(run.out.contains("1 messages deleted"));
        const QList<QByteArray> left = m_dovecot.messages("joe");
        // Of the 3 messages 1 is deleted and 2 stay on the server, but the pass is done with all
        // 3, so the pending list below is empty.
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

    // A deletion that cannot log in deletes nothing: process says so and
    // fails, and the marked message stays pending until a pass can delete it.
    void processKeepsMarksWhenTheDeletionCannotLogIn()
    {
        qv::test::TempDataDir dir;
        dir.write(QStringLiteral("pw"), "secret");
        dir.write(QStringLiteral("wrong"), "wrong");
        for (int i = 1; i <= 2; ++i)
            m_dovecot.deliver("ann", message(i, "subject " + QByteArray::number(i)));
        QCOMPARE(runCli(dir, addAccount(dir, QStringLiteral("box"), m_dovecot.imapPort(), true, QStringLiteral("ann")))
                     .exitCode,
                 0);
        QCOMPARE(runCli(dir, {QStringLiteral("check")}).exitCode, 0);
        // The check's UIDVALIDITY is written once accounts.dat has its LastSeen.
        QVERIFY(dir.read(QStringLiteral("seen-uidvalidity.dat")).contains('\t'));
        QCOMPARE(runCli(dir, {QStringLiteral("mark"), QStringLiteral("--mailbox"), QStringLiteral("box"),
                              QStringLiteral("--index"), QStringLiteral("1"), QStringLiteral("--delete"),
                              QStringLiteral("1")})
                     .exitCode,
                 0);
        // The common start of both edits; the path of a password file is appended, first the wrong
        // one, later the right one.
        const QStringList edit{QStringLiteral("accounts"), QStringLiteral("edit"), QStringLiteral("box"),
                               QStringLiteral("--password-file")};
        QCOMPARE(runCli(dir, edit + QStringList{dir.file(QStringLiteral("wrong"))}).exitCode, 0);

        auto run = runCli(dir, {QStringLiteral("process")});
        // The login fails, so exit code 1 must show that the pass did not do all it was asked to
        // do.
        QVERIFY2(run.exitCode == 1, (run.out + run.err).constData());
        QVERIFY2(run.err.contains("1 messages marked for deletion stay on the server"), run.err.constData());
        QVERIFY(run.out.contains("0 messages deleted, 1 not deleted"));
        QCOMPARE(m_dovecot.messages("ann").size(), 2);
        run = runCli(dir, {QStringLiteral("--json"), QStringLiteral("list")});
        const QJsonArray left = QJsonDocument::fromJson(run.out).array();
        // The unmarked message needed no deletion and is finished, so 2 - 1 = 1 entry stays
        // pending: the marked one.
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.at(0).toObject().value(QStringLiteral("Subject")).toString(), QStringLiteral("subject 2"));

        QCOMPARE(runCli(dir, edit + QStringList{dir.file(QStringLiteral("pw"))}).exitCode, 0);
        // No new mark is set in between: the mark kept from the failed pass must be enough for the
        // deletion.
        run = runCli(dir, {QStringLiteral("process")});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY(run.out.contains("1 messages deleted"));
        const QList<QByteArray> onServer = m_dovecot.messages("ann");
        QCOMPARE(onServer.size(), 1);
        QVERIFY(onServer.at(0).contains("subject 1"));
        QCOMPARE(QJsonDocument::fromJson(runCli(dir, {QStringLiteral("--json"), QStringLiteral("list")}).out)
                     .array()
                     .size(),
                 0);
    }

    // check and process killed (SIGKILL) at random moments, passes that fail
    // on a full disk (the archive cannot be written) and on a deletion that
    // fails after the login (deleting.dat unreadable), then a complete check
    // and pass: every file still reads, no message the user did not mark is
    // gone from the server, and none that was marked is left. The seed is
    // printed; QUORVEX_CRASH_SEED repeats a run.
    void killedChecksAndPassesLoseNothing_data()
    {
        // The rounds differ in user, so each starts with an empty mailbox. Each also draws its own
        // seed, unless the environment variable is set, which gives all rounds the same one.
        QTest::addColumn<QByteArray>("user");
        QTest::newRow("round 1") << QByteArray("crash1");
        QTest::newRow("round 2") << QByteArray("crash2");
        QTest::newRow("round 3") << QByteArray("crash3");
    }
    void killedChecksAndPassesLoseNothing()
    {
        QFETCH(QByteArray, user);
        const quint32 seed = qEnvironmentVariableIsSet("QUORVEX_CRASH_SEED")
            ? quint32(qEnvironmentVariableIntValue("QUORVEX_CRASH_SEED"))
            : QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        // bounded(250) yields 0 to 249 ms. The order of the two draws belongs to the meaning of a
        // seed: swapping them or drawing something before them changes the delays that a printed
        // seed stands for.
        const int checkKill = int(random.bounded(250));
        const int processKill = int(random.bounded(250));
        qInfo("seed %u: check killed after %d ms, process after %d ms", seed, checkKill, processKill);

        qv::test::TempDataDir dir;
        dir.write(QStringLiteral("pw"), "secret");
        // Messages 3 and 6 become "spam", the other six of the 8 "good". The later counts of 2 and
        // 8 and the final list of subjects rest on this.
        for (int i = 1; i <= 8; ++i)
            m_dovecot.deliver(user, message(i, (i % 3 == 0 ? "spam " : "good ") + QByteArray::number(i)));
        QCOMPARE(runCli(dir, addAccount(dir, QStringLiteral("box"), m_dovecot.imapPort(), true, QString::fromLatin1(user)))
                     .exitCode,
                 0);
        // Only the user's marks delete: the analyzer's verdicts would differ
        // from run to run with what was learned before the kill.
        QCOMPARE(runCli(dir, {QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("chAIDelSpam"),
                              QStringLiteral("0")})
                     .exitCode,
                 0);

        runCliKilledAfter(dir, {QStringLiteral("check")}, checkKill);
        // The complete check must succeed whatever the killed one left behind, be it a lock or
        // half of its work.
        QCOMPARE(runCli(dir, {QStringLiteral("check")}).exitCode, 0);
        QVERIFY(markSpamForDeletion(dir));
        // A failed list gives no JSON and so counts as 0, which matches none of the counts
        // expected below.
        const auto pending = [&] {
            return QJsonDocument::fromJson(runCli(dir, {QStringLiteral("--json"), QStringLiteral("list")}).out)
                .array()
                .size();
        };
        // All 8 exactly once: the killed check neither lost a message nor made the second check
        // add it twice.
        QCOMPARE(pending(), 8);

        // A full disk: nothing that could not be archived is deleted.
        QVERIFY(QDir().mkpath(dir.file(QStringLiteral("archive.spd"))));
        auto run = runCli(dir, {QStringLiteral("process")});
        QVERIFY2(run.exitCode == 1, (run.out + run.err).constData());
        QVERIFY2(run.err.contains("8 messages could not be archived"), run.err.constData());
        // Even the 2 marked messages stay on the server, since a message must be archived before
        // it may be deleted.
        QCOMPARE(m_dovecot.messages(user).size(), 8);
        QCOMPARE(pending(), 8);
        // The folder has to go before the next pass, which is meant to get past archiving and fail
        // at the deletion.
        QVERIFY(QDir(dir.file(QStringLiteral("archive.spd"))).removeRecursively());

        // The deletion fails after the login: the marked messages stay listed.
        dir.write(QStringLiteral("deleting.dat"), "damaged");
        run = runCli(dir, {QStringLiteral("process")});
        QVERIFY2(run.exitCode == 1, (run.out + run.err).constData());
        QVERIFY2(run.err.contains("2 messages marked for deletion stay on the server"), run.err.constData());
        QCOMPARE(m_dovecot.messages(user).size(), 8);
        // This time archiving works, so the 6 unmarked messages are finished and leave the list;
        // only the 2 whose deletion failed remain.
        QCOMPARE(pending(), 2);
        // Clears the way for the passes that follow, which have to be able to delete.
        QVERIFY(QFile::remove(dir.file(QStringLiteral("deleting.dat"))));

        // The kill may come before, between or after the 2 deletions, so nothing is asserted until
        // a complete check and pass have followed.
        runCliKilledAfter(dir, {QStringLiteral("process")}, processKill);

        run = runCli(dir, {QStringLiteral("check")});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // A message the new check lists afresh has no mark, while one still pending may have kept
        // its own; both end up marked.
        QVERIFY(markSpamForDeletion(dir));
        run = runCli(dir, {QStringLiteral("process")});
        QVERIFY2(run.exitCode == 0, run.err.constData());

        // One reading command for each kind of stored data: exit code 0 shows that the kill left
        // no file it cannot read.
        for (const QStringList &reader : {QStringList{QStringLiteral("list")}, QStringList{QStringLiteral("accounts"), QStringLiteral("list")},
                                          QStringList{QStringLiteral("archive"), QStringLiteral("list")},
                                          QStringList{QStringLiteral("settings"), QStringLiteral("show")},
                                          QStringList{QStringLiteral("whitelist"), QStringLiteral("list")}}) {
            run = runCli(dir, reader);
            QVERIFY2(run.exitCode == 0, qPrintable(reader.join(u' ') + QStringLiteral(": ") + QString::fromUtf8(run.err)));
        }
        QList<QByteArray> subjects;
        // "Subject: " has 9 characters and the subjects used here have 6, so "Subject: good 1"
        // gives "good 1".
        for (const QByteArray &text : m_dovecot.messages(user))
            subjects << text.mid(text.indexOf("Subject: ") + 9, 6).trimmed();
        // Comparing the whole list catches both kinds of error: a missing "good" message and a
        // "spam" one that is left.
        QCOMPARE(subjects, QList<QByteArray>({"good 1", "good 2", "good 4", "good 5", "good 7", "good 8"}));
        // A pass that ended well must not leave its deletion record behind.
        QVERIFY(!dir.exists(QStringLiteral("deleting.dat")));
        QCOMPARE(runCli(dir, {QStringLiteral("--json"), QStringLiteral("archive"), QStringLiteral("list")}).exitCode, 0);
    }

    // Two kinds of refusal: 2 for a command line that is wrong in itself, 1 for a well-formed one
    // that names a mailbox which does not exist. The data folder is empty, so "x" is always
    // unknown.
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
        // The mailbox is unknown here too, yet the expected code is 2: the bad value has to win
        // over the missing mailbox.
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
        // Takes the lock file in the test process, so that the CLI sees a running serve without
        // one being started.
        QLockFile serve(dir.file(QStringLiteral("serve.lock")));
        QVERIFY(serve.tryLock(0));
        auto run = runCli(dir, {QStringLiteral("check")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.err.contains("serve is running"));
        serve.unlock();
        // The same command succeeds once the lock is gone, which shows that the lock alone caused
        // the refusal. With no accounts there is nothing to fetch, and that is no error.
        QCOMPARE(runCli(dir, {QStringLiteral("check")}).exitCode, 0);
    }

    void damagedPendingFileIsNeitherUsedNorReplaced()
    {
        qv::test::TempDataDir dir;
        dir.write(QStringLiteral("pending.dat"), "garbage");
        const auto run = runCli(dir, {QStringLiteral("list")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.err.contains("pending.dat"));
        // process would normally write the pending messages back, so it must stop before that. The
        // bytes compared below show that the damaged file was not replaced by an empty one.
        QCOMPARE(runCli(dir, {QStringLiteral("process")}).exitCode, 1);
        QCOMPARE(dir.read(QStringLiteral("pending.dat")), QByteArray("garbage"));
    }
};

// Supplies main with a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_cli_mail)
#include "tst_cli_mail.moc"
