/*
 * Exercises the mail parser end to end: literal messages are turned into CRLF text, handed to
 * ParseText, and the resulting tree of parts is compared with expected headers, bodies and
 * warnings. ParseText builds the tree, and LocateParts must run after it before the plain text,
 * HTML and attachment results can be read. Decoding, base64 encoding and file naming are also
 * checked on single parts, some of which have no owning message. The table of container kinds also
 * goes through summarizeMessage, so the parser and the summary are held to the same input.
 */
#include "mail/MessageSummary.h"
#include "mail/TMailError.h"
#include "mail/TMailMessage2000.h"

#include <QRegularExpression>
#include <QTest>

using namespace qv::mail;

namespace {

// Expects text with bare LF line ends. Text that already has CRLF would come out as CR CR LF, so
// it must be applied once to each piece. The argument is taken by value, so the caller's array
// stays as it was.
QByteArray crlf(QByteArray text)
{
    text.replace("\n", "\r\n");
    return text;
}

// Shared input for several tests, so a change here affects all of them. It covers a folded
// Content-Type header, a preamble before the first boundary, a quoted-printable part holding the
// bytes F0 D2 C9, and a base64 part holding <b>hi</b>.
const QByteArray kAlternative = crlf(
    "From: \"Ivan\" <ivan@example.ru>\n"
    "Subject: test\n"
    "Content-Type: multipart/alternative;\n"
    "\tboundary=\"b1\"\n"
    "\n"
    "preamble\n"
    "--b1\n"
    "Content-Type: text/plain; charset=koi8-r\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "plain =F0=D2=C9\n"
    "--b1\n"
    "Content-Type: text/html\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "PGI+aGk8L2I+\n"
    "--b1--\n");

} // namespace

// Qt Test runs each private slot as a test on its own. A slot whose name ends in _data is not a
// test: it fills the table for the slot of the same name without the suffix, which then runs once
// for each row.
class tst_TMailMessage2000 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headersAndBody();
    void lfLineEnds();
    void multipartAlternative();
    void boundaryRules_data();
    void boundaryRules();
    void nestedMixed();
    void htmlOnly();
    void secondPlainBecomesAttachment();
    void relatedInRelated();
    void everyContainerKind_data();
    void everyContainerKind();
    void forwardedAttachmentIsTheWholeMessage();
    void uuencodedBodyBecomesMixed();
    void uuencodedBadLineWarns();
    void decodeBody_data();
    void decodeBody();
    void decodeUucodeBody();
    void encodeBodyBase64();
    void ownershipError();
    void progressReported();
    void rawTextReparses();
    void partFileName_data();
    void partFileName();
    void clearKeepsNothingNew();
    void reparseDropsOldParts();
};

void tst_TMailMessage2000::headersAndBody()
{
    // The subject is folded over three lines, once with blanks and once with a tab, and must come
    // back as one line with single blanks. The second header checks that the name is recapitalised
    // to X-Long and that runs of blanks in the value shrink to one.
    const QByteArray text = crlf("subject: a\n  b\n\tc\nx-long:   1   2\n\nbody line 1\nbody line 2\n");
    TMailMessage2000 m;
    m.ParseText(text);
    QCOMPARE(m.HeaderLines(), (QList<QByteArray>{"Subject: a b c", "X-Long: 1 2"}));
    QCOMPARE(m.RawBody(), QByteArrayView("body line 1\r\nbody line 2\r\n"));
    // The body is a slice of the caller's buffer, not a copy.
    QVERIFY(m.RawBody().data() >= text.constData() && m.RawBody().data() < text.constData() + text.size());
    // ParseText only raises this flag; the roles of the parts are not settled until LocateParts
    // runs and lowers it again.
    QVERIFY(m.NeedLocateParts);
    m.LocateParts();
    QVERIFY(!m.NeedLocateParts);
    // A message without Content-Type counts as plain text, and since it has no parts the message
    // itself takes the role. The cast gives both sides of the comparison the same pointer type.
    QCOMPARE(m.PlainTextPart(), static_cast<TMailPart *>(&m));
    QCOMPARE(m.PlainText(), QByteArray("body line 1\r\nbody line 2\r\n"));
    QVERIFY(m.AttachedParts().isEmpty());
}

void tst_TMailMessage2000::lfLineEnds()
{
    // The copy shares its data with kAlternative until replace detaches it, so the constant keeps
    // its CRLF line ends for the other tests.
    QByteArray lf = kAlternative;
    lf.replace("\r\n", "\n");
    TMailMessage2000 m;
    m.ParseText(lf);
    m.LocateParts();
    QCOMPARE(m.SubParts().Count(), 2);
    // The decoder keeps the line end it finds, so this text ends in a bare LF where
    // multipartAlternative expects CRLF from the same content.
    QCOMPARE(m.PlainText(), QByteArray("plain \xF0\xD2\xC9\n"));
    QCOMPARE(m.HtmlText(), QByteArray("<b>hi</b>"));
}

