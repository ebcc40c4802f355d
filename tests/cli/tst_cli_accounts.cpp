/*
 * Runs the built command-line program as a child process and checks its accounts commands by exit
 * code, output and the bytes left in accounts.dat. A case starts with a new data directory from
 * init, so a command reads back what earlier commands of the same case stored. cli passes that
 * directory on, and listJson shows the accounts as the program itself reports them. The connection
 * test needs a POP3 server in a thread of its own, because cli blocks the test's thread until the
 * child ends. In these cases 0 is success, 1 a refused or failed operation and 2 a bad command
 * line.
 */
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "support/TempDataDir.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

using qv::test::TempDataDir;

namespace {

// Command-line words: UTF-8 literals or QStrings.
struct Arg
{
    // Both constructors are implicit so that one braced list can mix literals and QStrings.
    // Decoding as UTF-8 keeps Cyrillic literals intact.
    Arg(const char *utf8) : text(QString::fromUtf8(utf8)) {}
    Arg(const QString &s) : text(s) {}
    QString text;
};

QStringList L(std::initializer_list<Arg> args)
{
    QStringList list;
    for (const Arg &a : args)
        list.append(a.text);
    return list;
}

struct Run
{
    // Stays -1 when the child does not finish in time, which matches none of the exit codes the
    // cases expect.
    int rc = -1;
    QString out;
    QString err;
};

// A POP3 server that accepts one client and answers every line with +OK, or
// -ERR for PASS when told so. Ends by itself.
class Pop3Server : public QThread
{
public:
    // Returns only when the thread has bound its port, so port() is valid as soon as the object
    // exists. The semaphore and the port are initialised before this body starts the thread.
    explicit Pop3Server(bool refusePassword)
        : m_refusePassword(refusePassword)
    {
        start();
        m_ready.acquire();
    }
    // A QThread must not be destroyed while it runs. If no client ever connects, this waits until
    // run gives up after 20 seconds.
    ~Pop3Server() override { wait(); }
    quint16 port() const { return m_port; }
    // Filled by the server thread without a lock, so call wait() before reading it.
    QList<QByteArray> received;

protected:
    void run() override
    {
        // Created here and not as a member, because a socket has to be used in the thread it
        // belongs to. The blocking waitFor calls below stand in for an event loop.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        m_ready.release();
        if (!server.waitForNewConnection(20000))
            return;
        // Owned by the server object, which deletes it when run returns.
        QTcpSocket *s = server.nextPendingConnection();
        s->write("+OK hello\r\n");
        s->waitForBytesWritten(5000);
        while (s->state() == QAbstractSocket::ConnectedState) {
            // A line may arrive in pieces, so reading waits for its end. Five seconds of silence
            // or a closed connection end the thread.
            while (!s->canReadLine()) {
                if (!s->waitForReadyRead(5000))
                    return;
            }
            const QByteArray line = s->readLine().trimmed();
            received.append(line);
            // Only the password can be refused; USER before it still gets +OK, so the client does
            // reach PASS.
            const bool refuse = m_refusePassword && line.startsWith("PASS");
            s->write(refuse ? "-ERR wrong\r\n" : "+OK\r\n");
            s->waitForBytesWritten(5000);
            if (refuse || line == "QUIT")
                break;
        }
        // Gives the client time to read the last answer and close before the socket is destroyed.
        s->waitForDisconnected(2000);
    }

private:
    bool m_refusePassword;
    // Hands m_port over between the threads: it is written before the release and read after the
    // acquire.
    QSemaphore m_ready;
    quint16 m_port = 0;
};

} // namespace

class tst_cli_accounts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void addListAndNoClearPassword();
    void cyrillicNameIsStoredAsWindows1251();
    void refusals_data();
    void refusals();
    void editCheckRemoveClear();
    void damagedFileIsNotOverwritten();
    void clearPasswordsOfOldFileAreSealed();
    void testAgainstFakeServer_data();
    void testAgainstFakeServer();

private:
    Run cli(const QStringList &args);
    Run cli(std::initializer_list<Arg> args) { return cli(L(args)); }
    QString writePasswordFile(const QString &name, const QByteArray &utf8);
    QJsonArray listJson();

    // Owned by the test and valid from init to cleanup, which Qt Test calls around each case and,
    // for cases with data, around each row.
    TempDataDir *m_dir = nullptr;
};

