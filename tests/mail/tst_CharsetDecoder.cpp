/*
 * Checks three functions that deal with the character set of mail text: charsetToCp1251 goes by
 * the declared charset, isNonAsciiUtf8 looks at the bytes alone, and textPartToCp1251 weighs both,
 * so that a wrong or absent label does not spoil the text. Each test slot runs once for each row
 * of the slot with the same name and "_data", and reads the columns back by name and type. Many
 * rows take the sentence fixtures in different encodings and expect the Windows-1251 one; the
 * others spell out a few bytes for the edge cases.
 */
#include "mail/CharsetDecoder.h"

#include <QFile>
#include <QTest>

using namespace qv::mail;

namespace {

// QUORVEX_TEST_DATA has to be a string literal, since it is joined to the folder name at compile
// time. A missing file ends the whole run: returned as empty, it could turn a row into a
// comparison of nothing with nothing.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(QUORVEX_TEST_DATA "/codepages/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

} // namespace

class tst_CharsetDecoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void charsetToCp1251_data();
    void charsetToCp1251();
    void isNonAsciiUtf8_data();
    void isNonAsciiUtf8();
    void textPart_data();
    void textPart();
};

void tst_CharsetDecoder::charsetToCp1251_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    // What the function has to report through its optional flag: whether it knows the charset, not
    // whether it changed the text.
    QTest::addColumn<bool>("known");

    const QByteArray win = fixture("sentence.cp1251");
    const QByteArray koi = fixture("sentence.koi8-r");
    QTest::newRow("koi8-r") << QByteArray("koi8-r") << koi << win << true;
    // The label is compared without regard to case, surrounding blanks or quotation marks, as this
    // row and the next show.
    QTest::newRow("KOI8-R upper case, blanks") << QByteArray(" KOI8-R ") << koi << win << true;
    QTest::newRow("quoted koi8-r") << QByteArray("\"koi8-r\"") << koi << win << true;
    QTest::newRow("iso-8859-5") << QByteArray("ISO-8859-5") << fixture("sentence.iso-8859-5") << win << true;
    // Declared charsets convert every letter: ISO-8859-5 capitals А..П
    // (0xB0..0xBF) and Ё ё, which the 64-letter translation left as they were.
    QTest::newRow("iso-8859-5 capital A") << QByteArray("iso-8859-5") << QByteArray("\xB0\xD1") << QByteArray("\xC0\xE1") << true;
    QTest::newRow("iso-8859-5 yo") << QByteArray("iso-8859-5") << QByteArray("\xA1\xF1") << QByteArray("\xA8\xB8") << true;
    // "отчёт" in KOI8-R
    QTest::newRow("koi8-r yo") << QByteArray("koi8-r") << QByteArray("\xCF\xD4\xDE\xA3\xD4") << QByteArray("\xEE\xF2\xF7\xB8\xF2") << true;
    QTest::newRow("ibm866") << QByteArray("ibm866") << fixture("sentence.ibm866") << win << true;
    QTest::newRow("cp866") << QByteArray("cp866") << fixture("sentence.ibm866") << win << true;
    QTest::newRow("866") << QByteArray("866") << fixture("sentence.ibm866") << win << true;
    QTest::newRow("ibm866 box drawing") << QByteArray("IBM866") << fixture("box.ibm866") << fixture("box.expected.cp1251") << true;
    QTest::newRow("koi8-u") << QByteArray("koi8-u") << fixture("ukrainian.koi8-u") << fixture("ukrainian.cp1251") << true;
    // The length 3 is given because a QByteArray made from the literal alone would stop at the
    // zero byte. The conversion stops there too: the first 0xA4 becomes 0xBA and the second is
    // dropped.
    QTest::newRow("koi8-u stops at zero") << QByteArray("koi8-u") << QByteArray("\xA4\x00\xA4", 3) << QByteArray("\xBA") << true;
    QTest::newRow("windows-1251") << QByteArray("windows-1251") << win << win << true;
    QTest::newRow("cp1251") << QByteArray("cp1251") << win << win << true;
    // us-ascii and iso-8859-1 count as known but convert nothing, so KOI8-R bytes under these
    // labels come back as they were.
    QTest::newRow("us-ascii keeps 8-bit bytes") << QByteArray("us-ascii") << koi << koi << true;
    QTest::newRow("iso-8859-1 keeps bytes") << QByteArray("iso-8859-1") << koi << koi << true;
    QTest::newRow("utf-8") << QByteArray("utf-8") << fixture("sentence.utf-8") << win << true;
    QTest::newRow("UTF8 Ukrainian") << QByteArray("UTF8") << fixture("ukrainian.utf-8") << fixture("ukrainian.cp1251") << true;
    // "日本" and a smiley are not in Windows-1251; the euro sign is (0x88).
    QTest::newRow("utf-8 outside 1251") << QByteArray("utf-8") << QByteArray("\xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC \xF0\x9F\x98\x80.")
                                      << QByteArray("?? \x88 ?.") << true;
    // The literal is split because "b" is a hexadecimal digit and would be read as part of the
    // escape. The byte 0xFF never occurs in UTF-8 and gives one question mark, while its
    // neighbours stay.
    QTest::newRow("utf-8 invalid byte") << QByteArray("utf-8") << QByteArray("a\xFF" "b") << QByteArray("a?b") << true;
    // The euro sign moves from 0x80 to 0x88, its place in Windows-1251; the accented e has no
    // place there and becomes a question mark.
    QTest::newRow("windows-1252 euro") << QByteArray("windows-1252") << QByteArray("\x80 caf\xE9") << QByteArray("\x88 caf?") << true;
    // Four bytes form two characters, and each character gives one question mark, not each byte.
    QTest::newRow("gb2312") << QByteArray("gb2312") << QByteArray("\xC4\xE3\xBA\xC3 ok") << QByteArray("?? ok") << true;
    // Without a known label the bytes come back unchanged and the flag says false; the same goes
    // for an empty label.
    QTest::newRow("unknown charset") << QByteArray("x-no-such-charset") << koi << koi << false;
    QTest::newRow("empty charset") << QByteArray() << koi << koi << false;
    QTest::newRow("empty text") << QByteArray("utf-8") << QByteArray() << QByteArray() << true;
}