void tst_TMailMessage2000::multipartAlternative()
{
    TMailMessage2000 m;
    m.ParseText(kAlternative);
    QCOMPARE(m.PartContentType(), QByteArray("multipart/alternative"));
    QCOMPARE(m.Boundary(), QByteArray("b1"));
    // The body of a multipart message is only what stands before its first boundary line. The rest
    // is found in the sub parts.
    QCOMPARE(m.RawBody(), QByteArrayView("preamble\r\n"));
    // The tree is complete straight after ParseText. LocateParts, called further down, only
    // assigns roles to parts that already exist.
    QCOMPARE(m.SubParts().Count(), 2);
    TMailPart *plain = m.SubParts()[0];
    QCOMPARE(plain->PartBoundary(), QByteArray("b1"));
    QCOMPARE(plain->ParentPart(), static_cast<TMailPart *>(&m));
    QCOMPARE(plain->OwnerMessage(), &m);
    // The raw body is still quoted-printable and includes the line end before the next boundary
    // line. PlainText returns the decoded form, in which =F0=D2=C9 has become three bytes.
    QCOMPARE(plain->RawBody(), QByteArrayView("plain =F0=D2=C9\r\n"));
    m.LocateParts();
    QCOMPARE(m.AlternativePart(), static_cast<TMailPart *>(&m));
    QCOMPARE(m.PlainTextPart(), plain);
    QCOMPARE(m.PlainText(), QByteArray("plain \xF0\xD2\xC9\r\n"));
    QCOMPARE(m.HtmlTextPart(), m.SubParts()[1]);
    QCOMPARE(m.HtmlText(), QByteArray("<b>hi</b>"));
    QVERIFY(m.AttachedParts().isEmpty());
    QVERIFY(m.Warnings().isEmpty());
}

void tst_TMailMessage2000::boundaryRules_data()
{
    // Each value is wrapped in QByteArray because Qt Test would store a bare literal as a QString,
    // which does not match the column type.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<QByteArray>>("partBodies");
    const QByteArray head = "Content-Type: multipart/mixed; boundary=zz\n\n";
    QTest::newRow("ends with closing line")
        << QByteArray(head + "--zz\n\none\n--zz\n\ntwo\n--zz--\n") << QList<QByteArray>{"one\r\n", "two\r\n"};
    QTest::newRow("blank lines after closing")
        << QByteArray(head + "--zz\n\none\n--zz--\n\n\n") << QList<QByteArray>{"one\r\n"};
    // The text after the closing line looks like a header block with a body, yet it yields no part
    // because no further boundary line follows it.
    QTest::newRow("epilogue after the closing line is no part")
        << QByteArray(head + "--zz\n\none\n--zz--\nX-E: 1\n\nepilogue\n") << QList<QByteArray>{"one\r\n"};
    // Without a closing line the last stretch still counts, so a message cut off after its last
    // part keeps that part.
    QTest::newRow("missing closing line")
        << QByteArray(head + "--zz\n\none\n--zz\n\ntwo\n") << QList<QByteArray>{"one\r\n", "two\r\n"};
    // The final stretch is dropped when its last line ends in two dashes, even if that line names
    // another boundary. Here the stretch with "two" ends in --other--, so only "one" is left.
    QTest::newRow("last stretch ends in --")
        << QByteArray(head + "--zz\n\none\n--zz\n\ntwo\n--other--\n") << QList<QByteArray>{"one\r\n"};
    // A closing line does not stop the scan. The stretch after the first --zz-- is ended by a
    // second one, which makes "after" a part, unlike the epilogue row where nothing follows.
    QTest::newRow("closing line counts as a boundary")
        << QByteArray(head + "--zz\n\none\n--zz--\n\nafter\n--zz--\n") << QList<QByteArray>{"one\r\n", "after\r\n"};
    // Two boundary lines in a row give a part with an empty body, so the count of parts follows
    // the boundary lines and not the content.
    QTest::newRow("empty stretch is a part")
        << QByteArray(head + "--zz\n--zz\n\nb\n--zz--\n") << QList<QByteArray>{"", "b\r\n"};
    // A line only has to start with the two dashes and the boundary: --zzTOP begins with --zz and
    // so opens a part.
    QTest::newRow("longer boundary matches by prefix")
        << QByteArray(head + "--zzTOP\n\none\n--zz--\n") << QList<QByteArray>{"one\r\n"};
    QTest::newRow("no boundary line") << QByteArray(head + "just text\n") << QList<QByteArray>{};
}

void tst_TMailMessage2000::boundaryRules()
{
    QFETCH(QByteArray, body);
    QFETCH(QList<QByteArray>, partBodies);
    TMailMessage2000 m;
    // The argument is a temporary and the raw bodies are read after it is gone, so the message has
    // to keep the parsed buffer alive itself.
    m.ParseText(crlf(body));
    QList<QByteArray> bodies;
    for (TMailPart *p : m.SubParts())
        bodies.append(p->RawBody().toByteArray());
    QCOMPARE(bodies, partBodies);
    // Only the row without a boundary line expects no parts. There the whole text must remain as
    // the body of the message.
    if (partBodies.isEmpty())
        QCOMPARE(m.RawBody(), QByteArrayView("just text\r\n"));
}

