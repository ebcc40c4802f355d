/*
 * Checks the Cyrillic conversions at three levels: the full tables behind DosToWin and KoiUToWin
 * byte by byte, the letter translation ConvertLetters, and RecognizeCyrillic, which gets no label
 * and has to find the code page from the text itself. Expected values come from fixture files,
 * from lists written out below and from the platform's QStringEncoder, not from the tables under
 * test. The later tests draw on kCodePages, so an entry added there is taken up by the letter test
 * and the recognition test alike.
 */
#include "mail/CyrillicCodePages.h"

#include <QFile>
#include <QStringEncoder>
#include <QTest>

#include <set>

using namespace qv::mail;

using BytePairs = QList<QPair<int, int>>;

namespace {

// A missing file ends the run, since two absent fixtures would otherwise compare as equal.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(QUORVEX_TEST_DATA "/codepages/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Lines "SRC DST  # comment" in hexadecimal.
BytePairs hexPairs(const QString &name)
{
    BytePairs pairs;
    const QList<QByteArray> lines = fixture(name).split('\n');
    for (const QByteArray &line : lines) {
        // simplified() trims the line and reduces runs of blanks to one, so the two numbers are
        // always fields 0 and 1, however the columns are padded. The words of the comment become
        // further fields and are ignored.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Skips blank lines, which give a single empty field. A line with nothing but a comment of
        // several words is not skipped: its first words are no numbers and end the run below.
        if (fields.size() < 2)
            continue;
        bool ok1 = false;
        bool ok2 = false;
        pairs.append({fields[0].toInt(&ok1, 16), fields[1].toInt(&ok2, 16)});
        if (!ok1 || !ok2)
            qFatal("bad line in %s", qPrintable(name));
    }
    return pairs;
}

// Takes int values so that codes above 0x7F can be written without a cast at each call. Zero bytes
// are kept like any others.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// The look-alikes for characters Windows-1251 lacks (source byte, result).
const BytePairs kIbm866LookAlikes = {
    {0xB0, 0x2D}, {0xB1, 0x2D}, {0xB2, 0x2D}, {0xB3, 0xA6}, {0xB4, 0x2B}, {0xB5, 0xA6}, {0xB6, 0xA6},
    {0xB7, 0xAC}, {0xB8, 0xAC}, {0xB9, 0xA6}, {0xBA, 0xA6}, {0xBB, 0xAC}, {0xBC, 0x2D}, {0xBD, 0x2D},
    {0xBE, 0x2D}, {0xBF, 0xAC}, {0xC0, 0x4C}, {0xC1, 0x2B}, {0xC2, 0x54}, {0xC3, 0x2B}, {0xC4, 0x2D},
    {0xC5, 0x2B}, {0xC6, 0xA6}, {0xC7, 0xA6}, {0xC8, 0x4C}, {0xC9, 0xE3}, {0xCA, 0xA6}, {0xCB, 0x54},
    {0xCC, 0xA6}, {0xCD, 0x3D}, {0xCE, 0x2B}, {0xCF, 0xA6}, {0xD0, 0xA6}, {0xD1, 0x54}, {0xD2, 0x54},
    {0xD3, 0x4C}, {0xD4, 0x4C}, {0xD5, 0x2D}, {0xD6, 0xE3}, {0xD7, 0x2B}, {0xD8, 0x2B}, {0xD9, 0x2D},
    {0xDA, 0x2D}, {0xDB, 0x2D}, {0xDC, 0x2D}, {0xDD, 0xA6}, {0xDE, 0xA6}, {0xDF, 0x2D}, {0xF9, 0x95},
    {0xFB, 0x76}, {0xFE, 0xA6}, {0xFF, 0x20},
};
// Several characters have no look-alike and give 0x3F, the question mark. Source bytes absent
// here, such as 0x9C or 0xA4, have to be in the codec fixture: fullTables wants each upper byte in
// exactly one of the two lists.
const BytePairs kKoi8ULookAlikes = {
    {0x80, 0x2D}, {0x81, 0xA6}, {0x82, 0x2D}, {0x83, 0xAC}, {0x84, 0x4C}, {0x85, 0x2D}, {0x86, 0x2B},
    {0x87, 0x2B}, {0x88, 0x54}, {0x89, 0x2B}, {0x8A, 0x2B}, {0x8B, 0x2D}, {0x8C, 0x2D}, {0x8D, 0x2D},
    {0x8E, 0xA6}, {0x8F, 0xA6}, {0x90, 0x2D}, {0x91, 0x2D}, {0x92, 0x2D}, {0x93, 0x3F}, {0x94, 0xA6},
    {0x95, 0x95}, {0x96, 0x76}, {0x97, 0x3F}, {0x98, 0x3F}, {0x99, 0x3F}, {0x9A, 0x20}, {0x9B, 0x3F},
    {0x9D, 0x3F}, {0x9F, 0x3F}, {0xA0, 0x3D}, {0xA1, 0xA6}, {0xA2, 0x2D}, {0xA5, 0xE3}, {0xA8, 0xAC},
    {0xA9, 0x4C}, {0xAA, 0x4C}, {0xAB, 0x4C}, {0xAC, 0x2D}, {0xAE, 0xA2}, {0xAF, 0xA6}, {0xB0, 0xA6},
    {0xB1, 0xA6}, {0xB2, 0xA6}, {0xB5, 0xA6}, {0xB8, 0x54}, {0xB9, 0xA6}, {0xBA, 0xA6}, {0xBB, 0xA6},
    {0xBC, 0x2B}, {0xBE, 0xA1},
};

} // namespace

