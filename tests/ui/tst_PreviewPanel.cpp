// The preview panel over small fixture messages: text view and quote
// colours, header lines, HTML and XHTML views, remote pictures blocked and
// allowed against a local HTTP server, embedded pictures, the encoding
// submenu, quick reply, printing, saving attachments; and, under Xvfb,
// screenshots of each view.

#include "TmainTestSupport.h"
#include "support/HttpFileServer.h"
#include "support/TempDataDir.h"
#include "support/XvfbRun.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/Settings.h"
#include "core/TTempFilesStack.h"
#include "mail/RemoteImageLoader.h"
#include "ui/MessagePrinter.h"
#include "ui/PreviewPanel.h"
#include "ui/SafeHtmlView.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QScreen>
#include <QStringEncoder>
#include <QTabBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <sys/stat.h>

using namespace qv;
using namespace Qt::StringLiterals;

namespace {

// The three constants hold one sentence: here as KOI8-R bytes, below as IBM-866 bytes and as the
// Unicode text that either must give once decoded. A test picks the bytes, names a charset and
// compares the first line of the text view with kRussian. If one of them changes, the other two
// must change with it.
const QByteArray kKoi8 = "\xF0\xD2\xC9\xD7\xC5\xD4, \xCB\xC1\xCB \xC4\xC5\xCC\xC1? \xFC\xD4\xCF \xD0\xD2\xCF\xD7\xC5\xD2\xCB\xC1 "
                         "\xCB\xCF\xC4\xC9\xD2\xCF\xD7\xCB\xC9 \xD0\xC9\xD3\xD8\xCD\xC1.";
const QByteArray kDos = "\x8F\xE0\xA8\xA2\xA5\xE2, \xAA\xA0\xAA \xA4\xA5\xAB\xA0? \x9D\xE2\xAE \xAF\xE0\xAE\xA2\xA5\xE0\xAA\xA0 "
                        "\xAA\xAE\xA4\xA8\xE0\xAE\xA2\xAA\xA8 \xAF\xA8\xE1\xEC\xAC\xA0.";
const QString kRussian = u"Привет, как дела? Это проверка кодировки письма."_s;

// Works on its own copy, because replace changes the array in place. The input must hold bare line
// feeds: "a\nb" becomes "a\r\nb", but a text already ending its lines with "\r\n" would get a
// second carriage return. A 0x0A byte in binary data would be altered as well, which is why the
// attachments with fixed contents go in as base64.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// The charset goes into the Content-Type line only and the body bytes are taken as they are, so a
// test can declare a charset that does not match its body. The From and Subject lines are encoded
// words in UTF-8 whatever the charset, so the header lines read the same for each body.
QByteArray textMessage(const QByteArray &charset, const QByteArray &body)
{
    return crlf("From: =?utf-8?Q?J=C3=BCrgen_M=C3=BCller?= <j@x.de>\nTo: me@here.ru\n"
                "Subject: =?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4g4oCUIGNhZsOpIOaXpeacrOiqng==?=\n"
                "Content-Type: text/plain; charset=" + charset + "\n\n" + body);
}

QByteArray htmlMessage(const QByteArray &html)
{
    return crlf("From: Shop <shop@spam.example>\nTo: me@here.ru\nSubject: Offer\n"
                "Content-Type: text/html; charset=utf-8\n\n" + html + "\n");
}

// A PNG of the given size in pixels.
QByteArray png(int width, int height)
{
    // QImage leaves the pixels of a new image uninitialised, so fill() is needed to give the
    // picture defined contents.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// Stands in for the program that would open a link. QDesktopServices calls the slot by its name,
// "open", with the URL as the argument, so renaming the slot means changing the string in each
// setUrlHandler call. An empty list after a test step means that no URL of the registered schemes
// was passed on.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

// Counts page objects by searching the raw bytes. The character after "/Type /Page" is part of
// each pattern so that the page tree's "/Type /Pages" is not counted: a file with one such tree
// and two "/Type /Page\n" objects gives 2. A file that cannot be opened or does not begin with
// "%PDF" gives -1, which no expected count equals.
int pdfPages(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray pdf = file.readAll();
    if (!pdf.startsWith("%PDF"))
        return -1;
    return int(pdf.count("/Type /Page\n")) + int(pdf.count("/Type /Page\r")) + int(pdf.count("/Type /Page ")) +
           int(pdf.count("/Type /Page/")) + int(pdf.count("/Type /Page>"));
}

} // namespace

// Each test gets a new data directory, settings object, temporary file stack and panel from
// init(), and cleanup() takes them down again, also after a failure. A test passes raw message
// bytes to show(), waits with waitForPage() where HTML is involved, and then looks at the child
// widgets, which it finds by object name. A renamed widget therefore makes findChild() return null
// here.
class tst_PreviewPanel : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order of declaration, so the host and its panel would go
    // before the settings and the temporary files even without cleanup(). Keep the order when
    // adding members.
    std::unique_ptr<test::TempDataDir> m_dir;
    std::unique_ptr<core::Settings> m_settings;
    std::unique_ptr<core::TTempFilesStack> m_temp;
    std::unique_ptr<QWidget> m_host;
    // Owned by m_host through the Qt parent relation, so it is never deleted here. It dangles from
    // the reset of m_host in cleanup() until the next init().
    ui::PreviewPanel *m_panel = nullptr;

