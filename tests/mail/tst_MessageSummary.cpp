/*
 * Feeds raw mail text, typed inline or read from fixtures, to summarizeMessage and compares the
 * fields of the MessageSummary it returns. Expected Russian texts are Windows-1251 bytes that cp()
 * makes from the UTF-8 literals, so the tests pin both the MIME decoding and the character set of
 * the result. koi8() works on the other side: it makes KOI8-R input that has to be converted.
 * Table-driven slots take their rows from the slot of the same name ending in _data, and one test
 * passes an already parsed TMailMessage2000 instead of bytes.
 */
#include "core/Cp1251.h"
#include "mail/MessageSummary.h"
#include "mail/TMailMessage2000.h"

#include <QFile>
#include <QTest>
#include <QTimeZone>

using namespace qv::mail;

namespace {

// The summary holds bytes, not QString, so Russian literals must be converted before a comparison:
// cp("Пр") gives CF F0, while the UTF-8 literal itself is four bytes.
QByteArray cp(const char *utf8)
{
    return qv::core::toCp1251(QString::fromUtf8(utf8));
}

QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(QUORVEX_TEST_DATA "/mime/") + QString::fromLatin1(name));
    // A fixture that cannot be opened ends the whole run, as an empty result would otherwise be
    // summarized like an empty message.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll();
}

QByteArray koi8(const char *utf8)
{
    // KOI8-R bytes of a Russian text (letters only; the rest is ASCII).
    static const char *order = "абвгдежзийклмнопрстуфхцчшщъыьэюяАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
    // Runs parallel to the first 32 letters of order; moving an entry in one without the other
    // shifts the translation.
    static const unsigned char koi[] = {
        0xC1, 0xC2, 0xD7, 0xC7, 0xC4, 0xC5, 0xD6, 0xDA, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
        0xD2, 0xD3, 0xD4, 0xD5, 0xC6, 0xC8, 0xC3, 0xDE, 0xDB, 0xDD, 0xDF, 0xD9, 0xD8, 0xDC, 0xC0, 0xD1};
    const QString letters = QString::fromUtf8(order);
    QByteArray out;
    for (const QChar c : QString::fromUtf8(utf8)) {
        // In KOI8-R a capital lies 0x20 above its small letter, so one table serves both halves. П
        // is at index 47, which takes koi[15] = 0xD0 and gives 0xF0.
        const qsizetype i = letters.indexOf(c);
        // The cast keeps just the low byte, which is right for ASCII. Ё is not in order and would
        // come out as 01 (U+0401), so callers must spell that byte themselves.
        if (i < 0)
            out.append(static_cast<char>(c.unicode()));
        else
            out.append(static_cast<char>(i < 32 ? koi[i] : koi[i - 32] + 0x20));
    }
    return out;
}

} // namespace

// Qt Test calls the private slots by itself and pairs subject with subject_data by name, so both
// must be renamed together.
class tst_MessageSummary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void subject_data();
    void subject();
    void utf8Fixture();
    void koi8UuencodeFixture();
    void cp1251HtmlFixture();
    void sizeCountsHeadersTextsAttachments();
    void rfc2231AttachmentNames();
    void htmlCharsetFromMeta_data();
    void htmlCharsetFromMeta();
};

