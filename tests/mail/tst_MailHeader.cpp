/*
 * Pins down the header side of the mail parser: reading, changing and folding header lines,
 * decoding encoded words, joining split parameters and finding the charset an HTML text declares.
 * Tables feed the free functions directly, while the value and parameter slots load raw lines into
 * a TMailPart and read them back through its accessors. The extended parameter slot goes the
 * longest way, as it parses a whole message text first. Slots build their own objects and share
 * nothing, but within the two setter slots the checks build on each other, so their order matters.
 */
#include "mail/MailHeader.h"
#include "mail/TMailMessage2000.h"

#include <QTest>

using namespace qv::mail;

class tst_MailHeader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalize_data();
    void normalize();
    void headerValue_data();
    void headerValue();
    void headerParam_data();
    void headerParam();
    void setHeaderValue();
    void setHeaderParam();
    void decodeHeaderText_data();
    void decodeHeaderText();
    void decodeHeaderTextWithConverter();
    void fold_data();
    void fold();
    void safeFileName_data();
    void safeFileName();
    void extendedParam_data();
    void extendedParam();
    void htmlMetaCharset_data();
    void htmlMetaCharset();
};

void tst_MailHeader::normalize_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");
    // Only the field name is recased; the value keeps its letters, and the two blanks after the
    // colon shrink to one.
    QTest::newRow("message-id") << QByteArray("message-id:  <A@B>") << QByteArray("Message-ID: <A@B>");
    // A missing blank after the colon is added, so normalized lines with a name have one form.
    QTest::newRow("content-id") << QByteArray("CONTENT-ID:<x>") << QByteArray("Content-ID: <x>");
    QTest::newRow("content-type") << QByteArray("cOnTeNt-tYpE: text/plain") << QByteArray("Content-Type: text/plain");
    // ID is written in capitals only where it ends the name. In "x-idea" the same letters begin a
    // longer word, which gets a plain capital.
    QTest::newRow("x-id-only at end") << QByteArray("x-idea: 1") << QByteArray("X-Idea: 1");
    QTest::newRow("spaces collapse") << QByteArray("Subject:   a    b   c  ") << QByteArray("Subject: a b c");
    // Blanks between double quotes belong to the display name, so runs shrink only outside them.
    QTest::newRow("quoted kept") << QByteArray("To: \"a   b\"    <x@y>") << QByteArray("To: \"a   b\" <x@y>");
    QTest::newRow("tabs kept") << QByteArray("Subject: a\t\tb") << QByteArray("Subject: a\t\tb");
    QTest::newRow("no colon") << QByteArray("  just   text ") << QByteArray("just text");
}

void tst_MailHeader::normalize()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    QCOMPARE(normalizeHeaderLine(line), expected);
}

void tst_MailHeader::headerValue_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QByteArray("Subject: Hello") << QByteArray("subject") << QByteArray("Hello");
    // The cut at the first unquoted semicolon applies to any field name, not just to those that
    // carry parameters.
    QTest::newRow("semicolon cuts subject") << QByteArray("Subject: one; two") << QByteArray("Subject") << QByteArray("one");
    QTest::newRow("semicolon in quotes") << QByteArray("Subject: \"one; two\"") << QByteArray("Subject") << QByteArray("one; two");
    QTest::newRow("content-type params cut") << QByteArray("Content-Type: text/plain; charset=koi8-r") << QByteArray("Content-Type") << QByteArray("text/plain");
    // Quotes are stripped in two rounds: the double ones leave 'abc', the single ones then leave
    // abc.
    QTest::newRow("double quotes twice") << QByteArray("X-A: \"'abc'\"") << QByteArray("X-A") << QByteArray("abc");
    QTest::newRow("single quotes") << QByteArray("X-A: 'abc'") << QByteArray("X-A") << QByteArray("abc");
    // The first round leaves two single quotes. A rest of two characters is not stripped again, so
    // the value is '' and not empty.
    QTest::newRow("two chars stay") << QByteArray("X-A: \"''\"") << QByteArray("X-A") << QByteArray("''");
    QTest::newRow("missing") << QByteArray("X-A: 1") << QByteArray("X-B") << QByteArray();
    QTest::newRow("prefix only is not a match") << QByteArray("X-AB: 1") << QByteArray("X-A") << QByteArray();
    // Quotes go only when they enclose the whole value; here c follows the closing one, so both
    // stay.
    QTest::newRow("colon in quotes") << QByteArray("X-A: \"a:b\" c") << QByteArray("X-A") << QByteArray("\"a:b\" c");
}

