#include "support/DovecotServer.h"

#include "support/TestCertificate.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <unistd.h>

namespace qv::test {

namespace {

const QString kDovecot = QStringLiteral("/usr/sbin/dovecot");
const QString kDhParameters = QStringLiteral("/usr/share/dovecot/dh.pem");
constexpr int kReadyTimeoutMs = 20000;

// The value becomes both a passwd-file field and a folder name. A colon or line break would split
// the record, and a slash or leading dot, as in "../x", could lead out of the mail folder.
bool validField(const QByteArray &value)
{
    return !value.isEmpty() && !value.contains(':') && !value.contains('\n') && !value.contains('\r')
           && !value.contains('/') && !value.startsWith('.');
}

QString temporaryRoot()
{
    // Dovecot's unix sockets live under base_dir, and socket paths are
    // limited to about 100 bytes: keep the folder name short.
    const QString temp = QDir::tempPath();
    return temp.size() <= 40 ? temp : QStringLiteral("/tmp");
}

} // namespace

DovecotServer::DovecotServer()
    : m_dir(temporaryRoot() + QStringLiteral("/qv-dovecot-XXXXXX"))
{
    if (::geteuid() == 0) {
        // Dovecot refuses mail access as root, and its unprivileged helpers
        // must reach our files: mail belongs to the packaged "dovecot" user.
        m_internalUser = "dovecot";
        m_loginUser = "dovenull";
        if (const passwd *pw = ::getpwnam("dovecot")) {
            m_mailUid = pw->pw_uid;
            m_mailGid = pw->pw_gid;
        }
    } else {
        // Without root nothing can switch users, so the current user owns the mail and also runs
        // the internal and login processes.
        m_mailUid = ::geteuid();
        m_mailGid = ::getegid();
        if (const passwd *pw = ::getpwuid(m_mailUid))
            m_internalUser = pw->pw_name;
        m_loginUser = m_internalUser;
    }
    if (m_dir.isValid()) {
        // Mode 0755: when root runs the tests, the mail and login users must be able to pass
        // through this folder to reach what lies below.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::ExeOther);
        QDir(m_dir.path()).mkpath(QStringLiteral("mail"));
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        // An empty users file is there from the start, so the config names an existing file even
        // before the first addUser().
        QFile users(m_dir.filePath(QStringLiteral("users")));
        if (users.open(QIODevice::WriteOnly))
            users.close();
        giveToMailUser(m_dir.filePath(QStringLiteral("mail")));
        giveToMailUser(m_dir.filePath(QStringLiteral("home")));
    }
}

DovecotServer::~DovecotServer()
{
    // This runs before the members are destroyed, so the server is gone before m_dir goes.
    stop();
}

QString DovecotServer::caCertificatePath() const
{
    return TestCertificate::instance().caPath();
}

QString DovecotServer::logPath() const
{
    return m_dir.filePath(QStringLiteral("dovecot.log"));
}

QString DovecotServer::logText() const
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool DovecotServer::isRunning() const
{
    // m_process is null before the first start() and after stop().
    return m_process && m_process->state() == QProcess::Running;
}

QString DovecotServer::mailDir(const QByteArray &user) const
{
    return m_dir.filePath(QStringLiteral("mail/") + QString::fromLatin1(user));
}

bool DovecotServer::giveToMailUser(const QString &path) const
{
    // Only root may give files away. For another user m_mailUid is the current uid, so new files
    // already have the right owner.
    if (::geteuid() != 0)
        return true;
    return ::chown(QFile::encodeName(path).constData(), m_mailUid, m_mailGid) == 0;
}

bool DovecotServer::addUser(const QByteArray &user, const QByteArray &password)
{
    // A name already added is refused, which keeps one record per user. The password may hold a
    // slash or start with a dot, since it never becomes part of a path.
    if (!m_dir.isValid() || !validField(user) || password.isEmpty() || password.contains(':')
        || password.contains('\n') || password.contains('\r') || m_users.contains(user))
        return false;
    const QString maildir = mailDir(user);
    const QString home = m_dir.filePath(QStringLiteral("home/") + QString::fromLatin1(user));
    // The maildir is listed as well as its subfolders: mkpath() would create it on the way to
    // cur/, but then it would keep root as its owner.
    for (const QString &path : {maildir, maildir + QStringLiteral("/cur"), maildir + QStringLiteral("/new"),
                                maildir + QStringLiteral("/tmp"), home}) {
        if (!QDir().mkpath(path) || !giveToMailUser(path))
            return false;
    }
    QFile users(m_dir.filePath(QStringLiteral("users")));
    if (!users.open(QIODevice::Append))
        return false;
    // passwd-file: user:password:uid:gid:gecos:home:shell:extra
    const QByteArray line = user + ":{PLAIN}" + password + ':' + QByteArray::number(m_mailUid) + ':'
                            + QByteArray::number(m_mailGid) + "::" + QFile::encodeName(home) + "::\n";
    // User "u1" with password "pw" and uid and gid 1000 gives "u1:{PLAIN}pw:1000:1000::", then the
    // home path, then "::".
    if (users.write(line) != line.size())
        return false;
    // Recorded last, so deliver() refuses a user whose folders or record could not be written.
    m_users.append(user);
    return true;
}

bool DovecotServer::deliver(const QByteArray &user, const QByteArray &rawMessage)
{
    if (!m_users.contains(user))
        return false;
    // With tv_sec 1700000000, m_deliveries reaching 3 and process id 4321, the name is
    // "1700000000.Q000003P4321.quorvex". The zero padding makes text order equal number order,
    // which messages() relies on.
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // Maildir unique name: time, a per-process counter, the process id. The
    // counter keeps the names in delivery order within a second.
    const QString name = QStringLiteral("%1.Q%2P%3.quorvex")
                             .arg(static_cast<qint64>(now.tv_sec))
                             .arg(++m_deliveries, 6, 10, QLatin1Char('0'))
                             .arg(::getpid());
    // The message is written in tmp/, where mail readers do not look, and then moved to new/ in
    // one step, so the server never sees half a message.
    const QString tmpPath = mailDir(user) + QStringLiteral("/tmp/") + name;
    const QString newPath = mailDir(user) + QStringLiteral("/new/") + name;
    QFile file(tmpPath);
    // No fsync: the folder is thrown away with the test, and benchmarks
    // deliver thousands of messages.
    if (!file.open(QIODevice::WriteOnly) || file.write(rawMessage) != rawMessage.size() || !file.flush())
        return false;
    file.close();
    // The owner must change before the rename: once the file is in new/, Dovecot may open or move
    // it at any moment.
    if (!giveToMailUser(tmpPath))
        return false;
    return ::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(newPath).constData()) == 0;
}

