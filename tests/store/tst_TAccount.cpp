/*
 * Pins the binary form of a stored mail account: a 708-byte record with fixed offsets, and an
 * older one of 670 bytes that can only be read. Records come from fixture files or are built byte
 * by byte, go through decode() or decodeOld(), and where it matters back through encode(), so that
 * both directions are held to the same offsets. The last table covers LastSeenMarker(), which
 * boils a message uid down to a signed 32-bit number of the kind kept in LastSeen.
 */
#include "core/Cp1251.h"
#include "store/LastSeenMarker.h"
#include "store/TAccount.h"

#include <QFile>
#include <QtEndian>
#include <QtTest>

using qv::mail::TransportSecurity;
using qv::store::LastSeenMarker;
using qv::store::TAccount;

namespace {

// Returns an empty array when the file cannot be opened. The callers notice through their size
// check or because an empty record is refused.
QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(QUORVEX_TEST_DATA "/accounts/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes a length-prefixed string at `offset` without touching the bytes
// after it.
void put(QByteArray &r, int offset, const QByteArray &text)
{
    // The length is one byte, so text can have at most 255 bytes. The array must already reach
    // past the end of the text, since nothing here makes it grow.
    r[offset] = char(text.size());
    std::copy(text.begin(), text.end(), r.begin() + offset + 1);
}

} // namespace

class tst_TAccount : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesHandBuiltRecords();
    void encodeMatchesHandBuiltRecordsByteForByte();
    void decodesOldLayoutWithDefaults();
    void ignoresBytesAfterStringLength();
    void damagedLengthByteIsCutToField();
    void securityBytesRoundTrip_data();
    void securityBytesRoundTrip();
    void wrongSizesAreRefused();
    void encodeCutsLongStrings();
    void lastSeenMarker_data();
    void lastSeenMarker();
};

void tst_TAccount::decodesHandBuiltRecords()
{
    const QByteArray file = fixture("accounts708.dat");
    // Checked before slicing, because sliced() requires the range to lie inside the data. The two
    // bytes after the second record belong to neither account.
    QCOMPARE(file.size(), 2 * 708 + 2);
    const auto a = TAccount::decode(QByteArrayView(file).sliced(0, 708));
    const auto b = TAccount::decode(QByteArrayView(file).sliced(708, 708));
    QVERIFY(a && b);

    QCOMPARE(a->Name, qv::core::toCp1251(u"Почта"));
    QCOMPARE(a->Checked, 1);
    QCOMPARE(a->Server, QByteArray("pop.example.org"));
    QCOMPARE(a->Port, 110);
    QCOMPARE(a->UserName, QByteArray("ivan"));
    QCOMPARE(a->Password, QByteArray("secret1"));
    // 6699 is 0x1A2B, the marker that lastSeenMarker_data() lists for the uid "1a2b".
    QCOMPARE(a->LastSeen, 6699);
    QCOMPARE(a->IMAP, 0);
    QCOMPARE(a->Security, TransportSecurity::None);
    QCOMPARE(a->AnalisCount, 3);
    QCOMPARE(a->BackUpEvery, 10);
    QCOMPARE(a->BackUpDate, QByteArray("15.12.2026 10:00:00"));
    QCOMPARE(a->UseSMTP, 1);
    QCOMPARE(a->SMTPServer, QByteArray("smtp.example.org"));
    QCOMPARE(a->SMTPPort, 25);
    QCOMPARE(a->SMTPAuthAsPOP3, 1);
    QCOMPARE(a->SMTPUserName, QByteArray("ivan.s"));
    QCOMPARE(a->SMTPPassword, QByteArray("smtppw"));
    QCOMPARE(a->SMTPSecurity, TransportSecurity::None);

    QCOMPARE(b->Name, QByteArray("Work"));
    QCOMPARE(b->Checked, 0);
    QCOMPARE(b->Server, QByteArray("imap.example.com"));
    QCOMPARE(b->Port, 993);
    QCOMPARE(b->UserName, QByteArray("w@example.com"));
    QCOMPARE(b->Password, QByteArray());
    // LastSeen is signed: a uid with characters that are not hex digits can give a negative
    // marker.
    QCOMPARE(b->LastSeen, -5);
    QCOMPARE(b->IMAP, 1);
    QCOMPARE(b->Security, TransportSecurity::Tls);
    // The largest value of a two-byte field; read as signed it would come out as -1.
    QCOMPARE(b->AnalisCount, 65535);
    QCOMPARE(b->BackUpEvery, 20);
    QCOMPARE(b->BackUpDate, QByteArray("-"));
    QCOMPARE(b->UseSMTP, 0);
    QCOMPARE(b->SMTPPort, 465);
    QCOMPARE(b->SMTPSecurity, TransportSecurity::StartTls);
}

void tst_TAccount::encodeMatchesHandBuiltRecordsByteForByte()
{
    const QByteArray file = fixture("accounts708.dat");
    for (int i = 0; i < 2; ++i) {
        const QByteArray record = file.mid(i * 708, 708);
        const auto decoded = TAccount::decode(record);
        QVERIFY(decoded);
        // This can hold only for records whose unused bytes are zero, because encode() writes
        // zeros there. A record with junk after its strings would decode to the same account but
        // not encode to the same bytes.
        QCOMPARE(decoded->encode(), record);
    }
}

