/*
 * Checks how settings.dat is encoded, decoded, written, read and recovered, against bytes laid out
 * by hand instead of by the library's own field table. kHandFields and sampleValue feed both
 * handBuilt, which makes the bytes, and expectedFor, which makes the values those bytes must give;
 * differences names what disagrees. The tests cover the 1185-byte current layout and the 1024-byte
 * earlier one, then cut, damaged, oversized and out-of-range input. init() opens a fresh directory
 * and makes its log the process log, so that logged errors can be read back through logText();
 * cleanup() undoes this in reverse order.
 */
#include "core/CheckTrailer.h"
#include "core/DataDir.h"
#include "core/RecoveryJournal.h"
#include "core/SettingsFields.h"
#include "core/SettingsFile.h"
#include "core/TLogSession.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QtEndian>
#include <QtTest>

#include <memory>

using namespace qv;
using core::SettingsFile;
using core::SettingsValues;

// QFETCH and addColumn carry the layout in a QVariant, which needs this declaration. It has to
// stand at global scope and before the first use.
Q_DECLARE_METATYPE(SettingsFile::Layout)

namespace {

// The option block typed in from the file description, independent of the
// library's own table: name, offset in the current block, offset in the
// 94-byte block of the 1024-byte layout (-1: absent), size.
struct HandField {
    const char *name;
    int offset;
    int oldOffset;
    int size;
};

// The current block has three options that the earlier one lacks, SovetDayCheck (1 byte),
// seIMAPport (4) and ReloadMailChk (1), which accounts for 100 bytes against 94. Offsets do not
// simply shift, though: chCheckVir and chMarkVirForDel stand before the chView options in the
// current block but at the very end, 92 and 93, in the earlier one. Fields are packed without
// padding, so the 4-byte numbers may start at odd offsets.
const HandField kHandFields[] = {
    {"chAutoRun", 0, 0, 1},           {"fake", 1, 1, 1},
    {"chHideToTray", 2, 2, 1},        {"chAutoStartMailClient", 3, 3, 1},
    {"chShowBanner", 4, 4, 1},        {"sePOP3port", 5, 5, 4},
    {"chOnMinToTray", 9, 9, 1},       {"chCheckUpdate", 10, 10, 1},
    {"SovetDayCheck", 11, -1, 1},     {"seIMAPport", 12, -1, 4},
    {"rgCheckMode", 16, 11, 4},       {"rgWorkMode", 20, 15, 4},
    {"ReloadMailChk", 24, -1, 1},     {"chAutoChech", 25, 19, 1},
    {"seAutoTime", 26, 20, 4},        {"chAutoGo", 30, 24, 1},
    {"seAutoGoTime", 31, 25, 4},      {"tbAIlines", 35, 29, 4},
    {"chAIDelSpam", 39, 33, 1},       {"chAIWork", 40, 34, 1},
    {"chArchive", 41, 35, 1},         {"chArchiveNoSpam", 42, 36, 1},
    {"chArchiveSpam", 43, 37, 1},     {"chArchiveClear", 44, 38, 1},
    {"lbArchiveClearDays", 45, 39, 4}, {"chArchiveDel", 49, 43, 1},
    {"chArchiveFiles", 50, 44, 1},    {"crSpamBold", 51, 45, 1},
    {"crSpamItalic", 52, 46, 1},      {"crNoSpamItalic", 53, 47, 1},
    {"crNoSpamBold", 54, 48, 1},      {"crUnkSpamItalic", 55, 49, 1},
    {"crUnkSpamBold", 56, 50, 1},     {"crDelItalic", 57, 51, 1},
    {"crDelBold", 58, 52, 1},         {"crSpamBg", 59, 53, 4},
    {"crNoSpamBg", 63, 57, 4},        {"crUnkSpamBg", 67, 61, 4},
    {"chListRectangle", 71, 65, 1},   {"crSpamFg", 72, 66, 4},
    {"crNoSpamFg", 76, 70, 4},        {"crUnkSpamFg", 80, 74, 4},
    {"crDelBg", 84, 78, 4},           {"crDelFg", 88, 82, 4},
    {"chDelHigh", 92, 86, 1},         {"chUseStatistic", 93, 87, 1},
    {"chCheckVir", 94, 92, 1},        {"chMarkVirForDel", 95, 93, 1},
    {"chViewBlockJava", 96, 88, 1},   {"chViewRFC822", 97, 89, 1},
    {"chViewPreviewPanel", 98, 90, 1}, {"chReplaceNetLinks", 99, 91, 1},
};

// A value for every option that differs from its default and is in range.
qint64 sampleValue(const HandField &f)
{
    const QByteArray name(f.name);
    if (name == "sePOP3port") return 2110;
    if (name == "seIMAPport") return 2143;
    if (name == "rgCheckMode") return 0;
    if (name == "rgWorkMode") return 1;
    if (name == "seAutoTime") return 7;
    if (name == "seAutoGoTime") return 9;
    if (name == "tbAIlines") return 480;
    if (name == "lbArchiveClearDays") return 12;
    // The bytes within each colour differ, and so do the colours, so a swapped byte order or two
    // exchanged fields cannot go unnoticed.
    if (name == "crSpamBg") return 0x112233;
    if (name == "crNoSpamBg") return 0x223344;
    if (name == "crUnkSpamBg") return 0x334455;
    if (name == "crSpamFg") return 0x445566;
    if (name == "crNoSpamFg") return 0x556677;
    if (name == "crUnkSpamFg") return 0x667788;
    if (name == "crDelBg") return 0x778899;
    if (name == "crDelFg") return 0x8899AA;
    // A check box: the opposite of its default.
    const auto *field = core::findSettingField(QString::fromLatin1(f.name));
    // The name must be one that findSettingField knows, because the result is dereferenced at
    // once.
    return core::fieldValue(SettingsValues(), *field) ? 0 : 1;
}

struct Sample {
    // Each type from 0 to 10 appears exactly once, since a list with a repeated or unknown type is
    // refused. The order differs from the default, so a list that was not read shows up.
    QList<quint8> listTypes{3, 8, 0, 1, 2, 10, 4, 5, 6, 7, 9};
    QList<quint8> listShown{1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1};
    // The widths at indexes 1 to 9 end in their own index, which makes a shifted read easy to
    // spot. The negative last one must come back unchanged, as widths are not pulled into a range.
    QList<qint32> widths{131, 21, 22, 83, 84, 205, 76, 77, 28, 29, -5};
    QList<quint8> viewTypes{2, 0, 1};
    QList<quint8> viewShown{1, 0, 1};
    // This and the values below differ from the defaults (1049, true, 250 and 104), so a field
    // that was skipped cannot pass as read.
    qint32 langId = 1033;
    bool reloadMail = false;
    qint32 slider1 = 230;
    qint32 slider2 = 120;
};

void putInt(QByteArray &b, int at, qint32 v)
{
    // Writes in place, so the array must already reach at least four bytes past the offset. The
    // conversion copes with unaligned addresses.
    qToLittleEndian<qint32>(v, b.data() + at);
}

// A settings.dat payload laid out by hand for one layout.
QByteArray handBuilt(SettingsFile::Layout layout, const Sample &s = {})
{
    const bool earlier = layout == SettingsFile::Layout::Earlier;
    const int blockSize = earlier ? 94 : 100;
    const int blocks = earlier ? 10 : 11;
    // The sizes include everything after the blocks; bytes that no field covers stay zero.
    QByteArray b(earlier ? 1024 : 1185, '\0');
    // The option block is stored several times over, and every copy gets the same values here.
    // lastBlockWins changes the early copies to see which one counts.
    for (int block = 0; block < blocks; ++block) {
        for (const HandField &f : kHandFields) {
            const int offset = earlier ? f.oldOffset : f.offset;
            if (offset < 0)
                continue;
            const int at = block * blockSize + offset;
            if (f.size == 1)
                b[at] = static_cast<char>(sampleValue(f));
            else
                putInt(b, at, static_cast<qint32>(sampleValue(f)));
        }
    }
    // The column list starts where the blocks end: 10 * 94 = 940 or 11 * 100 = 1100. Then come 22
    // bytes of type and shown pairs, 44 bytes of widths, 6 bytes of preview pairs and 4 bytes of
    // language. The current layout has one more byte at 1176, so its sliders start at 1177 and not
    // at 1176. Two 4-byte sliders bring the ends to 1024 and 1185.
    const int list = earlier ? 940 : 1100;
    const int widths = earlier ? 962 : 1122;
    const int view = earlier ? 1006 : 1166;
    const int lang = earlier ? 1012 : 1172;
    const int slider1 = earlier ? 1016 : 1177;
    const int slider2 = earlier ? 1020 : 1181;
    for (int i = 0; i < 11; ++i) {
        b[list + 2 * i] = static_cast<char>(s.listTypes[i]);
        b[list + 2 * i + 1] = static_cast<char>(s.listShown[i]);
        putInt(b, widths + 4 * i, s.widths[i]);
    }
    for (int i = 0; i < 3; ++i) {
        b[view + 2 * i] = static_cast<char>(s.viewTypes[i]);
        b[view + 2 * i + 1] = static_cast<char>(s.viewShown[i]);
    }
    putInt(b, lang, s.langId);
    // ReloadMailChk is stored a second time here, besides offset 24 of each block.
    if (!earlier)
        b[1176] = s.reloadMail ? 1 : 0;
    putInt(b, slider1, s.slider1);
    putInt(b, slider2, s.slider2);
    return b;
}

core::KnownLanguages languages(QList<quint16> ids, quint16 current = 1049)
{
    // The ids are the languages a stored value may name; current is the one used when the stored
    // value is not accepted.
    core::KnownLanguages k;
    k.ids = std::move(ids);
    k.current = current;
    return k;
}

// The values a hand-built file of `layout` must give, read over defaults.
SettingsValues expectedFor(SettingsFile::Layout layout, const Sample &s = {})
{
    const bool earlier = layout == SettingsFile::Layout::Earlier;
    SettingsValues v;
    for (const HandField &f : kHandFields) {
        // Options that the earlier layout does not hold keep the default they were constructed
        // with.
        if (earlier && f.oldOffset < 0)
            continue;
        core::setFieldValue(v, *core::findSettingField(QString::fromLatin1(f.name)), sampleValue(f));
    }
    for (int i = 0; i < 11; ++i) {
        v.chListHeaders[static_cast<std::size_t>(i)] = {s.listTypes[i], s.listShown[i] != 0};
        v.columnWidths[static_cast<std::size_t>(i)] = s.widths[i];
    }
    for (int i = 0; i < 3; ++i)
        v.chViewHeaders[static_cast<std::size_t>(i)] = {s.viewTypes[i], s.viewShown[i] != 0};
    v.langId = static_cast<quint16>(s.langId);
    // Set after the block fields, so the byte at 1176 decides the value whatever the blocks said.
    if (!earlier)
        v.ReloadMailChk = s.reloadMail;
    v.slider1 = s.slider1;
    v.slider2 = s.slider2;
    v.chShowBanner = false; // always off after a read
    return v;
}

// Names of the options whose values differ, to make failures readable.
QStringList differences(const SettingsValues &a, const SettingsValues &b)
{
    QStringList names;
    // Walks the library's field table and not kHandFields, so an option missing from the hand-made
    // table is compared as well.
    for (const auto &f : core::settingFields())
        if (core::fieldValue(a, f) != core::fieldValue(b, f))
            names << QStringLiteral("%1 (%2 vs %3)")
                         .arg(f.fieldName())
                         .arg(core::fieldValue(a, f))
                         .arg(core::fieldValue(b, f));
    if (a.chListHeaders != b.chListHeaders) names << QStringLiteral("chListHeaders");
    if (a.columnWidths != b.columnWidths) names << QStringLiteral("columnWidths");
    if (a.chViewHeaders != b.chViewHeaders) names << QStringLiteral("chViewHeaders");
    if (a.langId != b.langId) names << QStringLiteral("langId %1 vs %2").arg(a.langId).arg(b.langId);
    if (a.slider1 != b.slider1 || a.slider2 != b.slider2) names << QStringLiteral("sliders");
    return names;
}

} // namespace