void tst_cli_accounts::init()
{
    m_dir = new TempDataDir;
}

void tst_cli_accounts::cleanup()
{
    delete m_dir;
}

// Runs one command to its end and collects both outputs as UTF-8. The data directory is put in
// front of the command's own words.
Run tst_cli_accounts::cli(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(QUORVEX_CLI_PATH),
            L({QStringLiteral("--data-dir"), qv::core::DataDir::path()}) + args);
    Run r;
    // On a timeout the result keeps rc -1 and empty texts, and the QProcess destructor kills the
    // child.
    if (!p.waitForFinished(60000))
        return r;
    r.rc = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Adds no line end, so a case that wants one puts it into the text. The file is closed as f goes
// out of scope, before the caller starts the command that reads it.
QString tst_cli_accounts::writePasswordFile(const QString &name, const QByteArray &utf8)
{
    // Outside the data directory, as a user would keep it.
    const QString path = m_dir->path() + QStringLiteral("/") + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(utf8);
    return path;
}

// A failed command and an empty list both give an empty array.
QJsonArray tst_cli_accounts::listJson()
{
    const Run r = cli({QStringLiteral("accounts"), QStringLiteral("list"), QStringLiteral("--json")});
    if (r.rc != 0)
        return {};
    return QJsonDocument::fromJson(r.out.toUtf8()).array();
}

void tst_cli_accounts::addListAndNoClearPassword()
{
    const QByteArray password = "Tr0ub4dor&3-pass";
    const QByteArray smtpPassword = "Smtp-Secret-That-Is-Long-Enough-99";
    // Home gives no port and no --imap, so those come from defaults. One password file ends in a
    // line break and the other does not.
    const Run add = cli({"accounts", "add", "--name", "Home", "--server", "pop.example.org",
                         "--user", "me", "--password-file", writePasswordFile(QStringLiteral("pw"), password + "\n"),
                         "--security", "starttls", "--smtp-server", "smtp.example.org",
                         "--smtp-port", "587", "--smtp-user", "me@example.org",
                         "--smtp-password-file", writePasswordFile(QStringLiteral("spw"), smtpPassword),
                         "--smtp-security", "tls"});
    QVERIFY2(add.rc == 0, qPrintable(add.err));
    // Work names no SMTP option at all, which shows the defaults of those fields.
    const Run add2 = cli({"accounts", "add", "--name", "Work", "--server", "imap.example.org",
                          "--user", "w", "--password-file", writePasswordFile(QStringLiteral("pw2"), "short"),
                          "--imap", "--security", "tls"});
    QVERIFY2(add2.rc == 0, qPrintable(add2.err));

    const Run list = cli({"accounts", "list", "--json"});
    QCOMPARE(list.rc, 0);
    QVERIFY(!list.out.contains(QString::fromLatin1(password)));
    const QJsonArray array = QJsonDocument::fromJson(list.out.toUtf8()).array();
    QCOMPARE(array.size(), 2);
    const QJsonObject home = array.at(0).toObject();
    const QStringList keys = L({"Name", "Checked", "Server", "Port", "UserName", "IMAP", "LastSeen",
                           "AnalisCount", "BackUpEvery", "BackUpDate", "UseSMTP", "SMTPServer",
                           "SMTPPort", "SMTPAuthAsPOP3", "SMTPUserName", "Security", "SMTPSecurity"});
    // QJsonObject returns its keys sorted, so the expected names must be sorted too. Comparing the
    // whole list also catches an added field.
    QStringList sortedKeys = keys;
    sortedKeys.sort();
    QCOMPARE(home.keys(), sortedKeys); // nothing more: no password
    QCOMPARE(home.value(QLatin1String("Name")).toString(), QStringLiteral("Home"));
    QCOMPARE(home.value(QLatin1String("Checked")).toInt(), 1);
    QCOMPARE(home.value(QLatin1String("Server")).toString(), QStringLiteral("pop.example.org"));
    // No port was given: starttls begins on the plain POP3 port 110, while Work, with IMAP and
    // tls, gets 993.
    QCOMPARE(home.value(QLatin1String("Port")).toInt(), 110);
    QCOMPARE(home.value(QLatin1String("UserName")).toString(), QStringLiteral("me"));
    QCOMPARE(home.value(QLatin1String("IMAP")).toInt(), 0);
    QCOMPARE(home.value(QLatin1String("LastSeen")).toInt(), 0);
    QCOMPARE(home.value(QLatin1String("BackUpEvery")).toInt(), 10);
    QCOMPARE(home.value(QLatin1String("UseSMTP")).toInt(), 1);
    QCOMPARE(home.value(QLatin1String("SMTPServer")).toString(), QStringLiteral("smtp.example.org"));
    QCOMPARE(home.value(QLatin1String("SMTPPort")).toInt(), 587);
    QCOMPARE(home.value(QLatin1String("SMTPAuthAsPOP3")).toInt(), 0);
    QCOMPARE(home.value(QLatin1String("SMTPUserName")).toString(), QStringLiteral("me@example.org"));
    // The words become numbers: starttls is 2 and tls is 1, as the SMTP value below shows.
    QCOMPARE(home.value(QLatin1String("Security")).toInt(), 2);
    QCOMPARE(home.value(QLatin1String("SMTPSecurity")).toInt(), 1);
    const QJsonObject work = array.at(1).toObject();
    QCOMPARE(work.value(QLatin1String("IMAP")).toInt(), 1);
    QCOMPARE(work.value(QLatin1String("Port")).toInt(), 993);
    QCOMPARE(work.value(QLatin1String("Security")).toInt(), 1);
    QCOMPARE(work.value(QLatin1String("UseSMTP")).toInt(), 0);
    // Without an SMTP user of its own, Work logs in there as it does for incoming mail; Home gave
    // one and has 0.
    QCOMPARE(work.value(QLatin1String("SMTPAuthAsPOP3")).toInt(), 1);

    const Run plain = cli({"accounts", "list"});
    QCOMPARE(plain.rc, 0);
    QVERIFY(plain.out.contains(QStringLiteral("Home")));

    // No file under the data directory holds a password in clear.
    int files = 0;
    // Hidden files have to be asked for, or a password in one of them would go unnoticed.
    QDirIterator it(qv::core::DataDir::path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        ++files;
        for (const QByteArray &secret : {password, smtpPassword, QByteArray("short")})
            QVERIFY2(!content.contains(secret), qPrintable(f.fileName()));
    }
    // Without this the loop would also pass on a directory with no files in it.
    QVERIFY(files >= 2); // accounts.dat and log.rdb
}

