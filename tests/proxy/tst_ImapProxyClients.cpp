// Real mail clients from the distribution (Python's imaplib, curl,
// fetchmail) against the IMAP proxy, with a private Dovecot as the real
// server: what they get through the proxy must be what they get directly.

#include "proxy/ImapProxy.h"

#include "check/MailBoxList.h"
#include "core/Settings.h"
#include "store/AccountList.h"

#include "support/DovecotServer.h"
#include "support/TempDataDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace qv;
using namespace qv::proxy;
using qv::test::DovecotServer;

namespace {

const QByteArray kJoePassword = "pa ss\"word";

QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// A message of about `size` bytes: base64-like lines, a few 8-bit bytes, a
// line that looks like a tagged response and one that is a lone dot.
QByteArray bigMessage(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray message = "From: Big <big@example.org>\nTo: joe@example.org\nSubject: big " + QByteArray::number(seed)
                         + "\nContent-Type: text/plain; charset=windows-1251\n\n";
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    while (message.size() < size) {
        QByteArray line(76, Qt::Uninitialized);
        for (char &c : line)
            c = alphabet[random.bounded(64)];
        message += line + '\n';
        if (random.bounded(500) == 0)
            message += "a0001 OK done\n.\n\xcf\xf0\xe8\xe2\xe5\xf2 {12}\n";
    }
    return message;
}

struct Finished {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits with this thread's events running: the proxy's account lookup is a
// queued call into it.
Finished waitFor(QProcess &process, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents();
        process.waitForFinished(20);
    }
    Finished result;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    } else {
        result.finished = true;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

Finished run(const QString &program, const QStringList &args, int timeoutMs = 60000)
{
    QProcess process;
    process.start(program, args);
    return waitFor(process, timeoutMs);
}

QString script()
{
    return QStringLiteral(QUORVEX_TEST_DATA "/imap_client.py");
}

} // namespace

class tst_ImapProxyClients : public QObject
{
    Q_OBJECT

private:
    QByteArray user(const QByteArray &login, quint16 port) const
    {
        return "127.0.0.1:" + login + ':' + QByteArray::number(port);
    }
    // Every message of `login`'s INBOX as Python's imaplib gets it, through
    // the proxy (`proxyUser` set) or directly.
    QList<QByteArray> fetchAll(quint16 port, const QByteArray &loginName, const QByteArray &password,
                               QString *error) const
    {
        QTemporaryDir out;
        const Finished f = run(QStringLiteral("python3"),
                               {script(), QStringLiteral("fetch"), QStringLiteral("127.0.0.1"), QString::number(port),
                                QString::fromUtf8(loginName), QString::fromUtf8(password), out.path()});
        if (!f.finished || f.exitCode != 0) {
            *error = QString::fromUtf8(f.err);
            return {};
        }
        const int count = f.out.trimmed().toInt();
        QList<QByteArray> messages;
        for (int n = 1; n <= count; ++n) {
            QFile file(out.filePath(QStringLiteral("%1.eml").arg(n)));
            if (!file.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("no message %1").arg(n);
                return {};
            }
            messages << file.readAll();
        }
        return messages;
    }

    DovecotServer m_dovecot;
    test::TempDataDir m_dataDir;
    store::AccountList m_accounts;
    check::MailBoxList m_mailboxes;
    core::Settings m_settings;
    std::unique_ptr<ImapProxy> m_proxy;
    QList<QByteArray> m_joeMessages;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
            QSKIP("python3 is not installed");
        QVERIFY(m_dovecot.addUser("joe", kJoePassword));
        QVERIFY(m_dovecot.addUser("tlsjoe", "secret"));
        QVERIFY(m_dovecot.addUser("app", "app word"));
        QVERIFY(m_dovecot.addUser("idler", "idle word"));
        QVERIFY(m_dovecot.addUser("curly", "curl word"));
        QVERIFY(m_dovecot.addUser("fm", "fetch mail"));
        QVERIFY(m_dovecot.addUser("mb", "mb sync"));
        m_joeMessages = {
            "From: Ann <ann@example.org>\nTo: joe@example.org\nSubject: first\n\nHello.\n",
            "From: Bob <bob@example.org>\nTo: joe@example.org\nSubject: dots\n\n.\n..two dots\n* 3 EXISTS\nlast\n",
            bigMessage(4 * 1024 * 1024, 1),
            "From: Cy <cy@example.org>\nTo: joe@example.org\nSubject: empty body\n\n",
            bigMessage(300 * 1024, 2),
        };
        for (const QByteArray &message : m_joeMessages) {
            QVERIFY(m_dovecot.deliver("joe", message));
            QVERIFY(m_dovecot.deliver("tlsjoe", message));
            QVERIFY(m_dovecot.deliver("curly", message));
            QVERIFY(m_dovecot.deliver("fm", message));
            QVERIFY(m_dovecot.deliver("mb", message));
        }
        QString error;
        QVERIFY2(m_dovecot.start(&error), qPrintable(error));