class tst_SettingsFile : public QObject
{
    Q_OBJECT

private:
    // The log file lies inside the directory, so the directory has to be created first and
    // released last.
    std::unique_ptr<test::TempDataDir> m_dir;
    std::unique_ptr<core::TLogSession> m_log;

    QByteArray logText() const { return m_dir->read(QStringLiteral("log.txt")); }
    // Stamps and journals a hand-built payload the way the program's writers do.
    void installStamped(const QByteArray &payload)
    {
        // The order matters: stamping appends the 2-byte trailer, and the journal copy is taken
        // afterwards. A restore is expected to bring back these stamped bytes, trailer included.
        m_dir->write(QStringLiteral("settings.dat"), payload);
        QVERIFY(core::StampFile(QStringLiteral("settings.dat")));
        QVERIFY(core::StoreCopy("settings.dat"));
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<test::TempDataDir>();
        m_log = std::make_unique<core::TLogSession>(m_dir->file(QStringLiteral("log.txt")), 1048576);
        // Without a process log, the errors reported by the code under test would not reach
        // log.txt and the logText() checks would fail.
        core::TLogSession::setProcessLog(m_log.get());
    }
    void cleanup()
    {
        // Unset before the session is destroyed, so the process log never points at a dead object.
        core::TLogSession::setProcessLog(nullptr);
        m_log.reset();
        m_dir.reset();
    }

