/*
 * Stresses the MIME parser with oversized, deeply nested and random messages, checking that its
 * limits hold and that what lies within them is still decoded. Most tests build a text in memory,
 * pass it to ParseText and then to walk(), which calls the decoding accessors, before looking at
 * the kept parts, lines and warnings. The limits themselves come from the kMax constants, so the
 * tests follow a changed value as long as the generated input still exceeds it. The last test
 * writes random messages to a temporary folder and parses them all with one reused object.
 */
#include "mail/TMailMessage2000.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace qv::mail;

namespace {

// Matches a fragment of the warning, so the rest of its wording may change without breaking the
// tests.
bool hasWarningWith(const TMailMessage2000 &m, const char *text)
{
    for (const auto &w : m.Warnings()) {
        if (w.contains(text))
            return true;
    }
    return false;
}

// Decodes everything the way the check task and the preview do.
void walk(TMailMessage2000 &m)
{
    // Comes first so that the parts are located before the accessors and the attachment loop below
    // ask for them.
    m.LocateParts();
    (void)m.SenderName();
    (void)m.SenderAddress();
    (void)m.SubjectText();
    (void)m.SentDate();
    (void)m.ToRecipients().AllAddresses();
    (void)m.RawText();
    for (TMailPart *part : m.AttachedParts()) {
        // A body that cannot be decoded may throw; that is accepted for hostile input, and the
        // file name is still read afterwards. An exception not derived from std::exception would
        // escape and fail the test.
        try {
            part->DecodeBody();
        } catch (const std::exception &) {
        }
        (void)part->PartFileName();
    }
}

// Returns one fragment, mostly a valid or slightly broken mail line. About one call in ten gives 0
// to 63 random bytes instead, so an empty piece is possible. The generator is passed by reference
// so that its sequence moves on between calls.
QByteArray randomPiece(QRandomGenerator &rng)
{
    static const QList<QByteArray> pieces = {
        "From: \"=?koi8-r?B?8NLJ18XU?=\" <a@b.ru>\r\n", "To: x@y.ru, \"q, r\" <s@t.ru>;\r\n",
        "Subject: =?utf-8?Q?=D0=9F=D1=80=D0=B8?= =?x?B?!!?=\r\n", "Date: Tue, 1 Feb 05 10:20:30 +0300\r\n",
        "Date: 99/99/99 99:99\r\n", "Content-Type: multipart/mixed; boundary=\"b\"\r\n",
        "Content-Type: multipart/alternative; boundary=b\r\n", "Content-Type: text/plain; charset=koi8-r\r\n",
        "Content-Type: text/html\r\n", "Content-Transfer-Encoding: base64\r\n",
        "Content-Transfer-Encoding: quoted-printable\r\n", "Content-Transfer-Encoding: uucode\r\n",
        "\r\n", "--b\r\n", "--b--\r\n", "begin 644 f.zip\r\n", "#0V%T\r\n", "end\r\n", "=F0=D2=\r\n",
        "SGVsbG8=\r\n", "\t continued\r\n", " =?a?Q?=?=\r\n", "=?", "?=", "\"", ";", "<", ">",
        "Content-Disposition: attachment; filename=\"=?koi8-r?Q?=F0?=\"\r\n", "text text\r\n",
    };
    if (rng.bounded(10) == 0) {
        QByteArray junk(rng.bounded(64), '\0');
        for (char &c : junk)
            c = static_cast<char>(rng.bounded(256));
        return junk;
    }
    return pieces[rng.bounded(pieces.size())];
}

} // namespace

class tst_MimeHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deepNesting_data();
    void deepNesting();
    void fiftyMegabyteLine();
    void fiftyMegabyteHeaderLine();
    void millionFoldedHeaderLines();
    void manyHeaderLines();
    void endlessBoundaries();
    void manyEncodedWords();
    void generatedFolder();
};

// Multiparts, forwarded messages and both in turn each count as a level.
void tst_MimeHostile::deepNesting_data()
{
    QTest::addColumn<QList<QByteArray>>("levels");
    // %1 becomes the level number, which gives each level its own boundary. The closing x keeps
    // one from being the start of another: b1x against b10x, where b1 would begin b10.
    QTest::newRow("multipart") << QList<QByteArray>{"Content-Type: multipart/mixed; boundary=\"b%1x\"\r\n\r\n--b%1x\r\n"};
    QTest::newRow("forwarded") << QList<QByteArray>{"Content-Type: message/rfc822\r\n\r\n"};
    QTest::newRow("signed and forwarded")
        << QList<QByteArray>{"Content-Type: multipart/signed; boundary=\"b%1x\"\r\n\r\n--b%1x\r\n",
                             "Content-Type: message/rfc822\r\n\r\n"};
}

void tst_MimeHostile::deepNesting()
{
    QFETCH(QList<QByteArray>, levels);
    QByteArray text;
    const int depthSent = 2000;
    // The remainder cycles through the templates: with two of them, even levels are
    // multipart/signed and odd ones message/rfc822.
    for (int i = 0; i < depthSent; ++i)
        text += QByteArray(levels[i % levels.size()]).replace("%1", QByteArray::number(i));
    text += "Content-Type: text/plain\r\n\r\ndeep\r\n";
    TMailMessage2000 m;
    m.ParseText(text);
    walk(m);
    QVERIFY(hasWarningWith(m, "nesting"));
    // Follows the first child down to a part without children. The 2000 levels sent must be cut to
    // exactly kMaxNestingDepth, so a limit above 2000 would need a larger depthSent.
    int depth = 0;
    for (const TMailPart *p = &m; !p->SubParts().isEmpty(); p = p->SubParts()[0])
        ++depth;
    QCOMPARE(depth, kMaxNestingDepth);
}