    // The entry carries question marks where the message has umlauts. The tests expect "Jürgen
    // Müller" in the header line, so the panel must take the name from the message text; "J?rgen
    // M?ller" there would mean it had used the entry.
    check::MessageEntry entry(const char *spam = "0") const
    {
        check::MessageEntry e = test::makeEntry(50, u"x"_s, spam);
        e[classify::kFrom] = "J?rgen M?ller <j@x.de>";
        e[classify::kSubject] = "Gr??e aus K?ln";
        return e;
    }
    ui::MessageView *view() const { return m_panel->view(); }
    void show(const QByteArray &text, const char *spam = "0") { m_panel->ShowPreview(entry(spam), text); }
    // QTRY_VERIFY runs the event loop while it polls, which lets a load that is still pending
    // after ShowPreview() finish. Checks on the contents of the HTML view belong after this call.
    void waitForPage() { QTRY_VERIFY(!view()->htmlView()->loadPending()); }
    // Edits the settings object that the panel was constructed with. The tests make no further
    // call to the panel, so what they check afterwards is that it follows the change by itself.
    void changeSettings(const std::function<void(core::SettingsValues &)> &edit) { m_settings->edit(edit); }

private Q_SLOTS:
    void init()
    {
        // The data directory comes first, since the steps after it ask DataDir for their paths.
        m_dir = std::make_unique<test::TempDataDir>();
        QDir().mkpath(core::DataDir::pictureDir());
        // The picture shown in place of a blocked remote one. The test of remote pictures looks
        // for its file name in the page's HTML.
        QImage placeholder(300, 64, QImage::Format_RGB32);
        placeholder.fill(Qt::yellow);
        QVERIFY(placeholder.save(QDir(core::DataDir::pictureDir()).filePath(u"NetLinkRu.bmp"_s), "BMP"));
        m_settings = std::make_unique<core::Settings>();
        m_temp = std::make_unique<core::TTempFilesStack>();
        m_host = std::make_unique<QWidget>();
        // The screenshots are grabs of this widget and must be at least 700 pixels wide, so a
        // narrower host would fail them.
        m_host->resize(760, 420);
        auto *layout = new QVBoxLayout(m_host.get());
        m_panel = new ui::PreviewPanel(*m_settings, *m_temp, m_host.get());
        layout->addWidget(m_panel);
        m_host->show();
        // The HTML view does not load while it is hidden, so the window has to be on the screen
        // before a test shows a page.
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
    }

    void cleanup()
    {
        // The chooser is shared by all message views and outlives a test. The lambdas set by the
        // tests capture local variables by reference, so one left in place would refer to
        // variables that no longer exist.
        ui::MessageView::saveFileChooser() = nullptr;
        // The host goes first because it deletes the panel, which was given references to the
        // settings and the temporary file stack.
        m_host.reset();
        m_temp.reset();
        m_settings.reset();
        m_dir.reset();
    }

    // Runs as a test on a new panel, and is also called after ClearPreview(), so both states must
    // look the same.
    void clearedPanelIsEmpty()
    {
        // isHidden() tells whether the widget itself was hidden, whatever the state of its
        // parents; !isVisible() would also hold if only the host were hidden.
        QVERIFY(view()->tabs()->isHidden());
        QVERIFY(view()->attachmentList()->isHidden());
        QCOMPARE(view()->frontView(), view()->textView());
        QVERIFY(!m_panel->findChild<QWidget *>(u"btnQuickReply"_s)->isEnabled());
        QVERIFY(!m_panel->findChild<QWidget *>(u"btnPrint"_s)->isEnabled());
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(m_panel->findChild<QLineEdit *>(u"edHeader%1"_s.arg(i))->text(), QString());
    }