    void encode_matchesHandBuiltLayout()
    {
        SettingsValues values = expectedFor(SettingsFile::Layout::Current);
        // The hand-built bytes hold 1 for this option, while expectedFor gives the value after a
        // read.
        values.chShowBanner = true; // written as held; only reading forces it off
        const QByteArray expected = handBuilt(SettingsFile::Layout::Current);
        const QByteArray written = SettingsFile::encode(values);
        QCOMPARE(written.size(), 1185);
        // Compared byte by byte, so a failure names the first wrong offset, which can be looked up
        // in kHandFields.
        for (int i = 0; i < expected.size(); ++i)
            if (written[i] != expected[i])
                QFAIL(qPrintable(QStringLiteral("byte %1 differs").arg(i)));
    }

    void encode_defaults()
    {
        const QByteArray b = SettingsFile::encode(SettingsValues());
        // Spot checks of the defaults in the first and the last block.
        for (int base : {0, 1000}) {
            QCOMPARE(int(b[base + 0]), 1);                              // chAutoRun
            QCOMPARE(qFromLittleEndian<qint32>(b.constData() + base + 5), 110);
            QCOMPARE(qFromLittleEndian<qint32>(b.constData() + base + 12), 143);
            QCOMPARE(qFromLittleEndian<qint32>(b.constData() + base + 35), 300);
            // Red is the lowest byte and blue the third, so 255,185,185 reads as 0xB9B9FF and
            // navy, blue 128 alone, as 0x800000.
            QCOMPARE(qFromLittleEndian<quint32>(b.constData() + base + 59), 0xB9B9FFu); // 255,185,185
            QCOMPARE(qFromLittleEndian<quint32>(b.constData() + base + 88), 0x800000u); // navy
            QCOMPARE(int(b[base + 57]), 1);                             // crDelItalic
        }
        QCOMPARE(b.mid(1100, 22), QByteArray::fromHex("08010001010102010301040105010601070109010a01"));
        // The width at index 5, in bytes 1142 to 1145.
        QCOMPARE(qFromLittleEndian<qint32>(b.constData() + 1122 + 4 * 5), 200);
        QCOMPARE(b.mid(1166, 6), QByteArray::fromHex("000101010201"));
        // 0x0419 is 1049 in little-endian order, filled up to four bytes; the last byte is the
        // ReloadMailChk copy at 1176.
        QCOMPARE(b.mid(1172, 5), QByteArray::fromHex("1904000001"));
        QCOMPARE(qFromLittleEndian<qint32>(b.constData() + 1177), 250);
        QCOMPARE(qFromLittleEndian<qint32>(b.constData() + 1181), 104);
    }

