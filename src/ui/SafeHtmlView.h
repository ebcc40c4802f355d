#pragma once

#include <QHash>
#include <QImage>
#include <QSet>
#include <QTextBrowser>

namespace qv::mail {
class RemoteImageLoader;
}

namespace qv::ui {

// The HTML view of the message previews (objectName "HTML"). It shows HTML
// from memory and never runs anything: the document model has no script
// engine, no plug-ins and no frames. Of the resources a document asks for it
// reads only the local pictures the preview named (embedded pictures, the
// placeholder) and, when the user allows remote pictures, fetches pictures
// over http/https through a bounded loader; style sheets, other files and
// other schemes are refused. A refusal is an empty value, never a null
// QVariant (with which QTextDocument would open the name itself), so nothing
// else is read, whichever way the page names it. Links open in the system
// browser on a click only. Right clicks are swallowed (no context menu).
class SafeHtmlView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit SafeHtmlView(QWidget *parent = nullptr);
    ~SafeHtmlView() override;

    // Shows `html` after the current event has been handled; while the view
    // is hidden (a hidden panel or main window) the page waits until it is
    // shown. `localFiles` are the only files the page may read.
    void showHtml(const QString &html, const QStringList &localFiles, bool remoteImagesAllowed);
    // An empty page; running picture requests are cancelled.
    void clearPage();
    bool loadPending() const { return m_pending; }
    mail::RemoteImageLoader *loader() const { return m_loader; }
    // The resources refused since the last page, each once.
    const QList<QUrl> &refused() const { return m_refused; }

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void loadNow();
    void pictureLoaded(const QUrl &url, const QByteArray &data);

    mail::RemoteImageLoader *m_loader;
    QSet<QString> m_localFiles;
    QHash<QUrl, QImage> m_remote;
    QList<QUrl> m_refused;
    QString m_html;
    bool m_remoteAllowed = false;
    bool m_pending = false;
    bool m_queued = false;
};

} // namespace qv::ui