void tst_TMailMessage2000::nestedMixed()
{
    // The inner multipart closes before the next outer boundary line, so its two parts must stay
    // below it and must not appear at the top level beside the PDF.
    const QByteArray text = crlf(
        "Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
        "--outer\n"
        "Content-Type: multipart/alternative; boundary=\"inner\"\n\n"
        "--inner\nContent-Type: text/plain\n\nhello\n"
        "--inner\nContent-Type: text/html\n\n<p>hello</p>\n"
        "--inner--\n"
        "--outer\n"
        "Content-Type: application/pdf; name=\"doc.pdf\"\n"
        "Content-Transfer-Encoding: base64\n\n"
        "JVBERi0=\n"
        "--outer--\n");
    TMailMessage2000 m;
    m.ParseText(text);
    QCOMPARE(m.SubParts().Count(), 2);
    TMailPart *alt = m.SubParts()[0];
    QCOMPARE(alt->SubParts().Count(), 2);
    QCOMPARE(alt->SubParts()[0]->PartBoundary(), QByteArray("inner"));
    m.LocateParts();
    QCOMPARE(m.MixedPart(), static_cast<TMailPart *>(&m));
    // The text is looked up through the tree: the alternative part sits one level down, yet its
    // plain and HTML parts become the text of the whole message.
    QCOMPARE(m.AlternativePart(), alt);
    QCOMPARE(m.PlainText(), QByteArray("hello\r\n"));
    QCOMPARE(m.HtmlText(), QByteArray("<p>hello</p>\r\n"));
    QCOMPARE(m.AttachedParts().Count(), 1);
    TMailPart *pdf = m.AttachedParts()[0];
    QCOMPARE(pdf->PartFileName(), QByteArray("doc.pdf"));
    QVERIFY(pdf->DecodeBody());
    // The attachment holds its decoded bytes only after DecodeBody has succeeded, hence the check
    // on the line before.
    QCOMPARE(pdf->DecodedBody(), QByteArray("%PDF-"));
    QVERIFY(!pdf->InRelated());
}

void tst_TMailMessage2000::htmlOnly()
{
    TMailMessage2000 m;
    m.ParseText(crlf("Content-Type: text/html; charset=utf-8\n\n<p>x</p>\n"));
    m.LocateParts();
    // There is no fallback from HTML to plain text: the plain part stays null when the message has
    // only HTML.
    QVERIFY(!m.PlainTextPart());
    QCOMPARE(m.HtmlTextPart(), static_cast<TMailPart *>(&m));
    QVERIFY(m.AttachedParts().isEmpty());
}

void tst_TMailMessage2000::secondPlainBecomesAttachment()
{
    TMailMessage2000 m;
    // The first text/plain part becomes the message text. A later one is listed as an attachment
    // in document order, so notes.txt comes before the image.
    m.ParseText(crlf("Content-Type: multipart/mixed; boundary=b\n\n"
                     "--b\nContent-Type: text/plain\n\nfirst\n"
                     "--b\nContent-Type: text/plain; name=notes.txt\n\nsecond\n"
                     "--b\nContent-Type: image/png\n\nPNG\n--b--\n"));
    m.LocateParts();
    QCOMPARE(m.PlainText(), QByteArray("first\r\n"));
    QCOMPARE(m.AttachedParts().Count(), 2);
    QCOMPARE(m.AttachedParts()[0]->PartFileName(), QByteArray("notes.txt"));
    QCOMPARE(m.AttachedParts()[1]->PartContentType(), QByteArray("image/png"));
}

void tst_TMailMessage2000::relatedInRelated()
{
    TMailMessage2000 m;
    m.ParseText(crlf("Content-Type: multipart/related; boundary=r\n\n"
                     "--r\nContent-Type: text/html\n\n<img src=cid:i1>\n"
                     "--r\nContent-Type: image/gif\nContent-ID: <i1>\n\nGIF\n--r--\n"));
    m.LocateParts();
    QCOMPARE(m.RelatedPart(), static_cast<TMailPart *>(&m));
    QCOMPARE(m.HtmlText(), QByteArray("<img src=cid:i1>\r\n"));
    QCOMPARE(m.AttachedParts().Count(), 1);
    // InRelated tells an image that belongs to the HTML from an ordinary attachment. The image is
    // still listed in AttachedParts, so callers have to check the flag to separate the two.
    QVERIFY(m.AttachedParts()[0]->InRelated());
    QCOMPARE(m.AttachedParts()[0]->HeaderValue("Content-ID"), QByteArray("<i1>"));
}