// Covers the inbox only, both mail no session has seen yet (new/) and mail already taken over
// (cur/). An unknown user gives an empty list, and a file that cannot be opened is skipped.
QList<QByteArray> DovecotServer::messages(const QByteArray &user) const
{
    struct Entry {
        QString name;
        QString path;
    };
    QList<Entry> entries;
    for (const QString &sub : {QStringLiteral("/new"), QStringLiteral("/cur")}) {
        const QDir dir(mailDir(user) + sub);
        for (const QString &name : dir.entryList(QDir::Files))
            entries.append({name, dir.filePath(name)});
    }
    // Dovecot renames files into cur/ with ":2,flags" added; the base name
    // keeps the delivery order.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    QList<QByteArray> result;
    for (const Entry &entry : entries) {
        QFile file(entry.path);
        if (file.open(QIODevice::ReadOnly))
            result.append(file.readAll());
    }
    return result;
}

// Call it after the ports are chosen, because the text holds the values the port members have now.
QString DovecotServer::writeConfig() const
{
    const QString base = m_dir.path();
    const TestCertificate &cert = TestCertificate::instance();
    QByteArray groupName;
    // As root this is the mail user's group, otherwise the group of this process. If the id has no
    // name, the setting is left out and Dovecot's default applies.
    if (const struct group *gr = ::getgrgid(::geteuid() == 0 ? m_mailGid : ::getegid()))
        groupName = gr->gr_name;
    QString config;
    config += QStringLiteral("base_dir = %1/run\n").arg(base);
    config += QStringLiteral("state_dir = %1/state\n").arg(base);
    config += QStringLiteral("instance_name = qv-test-%1\n").arg(::getpid());
    config += QStringLiteral("protocols = pop3 imap\n");
    config += QStringLiteral("listen = 127.0.0.1\n");
    config += QStringLiteral("log_path = %1\n").arg(logPath());
    config += QStringLiteral("default_internal_user = %1\n").arg(QString::fromLatin1(m_internalUser));
    if (!groupName.isEmpty())
        config += QStringLiteral("default_internal_group = %1\n").arg(QString::fromLatin1(groupName));
    config += QStringLiteral("default_login_user = %1\n").arg(QString::fromLatin1(m_loginUser));
    // Dovecot refuses mail users with an id below these limits, and system accounts often lie
    // below the defaults.
    config += QStringLiteral("first_valid_uid = %1\n").arg(m_mailUid);
    config += QStringLiteral("first_valid_gid = %1\n").arg(m_mailGid);
    // Lets clients send a password on the ports without TLS.
    config += QStringLiteral("disable_plaintext_auth = no\n");
    config += QStringLiteral("auth_mechanisms = plain login\n");
    // Refused logins answer at once instead of after two seconds.
    config += QStringLiteral("auth_failure_delay = 0\n");
    // No growing penalty for an address after failed logins: all tests come
    // from 127.0.0.1, and one wrong-password test would slow every later
    // login by seconds.
    config += QStringLiteral("service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n");
    config += QStringLiteral("ssl = yes\n");
    // The "<" makes Dovecot read the value from the file instead of taking the path itself as the
    // value.
    config += QStringLiteral("ssl_cert = <%1\n").arg(cert.certificatePath());
    config += QStringLiteral("ssl_key = <%1\n").arg(cert.keyPath());
    if (QFileInfo::exists(kDhParameters))
        config += QStringLiteral("ssl_dh = <%1\n").arg(kDhParameters);
    // arg() replaces only numbered markers, so %u stays for Dovecot to fill in. For "u1" the
    // result is the folder that mailDir() returns.
    config += QStringLiteral("mail_location = maildir:%1/mail/%u\n").arg(base);
    // UIDL = UID and UIDVALIDITY as sixteen hex digits: stable across
    // sessions, which the "already fetched" logic relies on.
    config += QStringLiteral("pop3_uidl_format = %08Xu%08Xv\n");
    // The limit counts connections per user and address, and here all clients share one address.
    config += QStringLiteral("mail_max_userip_connections = 100\n");
    config += QStringLiteral("passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u %1/users\n}\n")
                  .arg(base);
    config += QStringLiteral("userdb {\n  driver = passwd-file\n  args = username_format=%u %1/users\n}\n").arg(base);
    // Login processes serve many connections and one waits ready: tests and
    // benchmarks open many short sessions.
    config += QStringLiteral("service pop3-login {\n  chroot =\n  service_count = 0\n  process_min_avail = 1\n"
                             "  inet_listener pop3 {\n    port = %1\n  }\n"
                             "  inet_listener pop3s {\n    port = %2\n    ssl = yes\n  }\n}\n")
                  .arg(m_pop3Port)
                  .arg(m_pop3sPort);
    config += QStringLiteral("service imap-login {\n  chroot =\n  service_count = 0\n  process_min_avail = 1\n"
                             "  inet_listener imap {\n    port = %1\n  }\n"
                             "  inet_listener imaps {\n    port = %2\n    ssl = yes\n  }\n}\n")
                  .arg(m_imapPort)
                  .arg(m_imapsPort);
    return config;
}