    void textViewShowsCharactersAsSentAndColoursQuotes()
    {
        // The lines become blocks 0 to 5: the Russian sentence, four quoted lines and a plain one.
        // The expected colours follow the run of adjacent marks at the start of a line: "> one"
        // and "> > still one" both count as one mark and are maroon, ">> two" is olive, and "
        // >>> three" is maroon again in spite of its leading spaces.
        show(textMessage("koi8-r", kKoi8 + "\n> one\n> > still one\n>> two\n   >>> three\nplain\n"), "1");
        QCOMPARE(m_panel->findChild<QLabel *>(u"lbHeader1"_s)->text(), u"От кого:"_s);
        QCOMPARE(m_panel->findChild<QLineEdit *>(u"edHeader1"_s)->text(), u"Jürgen Müller <j@x.de>"_s);
        QCOMPARE(m_panel->findChild<QLineEdit *>(u"edHeader2"_s)->text(), u"me@here.ru"_s);
        QCOMPARE(m_panel->findChild<QLineEdit *>(u"edHeader3"_s)->text(), u"Grüße aus Köln — café 日本語"_s);
        QVERIFY(!m_panel->findChild<QLabel *>(u"imgPreviewSpam"_s)->pixmap().isNull());
        QCOMPARE(view()->frontView(), view()->textView());
        QVERIFY(view()->tabs()->isHidden()); // text mode without the RFC-822 tab
        QTextDocument *doc = view()->textView()->document();
        QCOMPARE(doc->begin().text(), kRussian);
        const QColor maroon(0x80, 0, 0), olive(0x80, 0x80, 0);
        struct Expect {
            int block;
            QColor colour;
            bool bold;
        };
        for (const Expect &e : {Expect{1, maroon, true}, Expect{2, maroon, true}, Expect{3, olive, false},
                                Expect{4, maroon, true}}) {
            const QTextBlock block = doc->findBlockByNumber(e.block);
            // Only the first fragment of the block is looked at, so this checks the format at the
            // start of the line.
            const QTextCharFormat format = block.begin().fragment().charFormat();
            QCOMPARE(format.foreground().color(), e.colour);
            QCOMPARE(format.fontWeight() == QFont::Bold, e.bold);
        }
        const QTextCharFormat plain = doc->findBlockByNumber(5).begin().fragment().charFormat();
        // The default text colour depends on the palette, so the test only rules out the two quote
        // colours.
        QVERIFY(plain.foreground().color() != maroon && plain.foreground().color() != olive);
        QVERIFY(m_panel->findChild<QWidget *>(u"btnQuickReply"_s)->isEnabled());
        m_panel->ClearPreview();
        clearedPanelIsEmpty();
    }

    void headerLinesFollowTheSettingsAtOnce()
    {
        show(textMessage("utf-8", "hi\n"));
        changeSettings([](core::SettingsValues &v) {
            v.chViewHeaders = {{{2, true}, {0, false}, {1, true}}};
        });
        // Checked without running the event loop, so the change has to reach the panel inside the
        // edit call.
        QCOMPARE(m_panel->findChild<QLabel *>(u"lbHeader1"_s)->text(), u"Тема:"_s);
        QCOMPARE(m_panel->findChild<QLineEdit *>(u"edHeader1"_s)->text(), u"Grüße aus Köln — café 日本語"_s);
        QVERIFY(m_panel->findChild<QLineEdit *>(u"edHeader2"_s)->isHidden());
        QVERIFY(m_panel->findChild<QLabel *>(u"lbHeader2"_s)->isHidden());
        QCOMPARE(m_panel->findChild<QLineEdit *>(u"edHeader3"_s)->text(), u"me@here.ru"_s);
    }

    void rfcTabFollowsTheOptionAndTheMenu()
    {
        show(textMessage("utf-8", "body\n"));
        QVERIFY(view()->tabs()->isHidden());
        changeSettings([](core::SettingsValues &v) { v.chViewRFC822 = true; });
        QVERIFY(view()->tabs()->isVisible());
        // A plain text message has two tabs with the option on: the text at index 0 and the
        // message source at index 1.
        QCOMPARE(view()->tabs()->count(), 2);
        view()->tabs()->setCurrentIndex(1);
        QCOMPARE(view()->frontView(), view()->sourceView());
        QVERIFY(view()->sourceView()->toPlainText().contains(u"Content-Type: text/plain; charset=utf-8"_s));
        // The text view's menu flips the option and saves it.
        view()->textMenu()->findChild<QAction *>(u"mnuViewRFC822"_s)->trigger();
        QVERIFY(!m_settings->values().chViewRFC822);
        QVERIFY(view()->tabs()->isHidden());
        // The source tab was in front when the option went off, so the panel also has to bring the
        // text view back.
        QCOMPARE(view()->frontView(), view()->textView());
        QVERIFY(QFile::exists(core::DataDir::file(u"settings.dat"_s)));
    }

    void xhtmlBodyIsShownAsHtml()
    {
        // There is no Content-Type line, so the HTML view can only be chosen from the body itself.
        show(crlf("From: a@b\nSubject: x\n\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><h1>Hello</h1>"
                  "<p>XHTML</p></body></html>\n"));
        QCOMPARE(view()->tabs()->count(), 2);
        QCOMPARE(view()->tabs()->tabText(0), u"HTML"_s);
        QCOMPARE(view()->tabs()->tabText(1), u"Текст"_s);
        QCOMPARE(view()->frontView(), view()->htmlView());
        waitForPage();
        QVERIFY(view()->htmlView()->toPlainText().contains(u"XHTML"_s));
        // The text tab shows the same body with its tags left in.
        QVERIFY(view()->textView()->toPlainText().contains(u"<h1>Hello</h1>"_s));
        view()->tabs()->setCurrentIndex(1);
        QCOMPARE(view()->frontView(), view()->textView());
    }