void tst_TAccount::decodesOldLayoutWithDefaults()
{
    const QByteArray file = fixture("accounts670.dat");
    QCOMPARE(file.size(), 2 * 670);
    const auto a = TAccount::decodeOld(QByteArrayView(file).sliced(0, 670));
    const auto b = TAccount::decodeOld(QByteArrayView(file).sliced(670, 670));
    QVERIFY(a && b);
    QCOMPARE(a->Name, qv::core::toCp1251(u"Почта"));
    QCOMPARE(a->Checked, 1);
    QCOMPARE(a->Server, QByteArray("pop.example.org"));
    QCOMPARE(a->Port, 110);
    QCOMPARE(a->UserName, QByteArray("ivan"));
    QCOMPARE(a->Password, QByteArray("secret1"));
    QCOMPARE(a->UseSMTP, 1);
    QCOMPARE(a->SMTPServer, QByteArray("smtp.example.org"));
    QCOMPARE(a->SMTPPort, 25);
    QCOMPARE(a->SMTPAuthAsPOP3, 1);
    QCOMPARE(a->SMTPUserName, QByteArray("ivan.s"));
    QCOMPARE(a->SMTPPassword, QByteArray("smtppw"));
    // Fields the old layout does not carry must get these fixed values in both records, whatever
    // the account was. A backup interval of 10 and the date "-" are the two that are not simply
    // zero.
    for (const auto &acc : {*a, *b}) {
        QCOMPARE(acc.LastSeen, 0);
        QCOMPARE(acc.IMAP, 0);
        QCOMPARE(acc.AnalisCount, 0);
        QCOMPARE(acc.BackUpEvery, 10);
        QCOMPARE(acc.BackUpDate, QByteArray("-"));
        QCOMPARE(acc.Security, TransportSecurity::None);
        QCOMPARE(acc.SMTPSecurity, TransportSecurity::None);
    }
    // The second record's 993 and IMAP flag do not survive: the old layout
    // has no IMAP byte, so the account reads as POP3.
    QCOMPARE(b->Name, QByteArray("Work"));
    QCOMPARE(b->Port, 993);
    QCOMPARE(b->SMTPPort, 465);
}

void tst_TAccount::ignoresBytesAfterStringLength()
{
    QByteArray r(708, char(0xAA)); // every undefined byte is junk
    // A string field is a length byte followed by a fixed width. Name has 255 bytes after its
    // length, so the next field is at 256; Server has its length at 257 and 100 bytes of text from
    // 258, which puts Port at 358.
    put(r, 0, "Box");
    r[256] = 1;
    put(r, 257, "h");
    // Numbers are little-endian on every host: 110 is stored as 6E 00.
    qToLittleEndian<quint16>(110, r.data() + 358);
    put(r, 360, "u");
    put(r, 411, "p");
    r[462] = 0;
    r[463] = 0;
    qToLittleEndian<qint32>(7, r.data() + 464);
    r[468] = 0;
    r[469] = 0;
    qToLittleEndian<quint16>(0, r.data() + 470);
    qToLittleEndian<quint16>(10, r.data() + 472);
    put(r, 474, "-");
    r[500] = 0;
    put(r, 501, "");
    qToLittleEndian<quint16>(25, r.data() + 602);
    r[604] = 1;
    put(r, 605, "");
    put(r, 656, "");
    r[707] = 0;
    const auto a = TAccount::decode(r);
    QVERIFY(a);
    QCOMPARE(a->Name, QByteArray("Box"));
    QCOMPARE(a->Server, QByteArray("h"));
    QCOMPARE(a->UserName, QByteArray("u"));
    QCOMPARE(a->Password, QByteArray("p"));
    QCOMPARE(a->LastSeen, 7);
    QCOMPARE(a->BackUpDate, QByteArray("-"));
    QCOMPARE(a->SMTPServer, QByteArray());
    // Our own writer zero-fills what is not used.
    const QByteArray out = a->encode();
    // "Box" has its length at 0 and its text at 1 to 3, so 4 is the first unused byte of Name. It
    // was 0xAA in the input and must not be carried over.
    QCOMPARE(out.at(4), '\0');
    QCOMPARE(out.at(462), '\0');
    QCOMPARE(out.at(463), '\0');
}

void tst_TAccount::damagedLengthByteIsCutToField()
{
    QByteArray r(708, 'x');
    // Where char is signed this is a negative number, so the decoder has to read the length as
    // unsigned before it limits it. 200 then becomes 100, and the text cannot run on into Port.
    r[257] = char(200); // Server is 100 wide
    r[360] = char(255); // UserName is 50 wide
    r[474] = char(90);  // BackUpDate is 25 wide
    const auto a = TAccount::decode(r);
    QVERIFY(a);
    QCOMPARE(a->Server.size(), 100);
    QCOMPARE(a->UserName.size(), 50);
    QCOMPARE(a->BackUpDate.size(), 25);
}

