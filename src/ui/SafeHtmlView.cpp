#include "ui/SafeHtmlView.h"

#include "mail/MessagePreview.h"
#include "mail/RemoteImageLoader.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTimer>

namespace qv::ui {
namespace {

// A local picture larger than this is not read (the embedded pictures come
// from the message, which is bounded already; this guards the rest).
constexpr qint64 kMaxLocalPicture = 32 * 1024 * 1024;

} // namespace

SafeHtmlView::SafeHtmlView(QWidget *parent) : QTextBrowser(parent), m_loader(new mail::RemoteImageLoader(this))
{
    setObjectName(QStringLiteral("HTML"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        if (mail::isOpenableLink(url))
            QDesktopServices::openUrl(url);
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
        QFile file(name.isLocalFile() ? name.toLocalFile() : name.path());
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxLocalPicture)
            break;
        QImage picture;
        if (picture.loadFromData(file.readAll()))
            return picture;
        break;
    }
    case mail::ResourceAccess::RemoteImage: {
        const auto it = m_remote.constFind(name);
        if (it != m_remote.constEnd())
            return it.value();
        m_loader->request(name);
        return {};
    }
    case mail::ResourceAccess::Refused:
        break;
    }
    // A missing resource is asked for again at every layout.
    if (!m_refused.contains(name))
        m_refused.append(name);
    return {};
}

void SafeHtmlView::pictureLoaded(const QUrl &url, const QByteArray &data)
{
    QImage picture;
    if (!picture.loadFromData(data))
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
