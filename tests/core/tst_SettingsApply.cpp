/*
 * Checks what applying the settings does to settings.dat, its log.rdb journal, the autostart entry
 * and the registry. A typical test sets up a TempDataDir, edits a Settings object, passes it with
 * the fixed request() to core::applySettings, and compares the returned outcome with what is on
 * disk. Applying is refused when no column is shown, and a new autostart entry waits for a
 * remembered choice. The registry key in use is reached through static calls and would carry over
 * between tests, so init() resets it first. The remaining cases call Autostart and
 * autostartChoicePending directly.
 */
#include "core/Autostart.h"
#include "core/Registry.h"
#include "core/Settings.h"
#include "core/SettingsApply.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QtTest>

using namespace qv;
using core::Autostart;
using core::SettingsValues;

class tst_SettingsApply : public QObject
{
    Q_OBJECT

    static core::SettingsApplyRequest request()
    {
        // The path ends up in the entry's Exec line; the skin name and index come back from the
        // registry as SkinName and SkinInd.
        return {QStringLiteral("/opt/quorvex/quorvex"), QStringLiteral("Blue.skn"), 2};
    }

private Q_SLOTS:
    // QtTest runs this before every test function and data row, so the key settled by
    // apply_writesUnderKeyInUse does not leak into another test.
    void init() { core::Registry::resetKeyInUse(); }

    void apply_writesFileEntryAndRegistry()
    {
        test::TempDataDir dir;
        core::Settings settings;
        settings.load(core::KnownLanguages());
        settings.edit([](SettingsValues &v) { v.SovetDayCheck = true; });
        // Without this the Apply would leave the entry unwritten and report Change::None, as
        // apply_autostartWaitsForTheUsersChoice shows.
        core::rememberAutostartChoice();
        const auto outcome = core::applySettings(settings, request());
        QVERIFY(outcome.accepted());
        QVERIFY(outcome.written);
        QVERIFY(!outcome.portsNotice);
        QCOMPARE(outcome.autostart, Autostart::Change::Written);
        // 1185 bytes of payload plus the 2 bytes added by stamping.
        QCOMPARE(dir.read(QStringLiteral("settings.dat")).size(), 1187);
        QVERIFY(dir.exists(QStringLiteral("log.rdb")));

        QFile entry(Autostart::entryPath());
        QVERIFY(entry.fileName().startsWith(dir.configHome() + QStringLiteral("/autostart/")));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // The newlines on both sides pin the whole line, so nothing may stand before Exec or after
        // the argument.
        QVERIFY(entry.readAll().contains("\nExec=\"/opt/quorvex/quorvex\" /background\n"));

        const core::Registry key;
        QCOMPARE(key.value(QStringLiteral("SovetDay")).toBool(), true);
        QCOMPARE(key.value(QStringLiteral("SkinName")).toString(), QStringLiteral("Blue.skn"));
        QCOMPARE(key.value(QStringLiteral("SkinInd")).toInt(), 2);
    }

    void apply_noColumnShown_refusesAndWritesNothing_data()
    {
        QTest::addColumn<bool>("fileBefore");
        QTest::newRow("no file yet") << false;
        QTest::newRow("file present") << true;
    }
    void apply_noColumnShown_refusesAndWritesNothing()
    {
        QFETCH(bool, fileBefore);
        test::TempDataDir dir;
        // The row with a file also leaves a journal behind, so both are compared with their
        // earlier bytes below.
        if (fileBefore)
            QVERIFY(core::SettingsFile::write(SettingsValues()));
        const QByteArray before = dir.read(QStringLiteral("settings.dat"));
        const QByteArray journalBefore = dir.read(QStringLiteral("log.rdb"));
        core::Settings settings;
        settings.load(core::KnownLanguages());
        settings.edit([](SettingsValues &v) {
            for (auto &e : v.chListHeaders)
                e.shown = false;
            // Each edit leaves a trace: the port raises the notice, and SovetDayCheck would show
            // up in the registry if the refusal came too late.
            v.sePOP3port = 2110;
            v.SovetDayCheck = true;
        });
        const auto outcome = core::applySettings(settings, request());
        QVERIFY(outcome.refusedNoHeaders);
        QVERIFY(!outcome.accepted());
        QVERIFY(!outcome.written);
        QVERIFY(outcome.portsNotice); // the notice comes first and is still shown
        QCOMPARE(dir.exists(QStringLiteral("settings.dat")), fileBefore);
        QCOMPARE(dir.read(QStringLiteral("settings.dat")), before);
        QCOMPARE(dir.read(QStringLiteral("log.rdb")), journalBefore);
        QVERIFY(!Autostart::exists());
        QVERIFY(!core::Registry().contains(QStringLiteral("SovetDay")));
    }

    void apply_oneColumnShownIsEnough()
    {
        test::TempDataDir dir;
        core::Settings settings;
        settings.edit([](SettingsValues &v) {
            for (auto &e : v.chListHeaders)
                e.shown = false;
            // Index 10 is the last of the eleven columns, so the check has to look through the
            // whole list before it refuses.
            v.chListHeaders[10].shown = true;
        });
        QVERIFY(core::applySettings(settings, request()).written);
    }