    void decode_layouts_data()
    {
        QTest::addColumn<SettingsFile::Layout>("layout");
        QTest::newRow("current 1185") << SettingsFile::Layout::Current;
        QTest::newRow("earlier 1024") << SettingsFile::Layout::Earlier;
    }
    void decode_layouts()
    {
        QFETCH(SettingsFile::Layout, layout);
        SettingsValues values;
        // The language list has to include the sample's 1033, or decoding would fall back to 1049
        // and the comparison would fail.
        const auto result = SettingsFile::decode(handBuilt(layout), values, languages({1049, 1033}));
        QCOMPARE(result.layout, layout);
        QVERIFY2(result.complete, qPrintable(result.error));
        const SettingsValues expected = expectedFor(layout);
        QVERIFY2(values == expected, qPrintable(differences(values, expected).join(u", ")));
        if (layout == SettingsFile::Layout::Earlier) {
            // Not in that layout: these keep their defaults.
            QCOMPARE(values.seIMAPport, 143);
            QCOMPARE(values.SovetDayCheck, false);
            QCOMPARE(values.ReloadMailChk, true);
        }
    }

    // QtTest finds a data function by the test's name plus _data, so sharing the rows takes a slot
    // of its own.
    void read_layoutsFromDisk_data() { decode_layouts_data(); }
    void read_layoutsFromDisk()
    {
        QFETCH(SettingsFile::Layout, layout);
        // Only the bare payload is put on disk, with neither trailer nor journal copy, and the
        // read has to accept it as it is.
        m_dir->write(QStringLiteral("settings.dat"), handBuilt(layout));
        SettingsValues values;
        const auto result = SettingsFile::read(values, languages({1049, 1033}));
        QVERIFY(result.fileFound);
        QCOMPARE(result.layout, layout);
        const SettingsValues expected = expectedFor(layout);
        QVERIFY2(values == expected, qPrintable(differences(values, expected).join(u", ")));
    }