        // The TLS user has an account that asks for TLS from the first byte.
        store::TAccount account;
        account.Name = "tls";
        account.Server = "127.0.0.1";
        account.Port = m_dovecot.imapsPort();
        account.UserName = "tlsjoe";
        account.IMAP = 1;
        account.Security = mail::TransportSecurity::Tls;
        QCOMPARE(m_accounts.add(account), store::AccountList::Result::Ok);
        m_mailboxes.follow(m_accounts);

        ImapProxyEnvironment env;
        env.findAccount = ImapProxy::accountFinder(&m_accounts, &m_mailboxes);
        env.settings = &m_settings;
        env.tls.caFile = m_dovecot.caCertificatePath();
        m_proxy = std::make_unique<ImapProxy>(env);
        QVERIFY(m_proxy->start(0));
    }

    void cleanupTestCase()
    {
        if (m_proxy)
            m_proxy->stop();
        m_dovecot.stop();
    }

    // Every message, fetched through the proxy, byte for byte as fetched
    // directly and as delivered; several clients at once.
    void pythonFetchIdenticalToDirect_data()
    {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("clients");
        QTest::addColumn<bool>("tls");
        QTest::newRow("clear text") << QByteArray("joe") << kJoePassword << 1 << false;
        QTest::newRow("TLS upstream") << QByteArray("tlsjoe") << QByteArray("secret") << 1 << true;
        QTest::newRow("four at once") << QByteArray("joe") << kJoePassword << 4 << false;
    }

    void pythonFetchIdenticalToDirect()
    {
        QFETCH(QByteArray, login);
        QFETCH(QByteArray, password);
        QFETCH(int, clients);
        QFETCH(bool, tls);
        QString error;
        const QList<QByteArray> direct = fetchAll(m_dovecot.imapPort(), login, password, &error);
        QVERIFY2(direct.size() == m_joeMessages.size(), qPrintable(error));
        for (int i = 0; i < direct.size(); ++i)
            QVERIFY2(direct[i] == crlf(m_joeMessages[i]), qPrintable(QStringLiteral("direct message %1").arg(i + 1)));

        QList<std::shared_ptr<QTemporaryDir>> outs;
        QList<std::shared_ptr<QProcess>> processes;
        const QByteArray proxyUser = user(login, tls ? m_dovecot.imapsPort() : m_dovecot.imapPort());
        for (int c = 0; c < clients; ++c) {
            outs << std::make_shared<QTemporaryDir>();
            processes << std::make_shared<QProcess>();
            processes.last()->start(QStringLiteral("python3"),
                                    {script(), QStringLiteral("fetch"), QStringLiteral("127.0.0.1"),
                                     QString::number(m_proxy->port()), QString::fromUtf8(proxyUser),
                                     QString::fromUtf8(password), outs.last()->path()});
        }
        for (int c = 0; c < clients; ++c) {
            const Finished f = waitFor(*processes[c], 120000);
            QVERIFY2(f.finished && f.exitCode == 0, f.err.constData());
            QCOMPARE(f.out.trimmed().toInt(), direct.size());
            for (int i = 0; i < direct.size(); ++i) {
                QFile file(outs[c]->filePath(QStringLiteral("%1.eml").arg(i + 1)));
                QVERIFY(file.open(QIODevice::ReadOnly));
                QVERIFY2(file.readAll() == direct[i], qPrintable(QStringLiteral("client %1, message %2").arg(c).arg(i + 1)));
            }
        }
    }