// Signed, encrypted, report, digest and forwarded messages: whatever the
// container, the text is found and only real attachments are listed.
void tst_TMailMessage2000::everyContainerKind_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QList<QByteArray>>("attachmentTypes");
    // A word that must occur in the JudgedText of the summary. An empty value means that
    // JudgedText itself must be empty.
    QTest::addColumn<QByteArray>("judgedWord");

    const QByteArray signature = "Content-Type: application/pgp-signature; name=\"signature.asc\"\n"
                                 "Content-Disposition: attachment; filename=\"signature.asc\"\n\n"
                                 "-----BEGIN PGP SIGNATURE-----\niQEzBAEBCAAdFiEE\n-----END PGP SIGNATURE-----\n\n";
    // The list footer follows the closing line, so it must show up neither in the text nor among
    // the attachments. The signature's own dashed lines do not start with --sig and therefore do
    // not split the part.
    QTest::newRow("PGP/MIME signed, list footer after the closing line")
        << QByteArray("Subject: s\nContent-Type: multipart/signed; micalg=pgp-sha256;\n"
                      " protocol=\"application/pgp-signature\"; boundary=\"sig\"\n\n"
                      "This is an OpenPGP/MIME signed message (RFC 4880 and 3156)\n"
                      "--sig\nContent-Type: text/plain; charset=us-ascii\nContent-Disposition: inline\n\n"
                      "meeting moved to thursday\n"
                      "--sig\n" + signature + "--sig--\n\n"
                      "_______________________________________________\nUsers mailing list\nusers@lists.example.org\n")
        << QByteArray("meeting moved to thursday\r\n") << QByteArray()
        << QList<QByteArray>{"application/pgp-signature"} << QByteArray("thursday");
    // The judged word occurs only in the HTML part, which shows that the summary takes in the HTML
    // even when a plain part is present.
    QTest::newRow("signed alternative")
        << QByteArray("Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; boundary=sig\n\n"
                      "--sig\nContent-Type: multipart/alternative; boundary=alt\n\n"
                      "--alt\nContent-Type: text/plain\n\nplain words\n"
                      "--alt\nContent-Type: text/html\n\n<p>html words</p>\n--alt--\n\n"
                      "--sig\n" + signature + "--sig--\n")
        << QByteArray("plain words\r\n") << QByteArray("<p>html words</p>\r\n")
        << QList<QByteArray>{"application/pgp-signature"} << QByteArray("html words");
    // The attachments come from two levels, the PDF inside the signed content and the signature
    // beside it, and are listed in the order in which they stand in the message.
    QTest::newRow("S/MIME signed mixed with an attachment")
        << QByteArray("Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=sig\n\n"
                      "--sig\nContent-Type: multipart/mixed; boundary=mix\n\n"
                      "--mix\nContent-Type: text/plain\n\nagenda attached\n"
                      "--mix\nContent-Type: application/pdf; name=agenda.pdf\n\n%PDF-\n--mix--\n\n"
                      "--sig\nContent-Type: application/pkcs7-signature; name=smime.p7s\n\nMIAGCSqG\n--sig--\n")
        << QByteArray("agenda attached\r\n") << QByteArray()
        << QList<QByteArray>{"application/pdf", "application/pkcs7-signature"} << QByteArray("agenda");
    // Neither part holds readable text, so both texts and the judged text are empty and both parts
    // are listed as attachments.
    QTest::newRow("PGP/MIME encrypted")
        << QByteArray("Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=enc\n\n"
                      "--enc\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n"
                      "--enc\nContent-Type: application/octet-stream; name=\"encrypted.asc\"\n\n"
                      "-----BEGIN PGP MESSAGE-----\nhQEMA\n-----END PGP MESSAGE-----\n--enc--\n")
        << QByteArray() << QByteArray()
        << QList<QByteArray>{"application/pgp-encrypted", "application/octet-stream"} << QByteArray();
    // The note comes first and supplies the text. The returned message therefore stays closed as
    // one attachment, and its own text is not mixed in.
    QTest::newRow("delivery report with the returned message")
        << QByteArray("Content-Type: multipart/report; report-type=delivery-status; boundary=rep\n\n"
                      "--rep\nContent-Type: text/plain\n\nyour message could not be delivered\n"
                      "--rep\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; mx.example.org\n\n"
                      "Final-Recipient: rfc822; nobody@example.org\nAction: failed\n"
                      "--rep\nContent-Type: message/rfc822\n\n"
                      "Subject: returned\nContent-Type: text/plain\n\nthe returned text\n--rep--\n")
        << QByteArray("your message could not be delivered\r\n") << QByteArray()
        << QList<QByteArray>{"message/delivery-status", "message/rfc822"} << QByteArray("delivered");
    // Parts of a digest that have no Content-Type count as message/rfc822. The first is opened
    // because no text has been found yet; the second arrives when there is text, so it stays an
    // attachment.
    QTest::newRow("digest: parts are messages unless typed otherwise")
        << QByteArray("Content-Type: multipart/digest; boundary=dig\n\n"
                      "--dig\n\nSubject: first\n\nfirst digest item\n"
                      "--dig\n\nSubject: second\n\nsecond digest item\n--dig--\n")
        << QByteArray("first digest item\r\n") << QByteArray()
        << QList<QByteArray>{"message/rfc822"} << QByteArray("first digest");
    QTest::newRow("parallel and unknown subtypes are mixed")
        << QByteArray("Content-Type: multipart/x-unheard-of; boundary=out\n\n"
                      "--out\nContent-Type: multipart/parallel; boundary=par\n\n"
                      "--par\nContent-Type: text/plain\n\nparallel words\n"
                      "--par\nContent-Type: image/gif; name=a.gif\n\nGIF89a\n--par--\n--out--\n")
        << QByteArray("parallel words\r\n") << QByteArray()
        << QList<QByteArray>{"image/gif"} << QByteArray("parallel words");
    QTest::newRow("mixed inside mixed")
        << QByteArray("Content-Type: multipart/mixed; boundary=out\n\n"
                      "--out\nContent-Type: multipart/mixed; boundary=in\n\n"
                      "--in\nContent-Type: text/plain\n\ninner words\n"
                      "--in\nContent-Type: application/pdf; name=a.pdf\n\n%PDF-\n--in--\n--out--\n")
        << QByteArray("inner words\r\n") << QByteArray()
        << QList<QByteArray>{"application/pdf"} << QByteArray("inner words");
    // With no other text in the message the forwarded one is opened: its text and its PDF take the
    // place of the message/rfc822 part, which is no longer listed.
    QTest::newRow("forwarded message as the only content")
        << QByteArray("Content-Type: multipart/mixed; boundary=out\n\n"
                      "--out\nContent-Type: message/rfc822\n\n"
                      "Subject: original\nContent-Type: multipart/mixed; boundary=fw\n\n"
                      "--fw\nContent-Type: text/plain\n\nforwarded words\n"
                      "--fw\nContent-Type: application/pdf; name=invoice.pdf\n\n%PDF-\n--fw--\n--out--\n")
        << QByteArray("forwarded words\r\n") << QByteArray()
        << QList<QByteArray>{"application/pdf"} << QByteArray("forwarded words");
    // Opening repeats on each level. The outermost message is itself a message/rfc822 and wraps
    // two more, and only the innermost has text.
    QTest::newRow("forward of a forward")
        << QByteArray("Content-Type: message/rfc822\n\n"
                      "Subject: Fwd: Fwd\nContent-Type: multipart/mixed; boundary=a\n\n"
                      "--a\nContent-Type: message/rfc822\n\n"
                      "Subject: Fwd\nContent-Type: multipart/mixed; boundary=b\n\n"
                      "--b\nContent-Type: message/rfc822\n\nSubject: innermost\n\ninnermost words\n"
                      "--b\nContent-Type: image/png; name=photo.png\n\nPNG\n--b--\n--a--\n")
        << QByteArray("innermost words\r\n") << QByteArray()
        << QList<QByteArray>{"image/png"} << QByteArray("innermost words");
    // Same forwarded message as in the row "forwarded message as the only content", but a note
    // stands before it. The forward is then kept whole, and invoice.pdf is not listed separately.
    QTest::newRow("forwarded after a note stays one attachment")
        << QByteArray("Content-Type: multipart/mixed; boundary=out\n\n"
                      "--out\nContent-Type: text/plain\n\nsee below\n"
                      "--out\nContent-Type: message/rfc822\n\n"
                      "Subject: original\nContent-Type: multipart/mixed; boundary=fw\n\n"
                      "--fw\nContent-Type: text/plain\n\nforwarded words\n"
                      "--fw\nContent-Type: application/pdf; name=invoice.pdf\n\n%PDF-\n--fw--\n--out--\n")
        << QByteArray("see below\r\n") << QByteArray()
        << QList<QByteArray>{"message/rfc822"} << QByteArray("see below");
    // A forwarded message under base64 is not opened, even though there is no other text, so it is
    // listed as an attachment and the texts stay empty.
    QTest::newRow("base64 forwarded message is not parsed")
        << QByteArray("Content-Type: multipart/mixed; boundary=out\n\n"
                      "--out\nContent-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n"
                      "U3ViamVjdDogeAoKaGlkZGVuCg==\n--out--\n")
        << QByteArray() << QByteArray() << QList<QByteArray>{"message/rfc822"} << QByteArray();
}