    void earlierLayout_nextWriteIsCurrent()
    {
        m_dir->write(QStringLiteral("settings.dat"), handBuilt(SettingsFile::Layout::Earlier));
        SettingsValues values;
        // The options that the earlier layout lacks are still at their defaults after this read,
        // and the write below stores those defaults in the current layout.
        SettingsFile::read(values, languages({1049, 1033}));
        QVERIFY(SettingsFile::write(values));
        const QByteArray onDisk = m_dir->read(QStringLiteral("settings.dat"));
        // Either the bare payload or the payload with its 2-byte trailer.
        QVERIFY(onDisk.size() == 1185 || onDisk.size() == 1187);
        SettingsValues again;
        const auto result = SettingsFile::read(again, languages({1049, 1033}));
        QCOMPARE(result.layout, SettingsFile::Layout::Current);
        QVERIFY2(again == values, qPrintable(differences(again, values).join(u", ")));
    }

    void roundTrip_writeThenRead()
    {
        SettingsValues values = expectedFor(SettingsFile::Layout::Current);
        QVERIFY(SettingsFile::write(values));
        QVERIFY(QFile::exists(core::journalPath()));
        SettingsValues read;
        const auto result = SettingsFile::read(read, languages({1049, 1033}));
        QVERIFY2(result.complete, qPrintable(result.error));
        QVERIFY2(read == values, qPrintable(differences(read, values).join(u", ")));
    }

    // The payload has an odd length, so the stamped file never verifies and
    // every read takes the journal's copy, which holds the same bytes.
    void oddPayload_takenFromJournal()
    {
        const QByteArray payload = handBuilt(SettingsFile::Layout::Current);
        installStamped(payload);
        const QByteArray stamped = m_dir->read(QStringLiteral("settings.dat"));
        QCOMPARE(stamped.size(), 1187);
        QCOMPARE(stamped.left(1185), payload);
        // The read below can only succeed through the journal, which is what restoredFromJournal
        // confirms.
        QVERIFY(!core::VerifyFile(QStringLiteral("settings.dat")));

        SettingsValues values;
        const auto result = SettingsFile::read(values, languages({1049, 1033}));
        QVERIFY(result.restoredFromJournal);
        QVERIFY2(result.complete, qPrintable(result.error));
        // The restore puts the very same stamped bytes back, so the next read goes the same way
        // again.
        QCOMPARE(m_dir->read(QStringLiteral("settings.dat")), stamped);
        const SettingsValues expected = expectedFor(SettingsFile::Layout::Current);
        QVERIFY2(values == expected, qPrintable(differences(values, expected).join(u", ")));
    }