class tst_CyrillicCodePages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void alphabetsMatchTheCodePages();
    void fullTables_data();
    void fullTables();
    void koiUSingleBytes();
    void letterTranslation_data();
    void letterTranslation();
    void isoCapitalsKeptByLetterTranslation();
    void recognize_data();
    void recognize();
    void recognizeDosConvertsBoxDrawing();
    void recognizeTieKeepsText();
    void zeroByteEndsFullTableConversion_data();
    void zeroByteEndsFullTableConversion();
    void emptyText();
    void fullTablesConvertEveryLetter_data();
    void fullTablesConvertEveryLetter();
    void recognizeEveryCodePage_data();
    void recognizeEveryCodePage();
    void recognizeLeavesOtherTextsAlone_data();
    void recognizeLeavesOtherTextsAlone();
};

void tst_CyrillicCodePages::alphabetsMatchTheCodePages()
{
    // One row for each alphabet and one hexadecimal cell for each letter, in the order of
    // kCyrillicAlphabets. Both counts are compared before the cells are read, so a short fixture
    // fails instead of being read past its end.
    const QList<QByteArray> rows = fixture(QStringLiteral("alphabets.txt")).trimmed().split('\n');
    QCOMPARE(rows.size(), kCyrillicAlphabetCount);
    for (int a = 0; a < kCyrillicAlphabetCount; ++a) {
        const QList<QByteArray> cells = rows[a].trimmed().split(' ');
        QCOMPARE(cells.size(), kCyrillicLetterCount);
        for (int k = 0; k < kCyrillicLetterCount; ++k)
            QVERIFY2(kCyrillicAlphabets[a][k] == cells[k].toInt(nullptr, 16),
                     qPrintable(QStringLiteral("alphabet %1 letter %2").arg(a).arg(k)));
    }
}

void tst_CyrillicCodePages::fullTables_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("codecFixture");
    QTest::addColumn<BytePairs>("lookAlikes");
    // The number picks both the table and the conversion function in fullTables: 0 is IBM866, and
    // any other value is taken as KOI8-U.
    QTest::newRow("IBM866") << 0 << QStringLiteral("ibm866_to_cp1251.txt") << kIbm866LookAlikes;
    QTest::newRow("KOI8-U") << 1 << QStringLiteral("koi8-u_to_cp1251.txt") << kKoi8ULookAlikes;
}