    void remotePicturesBlockedThenAllowed()
    {
        test::HttpFileServer server;
        QVERIFY(server.start());
        server.setFile(u"/pixel.png"_s, png(40, 30));
        server.setFile(u"/bg.png"_s, png(10, 10));
        server.setFile(u"/style.css"_s, "body { color: red }");
        const QByteArray base = server.baseUrl().toUtf8();
        // Three ways to name something remote: a style sheet, a page background and a picture. The
        // picture tag is in capitals, so its replacement cannot depend on lower-case markup.
        const QByteArray html = "<html><head><link rel=\"stylesheet\" href=\"" + base + "/style.css\"></head>"
                                "<body background=\"" + base + "/bg.png\"><p>Buy now</p><IMG SRC=\"" + base +
                                "/pixel.png\"><a href=\"https://shop.example/\">shop</a></body></html>";
        show(htmlMessage(html));
        waitForPage();
        QVERIFY(view()->htmlView()->toHtml().contains(u"NetLinkRu.bmp"_s));
        // The placeholder is read; the remote references the document asks
        // for are refused (the style sheet is never even asked for).
        const QList<QUrl> refused = view()->htmlView()->refused();
        // The background reference stays in the page and is refused when the document asks for it,
        // while the picture was already replaced by the placeholder and so is not looked for here.
        QVERIFY(refused.contains(QUrl(QString::fromUtf8(base + "/bg.png"))));
        for (const QUrl &url : refused)
            QVERIFY2(!url.path().endsWith(u"NetLinkRu.bmp"_s), qPrintable(url.toString()));
        QTest::qWait(500); // give a stray request every chance to arrive
        QCOMPARE(server.requestedPaths(), QStringList());

        // Allowed: only pictures are fetched, at once.
        changeSettings([](core::SettingsValues &v) { v.chReplaceNetLinks = true; });
        // There is no new show(): the change of the setting alone has to load the current message
        // again.
        waitForPage();
        QTRY_VERIFY(server.requestedPaths().contains(u"/pixel.png"_s));
        const QUrl pixel(QString::fromUtf8(base + "/pixel.png"));
        // The server logs a request before the picture has come back and been stored in the
        // document, so this is a second wait and not a plain check.
        QTRY_VERIFY(view()->htmlView()->document()->resource(QTextDocument::ImageResource, pixel).isValid());
        QVERIFY(!server.requestedPaths().contains(u"/style.css"_s));
        for (const QByteArray &headers : server.requestHeaders())
            QVERIFY2(!headers.toLower().contains("cookie"), headers.constData());

        // Blocked again: the next page fetches nothing.
        changeSettings([](core::SettingsValues &v) { v.chReplaceNetLinks = false; });
        waitForPage();
        // The server's log still holds the requests of the allowed stage, so the test compares the
        // count before and after a pause instead of expecting an empty list.
        const int before = int(server.requestedPaths().size());
        QTest::qWait(300);
        QCOMPARE(int(server.requestedPaths().size()), before);
    }

