// Fetch rate of the POP3 client against fetchmail on the same mailbox of a
// private Dovecot, in the same run. Both fetch every message whole and keep
// it on the server; fetchmail hands each message to a sink (batch SMTP into
// /dev/null, and an MDA "cat >/dev/null" which costs a process per
// message; run once). Prints the times and the ratio client / fetchmail
// (below 1 means the client is faster).
//
//   bench_fetch [messages=3000] [message size in bytes=4000] [--tls]
//
// The private Dovecot comes from the test support library:
// bench-libs: qv_mail qv_test_support

#include "mail/TPOP2000.h"

#include "support/DovecotServer.h"
#include "support/TestCertificate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace qv;

namespace {

QByteArray makeMessage(int index, int size)
{
    QByteArray message = "From: Sender " + QByteArray::number(index) + " <s" + QByteArray::number(index)
                         + "@example.org>\nTo: bench@example.org\nSubject: message " + QByteArray::number(index)
                         + "\nMessage-ID: <" + QByteArray::number(index) + "@bench>\n\n";
    QRandomGenerator random(quint32(index) + 1);
    static const char words[][10] = {"mail", "spam", "filter", "hello", "world", "offer", "money", "free",
                                     "meeting", "report", "."};
    while (message.size() < size) {
        QByteArray line;
        while (line.size() < 70)
            line += QByteArray(words[random.bounded(11)]) + ' ';
        message += line.trimmed() + '\n';
    }
    return message;
}

struct Result {
    bool ok = false;
    double seconds = 0;
    qint64 bytes = 0;
    QString error;
};

Result fetchWithClient(const test::DovecotServer &dovecot, int count, bool tls)
{
    Result r;
    mail::TPOP2000 pop;
    pop.setHost(QStringLiteral("127.0.0.1"));
    pop.setPort(dovecot.pop3Port());
    pop.setUserName("bench");
    pop.setPassword("bench");
    if (tls) {
        pop.setSecurity(mail::TransportSecurity::StartTls);
        mail::TlsOptions options;
        options.caFile = dovecot.caCertificatePath();
        pop.setTls(options);
    }
    QElapsedTimer clock;
    clock.start();
    if (!pop.Connect() || !pop.LogIn()) {
        r.error = pop.LastError();
        return r;
    }
    if (pop.MessageCount() != count) {
        r.error = QStringLiteral("the server lists %1 messages").arg(pop.MessageCount());
        return r;
    }
    for (int n = 1; n <= count; ++n) {
        if (!pop.FetchMessage(n)) {
            r.error = pop.LastError();
            return r;
        }
        r.bytes += pop.FetchedText().size();
    }
    pop.LogOut();
    r.seconds = clock.nsecsElapsed() / 1e9;
    r.ok = true;
    return r;
}

Result fetchWithFetchmail(const test::DovecotServer &dovecot, const QString &sink, bool tls)
{
    Result r;
    QTemporaryDir home;
    const QString rcPath = home.filePath(QStringLiteral("fetchmailrc"));
    QByteArray rc = "set no bouncemail\nset no syslog\n";
    rc += "poll 127.0.0.1 protocol pop3 port " + QByteArray::number(dovecot.pop3Port())
          + " user \"bench\" password \"bench\" is \"root\" here options keep fetchall no rewrite";
    if (tls)
        rc += " sslproto 'tls1.2+' sslcertck sslcommonname \"localhost\" sslcertfile \""
              + QFile::encodeName(dovecot.caCertificatePath()) + "\"";
    else
        rc += " sslproto ''";
    rc += ' ' + sink.toUtf8() + '\n';
    QFile file(rcPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(rc) != rc.size()) {
        r.error = QStringLiteral("cannot write %1").arg(rcPath);
        return r;
    }
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral("fetchmail"),
                  {QStringLiteral("-f"), rcPath, QStringLiteral("--idfile"), home.filePath(QStringLiteral("ids")),
                   QStringLiteral("--nodetach"), QStringLiteral("--silent")});
    if (!process.waitForFinished(600000)) {
        r.error = QStringLiteral("fetchmail did not finish");
        return r;
    }
    r.seconds = clock.nsecsElapsed() / 1e9;
    // 0: mail fetched.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        r.error = QStringLiteral("fetchmail exit %1: %2")
                      .arg(process.exitCode())
                      .arg(QString::fromLocal8Bit(process.readAll().right(500)));
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool tls = args.removeAll(QStringLiteral("--tls")) > 0;
    const int count = args.value(0, QStringLiteral("3000")).toInt();
    const int size = args.value(1, QStringLiteral("4000")).toInt();
    if (count < 1 || size < 100) {
        std::fprintf(stderr, "usage: bench_fetch [messages] [message size] [--tls]\n");
        return 2;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("fetchmail")).isEmpty()) {
        std::fprintf(stderr, "fetchmail is not installed\n");
        return 1;
    }

    test::DovecotServer dovecot;
    if (!dovecot.addUser("bench", "bench")) {
        std::fprintf(stderr, "cannot add the user\n");
        return 1;
    }
    qint64 mailboxBytes = 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray message = makeMessage(i, size);
        mailboxBytes += message.size();
        if (!dovecot.deliver("bench", message)) {
            std::fprintf(stderr, "cannot deliver message %d\n", i);
            return 1;
        }
    }
    QString error;
    if (!dovecot.start(&error)) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("mailbox: %d messages, %lld bytes, %s\n", count, static_cast<long long>(mailboxBytes),
                tls ? "STARTTLS" : "clear text");

    // One untimed pass so that Dovecot's index and the page cache are warm
    // for both contenders.
    const Result warm = fetchWithClient(dovecot, count, tls);
    if (!warm.ok) {
        std::fprintf(stderr, "client: %s\n", qPrintable(warm.error));
        return 1;
    }

    const int rounds = 3;
    double bestClient = 1e9;
    double bestBsmtp = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const Result client = fetchWithClient(dovecot, count, tls);
        const Result bsmtp = fetchWithFetchmail(dovecot, QStringLiteral("bsmtp \"/dev/null\""), tls);
        if (!client.ok || !bsmtp.ok) {
            std::fprintf(stderr, "client: %s\nfetchmail bsmtp: %s\n", qPrintable(client.error), qPrintable(bsmtp.error));
            return 1;
        }
        std::printf("round %d: client %.3f s (%lld bytes), fetchmail bsmtp %.3f s\n", round + 1, client.seconds,
                    static_cast<long long>(client.bytes), bsmtp.seconds);
        std::fflush(stdout);
        bestClient = qMin(bestClient, client.seconds);
        bestBsmtp = qMin(bestBsmtp, bsmtp.seconds);
    }
    // The MDA sink starts a shell per message, so it is slow; one run.
    const Result mda = fetchWithFetchmail(dovecot, QStringLiteral("mda \"cat >/dev/null\""), tls);
    if (!mda.ok) {
        std::fprintf(stderr, "fetchmail mda: %s\n", qPrintable(mda.error));
        return 1;
    }
    std::printf("best: client %.3f s (%.0f messages/s), fetchmail bsmtp %.3f s (%.0f messages/s); "
                "fetchmail mda (one run) %.3f s (%.0f messages/s)\n",
                bestClient, count / bestClient, bestBsmtp, count / bestBsmtp, mda.seconds, count / mda.seconds);
    std::printf("ratio client/fetchmail (bsmtp sink): %.2f\n", bestClient / bestBsmtp);
    std::printf("ratio client/fetchmail (mda sink): %.2f\n", bestClient / mda.seconds);
    return 0;
}
