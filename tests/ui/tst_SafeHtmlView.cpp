// The HTML view against hostile pages: whatever a page names on the local
// disk (a picture, a style sheet, a FIFO, a device) through any of the ways
// the rich-text engine reaches a resource (pictures, pictures in tables,
// backgrounds, style sheets, @import, relative names, file: and data: URLs)
// is neither opened nor drawn, on the screen or when printed. Only the files
// the preview itself named are read.

#include "ui/MessagePrinter.h"
#include "ui/SafeHtmlView.h"

#include <QBuffer>
#include <QPrinter>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv;
using namespace Qt::StringLiterals;

namespace {

// The colour of the fixture picture and style sheet: nothing else on the
// page is drawn in it.
const QRgb kMarker = qRgb(255, 0, 255);

QByteArray markerPng()
{
    QImage image(37, 23, QImage::Format_RGB32);
    image.fill(kMarker);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

bool drawsMarker(QWidget *widget)
{
    const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < shot.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            if (qRgb(qRed(line[x]), qGreen(line[x]), qBlue(line[x])) == kMarker)
                return true;
    }
    return false;
}

// A FIFO whose writing end a thread opens again and again. Each open
// returns only when somebody has opened the FIFO for reading, so the count
// is the number of readers; a reader never blocks for long, and reads an
// empty file.
class FifoWatch
{
public:
    explicit FifoWatch(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_made = ::mkfifo(m_path.constData(), 0600) == 0;
        if (m_made)
            m_writer = std::thread([this] { run(); });
    }
    ~FifoWatch()
    {
        if (!m_made)
            return;
        m_stop = true;
        // A reader of our own lets a waiting open return; it stays open
        // until the thread has seen the stop.
        const int reader = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK);
        m_writer.join();
        if (reader >= 0)
            ::close(reader);
    }
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    bool made() const { return m_made; }
    int readers() const { return m_readers.load(); }

private:
    void run()
    {
        while (!m_stop) {
            const int fd = ::open(m_path.constData(), O_WRONLY);
            if (fd < 0)
                return;
            if (!m_stop)
                ++m_readers;
            ::close(fd);
        }
    }

    QByteArray m_path;
    bool m_made = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_readers{0};
    std::thread m_writer;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Reading /dev/zero never ends: under this cap on the address space a read
// fails after a bounded amount of memory (the test process dies) instead of
// taking the machine's memory. The old limit comes back afterwards.
class AddressSpaceCap
{
public:
    explicit AddressSpaceCap(qint64 headroom)
    {
        if (::getrlimit(RLIMIT_AS, &m_old) != 0)
            return;
        QFile statm(u"/proc/self/statm"_s);
        if (!statm.open(QIODevice::ReadOnly))
            return;
        const qint64 inUse = statm.readLine().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
        rlimit capped = m_old;
        capped.rlim_cur = rlim_t(inUse + headroom);
        if (m_old.rlim_max != RLIM_INFINITY && capped.rlim_cur > m_old.rlim_max)
            capped.rlim_cur = m_old.rlim_max;
        m_active = ::setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~AddressSpaceCap()
    {
        if (m_active)
            ::setrlimit(RLIMIT_AS, &m_old);
    }
    AddressSpaceCap(const AddressSpaceCap &) = delete;
    AddressSpaceCap &operator=(const AddressSpaceCap &) = delete;
    bool active() const { return m_active; }

private:
    rlimit m_old{};
    bool m_active = false;
};

} // namespace

class tst_SafeHtmlView : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QString m_picture;
    QString m_styleSheet;
    QString m_dataUrl;
    QString m_oldCurrent;
    std::unique_ptr<ui::SafeHtmlView> m_view;

    // Shows a page, lays it out, paints it and prints it.
    void showAndUse(const QString &html, const QStringList &localFiles = {})
    {
        m_view->showHtml(html, localFiles, false);
        QTRY_VERIFY(!m_view->loadPending());
        m_view->grab();
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(m_folder.filePath(u"page.pdf"_s));
        ui::printing::printHtml(*m_view->document(), u"title"_s, printer);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_picture = m_folder.filePath(u"marker.png"_s);
        m_styleSheet = m_folder.filePath(u"marker.css"_s);
        QFile picture(m_picture);
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write(markerPng());
        picture.close();
        QFile sheet(m_styleSheet);
        QVERIFY(sheet.open(QIODevice::WriteOnly));
        sheet.write("body, p, td { background-color: #ff00ff; color: #ff00ff }");
        sheet.close();
        m_dataUrl = u"data:image/png;base64,"_s + QString::fromLatin1(markerPng().toBase64());
        // Relative names would be found in the current folder.
        m_oldCurrent = QDir::currentPath();
        QDir::setCurrent(m_folder.path());
    }

