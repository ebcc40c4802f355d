/*
 * Pins the stored form of a mail rule: texts with a two-byte length in front, mixed with
 * single-byte flags and one four-byte number, in a fixed order. One test spells the bytes out by
 * hand, so a mistake made alike in write() and read() cannot cancel out as it would in a plain
 * round trip. Others check the two functions that build ready-made rules, and that write() and
 * read() either succeed completely or leave the caller's data as it was.
 */
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "store/TRule.h"

#include <QTest>

using qv::store::TRule;

class tst_TRule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordLayoutByHand();
    void roundTripEveryField();
    void newRuleValues();
    void codeWordRule();
    void textOf65535BytesRoundTrips();
    void textOver65535IsRefused_data();
    void textOver65535IsRefused();
    void readStopsAtEveryCut();
};

namespace {

// Writes the length low byte first: a text of 300 bytes (0x012C) starts with 2C 01. It is kept
// apart from TRule's own writer so that the expected bytes do not depend on the code under test.
void appendText(QByteArray &out, const QByteArray &text)
{
    out.append(static_cast<char>(text.size() & 0xFF));
    out.append(static_cast<char>(text.size() >> 8));
    out.append(text);
}

} // namespace

void tst_TRule::recordLayoutByHand()
{
    // The smallest record: every text empty, so 61 bytes of fixed fields.
    TRule empty;
    QByteArray bytes;
    QVERIFY(empty.write(bytes));
    // 61 is made up of 11 texts with two length bytes each (22), 20 single-byte fields, the four
    // bytes of SizeKB, 10 conditions and 5 actions.
    QCOMPARE(bytes.size(), TRule::kFixedRecordSize);
    QCOMPARE(bytes, QByteArray(61, '\0'));

    // Field positions, built by hand from the layout.
    TRule rule;
    rule.Name = "N";
    rule.Enabled = 1;
    rule.AnyCondition = 2;
    rule.FromAddresses = "f";
    // Neighbouring flags get different values, so two that were swapped in the layout would show
    // up.
    rule.FromNegate = 3;
    rule.FromAny = 4;
    rule.Account = "acc";
    rule.SizeKB = -2;
    rule.Category = 255;
    rule.Colour = "255";
    rule.Conditions[0] = 1;
    rule.Conditions[9] = 1;
    rule.Actions[4] = 1;
    QByteArray expected;
    appendText(expected, "N");
    expected += "\x01\x02";
    appendText(expected, "f");
    expected += "\x03\x04";
    appendText(expected, {}); // ToAddresses
    expected += QByteArray(2, '\0');
    appendText(expected, {}); // SubjectWords
    expected += QByteArray(2, '\0');
    appendText(expected, {}); // TextWords
    expected += QByteArray(2, '\0');
    appendText(expected, "acc");
    // Two's complement, low byte first. The explicit count matters in the literals with zero bytes
    // further down, which would otherwise end at the first zero.
    expected += QByteArray("\xFE\xFF\xFF\xFF", 4); // SizeKB -2
    appendText(expected, {}); // Extensions
    expected += QByteArray("\x00\x00\x00\xFF\x00\x00\x00", 7); // ExtNegate..AddSenderFlag
    appendText(expected, {}); // ReplyMessage
    expected += QByteArray(2, '\0'); // ReplyTo, Reserved2
    appendText(expected, {}); // HeaderName
    appendText(expected, {}); // HeaderText
    expected += QByteArray(1, '\0'); // HeaderEquals
    appendText(expected, "255");
    expected += QByteArray("\x01\0\0\0\0\0\0\0\0\x01", 10);
    expected += QByteArray("\0\0\0\0\x01", 5);
    QByteArray written;
    QVERIFY(rule.write(written));
    QCOMPARE(written, expected);

    TRule back;
    qsizetype pos = 0;
    QVERIFY(back.read(expected, pos));
    // read() moves pos to just behind the record, so records stored one after another can be read
    // with the same variable.
    QCOMPARE(pos, expected.size());
    QCOMPARE(back, rule);
}

void tst_TRule::roundTripEveryField()
{
    TRule rule;
    rule.Name = "\xCF\xF0\xE0\xE2\xE8\xEB\xEE"; // "Правило"
    rule.Enabled = 1;
    rule.AnyCondition = 1;
    rule.FromAddresses = "a@b.ru\r\n*@c.ru\r\n";
    rule.FromNegate = 1;
    rule.FromAny = 1;
    rule.ToAddresses = "to@b.ru\r\n";
    rule.ToNegate = 1;
    rule.ToAny = 0;
    rule.SubjectWords = "word\r\n";
    rule.SubjectNegate = 0;
    rule.SubjectAny = 1;
    rule.TextWords = "text\r\n";
    rule.TextNegate = 1;
    rule.TextAny = 1;
    rule.Account = "acc";
    rule.SizeKB = 2147483647;
    rule.Extensions = ".exe\r\n";
    rule.ExtNegate = 1;
    rule.ExtAny = 1;
    // The reserved bytes get values of their own because they too must survive a load and save.
    rule.Reserved = 17;
    rule.Category = 1;
    rule.MarkChosen = 1;
    rule.MarkAsSpam = 1;
    rule.AddSenderFlag = 1;
    rule.ReplyMessage = "reply";
    rule.ReplyTo = 1;
    rule.Reserved2 = 200;
    rule.HeaderName = "X-Mailer";
    rule.HeaderText = "Bulk";
    rule.HeaderEquals = 1;
    rule.Colour = "65280";
    rule.Conditions = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    rule.Actions = {0, 1, 0, 1, 0};
    QByteArray bytes;
    QVERIFY(rule.write(bytes));
    // The added numbers are the text lengths in the order of the record, from 7 for Name to 5 for
    // Colour.
    QCOMPARE(bytes.size(), TRule::kFixedRecordSize + 7 + 16 + 9 + 6 + 6 + 3 + 6 + 5 + 8 + 4 + 5);
    TRule back;
    qsizetype pos = 0;
    QVERIFY(back.read(bytes, pos));
    QCOMPARE(back, rule);
}

