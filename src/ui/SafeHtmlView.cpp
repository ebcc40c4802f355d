#include "ui/SafeHtmlView.h"

#include "mail/MessagePreview.h"
#include "mail/RemoteImageLoader.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTimer>

namespace qv::ui {
namespace {

// A local picture larger than this is not read (the embedded pictures come
// from the message, which is bounded already; this guards the rest).
constexpr qint64 kMaxLocalPicture = 32 * 1024 * 1024;
// A picture declares its own width and height: a few bytes may ask for
// gigabytes. Pictures whose pixels would take more are not decoded.
constexpr int kMaxPictureMegabytes = 64;

QImage decodePicture(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kMaxPictureMegabytes);
    return reader.read();
}

// What a refused resource is. A null QVariant would mean "not handled":
// QTextDocument then decodes data: URLs and opens local names itself, and
// its picture handler loads a picture it did not get by the name. So a
// refusal is a value: a transparent pixel for pictures, empty text for the
// rest.
QVariant refusedResource(int type)
{
    if (type == QTextDocument::ImageResource) {
        static const QImage pixel = [] {
            QImage image(1, 1, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            return image;
        }();
        return pixel;
    }
    return QString();
}

} // namespace

SafeHtmlView::SafeHtmlView(QWidget *parent) : QTextBrowser(parent), m_loader(new mail::RemoteImageLoader(this))
{
    setObjectName(QStringLiteral("HTML"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        const QUrl target = mail::linkToOpen(url);
        if (!target.isEmpty())
            QDesktopServices::openUrl(target);
    });
    connect(m_loader, &mail::RemoteImageLoader::loaded, this, &SafeHtmlView::pictureLoaded);
}

SafeHtmlView::~SafeHtmlView() = default;

void SafeHtmlView::showHtml(const QString &html, const QStringList &localFiles, bool remoteImagesAllowed)
{
    m_loader->cancelAll();
    m_html = html;
    m_localFiles.clear();
    for (const QString &file : localFiles)
        m_localFiles.insert(QDir::cleanPath(file));
    m_remoteAllowed = remoteImagesAllowed;
    m_pending = true;
    if (m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] {
        m_queued = false;
        if (m_pending && isVisible())
            loadNow();
    });
}

void SafeHtmlView::clearPage()
{
    m_loader->cancelAll();
    m_pending = false;
    m_html.clear();
    m_localFiles.clear();
    m_remote.clear();
    m_refused.clear();
    clear();
}

void SafeHtmlView::showEvent(QShowEvent *event)
{
    QTextBrowser::showEvent(event);
    if (m_pending && !m_queued)
        loadNow();
}

void SafeHtmlView::loadNow()
{
    m_pending = false;
    m_remote.clear();
    m_refused.clear();
    // An empty page first, so nothing of the previous message stays in the
    // document's resource cache.
    clear();
    setHtml(m_html);
}

QVariant SafeHtmlView::loadResource(int type, const QUrl &name)
{
    const bool image = type == QTextDocument::ImageResource;
    switch (mail::classifyResource(name, image, m_localFiles, m_remoteAllowed)) {
    case mail::ResourceAccess::LocalFile: {
        if (!image)
            break;
        // Only a plain file: the preview wrote it, and nothing else with
        // its name (a FIFO, a device) is opened.
        const QFileInfo info(name.isLocalFile() ? name.toLocalFile() : name.path());
        if (!info.isFile() || info.isSymLink() || info.size() > kMaxLocalPicture)
            break;
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            break;
        const QImage picture = decodePicture(file.read(kMaxLocalPicture));
        if (!picture.isNull())
            return picture;
        break;
    }
    case mail::ResourceAccess::RemoteImage: {
        const auto it = m_remote.constFind(name);
        if (it != m_remote.constEnd())
            return it.value();
        // Nothing in its place until it arrives (pictureLoaded).
        m_loader->request(name);
        return refusedResource(type);
    }
    case mail::ResourceAccess::Refused:
        break;
    }
    if (!m_refused.contains(name))
        m_refused.append(name);
    return refusedResource(type);
}

void SafeHtmlView::pictureLoaded(const QUrl &url, const QByteArray &data)
{
    const QImage picture = decodePicture(data);
    if (picture.isNull())
        return;
    m_remote.insert(url, picture);
    document()->addResource(QTextDocument::ImageResource, url, picture);
    // Lay the page out again so the picture takes its place.
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
}

void SafeHtmlView::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
}

} // namespace qv::ui