    // APPEND with a literal (and its continuation request) through the
    // proxy; the message holds lines that look like commands.
    void pythonAppend()
    {
        const QByteArray message = crlf("From: App <app@example.org>\nTo: app@example.org\nSubject: appended\n\n"
                                        "x LOGOUT\nb LOGIN a b\n{5}\n.\nend\n")
                                   + crlf(bigMessage(1024 * 1024, 3));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("message.eml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(message), message.size());
        file.close();
        const Finished f = run(QStringLiteral("python3"),
                               {script(), QStringLiteral("append"), QStringLiteral("127.0.0.1"),
                                QString::number(m_proxy->port()),
                                QString::fromUtf8(user("app", m_dovecot.imapPort())), QStringLiteral("app word"), path});
        QVERIFY2(f.finished && f.exitCode == 0, f.err.constData());
        const QList<QByteArray> stored = m_dovecot.messages("app");
        QCOMPARE(stored.size(), 1);
        // Dovecot keeps LF line ends in its maildir.
        QCOMPARE(stored.first(), QByteArray(message).replace("\r\n", "\n"));

        QString error;
        const QList<QByteArray> fetched = fetchAll(m_proxy->port(), user("app", m_dovecot.imapPort()), "app word", &error);
        QVERIFY2(fetched.size() == 1, qPrintable(error));
        QCOMPARE(fetched.first(), message);
    }

    // IDLE: the server's EXISTS reaches the client while it idles, and DONE
    // reaches the server.
    void pythonIdle()
    {
        QProcess process;
        process.start(QStringLiteral("python3"),
                      {script(), QStringLiteral("idle"), QStringLiteral("127.0.0.1"), QString::number(m_proxy->port()),
                       QString::fromUtf8(user("idler", m_dovecot.imapPort())), QStringLiteral("idle word")});
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        while (!out.contains("IDLING") && process.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
            QCoreApplication::processEvents();
            process.waitForReadyRead(20);
            out += process.readAllStandardOutput();
        }
        QVERIFY2(out.contains("IDLING"), process.readAllStandardError().constData());
        QVERIFY(m_dovecot.deliver("idler", "From: a@example.org\nSubject: while idle\n\nnew\n"));
        const Finished f = waitFor(process, 60000);
        QVERIFY2(f.finished && f.exitCode == 0, f.err.constData());
        QVERIFY2((out + f.out).contains("EXISTS 1"), (out + f.out).constData());
    }

    // curl logs in with AUTHENTICATE PLAIN (the proxy advertises it with
    // SASL-IR), lists the folders and fetches messages.
    void curlListAndFetch()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("curl is not installed");
        const QString base = QStringLiteral("imap://127.0.0.1%3Acurly%3A%1:curl%20word@127.0.0.1:%2/")
                                 .arg(m_dovecot.imapPort())
                                 .arg(m_proxy->port());
        const Finished list = run(QStringLiteral("curl"), {QStringLiteral("-sS"), base});
        QVERIFY2(list.finished && list.exitCode == 0, list.err.constData());
        QVERIFY2(list.out.contains("INBOX"), list.out.constData());

        for (int n : {1, 2, 3}) {
            const Finished fetch = run(QStringLiteral("curl"),
                                       {QStringLiteral("-sS"), base + QStringLiteral("INBOX;MAILINDEX=%1").arg(n)});
            QVERIFY2(fetch.finished && fetch.exitCode == 0, fetch.err.constData());
            QVERIFY2(fetch.out == crlf(m_joeMessages[n - 1]), qPrintable(QStringLiteral("message %1").arg(n)));
        }

        const QString wrong = QStringLiteral("imap://127.0.0.1%3Acurly%3A%1:nope@127.0.0.1:%2/")
                                  .arg(m_dovecot.imapPort())
                                  .arg(m_proxy->port());
        const Finished refused = run(QStringLiteral("curl"), {QStringLiteral("-sS"), wrong});
        QVERIFY(refused.finished);
        QCOMPARE(refused.exitCode, 67); // CURLE_LOGIN_DENIED
    }