// Every byte: the 7-bit half is the identity, the characters Windows-1251
// has are what an independent codec says, and the rest are the look-alikes;
// together they cover all 128 upper bytes exactly once.
void tst_CyrillicCodePages::fullTables()
{
    QFETCH(int, which);
    QFETCH(QString, codecFixture);
    QFETCH(BytePairs, lookAlikes);
    const auto &table = which == 0 ? kIbm866ToWin1251 : kKoi8UToWin1251;
    const auto convert = [which](const QByteArray &text) { return which == 0 ? DosToWin(text) : KoiUToWin(text); };

    // Starts at 1 because a zero byte ends the conversion, so convert would return an empty text
    // for it.
    for (int b = 1; b < 0x80; ++b) {
        QCOMPARE(int(table[b]), b);
        QCOMPARE(convert(bytes({b})), bytes({b}));
    }
    std::set<int> seen;
    const BytePairs fromCodec = hexPairs(codecFixture);
    for (const auto &[source, expected] : fromCodec) {
        // insert() reports false for a value that is already in the set, so a byte listed twice in
        // the fixture fails here.
        QVERIFY(seen.insert(source).second);
        QVERIFY2(table[source] == expected, qPrintable(QString::number(source, 16)));
    }
    for (const auto &[source, expected] : lookAlikes) {
        // The set still holds the fixture's bytes, so this also catches a byte that is in both
        // lists.
        QVERIFY2(seen.insert(source).second, qPrintable(QString::number(source, 16)));
        QVERIFY2(table[source] == expected, qPrintable(QString::number(source, 16)));
    }
    QCOMPARE(int(seen.size()), 128);
    // A std::set is sorted, so its first element is the lowest source. 128 different byte values
    // with none below 0x80 can only be the whole upper half.
    QCOMPARE(*seen.begin(), 0x80);

    // The conversion functions use the tables byte for byte.
    QByteArray all;
    QByteArray expected;
    // All bytes but zero in one text: this shows that neighbouring bytes do not affect one
    // another, which the single-byte calls above cannot tell.
    for (int b = 1; b < 256; ++b) {
        all.append(static_cast<char>(b));
        expected.append(static_cast<char>(table[b]));
    }
    QCOMPARE(convert(all), expected);
}

void tst_CyrillicCodePages::koiUSingleBytes()
{
    QCOMPARE(KoiUToWin(bytes({0xA4})), bytes({0xBA})); // є
    QCOMPARE(KoiUToWin(bytes({0x80})), bytes({0x2D}));
    QCOMPARE(KoiUToWin(fixture(QStringLiteral("ukrainian.koi8-u"))), fixture(QStringLiteral("ukrainian.cp1251")));
}

// The two numbers go to ConvertLetters and have to be read as a pair, not as a code page each: 0
// to 1 turns KOI8-R into Windows-1251, 0 to 2 does so for ISO-8859-5 and 3 to 0 for IBM866.
// Swapping a pair turns the direction round, as the rows with 1 to 0 and 0 to 3 show.
void tst_CyrillicCodePages::letterTranslation_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("expected");
    QTest::newRow("KOI8-R") << QStringLiteral("sentence.koi8-r") << 0 << 1 << QStringLiteral("sentence.cp1251");
    QTest::newRow("ISO-8859-5") << QStringLiteral("sentence.iso-8859-5") << 0 << 2 << QStringLiteral("sentence.cp1251");
    QTest::newRow("back to KOI8-R") << QStringLiteral("sentence.cp1251") << 1 << 0 << QStringLiteral("sentence.koi8-r");
    QTest::newRow("IBM866 letters") << QStringLiteral("sentence.ibm866") << 3 << 0 << QStringLiteral("sentence.cp1251");
    QTest::newRow("to IBM866") << QStringLiteral("sentence.cp1251") << 0 << 3 << QStringLiteral("sentence.ibm866");
    // Equal numbers leave the text unchanged, and so does a number that has no alphabet, as in the
    // next row.
    QTest::newRow("same alphabet") << QStringLiteral("sentence.koi8-r") << 2 << 2 << QStringLiteral("sentence.koi8-r");
    QTest::newRow("alphabet out of range") << QStringLiteral("sentence.koi8-r") << 0 << 7 << QStringLiteral("sentence.koi8-r");
}

