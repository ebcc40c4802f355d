/*
 * Checks the options from their defaults and allowed ranges up to the Settings object that shares
 * them between threads. SettingsValues is a plain set of options, and the field table gives access
 * to most of them by name as qint64, which lets data rows drive the tests. Settings hands out
 * snapshots, replaces the whole set on edit or load, and signals a change. Tests that load or
 * write a file create a TempDataDir first, so that they work on files of their own.
 */
#include "core/Settings.h"
#include "core/SettingsFields.h"
#include "core/SettingsPages.h"
#include "support/TempDataDir.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>

using namespace qv;
using core::SettingsPage;
using core::SettingsValues;

// Lets SettingsPage be stored in a QVariant, which the data column in resetPage_data relies on.
// The macro specialises a Qt template and has to stand outside any namespace.
Q_DECLARE_METATYPE(SettingsPage)

namespace {
// Turns plain option names into a list for the data rows. An empty argument gives an empty list,
// which marks a page that resets nothing.
QStringList latin1List(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *n : names)
        list << QString::fromLatin1(n);
    return list;
}
} // namespace

class tst_Settings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The start defaults of every option, typed in from the tables.
    void defaults_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("value");
        // Colours are packed with the first component in the low byte: 255 + 185 * 256 + 185 *
        // 65536 is 0xB9B9FF.
        const QList<std::pair<const char *, qint64>> table = {
            {"chAutoRun", 1}, {"fake", 0}, {"chHideToTray", 0}, {"chAutoStartMailClient", 0},
            {"chShowBanner", 0}, {"sePOP3port", 110}, {"chOnMinToTray", 1}, {"chCheckUpdate", 1},
            {"SovetDayCheck", 0}, {"seIMAPport", 143}, {"rgCheckMode", 1}, {"rgWorkMode", 0},
            {"ReloadMailChk", 1}, {"chAutoChech", 0}, {"seAutoTime", 15}, {"chAutoGo", 0},
            {"seAutoGoTime", 20}, {"tbAIlines", 300}, {"chAIDelSpam", 1}, {"chAIWork", 1},
            {"chArchive", 1}, {"chArchiveNoSpam", 1}, {"chArchiveSpam", 1}, {"chArchiveClear", 1},
            {"lbArchiveClearDays", 45}, {"chArchiveDel", 0}, {"chArchiveFiles", 1},
            {"crSpamBold", 0}, {"crSpamItalic", 0}, {"crNoSpamItalic", 0}, {"crNoSpamBold", 0},
            {"crUnkSpamItalic", 0}, {"crUnkSpamBold", 0}, {"crDelItalic", 1}, {"crDelBold", 0},
            {"crSpamBg", 255 + 185 * 256 + 185 * 65536}, {"crNoSpamBg", 202 + 255 * 256 + 216 * 65536},
            {"crUnkSpamBg", 255 + 249 * 256 + 221 * 65536}, {"chListRectangle", 1},
            {"crSpamFg", 128 + 128 * 256 + 128 * 65536}, {"crNoSpamFg", 0}, {"crUnkSpamFg", 0},
            {"crDelBg", 0xFFFFFF}, {"crDelFg", 128 * 65536}, {"chDelHigh", 0},
            {"chUseStatistic", 1}, {"chCheckVir", 1}, {"chMarkVirForDel", 1},
            {"chViewBlockJava", 1}, {"chViewRFC822", 0}, {"chViewPreviewPanel", 1},
            {"chReplaceNetLinks", 0},
        };
        // An option added to the field table without a row here breaks this count, so new options
        // cannot go untested.
        QCOMPARE(table.size(), qsizetype(core::settingFields().size()));
        for (const auto &[name, value] : table)
            QTest::newRow(name) << QString::fromLatin1(name) << value;
    }
    void defaults()
    {
        QFETCH(QString, name);
        QFETCH(qint64, value);
        const auto *field = core::findSettingField(name);
        // The lookup gives null for an unknown name, so this check has to come before the pointer
        // is dereferenced.
        QVERIFY(field);
        QCOMPARE(core::fieldValue(SettingsValues(), *field), value);
    }

    // Covers the values that have no row in the table above: column order and widths, header
    // lists, sliders and language.
    void defaults_lists()
    {
        const SettingsValues v;
        QList<int> order;
        for (const auto &e : v.chListHeaders) {
            QVERIFY(e.shown);
            order << e.type;
        }
        // The position in the list is the display order and type says which column it is: type 8
        // comes first, the others follow in rising order.
        QCOMPARE(order, (QList<int>{8, 0, 1, 2, 3, 4, 5, 6, 7, 9, 10}));
        QCOMPARE(QList<qint32>(v.columnWidths.begin(), v.columnWidths.end()),
                 (QList<qint32>{130, 20, 20, 80, 80, 200, 70, 70, 20, 20, 20}));
        QCOMPARE(v.chViewHeaders[0].type, 0);
        QCOMPARE(v.chViewHeaders[2].type, 2);
        QCOMPARE(v.slider1, 250);
        QCOMPARE(v.slider2, 104);
        QCOMPARE(v.langId, 1049);
    }

    // Rows sit on both sides of a limit where they can, such as 300 and 301 for seAutoTime, so a
    // bound that is off by one fails.
    void ranges_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("pop3 0") << "sePOP3port" << qint64(0) << false;
        QTest::newRow("pop3 1") << "sePOP3port" << qint64(1) << true;
        QTest::newRow("pop3 65535") << "sePOP3port" << qint64(65535) << true;
        QTest::newRow("imap 65536") << "seIMAPport" << qint64(65536) << false;
        QTest::newRow("auto time 300") << "seAutoTime" << qint64(300) << true;
        QTest::newRow("auto time 301") << "seAutoTime" << qint64(301) << false;
        QTest::newRow("auto go 0") << "seAutoGoTime" << qint64(0) << false;
        QTest::newRow("words 20") << "tbAIlines" << qint64(20) << true;
        QTest::newRow("words 1000") << "tbAIlines" << qint64(1000) << true;
        // 310 lies between the accepted 20 and 1000 and is still refused, because this option
        // takes only values on its steps.
        QTest::newRow("words between steps") << "tbAIlines" << qint64(310) << false;
        QTest::newRow("words 1020") << "tbAIlines" << qint64(1020) << false;
        QTest::newRow("days 999") << "lbArchiveClearDays" << qint64(999) << true;
        QTest::newRow("days 1000") << "lbArchiveClearDays" << qint64(1000) << false;
        QTest::newRow("check mode 2") << "rgCheckMode" << qint64(2) << false;
        QTest::newRow("work mode -1") << "rgWorkMode" << qint64(-1) << false;
        QTest::newRow("flag 2") << "chAutoRun" << qint64(2) << false;
        QTest::newRow("colour white") << "crDelBg" << qint64(0xFFFFFF) << true;
        // Colours use 24 bits. 0xFFFFFF is the largest that fits, and 0x1000000 is one more.
        QTest::newRow("colour high byte") << "crDelBg" << qint64(0x1000000) << false;
    }
    void ranges()
    {
        QFETCH(QString, name);
        QFETCH(qint64, value);
        QFETCH(bool, valid);
        // An empty string means the value is allowed; otherwise the text starts with the option's
        // name. The value is passed as qint64, so 65536 arrives whole and is not cut to a narrower
        // type before the check.
        const QString why = core::rangeError(*core::findSettingField(name), value);
        QCOMPARE(why.isEmpty(), valid);
        if (!valid)
            QVERIFY(why.startsWith(name));
    }

    // The two options exclude each other, but not evenly: turning on chAutoChech clears chAutoGo,
    // while turning on chAutoGo during auto check is refused and changes nothing.
    void autoCheckExcludesAutoGo_data()
    {
        QTest::addColumn<bool>("autoCheck");
        QTest::addColumn<bool>("autoGo");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("value");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("autoCheckAfter");
        QTest::addColumn<bool>("autoGoAfter");
        QTest::newRow("ticking auto check") << false << true << "chAutoChech" << true << false << true << false;
        QTest::newRow("auto go while checking") << true << false << "chAutoGo" << true << true << true << false;
        QTest::newRow("auto go alone") << false << false << "chAutoGo" << true << false << false << true;
        // Switching auto check off does not bring auto go back; both end up off.
        QTest::newRow("auto check off") << true << false << "chAutoChech" << false << false << false << false;
    }
    void autoCheckExcludesAutoGo()
    {
        QFETCH(bool, autoCheck);
        QFETCH(bool, autoGo);
        QFETCH(QString, name);
        QFETCH(bool, value);
        QFETCH(bool, refused);
        QFETCH(bool, autoCheckAfter);
        QFETCH(bool, autoGoAfter);
        SettingsValues v;
        // The starting pair is written straight to the fields, so the exclusion rule acts only in
        // the call under test.
        v.chAutoChech = autoCheck;
        v.chAutoGo = autoGo;
        const QString why = core::setAsWindowWould(v, *core::findSettingField(name), value);
        QCOMPARE(!why.isEmpty(), refused);
        QCOMPARE(v.chAutoChech, autoCheckAfter);
        QCOMPARE(v.chAutoGo, autoGoAfter);
    }

    // Names are matched by case: the option is chAutoRun, and its lower-case spelling finds
    // nothing.
    void unknownName() { QVERIFY(!core::findSettingField(u"chautorun")); }

    void setValues_notifiesOnlyOnChange()
    {
        core::Settings settings;
        QSignalSpy spy(&settings, &core::Settings::changed);
        // A new Settings object already holds the defaults, so setting them again is no change and
        // must not emit the signal. The edit below flips one flag and emits once.
        settings.setValues(SettingsValues());
        QCOMPARE(spy.count(), 0);
        settings.edit([](SettingsValues &v) { v.chCheckVir = false; });
        QCOMPARE(spy.count(), 1);
        QCOMPARE(settings.snapshot()->chCheckVir, false);
    }

    // A snapshot taken earlier keeps its values: it still reads 300 after the edit, and only a new
    // snapshot shows 500. Readers can therefore hold one for as long as they need.
    void snapshot_isStable()
    {
        core::Settings settings;
        const auto before = settings.snapshot();
        settings.edit([](SettingsValues &v) { v.tbAIlines = 500; });
        QCOMPARE(before->tbAIlines, 300);
        QCOMPARE(settings.snapshot()->tbAIlines, 500);
    }

    // A reader on another thread always sees one whole set of options while
    // the owner keeps replacing them.
    void concurrentReader_seesConsistentSnapshots()
    {
        core::Settings settings;
        // The defaults differ between these fields: make them agree before
        // the reader starts, so only a torn snapshot can fail the check.
        settings.edit([](SettingsValues &v) {
            v.sePOP3port = v.seIMAPport = v.slider1 = 1000;
            v.seAutoTime = v.seAutoGoTime = 1;
        });
        // The counters are atomic because both threads use them. The reader's lambda captures
        // these locals by reference, so the thread must have ended before the method returns.
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::atomic<int> reads{0};
        QThread *reader = QThread::create([&] {
            while (!stop.load()) {
                const auto s = settings.snapshot();
                // The owner writes equal values to each of these groups within one edit, so any
                // difference seen here means a snapshot mixed two edits.
                if (s->seIMAPport != s->sePOP3port || s->seAutoTime != s->seAutoGoTime
                    || s->slider1 != s->sePOP3port)
                    ++torn;
                ++reads;
            }
        });
        reader->start();
        for (int i = 1; i <= 3000; ++i) {
            settings.edit([i](SettingsValues &v) {
                // The ports run from 1001 to 4000. The times stay within 1 to 300: i = 299 gives
                // 300, and i = 300 starts again at 1.
                v.sePOP3port = v.seIMAPport = v.slider1 = 1000 + i;
                v.seAutoTime = v.seAutoGoTime = i % 300 + 1;
            });
        }
        // The loop may finish before the reader thread gets to run. Without at least one read, a
        // torn count of zero would prove nothing.
        QTRY_VERIFY(reads.load() > 0);
        // The order matters: the flag ends the loop, wait lets the thread finish, and only then
        // may the QThread be deleted. The torn count is final after that.
        stop = true;
        reader->wait();
        delete reader;
        QCOMPARE(torn.load(), 0);
    }

    // The ports count as modified when either differs from what load left, here the defaults 110
    // and 143. Writing the same numbers back does not count.
    void portsModified_followsEitherPort_data()
    {
        QTest::addColumn<int>("pop3");
        QTest::addColumn<int>("imap");
        QTest::addColumn<bool>("modified");
        QTest::newRow("unchanged") << 110 << 143 << false;
        QTest::newRow("only IMAP") << 110 << 1143 << true;
        QTest::newRow("only POP3") << 1110 << 143 << true;
    }
    void portsModified_followsEitherPort()
    {
        QFETCH(int, pop3);
        QFETCH(int, imap);
        QFETCH(bool, modified);
        test::TempDataDir dir;
        core::Settings settings;
        // Loading comes first, because it sets the ports that later edits are compared with. The
        // directory has no settings file, so the defaults stay.
        settings.load(core::KnownLanguages());
        settings.edit([&](SettingsValues &v) {
            v.sePOP3port = pop3;
            v.seIMAPport = imap;
        });
        QCOMPARE(settings.portsModified(), modified);
        settings.clearPortsModified();
        QVERIFY(!settings.portsModified());
    }

    // Writes a file without a Settings object and then loads it. The whole load emits one signal,
    // however many options differ from the defaults.
    void load_emitsAndReadsFile()
    {
        test::TempDataDir dir;
        SettingsValues stored;
        stored.seAutoTime = 42;
        stored.langId = 1033;
        QVERIFY(core::SettingsFile::write(stored));
        core::Settings settings;
        QSignalSpy spy(&settings, &core::Settings::changed);
        core::KnownLanguages languages;
        // The stored language 1033 is among the known ids passed to load, and it comes through
        // unchanged.
        languages.ids = {1049, 1033};
        settings.load(languages);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(settings.snapshot()->seAutoTime, 42);
        QCOMPARE(settings.snapshot()->langId, 1033);
        QVERIFY(settings.save());
    }

    // Cancel without a file: edits stay, only the sliders go back.
    void load_withoutFileKeepsEdits()
    {
        test::TempDataDir dir;
        core::Settings settings;
        settings.edit([](SettingsValues &v) {
            v.chAIWork = false;
            v.slider1 = 5;
            v.slider2 = 6;
        });
        settings.load(core::KnownLanguages());
        QCOMPARE(settings.snapshot()->chAIWork, false);
        QCOMPARE(settings.snapshot()->slider1, 250);
        QCOMPARE(settings.snapshot()->slider2, 104);
    }

    // A page can be found by its Russian title or by a short English name. The whole name must
    // match, so the first word of a title finds nothing.
    void pageByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("page"); // -1: unknown
        QTest::newRow("Разное") << QStringLiteral("Разное") << int(SettingsPage::Misc);
        QTest::newRow("Режим проверки") << QStringLiteral("Режим проверки") << int(SettingsPage::CheckMode);
        QTest::newRow("Оформление") << QStringLiteral("Оформление") << int(SettingsPage::Look);
        QTest::newRow("Архив писем") << QStringLiteral("Архив писем") << int(SettingsPage::Archive);
        QTest::newRow("Скины") << QStringLiteral("Скины") << int(SettingsPage::Skins);
        QTest::newRow("look") << QStringLiteral("look") << int(SettingsPage::Look);
        QTest::newRow("AutoCheck") << QStringLiteral("AutoCheck") << int(SettingsPage::AutoCheck);
        QTest::newRow("viruses") << QStringLiteral("viruses") << int(SettingsPage::Viruses);
        QTest::newRow("unknown") << QStringLiteral("colours") << -1;
        QTest::newRow("title prefix") << QStringLiteral("Архив") << -1;
    }
    void pageByName()
    {
        QFETCH(QString, name);
        QFETCH(int, page);
        const auto found = core::settingsPageByName(name);
        // The lookup may come back empty, so that case is mapped to -1 to fit the int column.
        QCOMPARE(found ? int(*found) : -1, page);
    }

    // Each page's reset from options that all differ from the defaults: the
    // listed options take their reset values and nothing else moves.
    void resetPage_data()
    {
        // names and values run in parallel: the value at an index is what the option at the same
        // index must hold after the reset.
        QTest::addColumn<SettingsPage>("page");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<qint64>>("values");
        // Only the POP3 port is listed, so resetting this page must leave seIMAPport as it was
        // edited.
        QTest::newRow("Разное") << SettingsPage::Misc
            << latin1List({"chAutoRun", "chHideToTray", "chOnMinToTray", "chAutoStartMailClient",
                           "chShowBanner", "chCheckUpdate", "sePOP3port"})
            << QList<qint64>{1, 0, 1, 0, 0, 1, 110};
        QTest::newRow("Режим проверки") << SettingsPage::CheckMode
            << latin1List({"rgCheckMode", "rgWorkMode"}) << QList<qint64>{1, 0};
        QTest::newRow("Автопроверка") << SettingsPage::AutoCheck
            << latin1List({"chAutoChech", "seAutoTime", "chAutoGo", "seAutoGoTime"})
            << QList<qint64>{0, 15, 0, 20};
        QTest::newRow("Анализатор") << SettingsPage::Analyzer
            << latin1List({"chAIWork", "tbAIlines", "chAIDelSpam"}) << QList<qint64>{1, 300, 1};
        QTest::newRow("Просмотр писем") << SettingsPage::Preview
            << latin1List({"chViewPreviewPanel", "chViewBlockJava", "chViewRFC822"})
            << QList<qint64>{1, 1, 0};
        QTest::newRow("Статистика") << SettingsPage::Stats << latin1List({"chUseStatistic"})
                                    << QList<qint64>{1};
        // These reset values are not all the start defaults: crSpamBg gets 202 where the default
        // has 185, crUnkSpamBg becomes white, and crDelItalic goes to 0 where the default is 1.
        // Resetting this page therefore does not give the look of a new SettingsValues.
        QTest::newRow("Оформление") << SettingsPage::Look
            << latin1List({"chListRectangle", "crSpamBg", "crSpamFg", "crNoSpamBg", "crNoSpamFg",
                           "crUnkSpamBg", "crUnkSpamFg", "crDelBg", "crDelFg", "crSpamBold",
                           "crSpamItalic", "crNoSpamBold", "crNoSpamItalic", "crUnkSpamBold",
                           "crUnkSpamItalic", "crDelBold", "crDelItalic", "chDelHigh"})
            << QList<qint64>{1, 255 + 202 * 256 + 202 * 65536, 0x808080, 202 + 255 * 256 + 216 * 65536,
                             0, 0xFFFFFF, 0, 0xFFFFFF, 0x800000, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // chArchiveClear and lbArchiveClearDays are not listed, so this reset must not touch them.
        QTest::newRow("Архив писем") << SettingsPage::Archive
            << latin1List({"chArchive", "chArchiveNoSpam", "chArchiveSpam", "chArchiveDel", "chArchiveFiles"})
            << QList<qint64>{1, 1, 1, 0, 1};
        QTest::newRow("Вирусы") << SettingsPage::Viruses
            << latin1List({"chCheckVir", "chMarkVirForDel"}) << QList<qint64>{1, 1};
        // The last two pages reset none of the options, so with empty lists the test demands that
        // every field stays as edited.
        QTest::newRow("Языки") << SettingsPage::Languages << latin1List({}) << QList<qint64>{};
        QTest::newRow("Скины") << SettingsPage::Skins << latin1List({}) << QList<qint64>{};
    }
    void resetPage()
    {
        QFETCH(SettingsPage, page);
        QFETCH(QStringList, names);
        QFETCH(QList<qint64>, values);
        SettingsValues edited;
        for (const auto &f : core::settingFields()) {
            const qint64 v = core::fieldValue(edited, f);
            // Flags are flipped, colours get a value that no default uses, and numbers go to their
            // maximum, such as 300 for seAutoTime instead of 15. Without this, a reset that did
            // nothing could pass.
            core::setFieldValue(edited, f, f.kind == core::SettingField::Kind::Flag ? !v
                                           : f.kind == core::SettingField::Kind::Colour ? 0x010203
                                           : f.maximum);
        }
        // These three are outside the field table, so the loop above does not reach them. They are
        // changed by hand to show that no page reset alters them.
        edited.chListHeaders[0].shown = false;
        edited.langId = 1033;
        edited.slider1 = 1;

        // The reset works on a copy, and edited stays as the reference for the options that must
        // not move.
        SettingsValues reset = edited;
        core::resetSettingsPage(reset, page);
        for (const auto &f : core::settingFields()) {
            const qsizetype i = names.indexOf(f.fieldName());
            // An option the page does not list has index -1 and must keep its edited value; a
            // listed one must hold its reset value.
            const qint64 want = i >= 0 ? values.at(i) : core::fieldValue(edited, f);
            // The loop checks every field within one data row, so the message names the field that
            // failed.
            QVERIFY2(core::fieldValue(reset, f) == want, qPrintable(f.fieldName()));
        }
        QVERIFY(reset.chListHeaders == edited.chListHeaders);
        QCOMPARE(reset.langId, edited.langId);
        QCOMPARE(reset.slider1, edited.slider1);
    }
};

// No window is created, so a QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_Settings.moc"