void tst_MessageSummary::subject_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray hello = cp("Привет");
    QTest::newRow("koi8-r word") << QByteArray("Subject: =?koi8-r?B?8NLJ18XU?=\r\n") << hello;
    QTest::newRow("utf-8 word") << QByteArray("Subject: =?utf-8?B?0J/RgNC40LLQtdGC?=\r\n") << hello;
    // The blank between two adjacent encoded words is expected to stay, even when their charsets
    // differ.
    QTest::newRow("mixed words") << QByteArray("Subject: =?koi8-r?B?8NLJ18XU?= =?UTF-8?B?0J/RgNC40LLQtdGC?=\r\n")
                                 << QByteArray(hello + ' ' + hello);
    QTest::newRow("8-bit koi8 by content-type") << QByteArray("Subject: " + koi8("Привет") + "\r\nContent-Type: text/plain; charset=koi8-r\r\n")
                                                << hello;
    // Unlabelled 8-bit text that is already Windows-1251 must pass unchanged; the next rows set it
    // against unlabelled KOI8-R and UTF-8, which must be converted.
    QTest::newRow("8-bit without charset kept") << QByteArray("Subject: " + hello + "\r\n") << hello;
    QTest::newRow("8-bit KOI8-R without charset recognised")
        << QByteArray("Subject: " + koi8("Привет! Как дела?") + "\r\n") << cp("Привет! Как дела?");
    QTest::newRow("8-bit UTF-8 without charset") << QByteArray("Subject: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n")
                                                 << hello;
    // Capitals are the hard case for recognition: Windows-1251 capitals fill C0 to DF, where
    // KOI8-R has its small letters. С is D1, which KOI8-R reads as я, so the text could pass for
    // lowercase KOI8-R.
    QTest::newRow("8-bit capitals without charset kept")
        << QByteArray("Subject: " + cp("СРОЧНО! СКИДКИ ДО 90%") + "\r\n") << cp("СРОЧНО! СКИДКИ ДО 90%");
    // Percent-encoding with = in place of % yields the Q form, =CF=F0 and so on. The bytes are
    // expected back as they are, although the label claims Latin-1.
    QTest::newRow("latin-1 label kept") << QByteArray("Subject: =?iso-8859-1?Q?" + hello.toPercentEncoding().replace('%', '=') + "?=\r\n")
                                        << hello;
    QTest::newRow("unknown charset kept") << QByteArray("Subject: =?x-unknown?Q?=CF=F0?=\r\n") << cp("Пр");
    // Four UTF-8 bytes form one character and must give one question mark, although QString stores
    // it as two code units.
    QTest::newRow("emoji becomes ?") << QByteArray("Subject: =?utf-8?Q?a_=F0=9F=98=80_b?=\r\n") << QByteArray("a ? b");
    QTest::newRow("NUL becomes blank") << QByteArray("Subject: =?x?Q?a=00b?=\r\n") << QByteArray("a b");
    QTest::newRow("semicolon cuts") << QByteArray("Subject: one; two\r\n") << QByteArray("one");
}

void tst_MessageSummary::subject()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, expected);
    // Each row's headers end in CR LF, so the leading CR LF here forms the blank line that starts
    // the body.
    const MessageSummary s = summarizeMessage(headers + "\r\nbody\r\n");
    QCOMPARE(s.Subject, expected);
}