void tst_TMailMessage2000::everyContainerKind()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, html);
    QFETCH(QList<QByteArray>, attachmentTypes);
    QFETCH(QByteArray, judgedWord);
    TMailMessage2000 m;
    m.ParseText(crlf(text));
    m.LocateParts();
    QCOMPARE(m.PlainText(), plain);
    QCOMPARE(m.HtmlText(), html);
    QList<QByteArray> types;
    for (TMailPart *part : m.AttachedParts()) {
        types.append(part->PartContentType());
        // "unknown" is the name given when the headers offer nothing to build one from. The raw
        // text of the part is printed on failure to show which part it was.
        QVERIFY2(part->PartFileName() != "unknown", part->RawText().constData());
    }
    QCOMPARE(types, attachmentTypes);
    QVERIFY(m.Warnings().isEmpty());

    // The summary gets the message text and not the parsed message, so it is tested independently
    // of the calls made on m above.
    const MessageSummary summary = summarizeMessage(crlf(text));
    if (judgedWord.isEmpty())
        QVERIFY(summary.JudgedText.isEmpty());
    else
        QVERIFY2(summary.JudgedText.contains(judgedWord), summary.JudgedText.constData());
}

// Saving the forwarded message gives the message as it was forwarded.
void tst_TMailMessage2000::forwardedAttachmentIsTheWholeMessage()
{
    const QByteArray forwarded = crlf("Subject: original\nContent-Type: text/plain\n\nforwarded words\n");
    TMailMessage2000 m;
    // Only the envelope goes through crlf, because the forwarded text has already been converted
    // and a second pass would double its CRs.
    m.ParseText(crlf("Content-Type: multipart/mixed; boundary=out\n\n--out\nContent-Type: text/plain\n\nsee below\n"
                     "--out\nContent-Type: message/rfc822\n\n") + forwarded + "--out--\r\n");
    m.LocateParts();
    QCOMPARE(m.AttachedParts().Count(), 1);
    TMailPart *attached = m.AttachedParts()[0];
    QVERIFY(attached->DecodeBody());
    // The decoded body includes the headers of the forwarded message, so what is saved can be
    // opened as a message in its own right.
    QCOMPARE(attached->DecodedBody(), forwarded);
    QVERIFY(attached->PartFileName().endsWith(".eml"));
}