    void apply_onlyImapPortChanged_notice()
    {
        test::TempDataDir dir;
        core::Settings settings;
        settings.load(core::KnownLanguages());
        // The POP3 port stays at its default, so the IMAP port alone has to raise the notice.
        settings.edit([](SettingsValues &v) { v.seIMAPport = 1143; });
        auto outcome = core::applySettings(settings, request());
        QVERIFY(outcome.portsNotice);
        QVERIFY(outcome.written);
        // Cleared by the Apply: a second one without edits is quiet.
        outcome = core::applySettings(settings, request());
        QVERIFY(!outcome.portsNotice);
    }

    void apply_existingEntryNeverRewritten()
    {
        test::TempDataDir dir;
        const QByteArray foreign = "[Desktop Entry]\nType=Application\nExec=\"/elsewhere/old\" /background\n";
        // QFile does not create missing directories, so the autostart directory has to exist
        // before the entry is opened for writing.
        QDir().mkpath(dir.configHome() + QStringLiteral("/autostart"));
        {
            // The inner scope closes the file, which flushes the bytes before the Apply looks at
            // the entry.
            QFile f(Autostart::entryPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(foreign);
        }
        core::Settings settings;
        const auto outcome = core::applySettings(settings, request());
        // The entry names another program than request() does, yet its presence is enough: it is
        // neither updated nor reported as a change.
        QCOMPARE(outcome.autostart, Autostart::Change::None);
        QFile f(Autostart::entryPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), foreign);
    }

    // The option is on by default: without the user's word no entry appears,
    // whatever else the Apply writes; an entry already there counts as chosen.
    void apply_autostartWaitsForTheUsersChoice()
    {
        test::TempDataDir dir;
        core::Settings settings;
        QVERIFY(core::autostartChoicePending(settings.values()));
        const auto outcome = core::applySettings(settings, request());
        QVERIFY(outcome.written);
        QCOMPARE(outcome.autostart, Autostart::Change::None);
        QVERIFY(!Autostart::exists());

        core::rememberAutostartChoice();
        // The settings values are unchanged here, so the answer also depends on the choice
        // remembered outside them.
        QVERIFY(!core::autostartChoicePending(settings.values()));
        QCOMPARE(core::applySettings(settings, request()).autostart, Autostart::Change::Written);
        QVERIFY(Autostart::exists());
    }

    void autostartChoice_notPendingWhenOffOrPresent()
    {
        test::TempDataDir dir;
        SettingsValues off;
        off.chAutoRun = false;
        QVERIFY(!core::autostartChoicePending(off));
        // Calling sync directly creates the entry without any remembered choice, so the last check
        // rests on the entry's presence alone, with chAutoRun still at its default of on.
        QCOMPARE(Autostart::sync(true, QStringLiteral("/opt/quorvex/quorvex")), Autostart::Change::Written);
        QVERIFY(!core::autostartChoicePending(SettingsValues()));
    }

    void apply_autoRunOff_removesEntry()
    {
        test::TempDataDir dir;
        core::Settings settings;
        core::rememberAutostartChoice();
        QCOMPARE(core::applySettings(settings, request()).autostart, Autostart::Change::Written);
        settings.edit([](SettingsValues &v) { v.chAutoRun = false; });
        QCOMPARE(core::applySettings(settings, request()).autostart, Autostart::Change::Removed);
        QVERIFY(!Autostart::exists());
        // With the entry already gone, applying the same values again has nothing to remove and
        // must not report a second removal.
        QCOMPARE(core::applySettings(settings, request()).autostart, Autostart::Change::None);
    }

    void apply_writesUnderKeyInUse()
    {
        test::TempDataDir dir;
        // The value has to be stored before settleKeyInUse runs, because its presence is what
        // makes the 4.68 key the one in use. The Apply must then write there and leave 4.7 without
        // SkinInd.
        core::Registry(QStringLiteral("4.68")).setValue(QStringLiteral("lang"), true);
        core::Registry::settleKeyInUse();
        core::Settings settings;
        core::applySettings(settings, request());
        QCOMPARE(core::Registry(QStringLiteral("4.68")).value(QStringLiteral("SkinInd")).toInt(), 2);
        QVERIFY(!core::Registry(QStringLiteral("4.7")).contains(QStringLiteral("SkinInd")));
    }

    void execLine_quoting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/quorvex")
                               << QStringLiteral("\"/usr/bin/quorvex\" /background");
        QTest::newRow("space") << QStringLiteral("/opt/my apps/quorvex")
                               << QStringLiteral("\"/opt/my apps/quorvex\" /background");
        // Each reserved character gets two backslashes in the file: quoting the argument adds one,
        // and escaping the desktop entry's string value doubles it.
        QTest::newRow("reserved") << QStringLiteral("/opt/a\"b$c`d/q")
                                  << QStringLiteral("\"/opt/a\\\\\"b\\\\$c\\\\`d/q\" /background");
        // A single percent sign starts a field code in an Exec line, so a literal one is doubled.
        QTest::newRow("percent") << QStringLiteral("/opt/100%/q")
                                 << QStringLiteral("\"/opt/100%%/q\" /background");
        QTest::newRow("newline") << QStringLiteral("/opt/a\nb/q")
                                 << QStringLiteral("\"/opt/a\\nb/q\" /background");
    }
    void execLine_quoting()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(Autostart::execLine(path), exec);
        // A raw line break in the path would end the Exec line early and let the rest of the path
        // start a line of its own. The newline row is the one that exercises this.
        QVERIFY(!Autostart::entryContent(path).contains("\nb/q"));
    }
};

QTEST_GUILESS_MAIN(tst_SettingsApply)
#include "tst_SettingsApply.moc"