    void damagedFile_restoredFromJournal()
    {
        installStamped(handBuilt(SettingsFile::Layout::Current));
        // Taken before the damage, so the last check can tell whether the read changed the
        // journal.
        const QByteArray journal = m_dir->read(QStringLiteral("log.rdb"));
        QVERIFY(!journal.isEmpty());
        m_dir->write(QStringLiteral("settings.dat"), QByteArray(700, '\x5a'));

        SettingsValues values;
        const auto result = SettingsFile::read(values, languages({1049, 1033}));
        QVERIFY(result.restoredFromJournal);
        const SettingsValues expected = expectedFor(SettingsFile::Layout::Current);
        QVERIFY2(values == expected, qPrintable(differences(values, expected).join(u", ")));
        // The read restored over the damaged file and never touched the copy.
        QCOMPARE(m_dir->read(QStringLiteral("log.rdb")), journal);
    }

    void missingFile_defaultsAndSliders()
    {
        SettingsValues values;
        // The starting values differ from the defaults on purpose: a read that finds no file must
        // reset them and not leave the caller's values standing.
        values.slider1 = 10;
        values.slider2 = 20;
        values.langId = 1049;
        const auto result = SettingsFile::read(values, languages({1049, 1033}, 1033));
        QVERIFY(!result.fileFound);
        SettingsValues expected;
        expected.langId = 1033; // the language in use gets the mark
        QVERIFY2(values == expected, qPrintable(differences(values, expected).join(u", ")));
        // Reading must not create the file.
        QVERIFY(!m_dir->exists(QStringLiteral("settings.dat")));
    }

    void lastBlockWins()
    {
        // Blocks are decoded in order, each overwriting the one before. The first ten are set to 1
        // and port 999, while the eleventh keeps the sample's 0 and 2110, and those two must
        // remain.
        QByteArray b = handBuilt(SettingsFile::Layout::Current);
        // Every block but the last says chAutoRun off and port 999.
        for (int block = 0; block < 10; ++block) {
            b[block * 100] = 1;
            putInt(b, block * 100 + 5, 999);
        }
        SettingsValues values;
        SettingsFile::decode(b, values, languages({1049, 1033}));
        QCOMPARE(values.chAutoRun, false);   // sample: the opposite of the default
        QCOMPARE(values.sePOP3port, 2110);
    }