void tst_MailHeader::headerValue()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, expected);
    TMailPart part;
    // The tested line sits between two others, so the lookup has to skip a line that does not
    // match and, for the missing name, run through to the end.
    part.SetHeaderLines({"X-First: 0", line, "X-Last: z"});
    QCOMPARE(part.HeaderValue(name), expected);
    // The first matching line wins.
    part.SetHeaderLines({"Subject: first", "subject: second"});
    QCOMPARE(part.HeaderValue("SUBJECT"), QByteArray("first"));
}

void tst_MailHeader::headerParam_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("param");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("charset") << QByteArray("Content-Type: text/plain; charset=koi8-r") << QByteArray("charset") << QByteArray("koi8-r");
    // Case and blanks are ignored on both sides: in the name asked for, and around the name and
    // the = in the line.
    QTest::newRow("case and spaces") << QByteArray("Content-Type: text/plain;  CharSet = \"utf-8\" ") << QByteArray(" charset ") << QByteArray("utf-8");
    QTest::newRow("quoted semicolon") << QByteArray("Content-Type: a/b; name=\"x;y.txt\"; q=1") << QByteArray("name") << QByteArray("x;y.txt");
    QTest::newRow("second of two") << QByteArray("Content-Type: a/b; name=1; boundary=zz") << QByteArray("boundary") << QByteArray("zz");
    QTest::newRow("missing") << QByteArray("Content-Type: a/b; name=1") << QByteArray("charset") << QByteArray();
    // Text before the first semicolon is the header's value, even when it looks like name=value.
    QTest::newRow("value is not a param") << QByteArray("Content-Type: charset=x") << QByteArray("charset") << QByteArray();
}

void tst_MailHeader::headerParam()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, param);
    QFETCH(QByteArray, expected);
    TMailPart part;
    part.SetHeaderLines({line});
    QCOMPARE(part.HeaderParam("content-type", param), expected);
    // A parameter counts as present only if its value holds more than blanks, so an absent one and
    // a blank one give the same answer.
    QCOMPARE(part.HasHeaderParam("Content-Type", param), !expected.trimmed().isEmpty());
}

void tst_MailHeader::setHeaderValue()
{
    TMailPart part;
    part.SetHeaderLines({"Content-Type: text/plain; charset=koi8-r", "Subject: x"});
    // Only the part before the first semicolon is replaced, so the charset parameter survives a
    // change of type.
    part.SetHeaderValue("Content-Type", "text/html");
    QCOMPARE(part.HeaderLines().at(0), QByteArray("Content-Type: text/html; charset=koi8-r"));
    part.SetHeaderValue("X-New", "1");
    QCOMPARE(part.HeaderLines().last(), QByteArray("X-New: 1"));
    // An empty value removes the whole line: three lines become two.
    part.SetHeaderValue("subject", QByteArray());
    QVERIFY(!part.HasHeader("Subject"));
    QCOMPARE(part.HeaderLines().size(), 2);
    // Removing a header that is not there must not append an empty line for it.
    part.SetHeaderValue("X-Missing", QByteArray());
    QCOMPARE(part.HeaderLines().size(), 2);
}

void tst_MailHeader::setHeaderParam()
{
    TMailPart part;
    part.SetHeaderLines({"Content-Type: text/plain; charset=koi8-r; format=flowed"});
    // The name is matched without regard to case, but the spelling in the line stays. The new
    // value is written exactly as passed, quotes included, and HeaderParam strips them on reading.
    part.SetHeaderParam("Content-Type", "CHARSET", "\"utf-8\"");
    QCOMPARE(part.HeaderLines().at(0), QByteArray("Content-Type: text/plain; charset=\"utf-8\"; format=flowed"));
    part.SetHeaderParam("Content-Type", "name", "a.txt");
    QCOMPARE(part.HeaderLines().at(0), QByteArray("Content-Type: text/plain; charset=\"utf-8\"; format=flowed; name=a.txt"));
    QCOMPARE(part.HeaderParam("Content-Type", "charset"), QByteArray("utf-8"));
    // A parameter for a header that does not exist creates the line with an empty value, which is
    // why a semicolon follows the colon directly.
    part.SetHeaderParam("Content-Disposition", "filename", "b");
    QCOMPARE(part.HeaderLines().last(), QByteArray("Content-Disposition: ; filename=b"));
    QCOMPARE(part.HeaderParam("Content-Disposition", "filename"), QByteArray("b"));
}