// Does nothing if the server already runs, so its ports stay valid. Failures that new ports cannot
// cure return at once; only a server that does not become ready is tried again, three attempts in
// all, and the last reason is reported. `error` may be null.
bool DovecotServer::start(QString *error)
{
    QString reason;
    auto failed = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (isRunning())
        return true;
    if (!m_dir.isValid())
        return failed(QStringLiteral("cannot create a temporary folder"));
    if (!QFileInfo(kDovecot).isExecutable())
        return failed(QStringLiteral("%1 is not installed").arg(kDovecot));
    // The name is empty when the current uid has no passwd entry. Uid 0 is refused because Dovecot
    // does not serve mail as root.
    if (m_internalUser.isEmpty() || m_mailUid == 0)
        return failed(QStringLiteral("no unprivileged user to run the mail processes as"));
    const TestCertificate &cert = TestCertificate::instance();
    if (!cert.ok())
        return failed(cert.error());

    for (int attempt = 0; attempt < 3; ++attempt) {
        // Free ports: bind port 0 four times, read them back, release them
        // just before Dovecot binds them (a port taken meanwhile makes this
        // attempt fail, and the next one picks new ports).
        {
            // All four probes stay open until the block ends, so the system cannot hand out the
            // same port twice.
            QTcpServer probes[4];
            quint16 *ports[4] = {&m_pop3Port, &m_imapPort, &m_pop3sPort, &m_imapsPort};
            for (int i = 0; i < 4; ++i) {
                if (!probes[i].listen(QHostAddress::LocalHost, 0))
                    return failed(QStringLiteral("cannot find a free port: ") + probes[i].errorString());
                *ports[i] = probes[i].serverPort();
            }
        }
        const QString configPath = m_dir.filePath(QStringLiteral("dovecot.conf"));
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) || config.write(writeConfig().toUtf8()) < 0)
            return failed(QStringLiteral("cannot write %1").arg(configPath));
        config.close();
        // Removes the log of an earlier run, so that the text waitUntilReady() quotes comes from
        // this attempt.
        QFile::remove(logPath());

        m_process = std::make_unique<QProcess>();
        m_process->setProgram(kDovecot);
        // -F keeps Dovecot in the foreground. Otherwise the master would detach, and m_process
        // would see its child exit.
        m_process->setArguments({QStringLiteral("-F"), QStringLiteral("-c"), configPath});
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("dovecot.out")));
        // Its own process group, so that stop() reaches every child; and
        // killed by the kernel when this process dies without stop().
        m_process->setChildProcessModifier([] {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        m_process->start();
        if (!m_process->waitForStarted(5000))
            return failed(QStringLiteral("cannot start dovecot: ") + m_process->errorString());
        // After setsid() this id is also the id of the process group, which stop() signals.
        m_pid = m_process->processId();
        if (waitUntilReady(&reason))
            return true;
        // Clears away what is left of this attempt before the next one starts a new process.
        stop();
    }
    return failed(reason);
}