void tst_MimeHostile::fiftyMegabyteLine()
{
    const QByteArray text = "Subject: big\r\n\r\n" + QByteArray(50 * 1024 * 1024, 'a');
    TMailMessage2000 m;
    m.ParseText(text);
    // The body is the caller's buffer, not a copy of it.
    QCOMPARE(m.RawBody().data(), text.constData() + 16);
    walk(m);
    QCOMPARE(m.PlainText().size(), 50 * 1024 * 1024);
}

void tst_MimeHostile::fiftyMegabyteHeaderLine()
{
    const QByteArray text = "Subject: " + QByteArray(50 * 1024 * 1024, 'h') + "\r\n\r\nbody\r\n";
    TMailMessage2000 m;
    m.ParseText(text);
    walk(m);
    // The 2 leaves room for the line's CR LF. Finding the body below shows that the cut line is
    // still skipped to its real end.
    QVERIFY(m.HeaderLines().at(0).size() <= kMaxHeaderLineBytes + 2);
    QVERIFY(hasWarningWith(m, "header line longer"));
    QCOMPARE(m.RawBody(), QByteArrayView("body\r\n"));
}

void tst_MimeHostile::millionFoldedHeaderLines()
{
    // The folded lines all continue the Subject, about 12 MB in one header. The To line after them
    // must still be read as a header of its own.
    const QByteArray text = "Subject: start\r\n" + QByteArray(" =?x?Q?a?=\r\n").repeated(1000000) + "To: a@b.ru\r\n\r\nbody\r\n";
    TMailMessage2000 m;
    QElapsedTimer timer;
    timer.start();
    m.ParseText(text);
    walk(m);
    QVERIFY(m.HeaderLines().at(0).size() <= kMaxHeaderLineBytes + 2);
    QCOMPARE(m.ToRecipients().Address(0), QByteArray("a@b.ru"));
    QVERIFY(m.SubjectText().startsWith("start a a a"));
    // The time is only reported; no limit is checked here, unlike in manyEncodedWords.
    qInfo() << "1M folded lines parsed and decoded in" << timer.elapsed() << "ms";
}

void tst_MimeHostile::manyHeaderLines()
{
    const QByteArray text = QByteArray("X-H: 1\r\n").repeated(50000) + "\r\nbody\r\n";
    TMailMessage2000 m;
    m.ParseText(text);
    // Lines past the limit are dropped with a warning, yet the blank line after them must still be
    // found as the start of the body.
    QCOMPARE(m.HeaderLines().size(), kMaxHeaderLines);
    QVERIFY(hasWarningWith(m, "header lines"));
    QCOMPARE(m.RawBody(), QByteArrayView("body\r\n"));
}

void tst_MimeHostile::endlessBoundaries()
{
    // Each boundary line opens another empty part: two million in 10 MB of text.
    const QByteArray text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + QByteArray("--b\r\n").repeated(2000000);
    TMailMessage2000 m;
    m.ParseText(text);
    walk(m);
    QCOMPARE(m.SubParts().Count(), kMaxPartsPerMessage);
    QVERIFY(hasWarningWith(m, "parts"));
}

void tst_MimeHostile::manyEncodedWords()
{
    // Words that decode into new words must not make decoding quadratic.
    const QByteArray nested = QByteArray("=?x?Q?=3D=3Fx=3FQ=3Fa=3F=3D?= ").repeated(100000);
    QElapsedTimer timer;
    timer.start();
    const QByteArray out = DecodeHeaderText(nested);
    QVERIFY(out.startsWith("a a "));
    // A generous bound in milliseconds, meant to tell quadratic growth from a slow machine.
    QVERIFY(timer.elapsed() < 20000);
    const QByteArray plain = QByteArray("=?x?B?YQ==?= ").repeated(200000);
    // The blanks between the words stay, but the one after the last word is dropped: 199999 times
    // "a " and then "a".
    QCOMPARE(DecodeHeaderText(plain), QByteArray("a ").repeated(199999) + "a");
}

void tst_MimeHostile::generatedFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The fixed seed repeats the same messages on each run, so a failure can be reproduced. Adding
    // a piece or another rng call changes the messages that follow.
    QRandomGenerator rng(20261215);
    const int count = 600;
    for (int i = 0; i < count; ++i) {
        QByteArray message;
        const int pieces = 5 + rng.bounded(60);
        for (int k = 0; k < pieces; ++k)
            message += randomPiece(rng);
        // About a quarter of the messages get bare LF line ends, which the parser must cope with
        // too.
        if (rng.bounded(4) == 0)
            message.replace("\r\n", "\n");
        QFile f(dir.filePath(QStringLiteral("m%1.eml").arg(i)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(message);
    }
    int parsed = 0;
    TMailMessage2000 m; // reused, as the check task does
    for (const QFileInfo &info : QDir(dir.path()).entryInfoList(QDir::Files)) {
        QFile f(info.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // One object serves all the files, so the previous message has to be cleared before the
        // next is parsed; the owner check below would notice a part belonging to another message.
        m.Clear();
        m.ParseText(text);
        walk(m);
        // Every chosen text part and attachment is a part of this message.
        for (TMailPart *part : m.AttachedParts())
            QCOMPARE(part->OwnerMessage(), &m);
        ++parsed;
    }
    // Fewer files than were written would mean that some message was not read back.
    QCOMPARE(parsed, count);
}

QTEST_GUILESS_MAIN(tst_MimeHostile)
#include "tst_MimeHostile.moc"