void tst_TMailMessage2000::uuencodedBodyBecomesMixed()
{
    // There is no Content-Type header, which is the condition for scanning the body for begin
    // lines. In "#0V%T" the # gives a length of 3 and the four characters after it carry the bytes
    // of "Cat". The second block has no zero-length line before its end line and must be accepted
    // as well.
    const QByteArray text = crlf("From: a@b\nSubject: files\n\n"
                                 "Hello \xE9 there\n"
                                 "begin 644 photo.zip\n"
                                 "#0V%T\n"
                                 "`\n"
                                 "end\n"
                                 "text after the block is dropped\n"
                                 "begin 600 two.zip\n"
                                 "#86)C\n"
                                 "end\n");
    TMailMessage2000 m;
    m.ParseText(text);
    QCOMPARE(m.PartContentType(), QByteArray("multipart/mixed"));
    const QByteArray boundary = m.Boundary();
    // The boundary is generated, so only its form can be checked: the word "boundary" and eight
    // uppercase hex digits.
    QVERIFY2(QRegularExpression(QStringLiteral("^boundary[0-9A-F]{8}$")).match(QString::fromLatin1(boundary)).hasMatch(),
             boundary.constData());
    QVERIFY(m.HeaderLines().contains("Content-Type: multipart/mixed; boundary=\"" + boundary + '"'));
    QCOMPARE(m.SubParts().Count(), 3);

    TMailPart *textPart = m.SubParts()[0];
    // The text before the first block gets headers of its own. Its byte E9 is not ASCII, so the
    // body is written as quoted-printable and reads =E9 in raw form.
    QCOMPARE(textPart->HeaderLines(), (QList<QByteArray>{"Content-Type: text/plain; charset=\"iso-8859-1\"",
                                                        "Content-Transfer-Encoding: quoted-printable"}));
    QCOMPARE(textPart->RawBody(), QByteArrayView("Hello =E9 there\r\n"));

    TMailPart *file = m.SubParts()[1];
    QCOMPARE(file->PartContentType(), QByteArray("application/zip"));
    QCOMPARE(file->HeaderValue("Content-Transfer-Encoding"), QByteArray("base64"));
    QCOMPARE(file->HeaderValue("Content-Disposition"), QByteArray("attachment"));
    QCOMPARE(file->HeaderParam("Content-Type", "name"), QByteArray("photo.zip"));
    QCOMPARE(file->HeaderParam("Content-Disposition", "filename"), QByteArray("photo.zip"));
    // DecodeBody is not needed here: the conversion fills in the decoded bytes along with the
    // base64 body, so "Cat" and Q2F0 are both present after ParseText.
    QCOMPARE(file->DecodedBody(), QByteArray("Cat"));
    QCOMPARE(file->RawBody(), QByteArrayView("Q2F0\r\n"));
    QCOMPARE(m.SubParts()[2]->DecodedBody(), QByteArray("abc"));

    m.LocateParts();
    QCOMPARE(m.PlainText(), QByteArray("Hello \xE9 there\r\n"));
    QCOMPARE(m.AttachedParts().Count(), 2);
    QCOMPARE(m.AttachedParts()[0]->PartFileName(), QByteArray("photo.zip"));

    // A part that declares its type is never scanned for uuencoded blocks.
    TMailMessage2000 typed;
    typed.ParseText(crlf("Content-Type: text/plain\n\nbegin 644 x.zip\n#0V%T\nend\n"));
    QVERIFY(typed.SubParts().isEmpty());
}

void tst_TMailMessage2000::uuencodedBadLineWarns()
{
    TMailMessage2000 m;
    // The leading line break is an empty header block. The text part is created even though
    // nothing stands before the begin line, so the file is at index 1.
    m.ParseText(crlf("\nbegin 644 x.bin\n#0V%T\nthis is not uuencode\nend\n"));
    QCOMPARE(m.SubParts().Count(), 2);
    // A bad line costs only itself: the bytes decoded before it are kept and the problem is
    // reported in Warnings, not by an exception.
    QCOMPARE(m.SubParts()[1]->DecodedBody(), QByteArray("Cat"));
    QVERIFY(m.Warnings().contains("UUCODE message format error"));
}