// One deadline covers all four ports together. It is tested between tries, so a slow last try can
// run past it.
bool DovecotServer::waitUntilReady(QString *error)
{
    const QDeadlineTimer deadline(kReadyTimeoutMs);
    struct Probe {
        quint16 port;
        QByteArray greeting; // empty: a TLS port, connecting is enough
    };
    const Probe probes[] = {{m_pop3Port, "+OK"}, {m_imapPort, "* OK"}, {m_pop3sPort, {}}, {m_imapsPort, {}}};
    for (const Probe &probe : probes) {
        for (;;) {
            if (!isRunning()) {
                *error = QStringLiteral("dovecot exited: ") + logText().right(2000);
                return false;
            }
            if (deadline.hasExpired()) {
                *error = QStringLiteral("dovecot did not answer on port %1: ").arg(probe.port) + logText().right(2000);
                return false;
            }
            // Each try uses a new socket, so nothing is carried over from a failed connection.
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, probe.port);
            if (socket.waitForConnected(500)) {
                if (probe.greeting.isEmpty())
                    break;
                // Waits for a whole line, giving up when the connection closes or two seconds pass
                // without data. A missing or different greeting leads to another try.
                while (!socket.canReadLine() && socket.waitForReadyRead(2000)) {
                }
                if (socket.readLine().startsWith(probe.greeting))
                    break;
            }
            QThread::msleep(50);
        }
    }
    return true;
}

// May be called twice, as the second call finds no process. The folder, accounts and mail stay, so
// a later start() serves them again, on new ports. The test of m_pid matters: kill() with 0 would
// signal the group of the test process itself.
void DovecotServer::stop()
{
    if (!m_process)
        return;
    // The whole group at once: a graceful SIGTERM takes the master more
    // than a second, and nothing here needs it (Dovecot changes maildir only
    // by atomic renames and unlinks).
    if (m_pid > 0)
        ::kill(-static_cast<pid_t>(m_pid), SIGKILL);
    // Collects the killed master before its QProcess object is destroyed.
    if (m_process->state() != QProcess::NotRunning)
        m_process->waitForFinished(5000);
    m_process.reset();
    m_pid = 0;
}

} // namespace qv::test