void tst_CyrillicCodePages::letterTranslation()
{
    QFETCH(QString, input);
    QFETCH(int, source);
    QFETCH(int, target);
    QFETCH(QString, expected);
    QCOMPARE(ConvertLetters(fixture(input), source, target), fixture(expected));
}

void tst_CyrillicCodePages::isoCapitalsKeptByLetterTranslation()
{
    // ISO-8859-5 А (0xB0) and П (0xBF) are outside the translated range;
    // Р (0xC0) and а (0xD0) are inside.
    QCOMPARE(ConvertLetters(bytes({0xB0, 0xBF, 0xC0, 0xD0, 0x00, 0x41}), 0, 2),
             bytes({0xB0, 0xBF, 0xD0, 0xE0, 0x00, 0x41}));
}

void tst_CyrillicCodePages::recognize_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray win = fixture(QStringLiteral("sentence.cp1251"));
    // The rows above the Windows-1251 ones must be converted and the rest must come back byte for
    // byte; recognition may not harm text that was right already.
    QTest::newRow("KOI8-R") << fixture(QStringLiteral("sentence.koi8-r")) << win;
    QTest::newRow("ISO-8859-5") << fixture(QStringLiteral("sentence.iso-8859-5")) << win;
    QTest::newRow("IBM866") << fixture(QStringLiteral("sentence.ibm866")) << win;
    // Russian letters sit where KOI8-R has them.
    QTest::newRow("KOI8-U") << fixture(QStringLiteral("sentence.koi8-u")) << win;
    QTest::newRow("Windows-1251 unchanged") << win << win;
    // Short Windows-1251 texts: no candidate may move their letters out of
    // the letter range (the IBM866 candidates did, and won on score).
    const QByteArray meeting = QByteArray::fromHex(
        "c2f1f2f0e5f7e020ede0e7ede0f7e5ede020ede020e7e0e2f2f0e02c20eff0eef1fce1e020ede520eeefe0e7e4fbe2e0f2fc0d0a");
    QTest::newRow("short Windows-1251 sentence unchanged") << meeting << meeting;
    const QByteArray thanks = QByteArray::fromHex("d1efe0f1e8e1ee2c20efeeebf3f7e8eb2e"); // "Спасибо, получил."
    QTest::newRow("two Windows-1251 words unchanged") << thanks << thanks;
    const QByteArray ascii("Plain ASCII text, nothing to convert: 1 + 2 = 3.\r\n");
    QTest::newRow("ASCII unchanged") << ascii << ascii;
}

void tst_CyrillicCodePages::recognize()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(RecognizeCyrillic(input), expected);
}

void tst_CyrillicCodePages::recognizeDosConvertsBoxDrawing()
{
    const QByteArray dos = fixture(QStringLiteral("box.ibm866"));
    const QByteArray result = RecognizeCyrillic(dos);
    // The full table is at work here: by the look-alikes above, 0xC9 becomes 0xE3 and 0xCD becomes
    // 0x3D.
    QCOMPARE(result, fixture(QStringLiteral("box.expected.cp1251")));
    // Not merely the letters: a double corner became "г" and a line "=".
    QVERIFY(result.startsWith(bytes({0xE3, 0x3D, 0x3D})));
}

void tst_CyrillicCodePages::recognizeTieKeepsText()
{
    // ° ± µ ¶ are no letter in any alphabet: every candidate scores the
    // same as the text itself, and a tie keeps the text.
    const QByteArray text = bytes({0xB0, 0xB1, 0x20, 0xB5, 0xB6, 0x41});
    QCOMPARE(RecognizeCyrillic(text), text);
}