void tst_TAccount::securityBytesRoundTrip_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<TransportSecurity>("expected");
    QTest::newRow("none") << 0 << TransportSecurity::None;
    QTest::newRow("tls") << 1 << TransportSecurity::Tls;
    QTest::newRow("starttls") << 2 << TransportSecurity::StartTls;
    // A value outside the known ones reads as None instead of making the whole record invalid.
    QTest::newRow("unknown") << 7 << TransportSecurity::None;
}

void tst_TAccount::securityBytesRoundTrip()
{
    QFETCH(int, stored);
    QFETCH(TransportSecurity, expected);
    QByteArray r(708, '\0');
    r[469] = char(stored);
    r[707] = char(stored);
    const auto a = TAccount::decode(r);
    QVERIFY(a);
    QCOMPARE(a->Security, expected);
    QCOMPARE(a->SMTPSecurity, expected);
    const QByteArray out = a->encode();
    // Compared with the enumerator, not with the stored byte: an unknown 7 is not preserved but
    // written back as the number of None.
    QCOMPARE(int(out.at(469)), int(expected));
    QCOMPARE(int(out.at(707)), int(expected));
    // Nothing else moved: the neighbours stay zero.
    QCOMPARE(out.at(468), '\0');
    QCOMPARE(out.at(470), '\0');
    QCOMPARE(out.at(706), '\0');
}

void tst_TAccount::wrongSizesAreRefused()
{
    // The size must match exactly, one byte less or more is refused. It is also what tells the
    // layouts apart: decodeOld() does not accept a 708-byte record.
    QVERIFY(!TAccount::decode(QByteArray(707, '\0')));
    QVERIFY(!TAccount::decode(QByteArray(709, '\0')));
    QVERIFY(!TAccount::decode(QByteArray()));
    QVERIFY(!TAccount::decodeOld(QByteArray(669, '\0')));
    QVERIFY(!TAccount::decodeOld(QByteArray(708, '\0')));
}

void tst_TAccount::encodeCutsLongStrings()
{
    TAccount a;
    a.Name = QByteArray(300, 'n');
    a.Server = QByteArray(150, 's');
    a.Password = QByteArray(60, 'p');
    a.BackUpDate = QByteArray(40, 'd');
    a.SMTPPassword = QByteArray(51, 'q');
    const QByteArray r = a.encode();
    QCOMPARE(r.size(), 708);
    QCOMPARE(uchar(r.at(0)), 255);
    QCOMPARE(r.at(256), '\0'); // Checked not overwritten by the name
    QCOMPARE(uchar(r.at(257)), 100);
    QCOMPARE(uchar(r.at(411)), 50);
    // Password has its length at 411 and 50 bytes up to 461. Ten more characters were given, and
    // this is the first byte they would have spilled into.
    QCOMPARE(r.at(462), '\0');
    QCOMPARE(uchar(r.at(474)), 25);
    QCOMPARE(uchar(r.at(656)), 50);
    // SMTPPassword ends at 706, so its 51st character would have landed here and changed
    // SMTPSecurity.
    QCOMPARE(r.at(707), '\0');
    const auto back = TAccount::decode(r);
    QCOMPARE(back->Name, QByteArray(255, 'n'));
    QCOMPARE(back->Password, QByteArray(50, 'p'));
}

// The marker takes the first eight characters as hex digits, each step being value * 16 + digit,
// and a character that is no hex digit counts as -1. Thus "GG" gives -1 * 16 - 1 = -17. Characters
// from the ninth on are ignored: "0000000A12345" gives 10.
void tst_TAccount::lastSeenMarker_data()
{
    QTest::addColumn<QByteArray>("uid");
    QTest::addColumn<qint32>("marker");
    QTest::newRow("1a2b") << QByteArray("1a2b") << 6699;
    QTest::newRow("13 characters") << QByteArray("0000000A12345") << 10;
    QTest::newRow("G") << QByteArray("G") << -1;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("upper and lower") << QByteArray("ABCDEF") << 0xABCDEF;
    QTest::newRow("lower") << QByteArray("abcdef") << 0xABCDEF;
    // 0xFFFFFFFF does not fit a signed 32-bit number and wraps to -1, the same marker as "G".
    // Different uids can therefore share a marker.
    QTest::newRow("eight Fs wrap") << QByteArray("FFFFFFFF") << -1;
    QTest::newRow("8 characters") << QByteArray("7FFFFFFF") << 0x7FFFFFFF;
    QTest::newRow("9 characters") << QByteArray("123456789") << 0x12345678;
    QTest::newRow("outside after digit") << QByteArray("1G") << 15; // 1*16 - 1
    QTest::newRow("two outside") << QByteArray("GG") << -17;
    QTest::newRow("cyrillic byte") << QByteArray("\xE0") << -1;
}

void tst_TAccount::lastSeenMarker()
{
    QFETCH(QByteArray, uid);
    QFETCH(qint32, marker);
    QCOMPARE(LastSeenMarker(uid), marker);
}

QTEST_GUILESS_MAIN(tst_TAccount)
#include "tst_TAccount.moc"