    // Each size cuts the payload inside or just before a different part, from nothing at all up to
    // one missing byte.
    void shortFile_keepsValuesReadSoFar_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("inside the first block") << 50;
        QTest::newRow("inside the second block") << 150;
        QTest::newRow("inside the column list") << 1110;
        QTest::newRow("inside the widths") << 1130;
        QTest::newRow("before the language") << 1172;
        QTest::newRow("before the sliders") << 1177;
        QTest::newRow("one byte short") << 1184;
    }
    void shortFile_keepsValuesReadSoFar()
    {
        QFETCH(int, size);
        m_dir->write(QStringLiteral("settings.dat"), handBuilt(SettingsFile::Layout::Current).left(size));
        SettingsValues values;
        const auto result = SettingsFile::read(values, languages({1049, 1033}));
        QVERIFY(result.fileFound);
        QVERIFY(!result.complete);
        QVERIFY(logText().contains("error: load settings: file ends at byte"));

        // Exactly the values whose bytes are all in the file were taken.
        const SettingsValues sample = expectedFor(SettingsFile::Layout::Current);
        const SettingsValues defaults;
        // A value counts only when its last byte is inside the file. With size 50, chArchiveDel
        // (49 + 1 = 50) has arrived and chArchiveFiles (50 + 1 = 51) has not. First-block offsets
        // are enough, because later blocks repeat the same values.
        const auto arrived = [size](int offset, int length) { return offset + length <= size; };
        for (const HandField &f : kHandFields) {
            const auto &field = *core::findSettingField(QString::fromLatin1(f.name));
            // The banner is forced off even when the file is empty, so it is checked apart from
            // the cut.
            const qint64 want = QByteArray(f.name) == "chShowBanner" ? 0
                                : arrived(f.offset, f.size) ? core::fieldValue(sample, field)
                                                            : core::fieldValue(defaults, field);
            QVERIFY2(core::fieldValue(values, field) == want, f.name);
        }
        // The list is taken whole or not at all: size 1110 holds five complete pairs, yet the
        // defaults stay.
        QVERIFY(values.chListHeaders == (arrived(1100, 22) ? sample.chListHeaders : defaults.chListHeaders));
        // Widths are taken one at a time: size 1130 leaves 8 bytes after 1122, so the first two
        // are read and the other nine keep their defaults.
        for (int t = 0; t < 11; ++t)
            QCOMPARE(values.columnWidths[std::size_t(t)],
                     arrived(1122 + 4 * t, 4) ? sample.columnWidths[std::size_t(t)]
                                              : defaults.columnWidths[std::size_t(t)]);
        QVERIFY(values.chViewHeaders == (arrived(1166, 6) ? sample.chViewHeaders : defaults.chViewHeaders));
        QCOMPARE(values.langId, arrived(1172, 4) ? sample.langId : defaults.langId);
        QCOMPARE(values.slider1, arrived(1177, 4) ? sample.slider1 : defaults.slider1);
        // The second slider ends at byte 1185 and the longest row has 1184, so no row delivers it.
        QCOMPARE(values.slider2, defaults.slider2);
    }

    void garbage_noCrashValuesInRange()
    {
        // As long as a stamped file. The fixed seed gives the same bytes on every run, so a
        // failure can be repeated. The top byte of each step is used because the low bits of such
        // a generator repeat quickly.
        QByteArray garbage(1187, '\0');
        quint32 x = 12345;
        for (char &c : garbage) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        m_dir->write(QStringLiteral("settings.dat"), garbage);
        SettingsValues values;
        SettingsFile::read(values, languages({1049, 1033}));
        for (const auto &f : core::settingFields())
            if (f.kind == core::SettingField::Kind::Number)
                QVERIFY2(core::rangeError(f, core::fieldValue(values, f)).isEmpty()
                             || f.step > 1, // tbAIlines may hold a value between steps
                         qPrintable(f.fieldName()));
        // These bounds are written out by hand, so they hold even if the library's own range table
        // is wrong.
        QVERIFY(values.sePOP3port >= 1 && values.sePOP3port <= 65535);
        QVERIFY(values.rgCheckMode == 0 || values.rgCheckMode == 1);
        QVERIFY(values.tbAIlines >= 20 && values.tbAIlines <= 1000);
        // Header lists hold only known types, each once.
        QList<int> types;
        for (const auto &e : values.chListHeaders)
            types << e.type;
        std::sort(types.begin(), types.end());
        // Sorted, the list must be exactly 0 to 10, so one comparison catches unknown, repeated
        // and missing types.
        QCOMPARE(types, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        QVERIFY(values.langId == 1049 || values.langId == 1033);
    }

    void badHeaderList_keepsPreviousAndLogs_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<char>("type");
        QTest::newRow("column type 11") << 1100 << char(11);
        // 1102 is the type of the second pair. The sample list starts with 3, so another 3 there
        // is a repeat.
        QTest::newRow("column type repeated") << 1102 << char(3);
        QTest::newRow("preview type 3") << 1166 << char(3);
    }
    void badHeaderList_keepsPreviousAndLogs()
    {
        QFETCH(int, offset);
        QFETCH(char, type);
        QByteArray b = handBuilt(SettingsFile::Layout::Current);
        b[offset] = type;
        m_dir->write(QStringLiteral("settings.dat"), b);
        SettingsValues values;
        const auto result = SettingsFile::read(values, languages({1049, 1033}));
        QVERIFY(!result.complete);
        QVERIFY(logText().contains("error: load settings:"));
        const SettingsValues expected = expectedFor(SettingsFile::Layout::Current);
        // Offsets below 1166 damage the column list, the others the preview list. The damaged list
        // falls back as a whole to what the values held before, here the defaults, and the other
        // one is still read.
        if (offset < 1166) {
            QVERIFY(values.chListHeaders == SettingsValues::defaultListHeaders());
            QVERIFY(values.chViewHeaders == expected.chViewHeaders);
        } else {
            QVERIFY(values.chListHeaders == expected.chListHeaders);
            QVERIFY(values.chViewHeaders == SettingsValues::defaultViewHeaders());
        }
        QCOMPARE(values.sePOP3port, expected.sePOP3port); // the rest still read
    }

    void outOfRangeValues_pulledIntoRange()
    {
        QByteArray b = handBuilt(SettingsFile::Layout::Current);
        // All eleven blocks are changed, because a good value in the last one would hide the bad
        // ones.
        for (int block = 0; block < 11; ++block) {
            putInt(b, block * 100 + 5, 0);       // sePOP3port
            putInt(b, block * 100 + 12, 70000);  // seIMAPport
            putInt(b, block * 100 + 16, 7);      // rgCheckMode
            putInt(b, block * 100 + 26, -3);     // seAutoTime
            putInt(b, block * 100 + 45, 5000);   // lbArchiveClearDays
        }
        SettingsValues values;
        SettingsFile::decode(b, values, languages({1049}));
        // Each number goes to the nearest end of its range: 0 to 1, 70000 to 65535, 7 to 1, -3 to
        // 1 and 5000 to 999.
        QCOMPARE(values.sePOP3port, 1);
        QCOMPARE(values.seIMAPport, 65535);
        QCOMPARE(values.rgCheckMode, 1);
        QCOMPARE(values.seAutoTime, 1);
        QCOMPARE(values.lbArchiveClearDays, 999);
    }

    void oversized_readsPayloadAndLogs()
    {
        QByteArray b = handBuilt(SettingsFile::Layout::Current);
        // 1185 + 200000 gives the 201185 bytes named in the log. The payload in front is still
        // used in full, although the result is not complete.
        b.append(QByteArray(200000, '\x7f'));
        m_dir->write(QStringLiteral("settings.dat"), b);
        SettingsValues values;
        const auto result = SettingsFile::read(values, languages({1049, 1033}));
        QVERIFY(!result.complete);
        QVERIFY(logText().contains("error: load settings: file is 201185 bytes"));
        const SettingsValues expected = expectedFor(SettingsFile::Layout::Current);
        QVERIFY2(values == expected, qPrintable(differences(values, expected).join(u", ")));
    }

    void language_data()
    {
        QTest::addColumn<qint32>("stored");
        QTest::addColumn<bool>("acceptAny");
        QTest::addColumn<int>("expected");
        QTest::newRow("known file language") << 1033 << false << 1033;
        QTest::newRow("built-in") << 1049 << false << 1049;
        QTest::newRow("no file provides it") << 1058 << false << 1049;
        // The low 16 bits are 0x0409, which is 1033 and a known language. The range has to be
        // checked before the value is narrowed, or this row would give 1033.
        QTest::newRow("not a LANGID") << 0x10409 << false << 1049;
        QTest::newRow("negative") << -1 << false << 1049;
        // acceptAny keeps an id that the list does not contain; without it the same 1058 falls
        // back to the current language, 1049.
        QTest::newRow("kept by tools") << 1058 << true << 1058;
    }
    void language()
    {
        QFETCH(qint32, stored);
        QFETCH(bool, acceptAny);
        QFETCH(int, expected);
        Sample s;
        s.langId = stored;
        core::KnownLanguages k = languages({1049, 1033});
        k.acceptAny = acceptAny;
        SettingsValues values;
        SettingsFile::decode(handBuilt(SettingsFile::Layout::Current, s), values, k);
        QCOMPARE(int(values.langId), expected);
    }

    void failedWrite_reportsAndLeavesJournal()
    {
        // A first good write puts a copy in the journal for the failed one to be compared with.
        QVERIFY(SettingsFile::write(SettingsValues()));
        const QByteArray journal = m_dir->read(QStringLiteral("log.rdb"));
        // A non-empty directory in the file's place cannot be replaced.
        QFile::remove(m_dir->file(QStringLiteral("settings.dat")));
        m_dir->write(QStringLiteral("settings.dat/keep"), "x");
        SettingsValues changed;
        changed.sePOP3port = 999;
        QString error;
        QVERIFY(!SettingsFile::write(changed, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(logText().contains("error: save settings:"));
        // The journal must still hold the last good copy: storing the new values there after a
        // failed save would let a later recovery bring back settings that were never saved.
        QCOMPARE(m_dir->read(QStringLiteral("log.rdb")), journal);
    }
};

QTEST_GUILESS_MAIN(tst_SettingsFile)
#include "tst_SettingsFile.moc"