    void cleanupTestCase() { QDir::setCurrent(m_oldCurrent); }

    void init()
    {
        m_view = std::make_unique<ui::SafeHtmlView>();
        m_view->resize(500, 400);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }

    void cleanup() { m_view.reset(); }

    void namedFilesAreDrawn()
    {
        // The check below can see a picture that is drawn.
        showAndUse(u"<p>x</p><img src=\"%1\">"_s.arg(QUrl::fromLocalFile(m_picture).toString()), {m_picture});
        QVERIFY(drawsMarker(m_view.get()));
        // The next page names the same file without the preview's leave.
        showAndUse(u"<p>x</p><img src=\"%1\">"_s.arg(QUrl::fromLocalFile(m_picture).toString()));
        QVERIFY(!drawsMarker(m_view.get()));
    }

    void nothingElseIsRead_data()
    {
        // %1 a local path, %2 the same as a name relative to the current
        // folder, %3 a data: URL of the marker picture.
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("styleSheet");
        QTest::newRow("img path") << u"<img src=\"%1\">"_s << false;
        QTest::newRow("img file url") << u"<img src=\"file://%1\">"_s << false;
        QTest::newRow("img relative") << u"<img src=\"%2\">"_s << false;
        QTest::newRow("img in a table") << u"<table><tr><td><img src=\"%1\" width=\"60\" height=\"40\"></td></tr></table>"_s
                                        << false;
        QTest::newRow("body background") << u"<body background=\"%1\"><p>x</p></body>"_s << false;
        QTest::newRow("table and cell background")
            << u"<table background=\"%1\" width=\"200\" height=\"80\"><tr><td background=\"%2\">x</td></tr></table>"_s
            << false;
        QTest::newRow("css background-image") << u"<p style=\"background-image: url(%1)\">xxxxxxxx</p>"_s << false;
        QTest::newRow("data url picture") << u"<img src=\"%3\"><p>x</p>"_s << false;
        QTest::newRow("link stylesheet") << u"<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\">"
                                            u"</head><body><p>xxxxxxxx</p></body></html>"_s
                                         << true;
        QTest::newRow("link stylesheet relative")
            << u"<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%2\"></head><body><p>xxxx</p></body></html>"_s
            << true;
        QTest::newRow("style import") << u"<html><head><style>@import url(%1);</style></head><body><p>xxxx</p></body></html>"_s
                                      << true;
        QTest::newRow("qrc url") << u"<img src=\"qrc:%1\"><img src=\":%1\">"_s << false;
        QTest::newRow("style import file url")
            << u"<html><head><style>@import url(file://%1);</style></head><body><p>xxxx</p></body></html>"_s << true;
    }
    void nothingElseIsRead()
    {
        QFETCH(QString, page);
        QFETCH(bool, styleSheet);
        const auto naming = [&page, this](const QString &path, const QString &relative) {
            return QString(page).replace(u"%1"_s, path).replace(u"%2"_s, relative).replace(u"%3"_s, m_dataUrl);
        };

        const QString fifoPath = m_folder.filePath(u"pipe"_s);
        QFile::remove(fifoPath);
        {
            FifoWatch fifo(fifoPath);
            QVERIFY(fifo.made());
            showAndUse(naming(fifoPath, u"pipe"_s));
            QCOMPARE(fifo.readers(), 0);
        }

        const QString file = styleSheet ? m_styleSheet : m_picture;
        showAndUse(naming(file, QFileInfo(file).fileName()));
        QVERIFY(!drawsMarker(m_view.get()));

        if (kAddressSanitizer)
            QSKIP("the address sanitizer cannot run under a cap on the address space");
        const AddressSpaceCap cap(qint64(1) << 30);
        QVERIFY(cap.active());
        showAndUse(naming(u"/dev/zero"_s, u"zero"_s));
    }
};

QTEST_MAIN(tst_SafeHtmlView)
#include "tst_SafeHtmlView.moc"