void tst_CyrillicCodePages::zeroByteEndsFullTableConversion_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("dos");
    QTest::addColumn<QByteArray>("koiU");
    // 0x80 is a letter in IBM866 and a line in KOI8-U, hence 0xC0 and 0x2D. Both results end
    // before the zero byte: two bytes are left of five.
    QTest::newRow("middle") << bytes({0x41, 0x80, 0x00, 0x80, 0x42}) << bytes({0x41, 0xC0}) << bytes({0x41, 0x2D});
    QTest::newRow("first") << bytes({0x00, 0x41}) << QByteArray() << QByteArray();
    // Without a zero byte the whole text is converted. 0xA4 and 0x9A are letters in IBM866, while
    // in KOI8-U they are a Ukrainian letter and a special blank that becomes a plain one.
    QTest::newRow("none") << bytes({0xA4, 0x9A}) << bytes({0xE4, 0xDA}) << bytes({0xBA, 0x20});
}

void tst_CyrillicCodePages::zeroByteEndsFullTableConversion()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, dos);
    QFETCH(QByteArray, koiU);
    QCOMPARE(DosToWin(input), dos);
    QCOMPARE(KoiUToWin(input), koiU);
    // The letter translation keeps the whole length.
    QCOMPARE(ConvertLetters(input, 0, 1).size(), input.size());
}

// Recognition has no letters to count here, and the conversions have nothing to look up; each has
// to return an empty text.
void tst_CyrillicCodePages::emptyText()
{
    QVERIFY(RecognizeCyrillic(QByteArray()).isEmpty());
    QVERIFY(DosToWin(QByteArray()).isEmpty());
    QVERIFY(KoiUToWin(QByteArray()).isEmpty());
    QVERIFY(ConvertLetters(QByteArray(), 0, 1).isEmpty());
}

namespace {

// One code page as the tests see it. The letters in lacks have to be kept out of a text before it
// goes to encoded(), which ends the run on a character that the code page cannot hold.
struct CodePage {
    const char *name;                      // for the platform encoder
    QByteArray (*convert)(QByteArrayView); // the program's full table
    QString lacks;                         // letters the code page does not have
};

// Has to stay above kCodePages: objects in one source file are initialised in the order they
// appear, and the KOI8-R entry copies this string.
const QString kUkrainianLetters = QStringLiteral("ЄєІіЇїҐґ");

// The position in this array is the page number in the data rows below. Each letter is listed as
// capital and small, because the look-ups in lacks tell the two apart.
const CodePage kCodePages[] = {
    {"KOI8-R", KoiToWin, kUkrainianLetters},
    {"ISO-8859-5", IsoToWin, QStringLiteral("Ґґ")},
    {"IBM866", DosToWin, QStringLiteral("ІіҐґ")},
    {"KOI8-U", KoiUToWin, QString()},
};

// Writes text in the named code page with the platform's own encoder, as a yardstick independent
// of the program's tables. Both an unknown code page and a letter it lacks end the run, since a
// substitute character would quietly give a wrong expected value.
QByteArray encoded(const QString &text, const char *codePage)
{
    QStringEncoder encoder(codePage);
    if (!encoder.isValid())
        qFatal("no encoder for %s", codePage);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        qFatal("%s cannot hold the text", codePage);
    return bytes;
}

// Whether the code page has all letters of the text, judged by lacks alone; other characters are
// not looked at and would be caught by encoded().
bool holds(const CodePage &page, const QString &text)
{
    for (const QChar c : page.lacks) {
        if (text.contains(c))
            return false;
    }
    return true;
}

} // namespace

void tst_CyrillicCodePages::fullTablesConvertEveryLetter_data()
{
    QTest::addColumn<int>("page");
    for (int p = 0; p < int(std::size(kCodePages)); ++p)
        QTest::newRow(kCodePages[p].name) << p;
}

// Every Russian letter, Ё ё and every Ukrainian letter the code page has, as
// the platform encoder writes them, comes out as the same letter.
void tst_CyrillicCodePages::fullTablesConvertEveryLetter()
{
    QFETCH(int, page);
    const CodePage &codePage = kCodePages[page];
    QString letters;
    // U+0410 to U+044F is an unbroken run of 64 letters, capitals first. Ё and ё lie outside it
    // and are added by hand with the Ukrainian ones.
    for (char16_t c = u'А'; c <= u'я'; ++c)
        letters.append(QChar(c));
    letters += QStringLiteral("Ёё") + kUkrainianLetters;
    QString held;
    for (const QChar c : std::as_const(letters)) {
        if (!codePage.lacks.contains(c))
            held.append(c);
    }
    // Both sides are made from the same letters, so the program's table has to take each byte to
    // the place where Windows-1251 has that letter.
    QCOMPARE(codePage.convert(encoded(held, codePage.name)), encoded(held, "windows-1251"));
}