    void allowedPictureLargerThanTheLimitIsCutOff()
    {
        test::HttpFileServer server;
        QVERIFY(server.start());
        // These bytes are no PNG at all. The failure must still give the size as its reason, so
        // the limit has to act before the data is decoded.
        server.setFile(u"/big.png"_s, QByteArray(300000, 'x'));
        changeSettings([](core::SettingsValues &v) { v.chReplaceNetLinks = true; });
        mail::RemoteImageLoader *loader = view()->htmlView()->loader();
        // The 300000 bytes served are above both numbers. The limits and the spies have to be in
        // place before show(), because the fetch starts from there.
        loader->setLimits(100000, 10000);
        QSignalSpy failed(loader, &mail::RemoteImageLoader::failed);
        QSignalSpy loaded(loader, &mail::RemoteImageLoader::loaded);
        show(htmlMessage("<img src=\"" + server.baseUrl().toUtf8() + "/big.png\">"));
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(1).toString(), u"picture too large"_s);
        QCOMPARE(loaded.size(), 0);
        // A transfer that was cut off must also leave the loader's count of running requests.
        QCOMPARE(loader->running(), 0);
    }

    void embeddedPicturesComeFromTemporaryFiles()
    {
        // Kept in decoded form so that the stored file can be compared with it byte for byte; the
        // message gets it encoded again.
        const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=");
        show(crlf("From: a@b\nSubject: x\nContent-Type: multipart/related; boundary=\"b\"\n\n"
                  "--b\nContent-Type: text/html; charset=us-ascii\n\n<p>Logo: <img src=\"cid:logo@x\"></p>\n"
                  "--b\nContent-Type: image/gif; name=\"logo.gif\"\nContent-ID: <logo@x>\n"
                  "Content-Transfer-Encoding: base64\n\n" + gif.toBase64() + "\n--b--\n"));
        waitForPage();
        QCOMPARE(m_temp->paths().size(), 1);
        const QString file = m_temp->paths().first();
        QVERIFY(QFileInfo(file).fileName().startsWith(u"vud"_s));
        QVERIFY(file.endsWith(u".gif"_s));
        QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(core::DataDir::tempDir()).absoluteFilePath());
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), gif);
        // The temporary file is a local file and yet must not be refused, since the preview itself
        // put it into the page.
        QCOMPARE(view()->htmlView()->refused(), QList<QUrl>());
        QVERIFY(view()->htmlView()->document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(file)).isValid());
        // The picture used in the page is also listed as an attachment.
        QCOMPARE(view()->attachmentList()->count(), 1);
    }

    void embeddedPictureFilesArePrivateAndLeaveWithTheirMessage()
    {
        const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=");
        const QByteArray message =
            crlf("From: a@b\nSubject: x\nContent-Type: multipart/related; boundary=\"b\"\n\n"
                 "--b\nContent-Type: text/html; charset=us-ascii\n\n<p><img src=\"cid:logo@x\"></p>\n"
                 "--b\nContent-Type: image/gif; name=\"logo.gif\"\nContent-ID: <logo@x>\n"
                 "Content-Transfer-Encoding: base64\n\n" + gif.toBase64() + "\n--b--\n");
        // Gives the permission bits alone, without the file type, or -1 if stat() fails, so that a
        // missing file cannot pass as one with a certain mode. The word struct is needed because
        // stat is also the name of a function.
        const auto mode = [](const QString &path) {
            struct stat info {};
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
        };
        show(message);
        waitForPage();
        QCOMPARE(m_temp->paths().size(), 1);
        const QString first = m_temp->paths().first();
        // Read and write for the owner only; the folder below adds the right to enter it, again
        // for the owner only.
        QCOMPARE(mode(first), 0600);
        QCOMPARE(mode(core::DataDir::tempDir()), 0700);
        // Not a clock reading: a name nobody can tell in advance.
        QVERIFY2(!QRegularExpression(u"^vud[0-9A-F]{8}\\.gif$"_s).match(QFileInfo(first).fileName()).hasMatch(),
                 qPrintable(first));

        // The same message again: its old file goes, the new one has
        // another name.
        show(message);
        waitForPage();
        QVERIFY(!QFileInfo::exists(first));
        QCOMPARE(m_temp->paths().size(), 1);
        const QString second = m_temp->paths().first();
        QVERIFY(second != first);
        QVERIFY(QFileInfo::exists(second));

        // Another message, then none.
        show(htmlMessage("<p>no pictures</p>"));
        // No waitForPage() here: the old file must be gone by the time ShowPreview() returns. The
        // next lines rely on the same for the new file, which must exist before the page has
        // loaded.
        QVERIFY(!QFileInfo::exists(second));
        show(message);
        const QString third = m_temp->paths().first();
        QVERIFY(QFileInfo::exists(third));
        m_panel->ClearPreview();
        QVERIFY(!QFileInfo::exists(third));
        QCOMPARE(m_temp->paths(), QStringList());
    }

    void linksToTheMailProgramCarryOnlyAddressAndSubject()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(u"mailto"_s, &catcher, "open");
        show(htmlMessage("<a href=\"mailto:a@b.example?subject=Hi&attach=/etc/passwd&body=x\">write</a>"));
        waitForPage();
        // The signal is emitted directly, so the test needs no position of the link on the page
        // and covers what happens after a click.
        Q_EMIT view()->htmlView()->anchorClicked(QUrl(u"mailto:a@b.example?subject=Hi&attach=/etc/passwd&body=x"_s));
        // The handler is removed before the comparison, because a failed comparison leaves the
        // function at once and the catcher goes with it.
        QDesktopServices::unsetUrlHandler(u"mailto"_s);
        // The address and the subject survive, the subject under the key "Subject"; attach and
        // body are dropped.
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(u"mailto:a@b.example?Subject=Hi"_s)});
    }

    void savingSuggestsSafeNames()
    {
        // The second attachment's name holds the bytes E2 80 AE, the right-to-left override
        // U+202E, which makes "fdp.exe" display as "exe.pdf". The first name begins with a dot,
        // which would make it a hidden file in the home folder.
        show(crlf("From: a@b\nSubject: x\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                  "--b\nContent-Type: text/plain\n\nsee attached\n"
                  "--b\nContent-Type: text/plain; name=\".bash_login\"\n\nrm -rf ~\n"
                  "--b\nContent-Type: application/octet-stream; name=\"=?utf-8?Q?invoice=E2=80=AEfdp.exe?=\"\n\nMZ\n"
                  "--b--\n"));
        QStringList suggested;
        // Records the suggested path and returns an empty one.
        ui::MessageView::saveFileChooser() = [&](QWidget *, const QString &, const QString &path, const QString &) {
            suggested.append(path);
            return QString();
        };
        // The numbers count attachments, not parts: the text shown as the body has no number, so 0
        // is the second part of the message.
        view()->saveAttachment(0);
        view()->saveAttachment(1);
        QCOMPARE(suggested, (QStringList{QDir::home().filePath(u"bash_login"_s), QDir::home().filePath(u"invoicefdp.exe"_s)}));
        QCOMPARE(view()->attachmentList()->item(1)->text(), u"invoicefdp.exe"_s);
    }

    void encodingSubmenu()
    {
        // The charset is one nobody can look up, so the right text has to come from the choice in
        // the menu.
        show(textMessage("x-unknown", kDos + "\n"));
        QMenu *menu = view()->textMenu();
        const auto item = [menu](int i) { return menu->findChild<QAction *>(u"mnuEncoding%1"_s.arg(i)); };
        QCOMPARE(item(5)->text(), u"Cyrillic (&IBM-866/DOS)"_s);
        item(5)->trigger();
        QCOMPARE(view()->textView()->document()->begin().text(), kRussian);
        item(3)->trigger(); // Windows-1251: the bytes unconverted
        // Each choice decodes the bytes of the message again. Starting from the text shown for
        // IBM-866 would give a different result here.
        QCOMPARE(view()->textView()->document()->begin().text(), core::fromCp1251(kDos));

        // The declared charset is wrong on purpose: the bytes are KOI8-R, so item 2 gives the
        // sentence. Item 0 must give it too, and not the bytes read as the declared windows-1251.
        show(textMessage("windows-1251", kKoi8 + "\n"));
        item(2)->trigger();
        QCOMPARE(view()->textView()->document()->begin().text(), kRussian);
        item(0)->trigger();
        QCOMPARE(view()->textView()->document()->begin().text(), kRussian);

        view()->textView()->selectAll();
        QVERIFY(view()->textView()->textCursor().hasSelection());
        item(1)->trigger();
        QCOMPARE(view()->textView()->document()->begin().text(), QString::fromLatin1(kKoi8));
        menu->findChild<QAction *>(u"mnuSelectAll"_s)->trigger();
        // selectedText() separates blocks with U+2029 instead of a line feed, so comparing only
        // the first five characters keeps the check clear of the line ends.
        QCOMPARE(view()->textView()->textCursor().selectedText().left(5), QString::fromLatin1(kKoi8).left(5));
    }

    void quickReplyOpensAMailtoAddress()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(u"mailto"_s, &catcher, "open");
        show(crlf("From: Sender <a.b@x.ru>\nSubject: Two words\n\nbody\n"));
        QTest::mouseClick(m_panel->findChild<QToolButton *>(u"btnQuickReply"_s), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(u"mailto"_s);
        QCOMPARE(catcher.urls.size(), 1);
        // The reply goes to the bare address without the sender's name, and the blanks are written
        // as %20: "Re: Two words" becomes "Re:%20Two%20words".
        QCOMPARE(catcher.urls.first().toEncoded(), QByteArray("mailto:a.b@x.ru?Subject=Re:%20Two%20words"));
    }

    void printsTextAndHtmlIntoPdf()
    {
        QTemporaryDir out;
        show(textMessage("utf-8", "line one\nline two\n"));
        const QString one = out.filePath(u"one.pdf"_s);
        {
            // The inner block destroys the printer before the pages are counted, so the PDF has
            // been written out completely.
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(one);
            // This runner would ask for two copies. The single page expected below shows that
            // printTo() prints to the given printer without running the dialog.
            ui::printing::printDialogRunner() = [](QPrinter &p, QWidget *) {
                p.setCopyCount(2);
                return true;
            };
            m_panel->printTo(printer);
        }
        QCOMPARE(pdfPages(one), 1);
        // Through the command: the dialog's copies are printed.
        const QString two = out.filePath(u"two.pdf"_s);
        // Captures the path by value, because the runner is kept outside this function and
        // cleanup() does not reset it.
        ui::printing::printDialogRunner() = [two](QPrinter &p, QWidget *) {
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(two);
            p.setCopyCount(2);
            return true;
        };
        QTest::mouseClick(m_panel->findChild<QToolButton *>(u"btnPrint"_s), Qt::LeftButton);
        // One page printed in two copies.
        QCOMPARE(pdfPages(two), 2);

        // 3000 times "text " makes 15000 characters, enough to go past the first page.
        show(htmlMessage("<h1>Offer</h1><p>" + QByteArray("text ").repeated(3000) + "</p>"));
        waitForPage();
        QCOMPARE(view()->currentTabCaption(), u"HTML"_s);
        const QString html = out.filePath(u"html.pdf"_s);
        ui::printing::printDialogRunner() = [html](QPrinter &p, QWidget *) {
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(html);
            return true;
        };
        m_panel->print();
        QVERIFY(pdfPages(html) >= 2);
        // The runner is shared and stays set after the test, so the last one refuses and refers to
        // nothing local.
        ui::printing::printDialogRunner() = [](QPrinter &, QWidget *) { return false; };
    }

    void savingAttachments()
    {
        // The length is given explicitly and counts the two control bytes at the end: 25
        // characters of text and 2 more make 27. It must be changed together with the text.
        const QByteArray data("%PDF-1.4 attachment bytes\x01\x02", 27);
        show(crlf("From: a@b\nSubject: x\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                  "--b\nContent-Type: text/plain\n\nsee attached\n"
                  "--b\nContent-Type: application/pdf; name=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\n"
                  + data.toBase64() + "\n"
                  "--b\nContent-Type: application/octet-stream; name=\"=?utf-8?Q?pr=C3=BCfung.pdf.exe?=\"\n"
                  "Content-Transfer-Encoding: base64\n\nTVo=\n"
                  "--b\nContent-Type: application/octet-stream; name=\"bad.bin\"\nContent-Transfer-Encoding: uucode\n\n"
                  "M{{{{{\n--b--\n"));
        QListWidget *list = view()->attachmentList();
        QVERIFY(list->isVisible());
        // Three, because the first text part is the body and is not listed.
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(1)->text(), u"prüfung.pdf.exe"_s);

        QTemporaryDir out;
        test::BoxAnswerer boxes({QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok});
        QStringList asked;
        int boxesBeforeChooser = -1;
        // Notes how many message boxes had been shown when the chooser was called, which gives the
        // order of the warning and the dialog. The chosen path keeps the suggested name but lies
        // in the test's own folder.
        ui::MessageView::saveFileChooser() = [&](QWidget *, const QString &, const QString &suggested, const QString &) {
            asked.append(QFileInfo(suggested).fileName());
            boxesBeforeChooser = int(boxes.seen.size());
            return out.filePath(QFileInfo(suggested).fileName());
        };
        view()->saveAttachment(0);
        QCOMPARE(boxesBeforeChooser, 0); // one extension: no warning
        QFile saved(out.filePath(u"report.pdf"_s));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), data);

        view()->saveAttachment(1);
        // "prüfung.pdf.exe" has two extensions, so one box has been answered by the time the
        // chooser runs.
        QCOMPARE(boxesBeforeChooser, 1); // the warning came before the dialog
        QCOMPARE(boxes.seen.at(0).text,
                 u"Внимание! Прикрепленный файл имеет более одного расширения. Возможно это вирус!"_s);
        QCOMPARE(boxes.seen.at(0).title, core::msg(u"msg_Warning"));
        QVERIFY(QFile::exists(out.filePath(u"prüfung.pdf.exe"_s)));

        view()->saveAttachment(2);
        QTRY_COMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen.at(1).text, u"Error while decoding Attach File"_s);
        // The chooser was asked for this name too, as the list below shows; the data fails to
        // decode afterwards and no file may be left at the chosen path.
        QVERIFY(!QFile::exists(out.filePath(u"bad.bin"_s)));
        QCOMPARE(asked, (QStringList{u"report.pdf"_s, u"prüfung.pdf.exe"_s, u"bad.bin"_s}));

        // The list's menu opens only over an item.
        QVERIFY(m_panel->findChild<QMenu *>(u"pmAttach"_s)->findChild<QAction *>(u"mnuSaveAttach"_s));
    }

    void nothingIsLoadedWhileHidden()
    {
        m_host->hide();
        show(htmlMessage("<p>Hidden page</p>"));
        QTest::qWait(50);
        // The pause gives the load a chance to start; it must still be waiting because the view is
        // hidden. Showing the host is then enough to set it off, with no second show().
        QVERIFY(view()->htmlView()->loadPending());
        QVERIFY(!view()->htmlView()->toPlainText().contains(u"Hidden page"_s));
        m_host->show();
        waitForPage();
        QVERIFY(view()->htmlView()->toPlainText().contains(u"Hidden page"_s));
    }

    void linksOpenOnlyOnAClick()
    {
        UrlCatcher catcher;
        // Both schemes are caught, so that a file: link passed on by mistake would appear in the
        // list instead of opening a program.
        QDesktopServices::setUrlHandler(u"https"_s, &catcher, "open");
        QDesktopServices::setUrlHandler(u"file"_s, &catcher, "open");
        show(htmlMessage("<meta http-equiv=\"refresh\" content=\"0; url=https://evil.example/\">"
                         "<a href=\"https://shop.example/\">shop</a> <a href=\"file:///etc/passwd\">f</a>"
                         "<script>location='https://evil.example/'</script>"));
        waitForPage();
        // Gives the refresh, which is set to 0 seconds, and the script time to act if anything in
        // the view obeyed them.
        QTest::qWait(100);
        QCOMPARE(catcher.urls, QList<QUrl>());
        Q_EMIT view()->htmlView()->anchorClicked(QUrl(u"https://shop.example/"_s));
        Q_EMIT view()->htmlView()->anchorClicked(QUrl(u"file:///etc/passwd"_s));
        QDesktopServices::unsetUrlHandler(u"https"_s);
        QDesktopServices::unsetUrlHandler(u"file"_s);
        // Both links were activated, but only the https one may be passed on.
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(u"https://shop.example/"_s)});
    }

    void screenshots();
    void screenshotsUnderX();
};