void tst_TMailMessage2000::decodeBody_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");
    // The = at the end of the first line is a soft break and joins it to the next, so a=3D, the
    // break and b give a=b.
    QTest::newRow("qp") << QByteArray("quoted-printable") << QByteArray("a=3D=\r\nb\r\n") << QByteArray("a=b\r\n");
    QTest::newRow("7bit is qp") << QByteArray("7bit") << QByteArray("x=41\r\n") << QByteArray("xA\r\n");
    // Each line is decoded by itself after trimming: SGVs gives "Hel", the bad line gives nothing,
    // and bG8= gives "lo". Padding or damage in one line therefore does not disturb the next.
    QTest::newRow("base64 per line, bad line skipped")
        << QByteArray("base64") << QByteArray("SGVs\r\n!!bad!!\r\n  bG8=  \r\n") << QByteArray("Hello");
    QTest::newRow("base64 any case") << QByteArray("BASE64") << QByteArray("SGk=\r\n") << QByteArray("Hi");
    QTest::newRow("8bit unchanged") << QByteArray("8bit") << QByteArray("=41\r\n") << QByteArray("=41\r\n");
    QTest::newRow("none unchanged") << QByteArray() << QByteArray("=41") << QByteArray("=41");
    QTest::newRow("binary unchanged") << QByteArray("binary") << QByteArray("\x01\x02") << QByteArray("\x01\x02");
}

void tst_TMailMessage2000::decodeBody()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    TMailMessage2000 m;
    // The declared type keeps the body from being scanned for uuencoded blocks, so only the
    // transfer encoding decides what happens to it.
    QByteArray text = "Content-Type: application/octet-stream\r\n";
    if (!encoding.isEmpty())
        text += "Content-Transfer-Encoding: " + encoding + "\r\n";
    m.ParseText(text + "\r\n" + body);
    QVERIFY(m.DecodeBody());
    QVERIFY(m.IsDecoded());
    QCOMPARE(m.DecodedBody(), expected);
}

void tst_TMailMessage2000::decodeUucodeBody()
{
    TMailMessage2000 m;
    // With a declared type the block is left in place by ParseText and is only decoded by
    // DecodeBody.
    m.ParseText("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: uucode\r\n\r\n"
                "begin 644 c.txt\r\n#0V%T\r\n#86)C\r\nend\r\n");
    QVERIFY(m.DecodeBody());
    QCOMPARE(m.DecodedBody(), QByteArray("Catabc"));
    // Decoding uucode also rewrites the part: the body becomes base64 and the header is changed to
    // match, so that header and raw body still agree.
    QCOMPARE(m.HeaderValue("Content-Transfer-Encoding"), QByteArray("base64"));
    QCOMPARE(m.RawBody(), QByteArrayView("Q2F0YWJj\r\n"));

    TMailMessage2000 bad;
    // This body has no begin line and contains characters outside the uuencode range. DecodeBody
    // raises TMailError here, whereas a bad line met while ParseText splits a message only leaves
    // a warning.
    bad.ParseText("Content-Type: a/b\r\nContent-Transfer-Encoding: uucode\r\n\r\n#0v%t\r\n");
    QVERIFY_THROWS_EXCEPTION(TMailError, bad.DecodeBody());
}

void tst_TMailMessage2000::encodeBodyBase64()
{
    TMailPart part;
    part.SetDecodedBody(QByteArray(100, 'x'));
    part.EncodeBodyBase64();
    const QList<QByteArray> lines = part.RawBody().toByteArray().split('\n');
    // 100 bytes make 34 groups of four, or 136 characters: one line of 76 and one of 60. The body
    // ends in a line break, so the split adds an empty third item.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].size(), 77); // 76 characters and CR
    QVERIFY(lines[0].endsWith('\r'));
    QVERIFY(lines[2].isEmpty());
    QCOMPARE(part.HeaderValue("Content-Transfer-Encoding"), QByteArray("base64"));
    QCOMPARE(QByteArray::fromBase64(part.RawBody().toByteArray()), QByteArray(100, 'x'));
}

void tst_TMailMessage2000::ownershipError()
{
    TMailPart part;
    part.SetName(QStringLiteral("MailPart1"));
    try {
        // A part without an owning message cannot parse text. Setting headers, setting a decoded
        // body and encoding it work without one, as other tests here do.
        part.ParseText("Subject: x\r\n\r\n");
        QFAIL("no error raised");
    } catch (const TMailError &e) {
        // The message starts with the name of the part, so the error can be traced to one object.
        QCOMPARE(QByteArray(e.what()), QByteArray("MailPart1: TMailPart must be owned by a TMailMessage2000"));
    }
}

void tst_TMailMessage2000::progressReported()
{
    TMailMessage2000 m;
    QList<qint64> positions;
    // Starts at a value that no message size can have, so a callback that is not called is
    // noticed.
    qint64 total = -1;
    m.OnProgress = [&](qint64 t, qint64 p) {
        total = t;
        positions.append(p);
    };
    m.ParseText(kAlternative);
    QCOMPARE(total, kAlternative.size());
    // The sample has 17 lines, so ten reports leave room for a change in how often progress is
    // signalled. This check also guards the call to last below, which needs a list that is not
    // empty.
    QVERIFY(positions.size() >= 10);
    QCOMPARE(positions.last(), kAlternative.size());
}