void tst_CyrillicCodePages::recognizeEveryCodePage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("page"); // -1: Windows-1251
    const QList<QPair<const char *, QString>> texts = {
        {"short", QStringLiteral("Привет! Как дела?")},
        {"two words", QStringLiteral("Спасибо, получил.")},
        {"capitals only", QStringLiteral("СРОЧНО! СКИДКИ ДО 90%")},
        {"mixed Latin", QStringLiteral("Re: Ваш iPhone ждёт вас на www.shop.ru")},
        {"yo", QStringLiteral("Отчёт за ёлочные игрушки")},
        {"capital yo", QStringLiteral("ЁЖИК В ТУМАНЕ, ЕЩЁ РАЗ")},
        {"Ukrainian", QStringLiteral("Її немає вдома, Єво. Ґанок і подвір'я чисті.")},
        {"Ukrainian without ґ і", QStringLiteral("Їжак їсть яблука, Єва теж.")},
        {"long", QStringLiteral("Добрый день! Направляю вам договор поставки и счёт на оплату. "
                                "Прошу подтвердить получение письма и сообщить сроки оплаты.")},
    };
    for (const auto &[label, text] : texts) {
        // Each text is also tried in Windows-1251 itself, where recognition must not touch it.
        QTest::addRow("Windows-1251, %s", label) << text << -1;
        for (int p = 0; p < int(std::size(kCodePages)); ++p) {
            // Leaves out pairs that cannot be encoded. The text with Ґ runs in KOI8-U only, apart
            // from Windows-1251; the one without ґ and і runs in ISO-8859-5, IBM866 and KOI8-U,
            // but not in KOI8-R.
            if (holds(kCodePages[p], text))
                QTest::addRow("%s, %s", kCodePages[p].name, label) << text << p;
        }
    }
}

// Recognition returns the text in Windows-1251 whatever code page it came in;
// a Windows-1251 text comes back unchanged.
void tst_CyrillicCodePages::recognizeEveryCodePage()
{
    QFETCH(QString, text);
    QFETCH(int, page);
    // The sign has to be tested first, as -1 stands for Windows-1251 and is no index into
    // kCodePages.
    const QByteArray bytes = encoded(text, page < 0 ? "windows-1251" : kCodePages[page].name);
    QCOMPARE(RecognizeCyrillic(bytes), encoded(text, "windows-1251"));
}

void tst_CyrillicCodePages::recognizeLeavesOtherTextsAlone_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("charset");
    // The literal is broken off before the "e" because that letter is a hexadecimal digit and
    // would be taken into the escape.
    QTest::newRow("German in Latin-1") << QByteArray("Gr\xFC\xDF" "e aus M\xFCnchen, sch\xF6nes Wochenende!") << QByteArray();
    QTest::newRow("French in Latin-1") << QByteArray("Re: caf\xE9 na\xEFve, d\xE9j\xE0 vu \xE0 l'h\xF4tel") << QByteArray();
    // An empty text with a charset asks the test to make the bytes itself, by encoding a Russian
    // sentence.
    QTest::newRow("Russian in UTF-8") << QByteArray() << QByteArray("utf-8");
}

// Text that is no single-byte Cyrillic at all is not "recognised" into
// Cyrillic garbage.
void tst_CyrillicCodePages::recognizeLeavesOtherTextsAlone()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, charset);
    // QFETCH has made text a local copy, so it can be replaced here without changing the row.
    if (!charset.isEmpty())
        text = encoded(QStringLiteral("Привет! Как дела? Отчёт готов."), charset.constData());
    QCOMPARE(RecognizeCyrillic(text), text);
}

QTEST_GUILESS_MAIN(tst_CyrillicCodePages)
#include "tst_CyrillicCodePages.moc"