// Starts the other function under Xvfb and then judges the pictures it left beside the test
// program. The two platform checks are opposites, so in a given run one of the two functions is
// skipped.
void tst_PreviewPanel::screenshots()
{
    if (QGuiApplication::platformName() == u"xcb"_s)
        QSKIP("already on a display; see screenshotsUnderX");
    const QString folder = QCoreApplication::applicationDirPath();
    const QStringList pictures{folder + u"/screenshot-preview-text.png"_s, folder + u"/screenshot-preview-html.png"_s,
                               folder + u"/screenshot-preview-rfc.png"_s};
    // Pictures of an earlier run must go first, or they would hide that this run wrote none.
    for (const QString &picture : pictures)
        QFile::remove(picture);
    const test::XvfbRun run = test::runTestFunctionUnderXvfb(u"screenshotsUnderX"_s);
    if (!run.available)
        QSKIP("xvfb-run is not installed");
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    // A missing or unreadable file gives a null image, whose width is 0, so this also checks that
    // each picture was written.
    for (const QString &picture : pictures)
        QVERIFY2(QImage(picture).width() >= 700, qPrintable(picture));
}

void tst_PreviewPanel::screenshotsUnderX()
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("needs an X display (run by the screenshots test under Xvfb)");
    const QString folder = QCoreApplication::applicationDirPath();
    m_host->move(50, 50);
    // The pause lets the window finish its painting before it is grabbed. The name must begin with
    // a slash, since it is appended to the folder as it stands.
    const auto grab = [&](const QString &name) {
        QTest::qWait(300);
        const QImage shot = m_host->grab().toImage();
        QVERIFY(shot.save(folder + name));
    };
    // The text is encoded here because textMessage() puts the body in unchanged, and it has to
    // match the declared koi8-r.
    QStringEncoder koi8("KOI8-R");
    const QByteArray body = koi8.encode(u"\n> Вы писали:\n> > Когда встречаемся?\n>> Завтра в десять.\n"
                                        u"\nС уважением,\nЮрген\n"_s);
    show(textMessage("koi8-r", kKoi8 + "\n" + body), "0");
    grab(u"/screenshot-preview-text.png"_s);
    const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAP8AAAAAACwAAAAAAQABAAACAkQBADs=");
    // Shows both kinds of picture on one page: a remote one, which is blocked with the default
    // settings, and an embedded one stretched from the message's own GIF.
    show(crlf("From: =?utf-8?Q?Caf=C3=A9_K=C3=B6ln?= <news@cafe.example>\nTo: me@here.ru\n"
              "Subject: =?utf-8?Q?Wochenangebot_=E2=80=94_50=25?=\n"
              "Content-Type: multipart/related; boundary=\"b\"\n\n"
              "--b\nContent-Type: text/html; charset=utf-8\n\n"
              "<html><body><h2>Grüße aus Köln!</h2><p>Unser Angebot der Woche:</p>"
              "<img src=\"http://tracker.example/pixel.gif\"><p><img src=\"cid:dot\" width=\"40\" height=\"20\"> "
              "<a href=\"https://cafe.example/\">cafe.example</a></p></body></html>\n"
              "--b\nContent-Type: image/gif; name=\"dot.gif\"\nContent-ID: <dot>\nContent-Transfer-Encoding: base64\n\n"
              + gif.toBase64() + "\n--b--\n"), "1");
    waitForPage();
    grab(u"/screenshot-preview-html.png"_s);
    changeSettings([](core::SettingsValues &v) { v.chViewRFC822 = true; });
    // With the option on, an HTML message has the source as a third tab after HTML and text;
    // before the change above, index 2 would not exist.
    view()->tabs()->setCurrentIndex(2);
    grab(u"/screenshot-preview-rfc.png"_s);
}

// Creates the application object that the widgets need and runs the private slots. The moc output
// has to be included after it because classes with Q_OBJECT are defined in this source file and
// not in a header.
QTEST_MAIN(tst_PreviewPanel)
#include "tst_PreviewPanel.moc"