    // mbsync pulls the INBOX into a maildir through the proxy. After its
    // LOGOUT it waits for the server to close the connection (RFC 3501), so
    // it only finishes when the proxy closes.
    void mbsyncPullsAndFinishes()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("mbsync")).isEmpty())
            QSKIP("mbsync (isync) is not installed");
        QTemporaryDir home;
        const QByteArray mail = QFile::encodeName(home.filePath(QStringLiteral("mail")));
        QVERIFY(QDir().mkpath(QString::fromUtf8(mail)));
        QByteArray rc = "IMAPAccount proxy\nHost 127.0.0.1\nPort " + QByteArray::number(m_proxy->port())
                        + "\nUser \"" + user("mb", m_dovecot.imapPort()) + "\"\nPass \"mb sync\"\n"
                        + "SSLType None\nAuthMechs LOGIN\n\n"
                        + "IMAPStore far\nAccount proxy\n\n"
                        + "MaildirStore near\nPath " + mail + "/\nInbox " + mail + "/INBOX\n\n"
                        + "Channel pull\nFar :far:\nNear :near:\nPatterns INBOX\nCreate Near\nSync Pull\n"
                        + "SyncState *\n";
        const QString rcPath = home.filePath(QStringLiteral("mbsyncrc"));
        QFile file(rcPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(rc), rc.size());
        file.close();

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("mbsync"), {QStringLiteral("-c"), rcPath, QStringLiteral("pull")});
        const Finished f = waitFor(process, 60000);
        QVERIFY2(f.finished && f.exitCode == 0, (f.out + f.err).right(3000).constData());

        QList<QByteArray> stored;
        for (const QString &dir : {QStringLiteral("/INBOX/cur/"), QStringLiteral("/INBOX/new/")}) {
            for (const QString &name : QDir(QString::fromUtf8(mail) + dir).entryList(QDir::Files)) {
                QFile message(QString::fromUtf8(mail) + dir + name);
                QVERIFY(message.open(QIODevice::ReadOnly));
                // mbsync keeps LF line ends and adds its own X-TUID header.
                static const QRegularExpression tuid(QStringLiteral("\\nX-TUID: [^\\n]*\\n"));
                stored << QString::fromLatin1(message.readAll()).replace(tuid, QStringLiteral("\n")).toLatin1();
            }
        }
        QCOMPARE(stored.size(), m_joeMessages.size());
        for (const QByteArray &message : m_joeMessages)
            QVERIFY2(stored.contains(message), message.left(80).constData());
    }

    // fetchmail over IMAP through the proxy delivers every message.
    void fetchmailOverImap()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("fetchmail")).isEmpty())
            QSKIP("fetchmail is not installed");
        QTemporaryDir home;
        const QString sink = home.filePath(QStringLiteral("delivered"));
        const QString rcPath = home.filePath(QStringLiteral("fetchmailrc"));
        QByteArray rc = "set no bouncemail\nset no syslog\n";
        rc += "poll 127.0.0.1 protocol IMAP port " + QByteArray::number(m_proxy->port()) + " user \""
              + user("fm", m_dovecot.imapPort()) + "\" password \"fetch mail\" is \"root\" here"
              + " options keep fetchall no rewrite sslproto ''"
              + " mda \"/bin/sh -c 'cat >> " + QFile::encodeName(sink) + "; echo =END= >> "
              + QFile::encodeName(sink) + "'\"\n";
        QFile file(rcPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(rc), rc.size());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("fetchmail"),
                      {QStringLiteral("-f"), rcPath, QStringLiteral("--nodetach"), QStringLiteral("-v")});
        const Finished f = waitFor(process, 120000);
        QVERIFY2(f.finished && f.exitCode == 0, (f.out + f.err).right(3000).constData());

        QFile delivered(sink);
        QVERIFY(delivered.open(QIODevice::ReadOnly));
        const QByteArray all = delivered.readAll();
        QCOMPARE(all.count("=END=\n"), m_joeMessages.size());
        for (const QByteArray &message : m_joeMessages) {
            // fetchmail adds a Received line and hands LF line ends on.
            const QByteArray body = message.mid(message.indexOf("\n\n") + 2);
            QVERIFY2(all.contains(message.left(message.indexOf("\n\n"))), message.left(80).constData());
            QVERIFY(all.contains(body));
        }
    }
};

QTEST_GUILESS_MAIN(tst_ImapProxyClients)
#include "tst_ImapProxyClients.moc"