void tst_TRule::newRuleValues()
{
    // The argument counts from zero and the name from one, so 2 gives "#3".
    const TRule rule = TRule::NewRule(2);
    QCOMPARE(qv::core::fromCp1251(rule.Name),
             qv::core::formatCatalogue(qv::core::msg(u"txt_NewRule"), {QStringLiteral("3")}));
    QCOMPARE(qv::core::fromCp1251(rule.Name), QStringLiteral("Новое правило #3"));
    QCOMPARE(rule.Enabled, quint8(1));
    QCOMPARE(rule.Category, quint8(255));
    QCOMPARE(rule.HeaderEquals, quint8(1));
    // Everything else as a zero record.
    TRule rest = rule;
    rest.Name.clear();
    rest.Enabled = 0;
    rest.Category = 0;
    rest.HeaderEquals = 0;
    QCOMPARE(rest, TRule());
}

void tst_TRule::codeWordRule()
{
    const QByteArray word = "\xEA\xEE\xE4"; // "код"
    const TRule rule = TRule::CodeWordRule(word);
    QCOMPARE(qv::core::fromCp1251(rule.Name), QStringLiteral("Правило \"Кодовое слово\""));
    TRule expected;
    expected.Name = rule.Name;
    expected.Enabled = 1;
    expected.SubjectWords = word; // as typed, no line end
    expected.Conditions[2] = 1;
    expected.MarkChosen = 1;
    expected.Actions[0] = 1;
    QCOMPARE(rule, expected);
    // This rule starts from a zero record, not from NewRule(), which would have set Category to
    // 255 and HeaderEquals to 1.
    QCOMPARE(rule.Category, quint8(0));
    QCOMPARE(rule.HeaderEquals, quint8(0));
}

void tst_TRule::textOf65535BytesRoundTrips()
{
    TRule rule;
    rule.ReplyMessage = QByteArray(65535, 'x');
    // A different last byte shows whether the text really came back to its end. 65535 is the
    // largest length two bytes can hold.
    rule.ReplyMessage[65534] = 'y';
    QByteArray bytes;
    QVERIFY(rule.write(bytes));
    QCOMPARE(bytes.size(), TRule::kFixedRecordSize + 65535);
    TRule back;
    qsizetype pos = 0;
    QVERIFY(back.read(bytes, pos));
    QCOMPARE(back.ReplyMessage, rule.ReplyMessage);
}

void tst_TRule::textOver65535IsRefused_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("name");
    QTest::newRow("Name") << 0 << QStringLiteral("Name");
    QTest::newRow("TextWords") << 1 << QStringLiteral("TextWords");
    QTest::newRow("Colour") << 2 << QStringLiteral("Colour");
}

void tst_TRule::textOver65535IsRefused()
{
    QFETCH(int, field);
    QFETCH(QString, name);
    TRule rule;
    const QByteArray big(65536, 'z');
    (field == 0 ? rule.Name : field == 1 ? rule.TextWords : rule.Colour) = big;
    QByteArray out = "kept";
    QString error;
    QVERIFY(!rule.write(out, &error));
    // Colour is the last text of the record, so this holds for it only if a refused write leaves
    // no trace of the fields before it. Without the refusal, 65536 would be cut to a stored length
    // of 0.
    QCOMPARE(out, QByteArray("kept")); // nothing appended
    QVERIFY2(error.contains(name) && error.contains(QStringLiteral("65535")), qPrintable(error));
    QCOMPARE(rule.oversizedField(), name);
}

void tst_TRule::readStopsAtEveryCut()
{
    TRule rule = TRule::NewRule(0);
    rule.FromAddresses = "a@b.ru\r\n";
    rule.Colour = "1";
    QByteArray bytes;
    QVERIFY(rule.write(bytes));
    // Tries every incomplete prefix, including the empty one, so the cut falls inside length
    // bytes, texts and the flags at the end alike. Neither pos nor the target may change on
    // failure, which means read() must not leave a half-filled rule behind.
    for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
        TRule back;
        back.Name = "untouched";
        qsizetype pos = 0;
        QVERIFY2(!back.read(bytes.first(cut), pos), qPrintable(QString::number(cut)));
        QCOMPARE(pos, qsizetype(0));
        QCOMPARE(back.Name, QByteArray("untouched"));
    }
}

QTEST_GUILESS_MAIN(tst_TRule)
#include "tst_TRule.moc"
