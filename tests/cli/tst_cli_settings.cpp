/*
 * Runs the command line program as a child process and checks its settings commands show, set and
 * reset from outside: exit code, both output streams and the bytes left on disk. Every test
 * function and data row starts with a fresh data directory, so cases share no state. A typical
 * case changes something through cli(), then reads it back with showJson() or as raw bytes with
 * settingsFile(), which tells a wrong display from a wrong file. Exit code 2 means the command
 * could not be understood, 1 that it was understood but refused.
 */
#include "core/DataDirLock.h"
#include "core/SettingsFields.h"
#include "support/TempDataDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtEndian>
#include <QtTest>

using namespace qv;

namespace {

// exitCode stays -1 until the child has ended normally, so a crash, a timeout or a program that
// never started matches none of the codes 0, 1 and 2 that the tests expect.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class tst_cli_settings : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempDataDir> m_dir;

    // The data directory option goes in front of the caller's arguments, so each call works on the
    // directory made by init(). Since every call is a new process, a value set by one call and
    // seen by the next must have been saved to disk.
    Run cli(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral(QUORVEX_CLI_PATH),
                QStringList{QStringLiteral("--data-dir"), m_dir->path() + QStringLiteral("/data")} + args);
        Run r;
        // waitForFinished() also returns false when the program could not be started. The second
        // wait after kill() lets the child really end before the QProcess is destroyed; the caller
        // then gets -1 and empty output.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    // A failed run gives an empty object, whose value() is Undefined. A comparison with a
    // QJsonValue then fails, but toInt() turns the missing value into 0, so 0 is a poor expected
    // number in new checks.
    QJsonObject showJson()
    {
        const Run r = cli({QStringLiteral("--json"), QStringLiteral("settings"), QStringLiteral("show")});
        if (r.exitCode != 0)
            return {};
        return QJsonDocument::fromJson(r.out).object();
    }

    // Reads the file without going through the program, for checks on byte offsets and for
    // before/after comparisons.
    QByteArray settingsFile() const { return m_dir->read(QStringLiteral("settings.dat")); }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, and cleanup()
    // afterwards even when a check has failed.
    void init() { m_dir = std::make_unique<test::TempDataDir>(); }
    void cleanup() { m_dir.reset(); }

    void show_json_exactKeysAndDefaults()
    {
        const QJsonObject o = showJson();
        QStringList expected;
        for (const auto &f : core::settingFields())
            expected << f.fieldName();
        expected << QStringLiteral("chListHeaders") << QStringLiteral("columnWidths")
                 << QStringLiteral("chViewHeaders") << QStringLiteral("langId") << QStringLiteral("sliders")
                 << QStringLiteral("rgAnalyzerMode"); // kept beside settings.dat, in analyzer.cfg
        // Both lists are sorted because the order of the field table need not match the key order
        // of a JSON object.
        expected.sort();
        QStringList keys = o.keys();
        keys.sort();
        QCOMPARE(keys, expected);
        // The expected list grows with the field table, so the comparison above would accept a new
        // field unnoticed. The fixed total makes such a change visible: 52 fields from the table
        // and the 6 names added by hand.
        QCOMPARE(keys.size(), 58);
        QCOMPARE(o.value(QStringLiteral("rgAnalyzerMode")), QJsonValue(0));

        // Comparing QJsonValue objects checks the type as well, so a flag shown as 1 instead of
        // true would fail.
        QCOMPARE(o.value(QStringLiteral("chAutoRun")), QJsonValue(true));
        QCOMPARE(o.value(QStringLiteral("chViewRFC822")), QJsonValue(false));
        QCOMPARE(o.value(QStringLiteral("sePOP3port")).toInt(), 110);
        // 255 sits in the lowest byte and 185 (0xB9) in the two above it, which gives 0xB9B9FF or
        // 12171775.
        QCOMPARE(o.value(QStringLiteral("crSpamBg")).toInt(), 255 + 185 * 256 + 185 * 65536);
        // The extra parentheses keep the preprocessor from splitting the braced list into several
        // macro arguments at its commas.
        QCOMPARE(o.value(QStringLiteral("sliders")).toArray(), (QJsonArray{250, 104}));
        QCOMPARE(o.value(QStringLiteral("langId")).toInt(), 1049);
        const QJsonArray list = o.value(QStringLiteral("chListHeaders")).toArray();
        QCOMPARE(list.size(), 11);
        QCOMPARE(list.first().toArray(), (QJsonArray{8, true}));
        QCOMPARE(list.last().toArray(), (QJsonArray{10, true}));
        QCOMPARE(o.value(QStringLiteral("columnWidths")).toArray().at(5).toInt(), 200);
        QCOMPARE(o.value(QStringLiteral("chViewHeaders")).toArray(),
                 (QJsonArray{QJsonArray{0, true}, QJsonArray{1, true}, QJsonArray{2, true}}));
        // Showing writes nothing.
        QVERIFY(!m_dir->exists(QStringLiteral("settings.dat")));
    }

