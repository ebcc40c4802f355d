#include "classify/AnalyzerBase.h"
#include "classify/VirusBase.h"
#include "core/Catalogue.h"
#include "store/AccountList.h"
#include "store/RuleList.h"
#include "support/HttpFileServer.h"
#include "support/SmtpSink.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace qv;

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the CLI while this process keeps serving its event loop (the HTTP
// fixture lives in it).
Run cli(const test::TempDataDir &dir, const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(QUORVEX_CLI_PATH), QStringList{QStringLiteral("--data-dir"), dir.path() + QStringLiteral("/data")} + args);
    QSignalSpy finished(&process, &QProcess::finished);
    if (!finished.wait(30000))
        process.kill();
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

QString writeMessage(const test::TempDataDir &dir, const QString &name, const QByteArray &subject, const QByteArray &body)
{
    const QString path = dir.path() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("From: a@b.cc\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n");
    return path;
}

} // namespace

class tst_cli_classify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void baseDumpAndScore()
    {
        test::TempDataDir dir;
        const QString base = dir.file(QStringLiteral("trained.sdb"));
        const classify::TStringsArray good{"meeting", "project", "\xe2\xf1\xf2\xf0\xe5\xf7\xe0"}; // ..., встреча
        QVERIFY(classify::SaveAnalyzerBase(base, {{"cheap", "money"}, good}).isEmpty());

        Run run = cli(dir, {QStringLiteral("--json"), QStringLiteral("base"), QStringLiteral("dump"), base});
        QCOMPARE(run.exitCode, 0);
        const QJsonObject dump = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(dump.value(QStringLiteral("SpamWords")).toArray().size(), 2);
        QCOMPARE(dump.value(QStringLiteral("GoodWords")).toArray().last().toString(), QStringLiteral("встреча"));

        const QString spam = writeMessage(dir, QStringLiteral("spam.eml"), "Hello", "cheap money cheap money");
        const QString ham = writeMessage(dir, QStringLiteral("ham.eml"), "Hello", "project meeting");
        run = cli(dir, {QStringLiteral("score"), QStringLiteral("--base"), base, spam, ham});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, "100 spam " + spam.toUtf8() + "\n0 not spam " + ham.toUtf8() + "\n");

        run = cli(dir, {QStringLiteral("score"), QStringLiteral("--base"), base, QStringLiteral("--headers-only"), spam});
        QVERIFY(run.out.startsWith("50 unsure"));

        QCOMPARE(cli(dir, {QStringLiteral("score"), spam}).exitCode, 2);
        QCOMPARE(cli(dir, {QStringLiteral("base"), QStringLiteral("dump"), dir.file(QStringLiteral("settings.dat"))}).exitCode, 0);
        dir.write(QStringLiteral("bad.sdb"), "garbage that is no base at all, longer than the header");
        QCOMPARE(cli(dir, {QStringLiteral("base"), QStringLiteral("dump"), dir.file(QStringLiteral("bad.sdb"))}).exitCode, 1);
    }

    void learnWritesTheMailboxBase()
    {
        test::TempDataDir dir;
        store::AccountList accounts;
        store::TAccount account;
        account.Name = "box@example.com";
        account.Server = "127.0.0.1";
        account.UserName = "box";
        QCOMPARE(accounts.add(account), store::AccountList::Result::Ok);
        QVERIFY(accounts.save());

        const QString spam = writeMessage(dir, QStringLiteral("s.eml"), "Cheap pills", "buy pills online");
        const QString ham = writeMessage(dir, QStringLiteral("h.eml"), "Project", "meeting notes pills");
        Run run = cli(dir, {QStringLiteral("learn"), QStringLiteral("--mailbox"), QStringLiteral("box@example.com"),
                            QStringLiteral("--spam"), spam, QStringLiteral("--ham"), ham});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const auto learned = classify::LoadAnalyzerBase(store::AccountList::baseFile("box@example.com"));
        QCOMPARE(learned.base.SpamWords, (QList<QByteArray>{"cheap", "online"}));
        QCOMPARE(learned.base.GoodWords, (QList<QByteArray>{"meeting", "notes", "project"}));

        run = cli(dir, {QStringLiteral("score"), QStringLiteral("--mailbox"), QStringLiteral("box@example.com"), spam});
        QVERIFY(run.out.startsWith("75 spam")); // cheap, online known spam; pills, buy unknown

        QCOMPARE(cli(dir, {QStringLiteral("learn"), QStringLiteral("--mailbox"), QStringLiteral("nobody"),
                           QStringLiteral("--spam"), spam}).exitCode, 1);
    }

    void learnLeavesAnUnreadableBaseAlone()
    {
        test::TempDataDir dir;
        store::AccountList accounts;
        store::TAccount account;
        account.Name = "box@example.com";
        account.Server = "127.0.0.1";
        account.UserName = "box";
        QCOMPARE(accounts.add(account), store::AccountList::Result::Ok);
        QVERIFY(accounts.save());
        const QString basePath = store::AccountList::baseFile("box@example.com");
        const QByteArray damaged = QByteArray("SPMDBL\x1E") + QByteArray(40, '\x7F');
        QVERIFY(!classify::parseAnalyzerBase(damaged).ok());
        QDir().mkpath(QFileInfo(basePath).absolutePath());
        QFile file(basePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        file.close();

        const QString spam = writeMessage(dir, QStringLiteral("s.eml"), "Cheap pills", "buy pills online");
        const Run run = cli(dir, {QStringLiteral("learn"), QStringLiteral("--mailbox"), QStringLiteral("box@example.com"),
                                  QStringLiteral("--spam"), spam});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("cannot be read"), run.err.constData());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), damaged);
    }

    void judgeUsesTheMailboxAndSendsReplies()
    {
        test::TempDataDir dir;
        test::SmtpSink sink;
        QVERIFY(sink.start());
        store::AccountList accounts;
        store::TAccount account;
        account.Name = "box@example.com";
        account.Server = "127.0.0.1";
        account.UserName = "box";
        account.UseSMTP = 1;
        account.SMTPServer = "127.0.0.1";
        account.SMTPPort = sink.port();
        QCOMPARE(accounts.add(account), store::AccountList::Result::Ok);
        QVERIFY(accounts.save());
        QVERIFY(classify::SaveAnalyzerBase(store::AccountList::baseFile("box@example.com"), {{"cheap"}, {}}).isEmpty());

        store::RuleList rules;
        store::TRule reply;
        reply.Enabled = 1;
        reply.Conditions[2] = 1;
        reply.SubjectWords = "question\r\n";
        reply.SubjectAny = 1;
        reply.Actions[1] = 1; // white-list the sender
        reply.Actions[2] = 1; // and answer
        reply.ReplyMessage = "Subject: Re\r\n\r\nThanks";
        QVERIFY(rules.append(reply));
        QVERIFY(rules.SaveRules());

        const QString spam = writeMessage(dir, QStringLiteral("s.eml"), "Hi", "cheap cheap");
        const QString asking = writeMessage(dir, QStringLiteral("q.eml"), "A question", "tell me");
        Run run = cli(dir, {QStringLiteral("--json"), QStringLiteral("judge"), QStringLiteral("--mailbox"),
                            QStringLiteral("box@example.com"), spam, asking});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
        QCOMPARE(first.size(), 13);
        QCOMPARE(first.value(QStringLiteral("Probability")).toString(), QStringLiteral("100"));
        QCOMPARE(first.value(QStringLiteral("SpamMark")).toString(), QStringLiteral("1"));
        QCOMPARE(first.value(QStringLiteral("From")).toString(), QStringLiteral("a@b.cc"));

        QTRY_COMPARE_WITH_TIMEOUT(sink.mails().size(), 1, 10000);
        QCOMPARE(sink.mails().first().recipients, QList<QByteArray>{"a@b.cc"});
        QVERIFY(dir.read(QStringLiteral("friends.dat")).contains("a@b.cc"));
    }

    void virusListInfoAndUpdate()
    {
        test::TempDataDir dir;
        QCOMPARE(cli(dir, {QStringLiteral("virus"), QStringLiteral("info")}).exitCode, 1);
        dir.write(QStringLiteral("virlist.vdb"), classify::SerializeVirusBase({{"Old", "old", "a.pif"}}, 38426.0));
        Run run = cli(dir, {QStringLiteral("--json"), QStringLiteral("virus"), QStringLiteral("info")});
        QCOMPARE(QJsonDocument::fromJson(run.out).object().value(QStringLiteral("Date")).toString(),
                 QStringLiteral("2005-03-15"));

        test::HttpFileServer server;
        QVERIFY(server.start());
        server.setFile(QStringLiteral("/spmregfrm00/virupd.php"), "ok\r\n01-04-2005 2-300\r\n01-03-2005 1-100\r\n");
        server.setFile(QStringLiteral("/virlist/01-04-2005 2-300"),
                       classify::SerializeVirusUpdateFile({{"Old", "x", ""}, {"New", "new", ""}}));
        run = cli(dir, {QStringLiteral("virus"), QStringLiteral("update"), QStringLiteral("--host"), server.baseUrl()});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith("01.04.2005\t2\t"), run.out.constData());
        QCOMPARE(run.out.count('\n'), 1);
        QCOMPARE(classify::LoadVirusBase()->size(), 1); // only listed

        run = cli(dir, {QStringLiteral("virus"), QStringLiteral("update"), QStringLiteral("--host"), server.baseUrl(),
                        QStringLiteral("--yes")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(QString::fromUtf8(run.out).contains(QStringLiteral("Добавлено описание 1 вирусов")));
        run = cli(dir, {QStringLiteral("virus"), QStringLiteral("list")});
        QCOMPARE(run.out.count('\n'), 2);

        QCOMPARE(cli(dir, {QStringLiteral("virus"), QStringLiteral("update")}).exitCode, 1); // no server configured
    }

    void virusUpdateWithAFailedDownload()
    {
        test::TempDataDir dir;
        const QByteArray base = classify::SerializeVirusBase({{"Old", "old", "a.pif"}}, 38426.0);
        dir.write(QStringLiteral("virlist.vdb"), base);
        test::HttpFileServer server;
        QVERIFY(server.start());
        // Listed, but not on the server.
        server.setFile(QStringLiteral("/spmregfrm00/virupd.php"), "ok\r\n01-04-2005 2-300\r\n");
        const Run run = cli(dir, {QStringLiteral("virus"), QStringLiteral("update"), QStringLiteral("--host"),
                                  server.baseUrl(), QStringLiteral("--yes")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("download failed"), run.err.constData());
        QVERIFY(!QString::fromUtf8(run.err).contains(core::msg(u"msg_bad_virdb")));
        QCOMPARE(dir.read(QStringLiteral("virlist.vdb")), base);
    }
};

QTEST_GUILESS_MAIN(tst_cli_classify)
#include "tst_cli_classify.moc"