void tst_MessageSummary::utf8Fixture()
{
    const MessageSummary s = summarizeMessage(fixture("utf8_mixed.eml"));
    QCOMPARE(s.SenderName, cp("Иван Петров"));
    QCOMPARE(s.SenderAddress, QByteArray("ivan@example.ru"));
    QCOMPARE(s.From, cp("Иван Петров") + " <ivan@example.ru>");
    QCOMPARE(s.To, (QList<QByteArray>{"a@example.com", "b@example.com"}));
    QCOMPARE(s.Subject, cp("Привет ?"));
    // The expected moment is built in UTC and converted, so the test holds in whatever time zone
    // the machine runs.
    const QDateTime utc(QDate(2005, 2, 1), QTime(7, 20, 30), QTimeZone::utc());
    QCOMPARE(s.SentDate, utc.toLocalTime());
    QCOMPARE(s.Date, utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy")).toLatin1());
    // OLE dates count days from 30 December 1899, which makes 1 February 2005 day 38384. The wide
    // range leaves room for the local time shift.
    QVERIFY(s.SentDateOle > 38000 && s.SentDateOle < 38400);
    QCOMPARE(s.PlainText, cp("Привет, мир! Это проверка текста."));
    QCOMPARE(s.HtmlText, cp("<p>Привет</p>\r\n"));
    // With both forms present, the HTML text is the one judged; koi8UuencodeFixture covers the
    // fallback to plain text.
    QCOMPARE(s.JudgedText, s.HtmlText);
    QCOMPARE(s.Attachments.size(), 1);
    QCOMPARE(s.Attachments[0].FileName, cp("отчёт.pdf"));
    QCOMPARE(s.Attachments[0].ContentType, QByteArray("application/pdf"));
    QCOMPARE(s.Attachments[0].Size, 9);
    QCOMPARE(s.Attachments[0].ContentID, QByteArray("<rep1@x>"));
}

void tst_MessageSummary::koi8UuencodeFixture()
{
    const MessageSummary s = summarizeMessage(fixture("koi8_uuencode.eml"));
    QCOMPARE(s.From, cp("Петя") + " <petya@example.ru>");
    QCOMPARE(s.Subject, cp("Отчет"));
    // Without a date the three forms must agree: empty text, an invalid QDateTime and 0.0.
    QVERIFY(s.Date.isEmpty());
    QVERIFY(!s.SentDate.isValid());
    QCOMPARE(s.SentDateOle, 0.0);
    // No charset declared: the recognition turns the KOI8-R text into Windows-1251.
    QCOMPARE(s.PlainText.trimmed(), cp("Привет, мир! Это проверка текста."));
    QCOMPARE(s.JudgedText, s.PlainText);
    QVERIFY(s.HtmlText.isEmpty());
    QCOMPARE(s.Attachments.size(), 1);
    QCOMPARE(s.Attachments[0].FileName, QByteArray("data.bin"));
    QCOMPARE(s.Attachments[0].ContentType, QByteArray("application/octet-stream"));
    QCOMPARE(s.Attachments[0].Size, 3);
}

void tst_MessageSummary::cp1251HtmlFixture()
{
    const MessageSummary s = summarizeMessage(fixture("cp1251_html.eml"));
    QCOMPARE(s.From, QByteArray("shop@example.com"));
    QVERIFY(s.SenderName.isEmpty());
    QCOMPARE(s.Subject, cp("Скидки"));
    QVERIFY(s.To.isEmpty());
    QVERIFY(s.PlainText.isEmpty());
    QCOMPARE(s.HtmlText, cp("<b>Скидки</b>\r\n"));
    QCOMPARE(s.JudgedText, s.HtmlText);
    QVERIFY(s.Attachments.isEmpty());
}

void tst_MessageSummary::sizeCountsHeadersTextsAttachments()
{
    TMailMessage2000 m;
    m.ParseText("Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                "--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--b--\r\n");
    const MessageSummary s = summarizeMessage(m);
    // Just the two top-level header lines count, 12 + 43 = 55 bytes. The blank line, the boundary
    // lines and the headers of the parts stay out, so the total is 55 + 7 + 3 = 65.
    const qint64 headers = QByteArray("Subject: s\r\n").size() + QByteArray("Content-Type: multipart/mixed; boundary=b\r\n").size();
    QCOMPARE(s.Size, headers + 7 /* hello CR LF */ + 3 /* decoded attachment */);
}

void tst_MessageSummary::rfc2231AttachmentNames()
{
    const QByteArray raw = "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                           "--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n"
                           // Name split into escaped UTF-8 sections, beside a plain fallback.
                           "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
                           "Content-Disposition: attachment;\r\n"
                           " filename*0*=utf-8''%D0%BE%D1%82%D1%87;\r\n"
                           " filename*1*=%D1%91%D1%82.pdf\r\n\r\nPDF\r\n"
                           // KOI8-R with a language, in the Content-Type name.
                           "--b\r\nContent-Type: text/csv; name*=koi8-r'ru'%F3%DE%C5%D4.csv\r\n\r\n1;2\r\n"
                           // Plain continuations, no charset.
                           "--b\r\nContent-Type: application/zip\r\n"
                           "Content-Disposition: attachment; filename*0=\"long \"; filename*1=\"name.zip\"\r\n\r\nZ\r\n"
                           "--b--\r\n";
    const MessageSummary s = summarizeMessage(raw);
    // Four parts were sent, but the text/plain one becomes the message text and is not listed.
    QCOMPARE(s.Attachments.size(), 3);
    // The sections are joined in number order, with the charset from section 0 applying to section
    // 1 too, and the result wins over report.pdf from the Content-Type.
    QCOMPARE(s.Attachments[0].FileName, cp("отчёт.pdf"));
    QCOMPARE(s.Attachments[1].FileName, cp("Счет.csv"));
    QCOMPARE(s.Attachments[2].FileName, QByteArray("long name.zip"));
}

void tst_MessageSummary::htmlCharsetFromMeta_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    // koi8() knows no Ё: KOI8-R writes it as 0xB3.
    const QByteArray koiBody = "\xB3" + koi8("лки: скидки!");
    QTest::newRow("meta charset") << QByteArray("text/html") << QByteArray("<meta charset=\"koi8-r\">") << koiBody;
    QTest::newRow("http-equiv") << QByteArray("text/html")
                                << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">")
                                << koiBody;
    // The part's own label wins over the meta tag.
    QTest::newRow("part label wins") << QByteArray("text/html; charset=windows-1251")
                                     << QByteArray("<meta charset=\"koi8-r\">") << cp("Ёлки: скидки!");
}

// An HTML part whose charset only its <meta> tag names is judged in the
// right letters, Ё included (the 64-letter translation left it as it was).
void tst_MessageSummary::htmlCharsetFromMeta()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    const QByteArray html = "<html><head>" + head + "</head><body>" + body + "</body></html>";
    const MessageSummary s = summarizeMessage("Content-Type: " + contentType + "\r\n\r\n" + html + "\r\n");
    // Only the letters are converted: the head stays as sent, so the judged text may still carry a
    // koi8-r meta tag. The final CR LF belongs to the body.
    QCOMPARE(s.JudgedText, cp("<html><head>") + head + cp("</head><body>Ёлки: скидки!</body></html>\r\n"));
}

// Runs on QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_MessageSummary)
#include "tst_MessageSummary.moc"