void tst_CharsetDecoder::charsetToCp1251()
{
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(bool, known);
    // Starts as the opposite of the expected value, so that a call which never sets the flag fails
    // the check below.
    bool wasKnown = !known;
    QCOMPARE(qv::mail::charsetToCp1251(input, charset, &wasKnown), expected);
    QCOMPARE(wasKnown, known);
    QCOMPARE(qv::mail::charsetToCp1251(input, charset), expected); // the flag is optional
}

void tst_CharsetDecoder::isNonAsciiUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty") << QByteArray() << false;
    // Pure ASCII is valid UTF-8 too, but the answer is false because it holds no character beyond
    // ASCII.
    QTest::newRow("ASCII") << QByteArray("plain text") << false;
    QTest::newRow("Cyrillic UTF-8") << fixture("sentence.utf-8") << true;
    QTest::newRow("four-byte") << QByteArray("\xF0\x9F\x98\x80") << true;
    // U+10FFFF, the last code point there is. The row "above U+10FFFF" is the very next one and
    // has to be refused.
    QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << true;
    QTest::newRow("Windows-1251") << fixture("sentence.cp1251") << false;
    QTest::newRow("KOI8-R") << fixture("sentence.koi8-r") << false;
    // Would decode to 0x2F, which fits in one byte. UTF-8 allows only the shortest form, so such a
    // sequence is invalid; the next row is the same slash in three bytes.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("overlong three-byte") << QByteArray("\xE0\x80\xAF") << false;
    // Would decode to U+D800, half of a UTF-16 pair and no character of its own.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    // 0xD0 announces one more byte that never comes. The valid start does not rescue the text: the
    // answer is for the whole of it.
    QTest::newRow("cut-off sequence") << QByteArray("ok \xD0") << false;
    QTest::newRow("lone continuation") << QByteArray("\x80") << false;
}

void tst_CharsetDecoder::isNonAsciiUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, expected);
    QCOMPARE(qv::mail::isNonAsciiUtf8(bytes), expected);
}

// The label is only a hint here. The same KOI8-R bytes have to give the same result with the right
// label, with none, and under utf-8 or iso-8859-1.
void tst_CharsetDecoder::textPart_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray win = fixture("sentence.cp1251");
    const QByteArray utf8 = fixture("sentence.utf-8");
    const QByteArray koi = fixture("sentence.koi8-r");
    QTest::newRow("declared UTF-8") << QByteArray("utf-8") << utf8 << win;
    QTest::newRow("undeclared UTF-8") << QByteArray() << utf8 << win;
    QTest::newRow("UTF-8 under an unknown label") << QByteArray("x-unknown") << utf8 << win;
    QTest::newRow("UTF-8 labelled us-ascii") << QByteArray("us-ascii") << utf8 << win;
    // The whole sentence plus one character cut off at the end.
    QTest::newRow("declared UTF-8, cut at the end") << QByteArray("utf-8") << utf8 + "\xD0" << win + "?";
    // Declared UTF-8 but the bytes are KOI8-R: the label is wrong.
    QTest::newRow("KOI8-R labelled UTF-8") << QByteArray("utf-8") << koi << win;
    QTest::newRow("undeclared KOI8-R") << QByteArray() << koi << win;
    QTest::newRow("declared KOI8-R") << QByteArray("koi8-r") << koi << win;
    // One short word: the label holds where recognition alone has little to go on.
    QTest::newRow("declared KOI8-R, one word with yo") << QByteArray("koi8-r") << QByteArray("\xCF\xD4\xDE\xA3\xD4")
                                                     << QByteArray("\xEE\xF2\xF7\xB8\xF2");
    // Under this label charsetToCp1251 returns the bytes as they are; here they are recognised as
    // KOI8-R all the same.
    QTest::newRow("KOI8-R labelled iso-8859-1") << QByteArray("iso-8859-1") << koi << win;
    QTest::newRow("undeclared IBM866") << QByteArray() << fixture("sentence.ibm866") << win;
    QTest::newRow("declared Windows-1251") << QByteArray("windows-1251") << win << win;
    // The label names a charset that could be applied without error, yet the bytes win: text that
    // is already Windows-1251 must not be converted once more.
    QTest::newRow("Windows-1251 labelled KOI8-R") << QByteArray("koi8-r") << win << win;
    QTest::newRow("ASCII") << QByteArray() << QByteArray("Hello, world.\r\n") << QByteArray("Hello, world.\r\n");
    // Here the label is followed: the euro sign gets its Windows-1251 code, and the letter that
    // Windows-1251 lacks becomes a question mark.
    QTest::newRow("windows-1252") << QByteArray("windows-1252") << QByteArray("na\xEFve \x80") << QByteArray("na?ve \x88");
    QTest::newRow("empty") << QByteArray("utf-8") << QByteArray() << QByteArray();
}

void tst_CharsetDecoder::textPart()
{
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(qv::mail::textPartToCp1251(input, charset), expected);
}

QTEST_GUILESS_MAIN(tst_CharsetDecoder)
#include "tst_CharsetDecoder.moc"