void tst_cli_accounts::cyrillicNameIsStoredAsWindows1251()
{
    const QString name = QStringLiteral("Почта Ёжика");
    const Run add = cli({"accounts", "add", "--name", name, "--server", "h", "--user", "u",
                         "--password-file", writePasswordFile(QStringLiteral("pw"), "пароль")});
    QVERIFY2(add.rc == 0, qPrintable(add.err));
    const QByteArray file = m_dir->read(QStringLiteral("accounts.dat"));
    // One record of 708 bytes and 2 bytes that occur once per file: the two accounts of the
    // old-file case give 2 * 708 + 2 = 1418.
    QCOMPARE(file.size(), 708 + 2);
    const QByteArray stored = qv::core::toCp1251(name);
    // A length byte comes before the name. Windows-1251 takes one byte per character, so this name
    // has length 11, where UTF-8 would need 21 bytes.
    QCOMPARE(uchar(file.at(0)), uchar(stored.size()));
    QCOMPARE(file.mid(1, stored.size()), stored);
    QCOMPARE(listJson().at(0).toObject().value(QLatin1String("Name")).toString(), name);
    // Finding by name ignores Cyrillic letter case.
    const Run check = cli({"accounts", "check", QStringLiteral("почта ёжика"), "off"});
    QVERIFY2(check.rc == 0, qPrintable(check.err));
    QCOMPARE(listJson().at(0).toObject().value(QLatin1String("Checked")).toInt(), 0);
}

