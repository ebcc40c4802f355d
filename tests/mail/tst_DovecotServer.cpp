/*
 * Checks the DovecotServer fixture against a running Dovecot with a small hand-written socket
 * client, without using the project's mail client classes. initTestCase starts one server that the
 * protocol slots share, and they rely on the mailboxes it leaves: two messages for alice, none yet
 * for bob. The two process slots start servers of their own and watch the process group with
 * signal 0. main has a second role: with a certain environment variable set it becomes the
 * crashing child that the last slot launches.
 */
#include "support/DovecotServer.h"
#include "support/TestCertificate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslSocket>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

using qv::test::DovecotServer;
using qv::test::TestCertificate;

namespace {

// Goes through the test table as an int, so it needs no metatype declaration; the slots cast it
// back with Mode(mode).
enum class Mode { Clear, StartTls, Tls };

// A bare line-based client: enough to see that the fixture speaks POP3 and
// IMAP in each security mode.
class RawClient
{
public:
    // Clear and StartTls both give a plain connection. For StartTls the caller must read the
    // greeting, send the upgrade command and read its positive reply before calling startTls().
    bool open(quint16 port, Mode mode)
    {
        m_socket.setSslConfiguration(TestCertificate::instance().clientConfiguration());
        if (mode == Mode::Tls) {
            // The name passed here is also the one the server certificate is checked against. The
            // wait covers the TCP connection and the handshake together.
            m_socket.connectToHostEncrypted(QStringLiteral("localhost"), port);
            return m_socket.waitForEncrypted(10000);
        }
        m_socket.connectToHost(QStringLiteral("localhost"), port);
        return m_socket.waitForConnected(5000);
    }

    bool startTls()
    {
        m_socket.startClientEncryption();
        return m_socket.waitForEncrypted(10000);
    }

    QByteArray readLine()
    {
        QElapsedTimer timer;
        timer.start();
        // Received bytes may stop in the middle of a line, so this waits in short slices until a
        // whole line is buffered or 10 s have passed. On timeout the caller gets what has arrived,
        // possibly an empty array.
        while (!m_socket.canReadLine() && timer.elapsed() < 10000)
            m_socket.waitForReadyRead(200);
        return m_socket.readLine();
    }

    void send(const QByteArray &line)
    {
        m_socket.write(line + "\r\n");
        m_socket.waitForBytesWritten(5000);
    }

    // POP3 multi-line reply up to and including the "." line.
    QByteArray readMultiLine()
    {
        QByteArray all;
        for (;;) {
            const QByteArray line = readLine();
            all += line;
            // An empty result means that nothing arrived in time, because a blank line in a
            // message still comes as CR LF. The whole line is compared, so a body line that merely
            // begins with a dot does not end the reply.
            if (line.isEmpty() || line == ".\r\n")
                return all;
        }
    }

    // IMAP reply up to the tagged line (no literals expected here).
    QByteArray readTagged(const QByteArray &tag)
    {
        QByteArray all;
        for (;;) {
            const QByteArray line = readLine();
            all += line;
            // The space after the tag matters: with tag "b" a line starting "bye" would not end
            // the reply. An empty line again means a timeout and prevents an endless loop.
            if (line.isEmpty() || line.startsWith(tag + ' '))
                return all;
        }
    }

    // Public so that the slots can put the socket's error text into their failure messages.
    QSslSocket m_socket;
};

const QByteArray kFirst = "From: a@example.org\r\nSubject: one\r\n\r\nfirst body\r\n";
// The last line begins with a dot, which POP3 has to double on the wire; the RETR check depends on
// it.
const QByteArray kSecond = "From: b@example.org\r\nSubject: two\r\n\r\nsecond\r\n.dot line\r\n";

} // namespace

class TestDovecotServer : public QObject
{
    Q_OBJECT

    DovecotServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(TestCertificate::instance().ok(), qPrintable(TestCertificate::instance().error()));
        QVERIFY(m_server.addUser("alice", "secret word"));
        // A name already taken and a name with a colon must both be refused with false, and
        // neither call may disturb the first alice, who logs in later.
        QVERIFY(!m_server.addUser("alice", "again"));
        QVERIFY(!m_server.addUser("bad:name", "x"));
        QVERIFY(m_server.deliver("alice", kFirst));
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(m_server.pop3Port() != 0 && m_server.imapsPort() != 0);
        // A user added and a message delivered while running are seen too.
        QVERIFY(m_server.addUser("bob", "pw"));
        // This is the second message for alice. The STAT, UIDL, RETR and EXISTS checks below count
        // on exactly two, in this order.
        QVERIFY(m_server.deliver("alice", kSecond));
        QVERIFY(!m_server.deliver("nobody", kFirst));
    }

    void pop3_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("clear") << int(Mode::Clear);
        QTest::newRow("stls") << int(Mode::StartTls);
        QTest::newRow("pop3s") << int(Mode::Tls);
    }

    void pop3()
    {
        QFETCH(int, mode);
        RawClient client;
        // STLS starts on the ordinary POP3 port; only implicit TLS has a port of its own.
        const quint16 port = Mode(mode) == Mode::Tls ? m_server.pop3sPort() : m_server.pop3Port();
        QVERIFY2(client.open(port, Mode(mode)), qPrintable(client.m_socket.errorString()));
        QVERIFY(client.readLine().startsWith("+OK"));
        if (Mode(mode) == Mode::StartTls) {
            client.send("STLS");
            // This reply has to be read before the handshake starts. The server sends no new
            // greeting after it, so the next line read answers USER.
            QVERIFY(client.readLine().startsWith("+OK"));
            QVERIFY2(client.startTls(), qPrintable(client.m_socket.errorString()));
        }
        client.send("USER alice");
        QVERIFY(client.readLine().startsWith("+OK"));
        client.send("PASS secret word");
        const QByteArray pass = client.readLine();
        QVERIFY2(pass.startsWith("+OK"), pass.constData());
        client.send("STAT");
        // Only the count is compared, as the total size follows it. The trailing space in the six
        // characters keeps a count such as 20 from passing.
        QCOMPARE(client.readLine().left(6), QByteArray("+OK 2 "));
        client.send("UIDL 1");
        const QByteArray uidl = client.readLine();
        // %08Xu%08Xv: UID then UIDVALIDITY, sixteen hex digits (Dovecot writes
        // them in lower case).
        QVERIFY2(QRegularExpression(QStringLiteral("^\\+OK 1 00000001[0-9a-f]{8}\r\n$"))
                     .match(QString::fromLatin1(uidl))
                     .hasMatch(),
                 uidl.constData());
        client.send("RETR 2");
        // The announced size is that of the message before dot doubling: kSecond has 56 bytes, so
        // the reply starts "+OK 56 octets" although 57 bytes of message follow, then the closing
        // dot line. The copy is needed because replace() changes its object in place.
        QCOMPARE(client.readMultiLine(), "+OK " + QByteArray::number(kSecond.size()) + " octets\r\n" + QByteArray(kSecond).replace("\r\n.dot", "\r\n..dot") + ".\r\n");
        client.send("QUIT");
        QVERIFY(client.readLine().startsWith("+OK"));
    }

    void pop3RefusesWrongPassword()
    {
        RawClient client;
        QVERIFY(client.open(m_server.pop3Port(), Mode::Clear));
        QVERIFY(client.readLine().startsWith("+OK"));
        client.send("USER alice");
        client.readLine();
        client.send("PASS wrong");
        QVERIFY(client.readLine().startsWith("-ERR"));
    }

    // Shares the POP3 table, so IMAP results also appear under the row names clear, stls and
    // pop3s.
    void imap_data() { pop3_data(); }

    void imap()
    {
        QFETCH(int, mode);
        RawClient client;
        const quint16 port = Mode(mode) == Mode::Tls ? m_server.imapsPort() : m_server.imapPort();
        QVERIFY2(client.open(port, Mode(mode)), qPrintable(client.m_socket.errorString()));
        QVERIFY(client.readLine().startsWith("* OK"));
        if (Mode(mode) == Mode::StartTls) {
            client.send("s STARTTLS");
            QVERIFY(client.readTagged("s").contains("s OK"));
            QVERIFY2(client.startTls(), qPrintable(client.m_socket.errorString()));
        }
        // The password contains a space, so IMAP needs it in quotes, while POP3 PASS takes the
        // rest of the line as it is.
        client.send("a LOGIN alice \"secret word\"");
        QVERIFY(client.readTagged("a").contains("a OK"));
        client.send("b SELECT INBOX");
        const QByteArray select = client.readTagged("b");
        QVERIFY2(select.contains("* 2 EXISTS"), select.constData());
        // PEEK fetches the header without marking the message as read, so the mailbox stays the
        // same for the next row.
        client.send("c FETCH 1 BODY.PEEK[HEADER.FIELDS (SUBJECT)]");
        QVERIFY(client.readTagged("c").contains("Subject: one"));
        client.send("d LOGOUT");
        QVERIFY(client.readTagged("d").contains("d OK"));
    }

    void deletionShowsInMaildir()
    {
        QVERIFY(m_server.deliver("bob", kFirst));
        QVERIFY(m_server.deliver("bob", kSecond));
        QCOMPARE(m_server.messages("bob"), (QList<QByteArray>{kFirst, kSecond}));
        RawClient client;
        QVERIFY(client.open(m_server.pop3Port(), Mode::Clear));
        client.readLine();
        client.send("USER bob");
        client.readLine();
        client.send("PASS pw");
        QVERIFY(client.readLine().startsWith("+OK"));
        client.send("DELE 1");
        QVERIFY(client.readLine().startsWith("+OK"));
        // DELE only marks the message; POP3 removes it when the session ends with QUIT. The
        // mailbox is therefore examined after the QUIT reply, not after DELE.
        client.send("QUIT");
        QVERIFY(client.readLine().startsWith("+OK"));
        QCOMPARE(m_server.messages("bob"), (QList<QByteArray>{kSecond}));
    }

    void stopLeavesNoProcess()
    {
        DovecotServer other;
        QString error;
        QVERIFY2(other.start(&error), qPrintable(error));
        const pid_t group = static_cast<pid_t>(other.processId());
        // Must hold before the negated value goes to kill(): with 0 the call would address the
        // test's own process group.
        QVERIFY(group > 0);
        // Signal 0 delivers nothing and only reports whether the group exists. This works only if
        // processId() is also the id of Dovecot's process group.
        QCOMPARE(::kill(-group, 0), 0);
        other.stop();
        QVERIFY(!other.isRunning());
        // Group members may vanish a little after stop() returns, hence the retries. ESRCH means
        // no process is left, whereas another error, such as missing permission, would not prove
        // that.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(-group, 0) != 0 && errno == ESRCH, 5000);
    }

    void diesWithCrashedTestProcess()
    {
        // A child copy of this test starts Dovecot and aborts without
        // stopping it; the parent-death signal must take Dovecot down.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QV_DOVECOT_CRASH_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray out = child.readAllStandardOutput().trimmed();
        bool ok = false;
        const pid_t group = static_cast<pid_t>(out.toLongLong(&ok));
        // If the child could not start Dovecot it prints an error text instead of a number; the
        // conversion then fails and that text becomes the failure message.
        QVERIFY2(ok && group > 0, out.constData());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(-group, 0) != 0 && errno == ESRCH, 10000);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Tested before any test runs; otherwise the child would run the whole suite and launch
    // another child in turn.
    if (qEnvironmentVariableIsSet("QV_DOVECOT_CRASH_CHILD")) {
        auto *server = new DovecotServer; // never stopped on purpose
        QString error;
        if (!server->start(&error)) {
            std::fprintf(stdout, "start failed: %s\n", qPrintable(error));
            return 1;
        }
        std::fprintf(stdout, "%lld\n", static_cast<long long>(server->processId()));
        // abort() need not flush stdio buffers, and output to a pipe is normally buffered, so
        // without this the parent could miss the process id.
        std::fflush(stdout);
        std::abort();
    }
    TestDovecotServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DovecotServer.moc"
