/*
 * Checks the mail codecs on single buffers: quoted-printable both ways, one line of base64 and one
 * line of uuencoded text. The slot that shares a table's name runs once per row and compares one
 * codec call with that row. Two slots have no table: the round trip, which feeds encoder output to
 * the decoder, and the uuencode error check, which tries the bool and the throwing variant on the
 * same lines. The slots share no state, so they can run alone or in any order.
 */
#include "mail/MailHeader.h"
#include "mail/QuotedPrintable.h"
#include "mail/TMailError.h"
#include "mail/Uucode.h"

#include <QTest>

using namespace qv::mail;

class tst_MailCodecs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void qpDecode_data();
    void qpDecode();
    void qpEncode_data();
    void qpEncode();
    void qpRoundTrip();
    void base64Line_data();
    void base64Line();
    void uudecode_data();
    void uudecode();
    void uudecodeError();
};

void tst_MailCodecs::qpDecode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("hex upper") << QByteArray("a=3Db") << QByteArray("a=b");
    QTest::newRow("hex lower") << QByteArray("=e0=3d") << QByteArray("\xE0=");
    QTest::newRow("soft CR LF") << QByteArray("a=\r\nb") << QByteArray("ab");
    QTest::newRow("soft LF CR") << QByteArray("a=\n\rb") << QByteArray("ab");
    QTest::newRow("soft lone LF") << QByteArray("a=\nb") << QByteArray("ab");
    QTest::newRow("soft lone CR") << QByteArray("a=\rb") << QByteArray("ab");
    // An = starts an escape only before two hex digits. "Xb" and the lone 4 at the end fail that
    // test, so the = and what follows are copied as they stand.
    QTest::newRow("other = kept") << QByteArray("a=Xb c=4") << QByteArray("a=Xb c=4");
    QTest::newRow("last = dropped") << QByteArray("abc=") << QByteArray("abc");
    QTest::newRow("second-last kept") << QByteArray("abc=4") << QByteArray("abc=4");
    QTest::newRow("=3D then soft break") << QByteArray("x=3Dy=\r\nz\r\n") << QByteArray("x=yz\r\n");
    // The = that comes out of =3D is output and is not read again, so the 41 behind it stays text.
    QTest::newRow("no double decoding") << QByteArray("=3D41") << QByteArray("=41");
    // The first = is followed by "=4", which is no hex pair. It is kept, and reading goes on one
    // byte later, where =41 gives A.
    QTest::newRow("= before escape") << QByteArray("==41") << QByteArray("=A");
    QTest::newRow("only soft breaks") << QByteArray("=\r\n=\r\n") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void tst_MailCodecs::qpDecode()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    // Qualified because the bare name would find this slot before the function in qv::mail.
    QCOMPARE(qv::mail::qpDecode(text), expected);
}

void tst_MailCodecs::qpEncode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("header");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QByteArray("abc def") << false << QByteArray("abc def");
    QTest::newRow("equals and high") << QByteArray("a=\xE0") << false << QByteArray("a=3D=E0");
    // In header text an underscore stands for a space, so a real one has to become =5F or the
    // reader would turn it into a blank.
    QTest::newRow("header escapes") << QByteArray("a b_c\"d\x01") << true << QByteArray("a=20b=5Fc=22d=01");
    QTest::newRow("body keeps space quote underscore") << QByteArray("a b_c\"d") << false << QByteArray("a b_c\"d");
    QTest::newRow("soft break after 72") << QByteArray(80, 'a') << false
                                          << QByteArray(QByteArray(72, 'a') + "=\r\n" + QByteArray(8, 'a'));
    QTest::newRow("header never breaks") << QByteArray(80, 'a') << true << QByteArray(80, 'a');
    // The count starts again at the line end, so neither run of 70 reaches the limit of 72 and no
    // soft break appears.
    QTest::newRow("CR restarts count") << QByteArray(QByteArray(70, 'a') + "\r\n" + QByteArray(70, 'a')) << false
                                        << QByteArray(QByteArray(70, 'a') + "\r\n" + QByteArray(70, 'a'));
    // The limit counts output characters: 24 escapes of 3 make 72, so the break falls between two
    // escapes and the other 6 follow.
    QTest::newRow("escapes count three") << QByteArray(30, '\xE0') << false
                                          << QByteArray(QByteArray("=E0").repeated(24) + "=\r\n" + QByteArray("=E0").repeated(6));
}

