/*
 * Follows a stored message on its way to the preview, the printer and the reply link. The first
 * slots check single steps: quote colouring levels, replacing remote pictures, deciding which
 * resources and links may be opened, cleaning attachment names and choosing a code page. The later
 * ones run prepareMessage on complete messages and look at the text, HTML, attachments and local
 * files it reports. The slots share only constants, which hold one Russian sentence as KOI8-R
 * bytes, as IBM866 bytes and as Unicode, so different conversions can be held against the same
 * result.
 */
#include "core/Cp1251.h"
#include "mail/MessagePreview.h"
#include "mail/TMailMessage2000.h"

#include <QTemporaryDir>
#include <QTest>

using namespace qv::mail;

namespace {

const QByteArray kKoi8 = "\xF0\xD2\xC9\xD7\xC5\xD4, \xCB\xC1\xCB \xC4\xC5\xCC\xC1? \xFC\xD4\xCF \xD0\xD2\xCF\xD7\xC5\xD2\xCB\xC1 "
                         "\xCB\xCF\xC4\xC9\xD2\xCF\xD7\xCB\xC9 \xD0\xC9\xD3\xD8\xCD\xC1.";
const QByteArray kDos = "\x8F\xE0\xA8\xA2\xA5\xE2, \xAA\xA0\xAA \xA4\xA5\xAB\xA0? \x9D\xE2\xAE \xAF\xE0\xAE\xA2\xA5\xE0\xAA\xA0 "
                        "\xAA\xAE\xA4\xA8\xE0\xAE\xA2\xAA\xA8 \xAF\xA8\xE1\xEC\xAC\xA0.";
const QString kRussian = QStringLiteral("Привет, как дела? Это проверка кодировки письма.");

// The text must come with bare line feeds; an existing CR LF would become CR CR LF. It is taken by
// value because replace changes the array in place.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

} // namespace