void tst_cli_accounts::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("rc");
    QTest::addColumn<QString>("message");
    // The two codes differ in kind: 1 when the account list refuses a well-formed request, 2 when
    // the command line itself is wrong. The args are added to a command that has no --name yet.
    QTest::newRow("duplicate in other case") << L({"--name", "HOME"}) << 1
                                            << qv::core::msg(u"msg_Acc_Exists");
    QTest::newRow("refused character") << L({"--name", "a/b"}) << 1 << QStringLiteral("may not contain");
    QTest::newRow("no name") << L({}) << 2 << QStringLiteral("--name");
    QTest::newRow("bad security") << L({"--name", "X", "--security", "ssl"}) << 2
                                  << QStringLiteral("--security");
    // Above 65535, the highest TCP port.
    QTest::newRow("bad port") << L({"--name", "X", "--port", "70000"}) << 2 << QStringLiteral("--port");
}

void tst_cli_accounts::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, rc);
    QFETCH(QString, message);
    const QString pw = writePasswordFile(QStringLiteral("pw"), "secret");
    // Gives the duplicate row its counterpart, and gives all rows a file that a refusal must leave
    // as it is.
    QCOMPARE(cli({"accounts", "add", "--name", "Home", "--server", "h", "--user", "u", "--password-file", pw}).rc, 0);
    const QByteArray before = m_dir->read(QStringLiteral("accounts.dat"));
    // All other options are valid, so the refusal can come only from the row's own words.
    const Run r = cli(L({"accounts", "add", "--server", "h", "--user", "u", "--password-file", pw}) + args);
    QCOMPARE(r.rc, rc);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(m_dir->read(QStringLiteral("accounts.dat")), before);
}

void tst_cli_accounts::editCheckRemoveClear()
{
    const QString pw = writePasswordFile(QStringLiteral("pw"), "secret");
    for (const char *name : {"A", "B"})
        QCOMPARE(cli({"accounts", "add", "--name", name, "--server", "h", "--user", "u", "--password-file", pw}).rc, 0);
    QCOMPARE(cli({"accounts", "check", "A", "off"}).rc, 0);
    QCOMPARE(listJson().at(0).toObject().value(QLatin1String("Checked")).toInt(), 0);

    // The lower-case "a" must find account A, and the stored name keeps its capital, as checked
    // below.
    const Run edit = cli({"accounts", "edit", "a", "--server", "imap.example.org", "--imap", "--port", "143",
                          "--security", "starttls"});
    QVERIFY2(edit.rc == 0, qPrintable(edit.err));
    QJsonObject a = listJson().at(0).toObject();
    QCOMPARE(a.value(QLatin1String("Name")).toString(), QStringLiteral("A"));
    QCOMPARE(a.value(QLatin1String("Server")).toString(), QStringLiteral("imap.example.org"));
    QCOMPARE(a.value(QLatin1String("IMAP")).toInt(), 1);
    QCOMPARE(a.value(QLatin1String("Port")).toInt(), 143);
    QCOMPARE(a.value(QLatin1String("Security")).toInt(), 2);
    QCOMPARE(a.value(QLatin1String("Checked")).toInt(), 1); // editing checks the mailbox again
    QCOMPARE(a.value(QLatin1String("UserName")).toString(), QStringLiteral("u")); // untouched options stay

    // Gives both mailboxes files of their own, so that clear and remove have something to delete.
    for (const char *name : {"A", "B"}) {
        m_dir->write(QStringLiteral("db/%1.sdb").arg(QLatin1String(name)), "base");
        m_dir->write(QStringLiteral("db/%1.sta").arg(QLatin1String(name)), "stats");
    }
    // clear deletes the mailbox's files but keeps the account; remove, further down, deletes both.
    QCOMPARE(cli({"accounts", "clear", "B"}).rc, 0);
    QVERIFY(!m_dir->exists(QStringLiteral("db/B.sdb")));
    QVERIFY(!m_dir->exists(QStringLiteral("db/B.sta")));
    QCOMPARE(listJson().size(), 2);

    QCOMPARE(cli({"accounts", "remove", "A"}).rc, 0);
    QVERIFY(!m_dir->exists(QStringLiteral("db/A.sdb")));
    QVERIFY(!m_dir->exists(QStringLiteral("db/A.sta")));
    const QJsonArray left = listJson();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.at(0).toObject().value(QLatin1String("Name")).toString(), QStringLiteral("B"));

    // An unknown account is a failed operation (1); an unknown word or subcommand is a bad command
    // line (2).
    QCOMPARE(cli({"accounts", "remove", "nobody"}).rc, 1);
    QCOMPARE(cli({"accounts", "check", "B", "maybe"}).rc, 2);
    QCOMPARE(cli({"accounts", "frobnicate"}).rc, 2);
}