void tst_MailHeader::decodeHeaderText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("no words") << QByteArray("  plain text ") << QByteArray("plain text");
    // Without a converter the decoded bytes come out as they are, still in the charset of the
    // label.
    QTest::newRow("koi8 Q label ignored") << QByteArray("=?koi8-r?Q?=F0=D2=C9?=") << QByteArray("\xF0\xD2\xC9");
    QTest::newRow("B") << QByteArray("=?utf-8?B?SGVsbG8=?=") << QByteArray("Hello");
    QTest::newRow("b lower case") << QByteArray("=?utf-8?b?SGVsbG8=?=") << QByteArray("Hello");
    // Undecodable base64 turns into nothing, but the blanks on both sides stay, hence two in a
    // row.
    QTest::newRow("bad B is empty") << QByteArray("a =?x?B?!!!?= b") << QByteArray("a  b");
    QTest::newRow("Q underscore") << QByteArray("=?x?Q?a_b=3Dc?=") << QByteArray("a b=c");
    // B and U have decoders of their own; another letter falls back to Q rules, so the underscore
    // becomes a blank.
    QTest::newRow("unknown letter as Q") << QByteArray("=?x?Z?a_b?=") << QByteArray("a b");
    QTest::newRow("no letter") << QByteArray("=?x?\?=") << QByteArray("");
    QTest::newRow("no closing after charset") << QByteArray("=?x?=") << QByteArray("=?x?=");
    // The payload is one uuencoded line: # announces 3 bytes and 86)C holds them.
    QTest::newRow("U uuencoded") << QByteArray("=?x?U?#86)C?=") << QByteArray("abc");
    // The blank between two encoded words is kept, although RFC 2047 has readers drop it. Callers
    // that join words must not count on its removal.
    QTest::newRow("adjacent words keep space") << QByteArray("=?x?Q?a?= =?x?Q?b?=") << QByteArray("a b");
    QTest::newRow("adjacent words no space") << QByteArray("=?x?Q?a?==?x?Q?b?=") << QByteArray("ab");
    QTest::newRow("text around") << QByteArray("Re: =?x?Q?a?= [list]") << QByteArray("Re: a [list]");
    // An encoded word without its closing ?= ends the decoding; what was decoded before it is kept
    // and the rest is copied.
    QTest::newRow("unclosed stops") << QByteArray("=?x?Q?a?= =?x?Q?b") << QByteArray("a =?x?Q?b");
    QTest::newRow("no second question mark") << QByteArray("=?x") << QByteArray("=?x");
    // Decoding resumes at the start of the inserted text, not behind it. The first round gives
    // =?y?Q?z?=, which is again an encoded word and gives z.
    QTest::newRow("decoded word forms a new word") << QByteArray("=?x?Q?=3D=3Fy=3FQ=3Fz=3F=3D?=") << QByteArray("z");
    // The same rescan also joins decoded and raw text: =3D becomes =, and with the ?y?Q?k?= behind
    // it that makes a new word.
    QTest::newRow("decoded = joins following ?") << QByteArray("=?x?Q?=3D?=?y?Q?k?=") << QByteArray("k");
    QTest::newRow("8bit outside words") << QByteArray("\xC0 =?x?Q?b?=") << QByteArray("\xC0 b");
}

void tst_MailHeader::decodeHeaderText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(DecodeHeaderText(text), expected);
}