    void show_text()
    {
        const Run r = cli({QStringLiteral("settings"), QStringLiteral("show")});
        QCOMPARE(r.exitCode, 0);
        // The line end in each pattern pins the whole value: a port shown as 1430 would not match
        // 143 followed by a line end.
        QVERIFY(r.out.contains("chAutoRun = true\n"));
        QVERIFY(r.out.contains("seIMAPport = 143\n"));
        QVERIFY(r.out.contains("sliders = [250,104]\n"));
        QVERIFY(r.out.contains("langId = 1049\n"));
    }

    void set_value_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QJsonValue>("shown");
        // Each row moves its option away from the default where show_json_exactKeysAndDefaults()
        // pins one: chAutoRun starts true and is switched off, chViewRFC822 starts false and is
        // switched on. A set that did nothing would therefore fail.
        QTest::newRow("port") << QStringLiteral("sePOP3port") << QStringLiteral("2110") << QJsonValue(2110);
        QTest::newRow("off") << QStringLiteral("chAutoRun") << QStringLiteral("off") << QJsonValue(false);
        QTest::newRow("false") << QStringLiteral("chAutoRun") << QStringLiteral("false") << QJsonValue(false);
        QTest::newRow("0") << QStringLiteral("chAutoRun") << QStringLiteral("0") << QJsonValue(false);
        QTest::newRow("on") << QStringLiteral("chViewRFC822") << QStringLiteral("on") << QJsonValue(true);
        QTest::newRow("TRUE") << QStringLiteral("chViewRFC822") << QStringLiteral("TRUE") << QJsonValue(true);
        QTest::newRow("1") << QStringLiteral("chViewRFC822") << QStringLiteral("1") << QJsonValue(true);
        // 1000 is 50 steps of 20, so it meets the step rule that 310 breaks in
        // set_rejected_data().
        QTest::newRow("words") << QStringLiteral("tbAIlines") << QStringLiteral("1000") << QJsonValue(1000);
        QTest::newRow("colour hex") << QStringLiteral("crDelBg") << QStringLiteral("0xCACAFF") << QJsonValue(0xCACAFF);
        QTest::newRow("hidden option") << QStringLiteral("SovetDayCheck") << QStringLiteral("true") << QJsonValue(true);
    }
    void set_value()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QJsonValue, shown);
        const Run r = cli({QStringLiteral("settings"), QStringLiteral("set"), name, value});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(showJson().value(name), shown);
        // Written through the normal path: payload, trailer, journal copy.
        QCOMPARE(settingsFile().size(), 1187);
        QVERIFY(m_dir->exists(QStringLiteral("log.rdb")));
    }

    void set_port_landsInEveryBlock()
    {
        QCOMPARE(cli({QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("seIMAPport"),
                      QStringLiteral("1143")}).exitCode, 0);
        const QByteArray b = settingsFile();
        // The port is stored once per 100-byte block, at offset 12, so the reads go to bytes 12,
        // 112 and so on up to 1012. A save that updated a single block could still look right in
        // showJson() but fails here.
        for (int block = 0; block < 11; ++block)
            QCOMPARE(qFromLittleEndian<qint32>(b.constData() + block * 100 + 12), 1143);
        // The other options keep their values.
        const QJsonObject o = showJson();
        QCOMPARE(o.value(QStringLiteral("sePOP3port")).toInt(), 110);
        QCOMPARE(o.value(QStringLiteral("seIMAPport")).toInt(), 1143);
    }

    // Rows hold everything that follows the word settings, so one test body serves set, reset and
    // an unknown subcommand.
    void set_rejected_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("reason");
        const QString set = QStringLiteral("set");
        QTest::newRow("unknown name") << QStringList{set, QStringLiteral("chNoSuch"), QStringLiteral("1")}
                                      << 2 << QByteArray("unknown setting chNoSuch");
        // chListHeaders does appear in the output of show, but as an array, and set takes only
        // options with a single value.
        QTest::newRow("list is not scalar") << QStringList{set, QStringLiteral("chListHeaders"), QStringLiteral("1")}
                                            << 2 << QByteArray("unknown setting");
        QTest::newRow("missing value") << QStringList{set, QStringLiteral("sePOP3port")} << 2 << QByteArray("usage:");
        QTest::newRow("not a number") << QStringList{set, QStringLiteral("sePOP3port"), QStringLiteral("many")}
                                      << 2 << QByteArray("an integer");
        QTest::newRow("not a flag") << QStringList{set, QStringLiteral("chAutoRun"), QStringLiteral("maybe")}
                                    << 2 << QByteArray("true/false");
        // The numeric rows sit right at the limits: 0 is one below the lowest port, 65536 and 301
        // are one above the highest values. A bound that is off by one shows up here.
        QTest::newRow("port 0") << QStringList{set, QStringLiteral("sePOP3port"), QStringLiteral("0")}
                                << 1 << QByteArray("sePOP3port must be between 1 and 65535");
        QTest::newRow("port 65536") << QStringList{set, QStringLiteral("seIMAPport"), QStringLiteral("65536")}
                                    << 1 << QByteArray("between 1 and 65535");
        QTest::newRow("interval 301") << QStringList{set, QStringLiteral("seAutoTime"), QStringLiteral("301")}
                                      << 1 << QByteArray("between 1 and 300");
        // 310 is 15 steps of 20 with 10 left over.
        QTest::newRow("words off step") << QStringList{set, QStringLiteral("tbAIlines"), QStringLiteral("310")}
                                        << 1 << QByteArray("multiple of 20");
        QTest::newRow("days 0") << QStringList{set, QStringLiteral("lbArchiveClearDays"), QStringLiteral("0")}
                                << 1 << QByteArray("between 1 and 999");
        QTest::newRow("mode 2") << QStringList{set, QStringLiteral("rgCheckMode"), QStringLiteral("2")}
                                << 1 << QByteArray("between 0 and 1");
        // 2 parses as a number, so it gets past the check that stops "maybe" and fails on the
        // range instead. That is why this row expects 1 and the "not a flag" row expects 2.
        QTest::newRow("flag 2") << QStringList{set, QStringLiteral("chAutoRun"), QStringLiteral("2")}
                                << 1 << QByteArray("between 0 and 1");
        QTest::newRow("unknown page") << QStringList{QStringLiteral("reset"), QStringLiteral("colours")}
                                      << 2 << QByteArray("usage:");
        QTest::newRow("unknown subcommand") << QStringList{QStringLiteral("drop")} << 2 << QByteArray("usage:");
    }
    void set_rejected()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, reason);
        // An existing file must come through untouched.
        QCOMPARE(cli({QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("seAutoTime"),
                      QStringLiteral("33")}).exitCode, 0);
        const QByteArray before = settingsFile();
        const QByteArray journal = m_dir->read(QStringLiteral("log.rdb"));
        const Run r = cli(QStringList{QStringLiteral("settings")} + args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(reason), r.err.constData());
        // Exactly one line end: the reason is a single line with no further message after it.
        QCOMPARE(r.err.count('\n'), 1);
        QCOMPARE(settingsFile(), before);
        // A refused value must not reach the journal either.
        QCOMPARE(m_dir->read(QStringLiteral("log.rdb")), journal);
    }

    // The two options exclude each other, but not symmetrically. Switching chAutoChech on silently
    // clears chAutoGo, while switching chAutoGo on when chAutoChech is already on is refused and
    // leaves the file as it was.
    void set_autoCheckSwitchesAutoGoOff()
    {
        const auto set = [this](const char *name, const char *value) {
            return cli({QStringLiteral("settings"), QStringLiteral("set"), QString::fromLatin1(name),
                        QString::fromLatin1(value)});
        };
        QCOMPARE(set("chAutoGo", "on").exitCode, 0);
        QCOMPARE(set("chAutoChech", "on").exitCode, 0);
        QCOMPARE(showJson().value(QStringLiteral("chAutoGo")), QJsonValue(false));
        const QByteArray before = settingsFile();
        const Run r = set("chAutoGo", "on");
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("chAutoGo cannot be on while chAutoChech is on"));
        QCOMPARE(settingsFile(), before);
    }

    void reset_page_data()
    {
        QTest::addColumn<QStringList>("page");
        QTest::newRow("alias") << QStringList{QStringLiteral("look")};
        QTest::newRow("title") << QStringList{QStringLiteral("Оформление")};
    }
    void reset_page()
    {
        QFETCH(QStringList, page);
        // Only the first element names std::pair; the list's type is deduced from it and the bare
        // braces convert to that type.
        for (const auto &[name, value] : {std::pair{"crSpamBg", "0x123456"}, {"crDelItalic", "true"},
                                          {"seIMAPport", "1143"}})
            QCOMPARE(cli({QStringLiteral("settings"), QStringLiteral("set"), QString::fromLatin1(name),
                          QString::fromLatin1(value)}).exitCode, 0);
        const Run r = cli(QStringList{QStringLiteral("settings"), QStringLiteral("reset")} + page);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QJsonObject o = showJson();
        // Resetting the page does not restore the value of an empty data directory: crSpamBg
        // starts as 0xB9B9FF there, but comes back from a reset as 0xCACAFF (202 is 0xCA).
        QCOMPARE(o.value(QStringLiteral("crSpamBg")).toInt(), 255 + 202 * 256 + 202 * 65536);
        QCOMPARE(o.value(QStringLiteral("crUnkSpamBg")).toInt(), 0xFFFFFF);
        QCOMPARE(o.value(QStringLiteral("crDelItalic")), QJsonValue(false));
        QCOMPARE(o.value(QStringLiteral("seIMAPport")).toInt(), 1143); // no page resets it
    }

    void reset_titleInWords()
    {
        QCOMPARE(cli({QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("chArchiveDel"),
                      QStringLiteral("on")}).exitCode, 0);
        // The page title contains a space and arrives as two arguments, as it does when typed
        // without quotes. The program has to put the words together again before looking up the
        // page.
        const Run r = cli({QStringLiteral("settings"), QStringLiteral("reset"), QStringLiteral("Архив"),
                           QStringLiteral("писем")});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(showJson().value(QStringLiteral("chArchiveDel")), QJsonValue(false));
    }

    // The desktop program holds the data directory; a change would be lost.
    void set_refusedWhileDesktopRuns()
    {
        // The test process plays the desktop program. The object lives until the end of the
        // function, so the lock is held during both child runs below.
        core::DataDirLock desktop;
        QVERIFY(desktop.tryLock(core::DataDirLock::Mode::Exclusive));
        const Run r = cli({QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("chAutoRun"),
                           QStringLiteral("off")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(!m_dir->exists(QStringLiteral("settings.dat")));
        // Reading is still allowed.
        QCOMPARE(cli({QStringLiteral("settings"), QStringLiteral("show")}).exitCode, 0);
    }

    void show_damagedFile_warnsAndShowsDefaults()
    {
        // 40 bytes reach past the POP3 port but end long before the 1185 bytes of a full payload,
        // so one file covers both options read as zero and options that are absent.
        m_dir->write(QStringLiteral("settings.dat"), QByteArray(40, '\0'));
        const Run r = cli({QStringLiteral("--json"), QStringLiteral("settings"), QStringLiteral("show")});
        QCOMPARE(r.exitCode, 0);
        // The warning goes to the error stream only, which keeps the standard output parseable as
        // JSON, and the exit code stays 0.
        QVERIFY(r.err.contains("file ends at byte 40"));
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o.value(QStringLiteral("sePOP3port")).toInt(), 1); // zero bytes, pulled into range
        QCOMPARE(o.value(QStringLiteral("chArchive")), QJsonValue(true)); // not in the file
    }

    void set_keepsUnknownLanguage()
    {
        // Written by a desktop program that knew a language file with 1058.
        QCOMPARE(cli({QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("chAutoGo"),
                      QStringLiteral("on")}).exitCode, 0);
        // Starting from a file the program wrote itself keeps the rest of the payload valid; the
        // cut drops the trailer, and only the four bytes of the language number at 1172 are
        // changed.
        QByteArray b = settingsFile().left(1185);
        qToLittleEndian<qint32>(1058, b.data() + 1172);
        // The journal still holds a copy from the save above, with the old language number, so it
        // goes before the edited file is put in place.
        QFile::remove(m_dir->file(QStringLiteral("log.rdb")));
        m_dir->write(QStringLiteral("settings.dat"), b);
        QCOMPARE(cli({QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("chAutoGo"),
                      QStringLiteral("off")}).exitCode, 0);
        // The second set loads and rewrites the whole file. The number must come out as 1058 and
        // not fall back to the default 1049, although a different option was changed.
        QCOMPARE(qFromLittleEndian<qint32>(settingsFile().constData() + 1172), 1058);
    }
};

// The tests need no windows, so a QCoreApplication is enough. The moc output is included below
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_cli_settings)
#include "tst_cli_settings.moc"