class tst_MessagePreview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void quoteLevels_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("style");
        QTest::newRow("plain") << QStringLiteral("hello > there") << 0 << int(QuoteStyle::None);
        QTest::newRow("one") << QStringLiteral("> hello") << 1 << int(QuoteStyle::Odd);
        // Counting stops at the first character that is not >, so a blank between two marks ends
        // the run at 1.
        QTest::newRow("blank between counts one") << QStringLiteral("> > hello") << 1 << int(QuoteStyle::Odd);
        QTest::newRow("two in a row") << QStringLiteral(">> hello") << 2 << int(QuoteStyle::Even);
        // Only blanks and tabs before the first mark are skipped. Levels 1 and 3 share a style,
        // because the style follows odd and even and not the depth.
        QTest::newRow("leading blanks and tab") << QStringLiteral("  \t>>> x") << 3 << int(QuoteStyle::Odd);
        QTest::newRow("empty") << QString() << 0 << int(QuoteStyle::None);
    }
    void quoteLevels()
    {
        QFETCH(QString, line);
        QFETCH(int, level);
        QFETCH(int, style);
        QCOMPARE(quoteLevel(line), level);
        QCOMPARE(int(quoteStyle(level)), style);
    }

    void blocking_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QByteArray>("expected");
        // The whole tag is replaced, so its other attributes, such as border, vanish. P stands
        // where the caller's placeholder path goes.
        const QByteArray ph = "<img src=\"P\" width=\"300\" height=\"64\">";
        QTest::newRow("upper-case remote tag") << QByteArray("a<IMG SRC=\"HTTP://x/y.gif\">b") << "a" + ph + "b";
        // An address that starts with www and has no scheme counts as remote as well.
        QTest::newRow("www address") << QByteArray("<img border=0 src=www.x.ru/a.png>") << ph;
        QTest::newRow("blanks before img") << QByteArray("< img src='http://x'>") << ph;
        QTest::newRow("local picture stays") << QByteArray("<img src=\"/tmp/a.gif\">") << QByteArray("<img src=\"/tmp/a.gif\">");
        // The letters img must form a word of their own; as the end of a longer word they do not
        // open a tag.
        QTest::newRow("img ending a word") << QByteArray("<p>bigimg http://x</p>") << QByteArray("<p>bigimg http://x</p>");
        QTest::newRow("Img mixture stays") << QByteArray("<Img src=\"http://x/a\">") << QByteArray("<Img src=\"http://x/a\">");
        QTest::newRow("no closing bracket") << QByteArray("<img src=http://x <b>") << QByteArray("<img src=http://x <b>");
        // An http address counts only behind src. In front of it, as in alt, it leaves a local
        // picture alone.
        QTest::newRow("src before http only") << QByteArray("<img alt=http://x src=a.gif>") << QByteArray("<img alt=http://x src=a.gif>");
        QTest::newRow("two tags") << QByteArray("<img src=http://a><img src=http://b>") << ph + ph;
        // Upper-case IMG is turned into lower case across the whole text, even outside tags, so
        // the output can differ from the input when nothing was replaced.
        QTest::newRow("upper IMG text outside tags") << QByteArray("IMG http") << QByteArray("img http");
    }
    void blocking()
    {
        QFETCH(QByteArray, html);
        QFETCH(QByteArray, expected);
        QCOMPARE(blockRemoteImages(html, "P"), expected);
    }

    void resources_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<int>("access");
        QTest::newRow("own file") << QUrl::fromLocalFile(QStringLiteral("/d/temp/vud1.gif")) << true << false << int(ResourceAccess::LocalFile);
        // A path without a scheme is compared with the same set as a file URL, since either form
        // may reach the check.
        QTest::newRow("own file as path") << QUrl(QStringLiteral("/d/temp/vud1.gif")) << true << false << int(ResourceAccess::LocalFile);
        // The permission for remote pictures does not open local files: a path outside the set is
        // refused even with the flag on.
        QTest::newRow("other file") << QUrl::fromLocalFile(QStringLiteral("/etc/passwd")) << true << true << int(ResourceAccess::Refused);
        QTest::newRow("climbing path") << QUrl::fromLocalFile(QStringLiteral("/d/temp/../../etc/x")) << true << true << int(ResourceAccess::Refused);
        // The set holds full paths, so a bare file name does not match, even though an entry ends
        // in it.
        QTest::newRow("relative") << QUrl(QStringLiteral("vud1.gif")) << true << true << int(ResourceAccess::Refused);
        QTest::newRow("remote blocked") << QUrl(QStringLiteral("http://x/a.gif")) << true << false << int(ResourceAccess::Refused);
        QTest::newRow("remote allowed") << QUrl(QStringLiteral("https://x/a.gif")) << true << true << int(ResourceAccess::RemoteImage);
        // The permission covers pictures only; a style sheet from the same host is refused.
        QTest::newRow("remote style sheet") << QUrl(QStringLiteral("http://x/a.css")) << false << true << int(ResourceAccess::Refused);
        // Only http and https count as remote pictures, so ftp is refused with the flag on too.
        QTest::newRow("ftp picture") << QUrl(QStringLiteral("ftp://x/a.gif")) << true << true << int(ResourceAccess::Refused);
    }
    void resources()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, image);
        QFETCH(bool, allowed);
        QFETCH(int, access);
        const QSet<QString> own{QStringLiteral("/d/temp/vud1.gif")};
        QCOMPARE(int(classifyResource(url, image, own, allowed)), access);
    }

    void links()
    {
        QVERIFY(isOpenableLink(QUrl(QStringLiteral("https://example.org/"))));
        QVERIFY(isOpenableLink(QUrl(QStringLiteral("mailto:a@b"))));
        QVERIFY(!isOpenableLink(QUrl(QStringLiteral("javascript:alert(1)"))));
        QVERIFY(!isOpenableLink(QUrl(QStringLiteral("file:///etc/passwd"))));
    }

    void clickedLinks_data()
    {
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<QString>("opened"); // empty: nothing is opened
        // A web address is passed on unchanged. Words such as attach and body have a meaning only
        // in mailto links, so its query is left alone.
        QTest::newRow("web link as it is") << QStringLiteral("https://x.example/a?attach=1&body=2")
                                           << QStringLiteral("https://x.example/a?attach=1&body=2");
        QTest::newRow("plain address") << QStringLiteral("mailto:a@b.example") << QStringLiteral("mailto:a@b.example");
        // A mailto link is rebuilt from its address and subject, and nothing else in the query is
        // carried over.
        QTest::newRow("attach and body dropped")
            << QStringLiteral("mailto:a@b.example?subject=Hi&body=Run%20me&attach=/etc/passwd")
            << QStringLiteral("mailto:a@b.example?Subject=Hi");
        // The subject is decoded and encoded again: %3A comes back as a plain colon, but the
        // ampersand must stay %26, or the text behind it would start a new field.
        QTest::newRow("any letter case, subject re-encoded")
            << QStringLiteral("mailto:a@b?ATTACHMENT=%2Fetc%2Fshadow&SUBJECT=Re%3A%20x%26y")
            << QStringLiteral("mailto:a@b?Subject=Re:%20x%26y");
        // The fragment behind # is dropped along with the extra recipients.
        QTest::newRow("further recipients dropped") << QStringLiteral("mailto:a@b?cc=c@d&bcc=e@f&to=g@h#x")
                                                    << QStringLiteral("mailto:a@b");
        // The to field is not moved into the empty address, so a bare mailto: is left.
        QTest::newRow("no address") << QStringLiteral("mailto:?to=g@h&body=x") << QStringLiteral("mailto:");
        QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << QString();
        QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << QString();
    }
    void clickedLinks()
    {
        QFETCH(QString, clicked);
        QFETCH(QString, opened);
        const QUrl url = linkToOpen(QUrl(clicked));
        // FullyEncoded keeps the percent escapes visible, so the comparison can tell %26 from a
        // real ampersand. A refused link is an empty URL, which gives an empty string.
        QCOMPARE(url.toString(QUrl::FullyEncoded), opened);
    }

    void safeAttachmentNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("ordinary") << QStringLiteral("report.pdf") << QStringLiteral("report.pdf");
        QTest::newRow("letters beyond ASCII") << QStringLiteral("отчёт 1.pdf") << QStringLiteral("отчёт 1.pdf");
        // Leading dots go, because they would make a hidden file on Unix.
        QTest::newRow("dot file") << QStringLiteral(".bash_login") << QStringLiteral("bash_login");
        QTest::newRow("dots and blanks first") << QStringLiteral(" . .profile") << QStringLiteral("profile");
        // Nothing may be left of a name, so callers have to expect an empty result.
        QTest::newRow("only dots") << QStringLiteral("..") << QString();
        // U+202E reverses the display of what follows: this name would be shown as
        // "invoiceexe.pdf" although it ends in .exe.
        QTest::newRow("right-to-left override") << QStringLiteral("invoice\u202Efdp.exe") << QStringLiteral("invoicefdp.exe");
        QTest::newRow("embeddings and isolates")
            << QStringLiteral("a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i.txt")
            << QStringLiteral("abcdefghi.txt");
        QTest::newRow("marks") << QStringLiteral("a\u200Eb\u200Fc\u061Cd.txt") << QStringLiteral("abcd.txt");
        // Tab, line feed, U+0001, DEL and U+0085 are all removed without a replacement character.
        QTest::newRow("control characters") << QStringLiteral("a\tb\nc\u0001d\u007Fe\u0085f.txt")
                                            << QStringLiteral("abcdef.txt");
        // Separators are dropped, not replaced. That leaves five dots in front of "ssh", and these
        // are then stripped as leading dots.
        QTest::newRow("path separators") << QStringLiteral("../../.ssh/authorized_keys")
                                         << QStringLiteral("sshauthorized_keys");
        QTest::newRow("backslashes") << QStringLiteral("..\\Startup\\run.exe") << QStringLiteral("Startuprun.exe");
        // The invisible character has to go before the leading dots are stripped; otherwise it
        // would stand in front of the dot and shield it.
        QTest::newRow("override hiding a dot") << QStringLiteral("\u202E.bashrc") << QStringLiteral("bashrc");
    }
    void safeAttachmentNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(safeAttachmentName(name), safe);
    }

    void attachmentNamesAreMadeSafe()
    {
        const QByteArray stored =
            crlf("From: a@b\nSubject: x\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                 "--b\nContent-Type: text/plain\n\nsee attached\n"
                 "--b\nContent-Type: application/octet-stream; name=\"=?utf-8?Q?invoice=E2=80=AEfdp.exe?=\"\n\nMZ\n"
                 "--b\nContent-Type: text/plain; name=\".bash_login\"\n\nrm -rf ~\n--b--\n");
        TMailMessage2000 message;
        const PreparedMessage p = prepareMessage(message, stored, {});
        // In the first name the bytes E2 80 AE are U+202E, hidden in an encoded word, so cleaning
        // only works after decoding. The text part has no name and is not listed.
        QCOMPARE(p.attachments, (QStringList{QStringLiteral("invoicefdp.exe"), QStringLiteral("bash_login")}));
    }

    void codePageRule_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QString>("expected");
        QTest::newRow("koi8-r label") << kKoi8 << QByteArray("koi8-r") << kRussian;
        QTest::newRow("ibm866 label") << kDos << QByteArray("IBM866") << kRussian;
        // With no label the charset is recognised from the bytes themselves.
        QTest::newRow("koi8 without label is recognised") << kKoi8 << QByteArray() << kRussian;
        QTest::newRow("russian utf-8") << kRussian.toUtf8() << QByteArray("utf-8") << kRussian;
        // These characters do not all exist in Windows-1251, so a detour through that code page
        // would lose some of them.
        QTest::newRow("utf-8 beyond 1251") << QStringLiteral("Grüße aus Köln — café 日本語").toUtf8() << QByteArray("UTF-8")
                                           << QStringLiteral("Grüße aus Köln — café 日本語");
        QTest::newRow("utf-8 without label") << QStringLiteral("Jürgen Müller").toUtf8() << QByteArray() << QStringLiteral("Jürgen Müller");
        // Byte B1 is ą in ISO-8859-2 but ± in Windows-1251, so this row fails if the label is
        // ignored.
        QTest::newRow("latin-2") << QByteArray("\xB1") << QByteArray("iso-8859-2") << QStringLiteral("ą");
    }
    void codePageRule()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, charset);
        QFETCH(QString, expected);
        QCOMPARE(previewTextToUnicode(text, charset), expected);
    }

    void encodingSubmenu()
    {
        QCOMPARE(convertByEncoding(kKoi8, PreviewEncoding::Koi8R), kRussian);
        QCOMPARE(convertByEncoding(kDos, PreviewEncoding::Ibm866), kRussian);
        // Automatic recognises the charset, while a fixed choice is taken at its word, even where
        // the result is unreadable, as in the Windows-1251 check below.
        QCOMPARE(convertByEncoding(kKoi8, PreviewEncoding::Automatic), kRussian);
        // Windows-1251 puts the unconverted bytes back.
        QCOMPARE(convertByEncoding(kDos, PreviewEncoding::Windows1251), qv::core::fromCp1251(kDos));
        QCOMPARE(convertByEncoding("caf\xE9", PreviewEncoding::Latin1), QStringLiteral("café"));
        // Byte A4 is є in KOI8-U but a line-drawing character in KOI8-R, so the two choices cannot
        // share one table.
        QCOMPARE(convertByEncoding("\xA4", PreviewEncoding::Koi8U), QStringLiteral("є"));
        // The & marks the letter behind it as the keyboard shortcut in the menu.
        QCOMPARE(previewEncodingCaption(PreviewEncoding::Ibm866), QStringLiteral("Cyrillic (&IBM-866/DOS)"));
    }

    void htmlCharsetRule()
    {
        // With "charset=" the bytes are read as the HTML says.
        const QByteArray declared = "<meta charset=\"koi8-r\"><p>" + kKoi8;
        // The markup stays in the result, so only the end is compared.
        QVERIFY(htmlToUnicode(declared, {}).endsWith(kRussian));
        const QByteArray cp1251 = "<meta http-equiv=Content-Type content=\"text/html; charset=windows-1251\">"
                                  "\xCF\xF0\xE8\xE2\xE5\xF2";
        QVERIFY(htmlToUnicode(cp1251, {}).endsWith(QStringLiteral("Привет")));
        // Without it the text is recognised.
        QVERIFY(htmlToUnicode("<p>" + kKoi8, {}).endsWith(kRussian));
        QCOMPARE(htmlDeclaredCharset("<META CHARSET='UTF-8'>"), QByteArray("utf-8"));
    }

    void quickReply_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QByteArray>("url");
        QTest::newRow("two words") << QStringLiteral("a@b.ru") << QStringLiteral("Hello world")
                                   << QByteArray("mailto:a@b.ru?Subject=Re:%20Hello%20world");
        // Characters that would end or split the subject are escaped, the percent sign included,
        // as a bare one would be read as the start of an escape.
        QTest::newRow("delimiters") << QStringLiteral("x@y") << QStringLiteral("a?b&c=d#e%f,g")
                                    << QByteArray("mailto:x@y?Subject=Re:%20a%3Fb%26c%3Dd%23e%25f%2Cg");
        // In the address ? and = are escaped but @ is not, so the whole string stays one
        // recipient. An empty subject still gives "Re:" and a blank.
        QTest::newRow("address cannot add a header") << QStringLiteral("a@b?cc=c@d") << QString()
                                                     << QByteArray("mailto:a@b%3Fcc%3Dc@d?Subject=Re:%20");
        // Each Cyrillic letter takes two UTF-8 bytes and so two escapes: Т becomes %D0%A2.
        QTest::newRow("non-ascii as utf-8") << QStringLiteral("a@b") << QStringLiteral("Тема")
                                            << QByteArray("mailto:a@b?Subject=Re:%20%D0%A2%D0%B5%D0%BC%D0%B0");
    }
    void quickReply()
    {
        QFETCH(QString, address);
        QFETCH(QString, subject);
        QFETCH(QByteArray, url);
        QCOMPARE(quickReplyUrl(address, subject), url);
    }

    void fileNames()
    {
        QVERIFY(hasSeveralExtensions(u"report.pdf.exe"));
        QVERIFY(!hasSeveralExtensions(u"report.pdf"));
        QVERIFY(!hasSeveralExtensions(u"readme"));
        QCOMPARE(withMsgExtension(QStringLiteral("/x/letter")), QStringLiteral("/x/letter.MSG"));
        QCOMPARE(withMsgExtension(QStringLiteral("/x/letter.msg")), QStringLiteral("/x/letter.msg"));
        // Only the last path component is examined; the .msg of the folder does not count. An
        // existing extension keeps its lower case.
        QCOMPARE(withMsgExtension(QStringLiteral("/x.msg/letter")), QStringLiteral("/x.msg/letter.MSG"));
    }

    void textMessage()
    {
        // The encoded words in the headers are UTF-8 while the body is KOI8-R, so neither charset
        // may be applied to the other.
        const QByteArray stored = crlf("From: =?utf-8?Q?J=C3=BCrgen_M=C3=BCller?= <j@x.de>\n"
                                       "To: a@b.ru\n"
                                       "Subject: =?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4g4oCUIGNhZsOpIOaXpeacrOiqng==?=\n"
                                       "Content-Type: text/plain; charset=koi8-r\n\n"
                                       + kKoi8 + "\n> quoted\n");
        TMailMessage2000 message;
        const PreparedMessage p = prepareMessage(message, stored, {});
        QVERIFY(!p.htmlMode);
        QCOMPARE(p.fields.From, QStringLiteral("Jürgen Müller <j@x.de>"));
        QCOMPARE(p.fields.Subject, QStringLiteral("Grüße aus Köln — café 日本語"));
        QCOMPARE(p.fields.To, QStringLiteral("a@b.ru"));
        // The address alone is taken from between the angle brackets, without the display name.
        QCOMPARE(p.senderAddress, QStringLiteral("j@x.de"));
        QVERIFY(p.text.startsWith(kRussian));
        // The fields can also be read straight from the stored bytes, and both ways must agree.
        QCOMPARE(unicodeFields(stored).Subject, p.fields.Subject);
    }

    void xhtmlInPlainTextIsHtml()
    {
        // There is no Content-Type, which makes the message plain text by default; HTML mode comes
        // from the body itself. CR LF line ends are added by the helper.
        const QByteArray stored = crlf("From: a@b\nSubject: x\n\n<HTML xmlns=\"http://www.w3.org/1999/xhtml\"><body>"
                                       "<IMG SRC=\"http://spam.example/pixel.gif\"></body></html>\n");
        TMailMessage2000 message;
        PreviewOptions options;
        options.placeholderPath = QStringLiteral("/data/img/NetLinkRu.bmp");
        const PreparedMessage p = prepareMessage(message, stored, options);
        QVERIFY(p.htmlMode);
        // Blocking was not set above, so this also holds the option's default to being on.
        QVERIFY(!p.html.contains(QStringLiteral("spam.example")));
        QVERIFY(p.html.contains(QStringLiteral("file:///data/img/NetLinkRu.bmp\" width=\"300\" height=\"64\"")));
        // The placeholder must be in the list of local files, since classifyResource refuses a
        // local path that is not in its set.
        QVERIFY(p.localFiles.contains(QStringLiteral("/data/img/NetLinkRu.bmp")));
        // The text keeps the original address; the replacement touches only the HTML.
        QVERIFY(p.text.contains(QStringLiteral("spam.example")));

        options.blockRemoteImages = false;
        // The same message object is used again, and the second result must follow the new option
        // instead of the first one.
        QVERIFY(prepareMessage(message, stored, options).html.contains(QStringLiteral("http://spam.example/pixel.gif")));
    }

    void cidPictures()
    {
        // The picture is found by its Content-ID, whose angle brackets are not part of the name
        // used in the cid: link.
        const QByteArray stored = crlf("From: a@b\nSubject: x\nContent-Type: multipart/related; boundary=\"b\"\n\n"
                                       "--b\nContent-Type: text/html; charset=us-ascii\n\n"
                                       "<p><img src=\"cid:pic1@x\"></p>\n"
                                       "--b\nContent-Type: image/gif; name=\"dot.gif\"\nContent-ID: <pic1@x>\n"
                                       "Content-Transfer-Encoding: base64\n\nR0lGODlhAQABAAAAACw=\n--b--\n");
        QTemporaryDir dir;
        QList<QPair<QByteArray, QString>> stores;
        PreviewOptions options;
        // The callback decides where a picture is kept and returns its path. Here it only records
        // the call and writes no file, so the test checks the link and not the content on disk.
        options.storePicture = [&](const QByteArray &data, const QString &extension) {
            stores.append({data, extension});
            return dir.filePath(QStringLiteral("vud00000001.") + extension);
        };
        TMailMessage2000 message;
        const PreparedMessage p = prepareMessage(message, stored, options);
        QVERIFY(p.htmlMode);
        // One reference leads to one stored picture.
        QCOMPARE(stores.size(), 1);
        // The callback receives the bytes after the transfer encoding is undone, not the base64
        // text.
        QCOMPARE(stores[0].first, QByteArray::fromBase64("R0lGODlhAQABAAAAACw="));
        QCOMPARE(stores[0].second, QStringLiteral("gif"));
        const QString path = dir.filePath(QStringLiteral("vud00000001.gif"));
        QVERIFY(p.html.contains(QUrl::fromLocalFile(path).toString()));
        QVERIFY(!p.html.contains(QStringLiteral("cid:")));
        QVERIFY(p.localFiles.contains(path));
        // A picture shown inside the HTML is still listed as an attachment.
        QCOMPARE(p.attachments, QStringList{QStringLiteral("dot.gif")});
    }

    void printLayout()
    {
        // The fields are given in the order From, To, Subject, the same order in which they appear
        // in the head.
        const PrintDocument d = printDocument({QStringLiteral("A <a@b>"), QStringLiteral("c@d"), QStringLiteral("Hi")},
                                              QStringLiteral("one\r\ntwo"));
        QCOMPARE(d.head.size(), 5);
        QCOMPARE(d.head[0], QStringLiteral("    ") + QString(75, QLatin1Char('_')));
        // The captions are Russian: "От кого" is From and "Тема" is Subject.
        QCOMPARE(d.head[1], QStringLiteral("    От кого: A <a@b>"));
        QCOMPARE(d.head[3], QStringLiteral("    Тема: Hi"));
        // The body starts with an empty line that separates it from the head. CR LF counts as one
        // line end, and the four-blank indent goes on text lines only, so the empty line stays
        // empty.
        QCOMPARE(d.body, (QStringList{QString(), QStringLiteral("    one"), QStringLiteral("    two")}));
    }
};

QTEST_GUILESS_MAIN(tst_MessagePreview)
#include "tst_MessagePreview.moc"
