// Fetch rate of the POP3 client, and of a whole check (fetch, judge with an
// analyzer base, keep every entry and text for processing), against
// fetchmail on the same mailbox of a private Dovecot, in the same run. All
// fetch every message whole and keep it on the server; fetchmail hands each
// message to a sink (batch SMTP into /dev/null, and an MDA "cat >/dev/null"
// which costs a process per message; run once). Prints the times, the
// ratios to fetchmail (below 1 means faster) and the check's peak memory
// against the mailbox's size.
//
//   bench_fetch [messages=3000] [message size in bytes=4000] [--tls]
//
// The private Dovecot comes from the test support library:
// bench-libs: qv_check qv_test_support

#include "check/CheckEnvironment.h"
#include "check/MailBoxList.h"
#include "check/MailBoxUpdater.h"
#include "classify/AnalyzerBase.h"
#include "core/Settings.h"
#include "mail/TPOP2000.h"
#include "store/AccountList.h"

#include "support/DovecotServer.h"
#include "support/TempDataDir.h"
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

// The resident set's high-water mark of this process, in bytes.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// A check of the whole mailbox as the program runs it, without skipping
// (clear text: the task trusts only the system's and the user's certificates).
Result checkWithTask(const test::DovecotServer &dovecot, int count)
{
    Result r;
    test::TempDataDir dir;
    core::Settings settings;
    core::SettingsValues values = settings.values();
    values.ReloadMailChk = false;
    settings.setValues(values);
    store::AccountList accounts;
    store::TAccount account;
    account.Name = "bench";
    account.Server = "127.0.0.1";
    account.Port = dovecot.pop3Port();
    account.UserName = "bench";
    account.Password = "bench";
    accounts.add(account);
    // A small base, so that the analyzer has words to look up.
    classify::AnalyzerBase base;
    base.SpamWords = {"free", "money", "offer"};
    base.GoodWords = {"meeting", "report"};
    classify::SaveAnalyzerBase(store::AccountList::baseFile("bench"), base);
    check::MailBoxList mailboxes;
    mailboxes.follow(accounts);
    check::MailBoxUpdater updater(mailboxes, accounts);
    const check::CheckEnvironment env{&settings, &accounts, nullptr, nullptr, &mailboxes};
    QElapsedTimer clock;
    clock.start();
    check::TCheckMailThread task(check::PrepareTask(check::CheckMode::Check, env, 0), updater);
    const check::CheckTaskResult result = task.execute();
    r.seconds = clock.nsecsElapsed() / 1e9;
    if (!result.loggedIn || result.stored != count) {
        r.error = QStringLiteral("check stored %1 of %2 messages: %3").arg(result.stored).arg(count).arg(result.error);
        return r;
    }
    for (const QByteArray &text : std::as_const(mailboxes.at(0).Texts))
        r.bytes += text.size();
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

    // The check first, before anything else has grown the process, for its
    // memory; over TLS only the client and fetchmail are compared.
    const qint64 residentBefore = peakResidentBytes();
    const Result check = tls ? Result{} : checkWithTask(dovecot, count);
    const qint64 residentPeak = peakResidentBytes();
    if (!tls && !check.ok) {
        std::fprintf(stderr, "check: %s\n", qPrintable(check.error));
        return 1;
    }
    double bestCheck = check.seconds;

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
        if (!tls && round > 0) {
            const Result again = checkWithTask(dovecot, count);
            if (again.ok)
                bestCheck = qMin(bestCheck, again.seconds);
        }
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
    if (!tls) {
        std::printf("best check (fetch, judge, keep): %.3f s (%.0f messages/s)\n", bestCheck, count / bestCheck);
        std::printf("ratio check/fetchmail (bsmtp sink): %.2f\n", bestCheck / bestBsmtp);
        std::printf("check peak memory: %.1f MB above a %.1f MB start, mailbox %.1f MB (ratio %.2f)\n",
                    (residentPeak - residentBefore) / 1048576.0, residentBefore / 1048576.0,
                    mailboxBytes / 1048576.0, double(residentPeak - residentBefore) / double(mailboxBytes));
    }
    std::printf("ratio client/fetchmail (bsmtp sink): %.2f\n", bestClient / bestBsmtp);
    std::printf("ratio client/fetchmail (mda sink): %.2f\n", bestClient / mda.seconds);
    return 0;
}