void tst_TMailMessage2000::rawTextReparses()
{
    TMailMessage2000 m;
    // The header is 188 characters long, far more than fits on one line, so RawText is forced to
    // fold it.
    const QByteArray longTo = "To: " + QByteArray("someone@example.com, ").repeated(8) + "last@example.com";
    m.ParseText(crlf(longTo + "\nSubject: s\n\nbody\n"));
    const QByteArray raw = m.RawText();
    for (const auto &line : raw.split('\n'))
        QVERIFY2(line.size() <= 73, line.constData());
    QVERIFY(raw.endsWith("\r\n\r\nbody\r\n"));
    TMailMessage2000 again;
    again.ParseText(raw);
    // Parsing must undo the folding exactly, or headers would change each time a message is
    // written and read again.
    QCOMPARE(again.HeaderLines(), m.HeaderLines());
    QCOMPARE(again.RawBody(), m.RawBody());
}

void tst_TMailMessage2000::partFileName_data()
{
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<QByteArray>("expected");
    // This row and those after it give the order of sources: the name parameter, then filename,
    // then Content-ID, and last the content type.
    QTest::newRow("name param") << QList<QByteArray>{"Content-Type: image/png; name=\"a.png\"",
                                                      "Content-Disposition: attachment; filename=b.png"}
                                << QByteArray("a.png");
    QTest::newRow("filename param") << QList<QByteArray>{"Content-Type: image/png", "Content-Disposition: attachment; filename=b.png"}
                                    << QByteArray("b.png");
    QTest::newRow("content id") << QList<QByteArray>{"Content-Type: image/png", "Content-ID: <img1.x>"} << QByteArray("_img1.x_");
    // The angle brackets become underscores. The result _img1_ has no dot, so an extension is
    // added from the content type; _img1.x_ in the row above has one and stays as it is.
    QTest::newRow("content id without dot") << QList<QByteArray>{"Content-Type: image/png", "Content-ID: <img1>"}
                                            << QByteArray("_img1_.png");
    QTest::newRow("type and extension") << QList<QByteArray>{"Content-Type: image/png"} << QByteArray("image_png.png");
    QTest::newRow("unknown") << QList<QByteArray>{} << QByteArray("unknown");
    // The encoded word is decoded to its raw koi8-r bytes, without conversion to Unicode.
    QTest::newRow("encoded word") << QList<QByteArray>{"Content-Type: application/pdf; name=\"=?koi8-r?Q?=F0=D2=C9.pdf?=\""}
                                  << QByteArray("\xF0\xD2\xC9.pdf");
    QTest::newRow("no dot gets extension") << QList<QByteArray>{"Content-Type: application/pdf; name=report"}
                                           << QByteArray("report.pdf");
    // In the header the name reads ..\\x/y:z.txt with two backslashes. Each of them, the slash and
    // the colon turn into an underscore, while the leading dots stay.
    QTest::newRow("unsafe characters") << QList<QByteArray>{"Content-Type: a/b; name=\"..\\\\x/y:z.txt\""}
                                       << QByteArray("..__x_y_z.txt");
}

void tst_TMailMessage2000::partFileName()
{
    QFETCH(QList<QByteArray>, headers);
    QFETCH(QByteArray, expected);
    TMailPart part;
    part.SetHeaderLines(headers);
    QCOMPARE(part.PartFileName(), expected);
}

void tst_TMailMessage2000::clearKeepsNothingNew()
{
    TMailMessage2000 m;
    QVERIFY(!m.NothingNew);
    // This flag belongs to the caller: it must survive parsing, locating and Clear, while
    // everything read from the message is dropped.
    m.NothingNew = true;
    m.ParseText(kAlternative);
    m.LocateParts();
    m.Clear();
    QVERIFY(m.NothingNew);
    QVERIFY(m.HeaderLines().isEmpty());
    QVERIFY(m.SubParts().isEmpty());
    QVERIFY(!m.PlainTextPart());
    QVERIFY(m.PlainText().isEmpty());
    QVERIFY(!m.NeedLocateParts);
}

void tst_TMailMessage2000::reparseDropsOldParts()
{
    TMailMessage2000 m;
    m.ParseText(kAlternative);
    m.LocateParts();
    m.ParseText(crlf("Subject: x\n\nnew\n"));
    // Checked before LocateParts runs again: ParseText itself has to reset the located parts,
    // which would otherwise point into the tree it has just replaced.
    QVERIFY(!m.HtmlTextPart());
    QVERIFY(m.SubParts().isEmpty());
    m.LocateParts();
    QCOMPARE(m.PlainText(), QByteArray("new\r\n"));
}

// Runs the tests with a QCoreApplication and needs no display. The moc file is included after it
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_TMailMessage2000)
#include "tst_TMailMessage2000.moc"
