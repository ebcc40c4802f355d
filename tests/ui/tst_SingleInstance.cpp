// The single-instance guard: where its socket and claim live, that a claim
// is never taken over by a racing start, and that nobody else can block it.

#include "ui/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace qv;

namespace {

// Points XDG_RUNTIME_DIR and TMPDIR somewhere of the test's own for one case.
class RuntimeEnvironment
{
public:
    RuntimeEnvironment()
        : m_oldRuntime(qgetenv("XDG_RUNTIME_DIR"))
        , m_hadRuntime(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        , m_oldTemp(qgetenv("TMPDIR"))
        , m_hadTemp(qEnvironmentVariableIsSet("TMPDIR"))
    {
        QDir(m_root.path()).mkpath(QStringLiteral("tmp"));
        qputenv("TMPDIR", QFile::encodeName(tempFolder()));
    }
    ~RuntimeEnvironment()
    {
        restore("XDG_RUNTIME_DIR", m_hadRuntime, m_oldRuntime);
        restore("TMPDIR", m_hadTemp, m_oldTemp);
    }

    // A runtime folder with `mode`; set as XDG_RUNTIME_DIR.
    QString useRuntimeFolder(mode_t mode)
    {
        const QString path = m_root.filePath(QStringLiteral("run"));
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), mode);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path));
        return path;
    }
    void unsetRuntimeFolder() { qunsetenv("XDG_RUNTIME_DIR"); }
    QString tempFolder() const { return m_root.filePath(QStringLiteral("tmp")); }
    QString fallbackFolder() const { return tempFolder() + QStringLiteral("/quorvex-") + QString::number(::getuid()); }

private:
    static void restore(const char *name, bool had, const QByteArray &value)
    {
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    }

    QTemporaryDir m_root;
    QByteArray m_oldRuntime;
    bool m_hadRuntime;
    QByteArray m_oldTemp;
    bool m_hadTemp;
};

mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void socketLivesInThePrivateRuntimeFolder()
    {
        RuntimeEnvironment env;
        const QString runtime = env.useRuntimeFolder(0700);
        QCOMPARE(ui::SingleInstance::runtimeFolder(), runtime);
        ui::SingleInstance first;
        QVERIFY(first.listen());
        QVERIFY(first.isListening());
        QCOMPARE(QFileInfo(ui::SingleInstance::serverName()).absolutePath(), runtime);
        QVERIFY(QFileInfo(ui::SingleInstance::serverName()).exists());
        // Only this user may reach it.
        QCOMPARE(modeOf(ui::SingleInstance::serverName()) & 077, mode_t(0));
        QVERIFY(ui::SingleInstance::anotherRuns());
    }

    // Which folder holds the socket: the runtime folder when it is private,
    // else a private folder of this user in the temporary folder.
    void runtimeFolderChoice_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("private runtime folder") << "private" << "runtime";
        QTest::newRow("runtime folder open to others") << "shared" << "fallback";
        QTest::newRow("runtime folder unset") << "unset" << "fallback";
        QTest::newRow("fallback folder open to others") << "fallback-shared" << "none";
        QTest::newRow("fallback folder of another user") << "fallback-foreign" << "none";
    }

    void runtimeFolderChoice()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        RuntimeEnvironment env;
        QString runtime;
        if (situation == QLatin1String("private"))
            runtime = env.useRuntimeFolder(0700);
        else if (situation == QLatin1String("shared"))
            runtime = env.useRuntimeFolder(0755);
        else
            env.unsetRuntimeFolder();
        if (situation.startsWith(QLatin1String("fallback-"))) {
            QVERIFY(QDir().mkpath(env.fallbackFolder()));
            QCOMPARE(::chmod(QFile::encodeName(env.fallbackFolder()).constData(), 0777), 0);
            if (situation == QLatin1String("fallback-foreign")) {
                if (::getuid() != 0)
                    QSKIP("making a folder of another user needs root");
                QCOMPARE(::chmod(QFile::encodeName(env.fallbackFolder()).constData(), 0700), 0);
                QCOMPARE(::chown(QFile::encodeName(env.fallbackFolder()).constData(), 65534, 65534), 0);
            }
        }

        const QString chosen = ui::SingleInstance::runtimeFolder();
        if (expected == QLatin1String("runtime")) {
            QCOMPARE(chosen, runtime);
        } else if (expected == QLatin1String("fallback")) {
            QCOMPARE(chosen, env.fallbackFolder());
            QCOMPARE(modeOf(chosen), mode_t(0700));
        } else {
            QCOMPARE(chosen, QString());
        }

        // Nothing another user made can keep the program from starting.
        ui::SingleInstance first;
        QVERIFY(first.listen());
        QCOMPARE(first.isListening(), expected != QLatin1String("none"));
    }

    // A second start while the first holds the claim, even before the first
    // listens: the second never takes the name, and its hand-off reaches the
    // first once that listens.
    void aClaimIsNeverTakenOver()
    {
        RuntimeEnvironment env;
        env.useRuntimeFolder(0700);
        ui::SingleInstance first;
        QVERIFY(first.claim());
        QVERIFY(!first.isListening());

        ui::SingleInstance second;
        QVERIFY(!second.claim());
        QVERIFY(!second.listen());
        QVERIFY(!second.isListening());

        QSignalSpy shown(&first, &ui::SingleInstance::showRequested);
        QTimer::singleShot(200, &first, [&first] { QVERIFY(first.listen()); });
        // The hand-off waits in this thread; the first instance answers from
        // a thread of its own in real life, here from this thread's events.
        bool answered = false;
        std::unique_ptr<QThread> handOff(QThread::create([&answered] {
            answered = ui::SingleInstance::notifyRunning(5000);
        }));
        handOff->start();
        QTRY_VERIFY_WITH_TIMEOUT(handOff->isFinished(), 10000);
        QVERIFY(answered);
        QCOMPARE(shown.count(), 1);
        QVERIFY(first.isListening());
        QVERIFY(QFileInfo(ui::SingleInstance::serverName()).exists());
    }

    // A socket left by an instance that died (the system dropped its claim)
    // is replaced; the claim passes on when an instance ends.
    void leftoversOfAnEndedInstance()
    {
        RuntimeEnvironment env;
        env.useRuntimeFolder(0700);
        QFile leftover(ui::SingleInstance::serverName());
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        {
            ui::SingleInstance first;
            QVERIFY(first.listen());
            QVERIFY(ui::SingleInstance::anotherRuns());
        }
        QVERIFY(!ui::SingleInstance::anotherRuns(200));
        ui::SingleInstance next;
        QVERIFY(next.listen());
        QVERIFY(ui::SingleInstance::anotherRuns());
    }
};

QTEST_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