void tst_cli_accounts::damagedFileIsNotOverwritten()
{
    // 1000 bytes match no number of records: one account takes 710 and two take 1418.
    const QByteArray damaged(1000, 'x');
    m_dir->write(QStringLiteral("accounts.dat"), damaged);
    const Run r = cli({"accounts", "add", "--name", "A", "--server", "h", "--user", "u", "--password-file",
                       writePasswordFile(QStringLiteral("pw"), "secret")});
    QCOMPARE(r.rc, 1);
    QVERIFY2(r.err.contains(qv::core::msg(u"msg_FileAccountBad")), qPrintable(r.err));
    // The bytes must be untouched, as saving the new account would destroy whatever could still be
    // recovered.
    QCOMPARE(m_dir->read(QStringLiteral("accounts.dat")), damaged);
    const Run list = cli({"accounts", "list", "--json"});
    // Listing still succeeds on the same file; the complaint goes to the error output, apart from
    // the JSON.
    QCOMPARE(list.rc, 0);
    QVERIFY(list.err.contains(qv::core::msg(u"msg_FileAccountBad")));
}

void tst_cli_accounts::clearPasswordsOfOldFileAreSealed()
{
    QFile fixture(QStringLiteral(QUORVEX_SOURCE_DIR "/tests/store/data/accounts/accounts670.dat"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    m_dir->write(QStringLiteral("accounts.dat"), fixture.readAll());
    // Makes sure the old file really holds the password in clear, or the checks at the end would
    // prove nothing.
    QVERIFY(m_dir->read(QStringLiteral("accounts.dat")).contains("secret1"));
    // Listing alone is enough to have the file rewritten with sealed passwords; no edit is needed.
    const QJsonArray accounts = listJson();
    QCOMPARE(accounts.size(), 2);
    QCOMPARE(accounts.at(0).toObject().value(QLatin1String("Name")).toString(), QStringLiteral("Почта"));
    const QByteArray after = m_dir->read(QStringLiteral("accounts.dat"));
    QCOMPARE(after.size(), 2 * 708 + 2); // rewritten in the current layout
    QVERIFY(!after.contains("secret1"));
    QVERIFY(!after.contains("smtppw"));
}

void tst_cli_accounts::testAgainstFakeServer_data()
{
    QTest::addColumn<bool>("refusePassword");
    QTest::addColumn<int>("rc");
    QTest::addColumn<QString>("message");
    QTest::newRow("ok") << false << 0 << QStringLiteral("msg_Test_OK");
    QTest::newRow("bad password") << true << 1 << QStringLiteral("msg_Test_BadPassword");
}

void tst_cli_accounts::testAgainstFakeServer()
{
    QFETCH(bool, refusePassword);
    QFETCH(int, rc);
    QFETCH(QString, message);
    // Must be up before the account is added, since its port is stored with the account.
    Pop3Server server(refusePassword);
    QCOMPARE(cli({"accounts", "add", "--name", "Box", "--server", "127.0.0.1", "--port",
                  QString::number(server.port()), "--user", "me", "--password-file",
                  writePasswordFile(QStringLiteral("pw"), "пароль\r\n")}).rc, 0);
    const Run r = cli({"accounts", "test", "box"});
    QCOMPARE(r.rc, rc);
    QCOMPARE(r.out.trimmed(), qv::core::msg(message));
    // Ends the server thread first, because it fills received without a lock.
    server.wait();
    // The stored password goes over the wire as it was given (Windows-1251).
    QVERIFY(server.received.size() >= 2);
    QCOMPARE(server.received.at(0), QByteArray("USER me"));
    // The file held UTF-8 with a line break after the password, but what arrives is one byte per
    // letter.
    QCOMPARE(server.received.at(1), QByteArray("PASS ") + qv::core::toCp1251(u"пароль"));
}

QTEST_GUILESS_MAIN(tst_cli_accounts)
#include "tst_cli_accounts.moc"