void tst_MailCodecs::qpEncode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, header);
    QFETCH(QByteArray, expected);
    QCOMPARE(qv::mail::qpEncode(bytes, header ? QpMode::Header : QpMode::Body), expected);
}

void tst_MailCodecs::qpRoundTrip()
{
    QByteArray all;
    for (int i = 1; i < 256; ++i)
        all.append(static_cast<char>(i));
    // 255 byte values three times give 765 bytes, long enough to force soft breaks in Body mode.
    all = all.repeated(3);
    QCOMPARE(qv::mail::qpDecode(qv::mail::qpEncode(all, QpMode::Header)), all);
    // Body mode leaves CR and LF as they are; soft breaks vanish again.
    QCOMPARE(qv::mail::qpDecode(qv::mail::qpEncode(all, QpMode::Body)), all);
}

void tst_MailCodecs::base64Line_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("padded") << QByteArray("SGVsbG8=") << true << QByteArray("Hello");
    QTest::newRow("unpadded") << QByteArray("SGVsbG8") << true << QByteArray("Hello");
    QTest::newRow("two pad") << QByteArray("SGk=") << true << QByteArray("Hi");
    QTest::newRow("bad char") << QByteArray("SGVs!G8=") << false << QByteArray();
    // Five characters are one full group plus 6 bits, too few for a byte. The line is refused as a
    // whole, and the "Hel" of the first group does not reach the output.
    QTest::newRow("one dangling char") << QByteArray("SGVsb") << false << QByteArray();
    QTest::newRow("too much padding") << QByteArray("SGVsbG8==") << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << true << QByteArray();
}

void tst_MailCodecs::base64Line()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    QByteArray out("prefix");
    QCOMPARE(decodeBase64Line(line, out), ok);
    // Decoding appends to what out already holds. Failing rows expect nothing, so out must still
    // be just "prefix".
    QCOMPARE(out, "prefix" + expected);
}

void tst_MailCodecs::uudecode_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");
    // A character stands for its code minus 32. # means 3 bytes; 0V%T gives 16, 54, 5, 52, and the
    // first byte is 16 * 4 + 54 / 16 = 67, the letter C.
    QTest::newRow("Cat") << QByteArray("#0V%T") << QByteArray("Cat");
    QTest::newRow("abc") << QByteArray("#86)C") << QByteArray("abc");
    QByteArray first45;
    for (int i = 0; i < 45; ++i)
        first45.append(static_cast<char>(i));
    const QByteArray full("M``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL");
    QTest::newRow("45 bytes") << full << first45;
    // M announces 45 bytes, which take 60 characters; what follows them is ignored.
    QTest::newRow("45 bytes, junk after 60") << QByteArray(full + "XYZ") << first45;
    // A backquote is 96 - 32 = 64, which counts as 0 just like a space. The expected value needs
    // its explicit length, since a literal would end at the first zero byte.
    QTest::newRow("zeros with backquotes") << QByteArray("$````````") << QByteArray(4, '\0');
    QTest::newRow("zeros with spaces") << QByteArray("$        ") << QByteArray(4, '\0');
    // The count alone fixes the length; characters missing at the end are read as zeros.
    QTest::newRow("trimmed trailing zeros") << QByteArray("$") << QByteArray(4, '\0');
    QTest::newRow("hello world") << QByteArray("+:&5L;&\\@=V]R;&0`") << QByteArray("hello world");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("zero count") << QByteArray("`") << QByteArray();
}

void tst_MailCodecs::uudecode()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    QCOMPARE(uudecodeLineOrThrow(line), expected);
}

void tst_MailCodecs::uudecodeError()
{
    // Codes above the backquote (96) are refused wherever they stand: c (99) as the last
    // character, a (97) as the count, ~ (126) in the middle.
    for (const QByteArray &bad : {QByteArray("#86)c"), QByteArray("a86)C"), QByteArray("#8~)C")}) {
        QByteArray out("keep");
        QVERIFY(!uudecodeLine(bad, out));
        QCOMPARE(out, QByteArray("keep"));
        try {
            uudecodeLineOrThrow(bad);
            // Reached only when the call above returned normally.
            QFAIL("no error raised");
        } catch (const TMailError &e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("UUCODE message format error"));
        }
    }
}

QTEST_GUILESS_MAIN(tst_MailCodecs)
#include "tst_MailCodecs.moc"