void tst_MailHeader::decodeHeaderTextWithConverter()
{
    QList<QByteArray> labels;
    // The converter gets the decoded bytes and the charset label, and its result takes the place
    // of the word. The text between the words does not pass through it.
    const QByteArray out = DecodeHeaderText("=?KOI8-R?Q?a?= - =?utf-8?B?Yg==?=", [&](QByteArray decoded, QByteArrayView charset) {
        labels.append(charset.toByteArray());
        return decoded.toUpper();
    });
    QCOMPARE(out, QByteArray("A - B"));
    // The labels arrive from left to right in their original letter case. The outer parentheses
    // keep the comma in the list from splitting the macro arguments.
    QCOMPARE(labels, (QList<QByteArray>{"KOI8-R", "utf-8"}));
    // Leading blanks are skipped and the payload is not checked: a single x is no valid base64,
    // yet the label is returned.
    QCOMPARE(firstEncodedWordCharset(" =?windows-1251?B?x?="), QByteArray("windows-1251"));
    // Text before the first word means there is no leading charset, so the result is empty.
    QCOMPARE(firstEncodedWordCharset("x =?a?B?x?="), QByteArray());
}

void tst_MailHeader::fold_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("short stays") << QByteArray("Subject: short") << QByteArray("Subject: short");
    const QByteArray words = "Subject: " + QByteArray("word ").repeated(20).trimmed();
    // "Subject: " is 9 characters; the last space at or before column 72 is at index 68.
    QTest::newRow("at space") << words
                              << QByteArray("Subject: " + QByteArray("word ").repeated(12).trimmed() + "\r\n\t"
                                            + QByteArray("word ").repeated(8).trimmed());
    const QByteArray commas = "To: " + QByteArray("aaaaaaaaa,").repeated(10);
    // A comma stays on the first line, while a space is replaced by the fold. The sixth comma is
    // at index 63 and the seventh at 73, past the limit of 72, so six items stay in front.
    QTest::newRow("at comma, comma stays")
        << commas
        << QByteArray("To: " + QByteArray("aaaaaaaaa,").repeated(6) + "\r\n\t" + QByteArray("aaaaaaaaa,").repeated(4));
    // The blanks up to index 84 are inside the quotes, and the one after the closing quote is at
    // index 86, beyond the limit. The blank at index 3 is not used either, as that would leave the
    // field name alone on its line.
    const QByteArray quoted = "To: \"" + QByteArray("x ").repeated(40) + "\" <a@b>";
    QTest::newRow("inside quotes no break") << quoted << quoted;
    // With no break place the line stays longer than the limit, because cutting inside a word
    // would change the value.
    const QByteArray solid = "X-Long: " + QByteArray(100, 'z');
    QTest::newRow("no place stays whole") << solid << solid;
    QTest::newRow("trailing breaks dropped") << QByteArray("Subject: a\r\n\r\n") << QByteArray("Subject: a");
}

void tst_MailHeader::fold()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    const QByteArray folded = foldHeaderLine(line);
    QCOMPARE(folded, expected);
}

void tst_MailHeader::safeFileName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("clean") << QByteArray(" report.pdf ") << QByteArray("report.pdf");
    // Characters are replaced one for one, not removed, so the length stays the same. The control
    // character becomes an underscore too.
    QTest::newRow("bad characters") << QByteArray("a:b\\c/d*e?f\"g<h>i|j'k\x01.txt") << QByteArray("a_b_c_d_e_f_g_h_i_j_k_.txt");
    // The cut is at 254 bytes.
    QTest::newRow("long cut") << QByteArray(300, 'n') << QByteArray(254, 'n');
}

void tst_MailHeader::safeFileName()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, expected);
    QCOMPARE(qv::mail::safeFileName(name), expected);
}

void tst_MailHeader::extendedParam_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("language");
    // "отчёт.pdf" in UTF-8
    const QByteArray report = QByteArray::fromHex("d0bed182d187d191d1822e706466");
    QTest::newRow("charset, no language")
        << QByteArray("attachment; filename*=utf-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf") << true << report
        << QByteArray("utf-8") << QByteArray();
    // The form is charset'language'value. The percent escapes are turned back into raw bytes in
    // the named charset, and converting them is left to the caller.
    QTest::newRow("charset and language")
        << QByteArray("attachment; filename*=koi8-r'ru'%CF%D4%DE%A3%D4.txt") << true
        << QByteArray("\xCF\xD4\xDE\xA3\xD4.txt") << QByteArray("koi8-r") << QByteArray("ru");
    // Charset and language stand only in section 0. Sections 0 and 1 carry a trailing * and are
    // percent-decoded; section 2 has none and is taken as a plain quoted string.
    QTest::newRow("escaped continuations")
        << QByteArray("attachment; filename*0*=UTF-8''%D0%BE%D1%82; filename*1*=%D1%87%D1%91%D1%82;\r\n\tfilename*2=\".pdf\"")
        << true << report << QByteArray("UTF-8") << QByteArray();
    // Sections are joined by number, not by position: "a" from 0 comes before "b c.txt" from 1.
    QTest::newRow("plain continuations out of order")
        << QByteArray("attachment; FILENAME*1=\"b c.txt\"; filename*0=a") << true << QByteArray("ab c.txt")
        << QByteArray() << QByteArray();
    // Section 1 is missing, so section 2 is left out: joining it would close the gap silently.
    QTest::newRow("a gap ends the value") << QByteArray("attachment; filename*0=a; filename*2=c") << true
                                          << QByteArray("a") << QByteArray() << QByteArray();
    // %25 gives %, while %zz is no hex pair and stays, so the result has two percent signs. Both
    // charset and language may be empty.
    QTest::newRow("bad escape kept") << QByteArray("attachment; filename*=''100%25%zz") << true
                                     << QByteArray("100%%zz") << QByteArray() << QByteArray();
    // Without section 0 there is no start to the value, so nothing is returned rather than a
    // fragment.
    QTest::newRow("no first section") << QByteArray("attachment; filename*1=b") << false << QByteArray()
                                      << QByteArray() << QByteArray();
    // An ordinary filename= is not reported here; it is read with HeaderParam.
    QTest::newRow("plain parameter only") << QByteArray("attachment; filename=a.txt") << false << QByteArray()
                                          << QByteArray() << QByteArray();
    QTest::newRow("another parameter") << QByteArray("attachment; filenames*=x''y") << false << QByteArray()
                                       << QByteArray() << QByteArray();
}

void tst_MailHeader::extendedParam()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, found);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, language);
    TMailMessage2000 message;
    // The header goes through the parser, so the folded line in the continuation row must be
    // joined before the parameter is looked up.
    message.ParseText("Content-Disposition: " + header + "\r\n\r\nbody\r\n", true);
    const auto param = message.HeaderExtendedParam("Content-Disposition", "filename");
    QCOMPARE(param.has_value(), found);
    // Stops here because the optional is empty and must not be dereferenced.
    if (!found)
        return;
    QCOMPARE(param->value, value);
    QCOMPARE(param->charset, charset);
    QCOMPARE(param->language, language);
}

void tst_MailHeader::htmlMetaCharset_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QByteArray>("expected");
    // The label comes back in lower case, whatever the HTML wrote.
    QTest::newRow("meta charset") << QByteArray("<html><head><meta charset=\"KOI8-R\"></head>") << QByteArray("koi8-r");
    // The older form hides the charset inside the content attribute, after the media type.
    QTest::newRow("http-equiv") << QByteArray("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\">")
                                << QByteArray("windows-1251");
    // A line feed may follow the tag name and blanks may surround the =. The unquoted value ends
    // at the next blank.
    QTest::newRow("unquoted, blanks") << QByteArray("<meta\ncharset = iso-8859-5 />") << QByteArray("iso-8859-5");
    QTest::newRow("second meta names it") << QByteArray("<meta name=x content=y><meta charset='ibm866'>")
                                          << QByteArray("ibm866");
    // The search looks only inside meta tags, so prose that mentions a charset does not count.
    QTest::newRow("charset= in the text") << QByteArray("<p>set charset=koi8-r in your mailer</p>") << QByteArray();
    // The tag name must end after "meta"; a longer name with the same beginning is another tag.
    QTest::newRow("metadata tag") << QByteArray("<metadata charset=koi8-r>") << QByteArray();
    QTest::newRow("none") << QByteArray("<html><meta name=\"author\" content=\"me\"></html>") << QByteArray();
    // HTML that ends right behind the = has no value to read and gives an empty result.
    QTest::newRow("cut off") << QByteArray("<meta charset=") << QByteArray();
}

void tst_MailHeader::htmlMetaCharset()
{
    QFETCH(QByteArray, html);
    QFETCH(QByteArray, expected);
    QCOMPARE(HtmlMetaCharset(html), expected);
}

QTEST_GUILESS_MAIN(tst_MailHeader)
#include "tst_MailHeader.moc"
