/*
 * Finds the HTML page for a help topic and gets it shown. openHelpTopic takes a path from
 * helpFileFor, offers it to the replaceable opener or to QDesktopServices, and turns to a single
 * QTextBrowser when that call returns false. The help folder is worked out anew on each use, so
 * page lookup and link checks follow the environment variable as it stands at that moment. The
 * opener pointer and the viewer are shared by the whole program and have no locks.
 */
#include "ui/HelpViewer.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

namespace qv::ui {

namespace {

HelpPageOpener g_pageOpener = nullptr;

QString helpDir()
{
    // A variable that is set but empty counts as unset.
    const QString overridden = qEnvironmentVariable("QUORVEX_HELP_DIR");
    if (!overridden.isEmpty())
        return overridden;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("help"));
}

// Topic keys are short dotted numbers; anything else must never become a
// path outside the help folder.
bool isTopicKey(const QString &key)
{
    if (key.isEmpty() || key.size() > 16)
        return false;
    for (const QChar c : key) {
        if (!(c.isDigit() || c == QLatin1Char('.')))
            return false;
    }
    // The loop lets dots through, so "2.2" passes while ".5" and "1..2" are refused here.
    return !key.startsWith(QLatin1Char('.')) && !key.contains(QStringLiteral(".."));
}

bool isHelpPage(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    // canonicalPath() is the page's folder with links and ".." resolved, so a page in a subfolder
    // is refused too. Without exists(), a missing page and a missing help folder would both give
    // empty strings and compare equal.
    const QFileInfo page(url.toLocalFile());
    return page.exists() && page.canonicalPath() == QFileInfo(helpDir()).canonicalFilePath();
}

// One viewer for the whole run: a second topic replaces the page shown.
// Links are followed by hand so that only the help's own pages are ever
// loaded; anything else (a web address, a file elsewhere) is ignored.
QTextBrowser *builtInViewer()
{
    // Closing the window deletes it (WA_DeleteOnClose); the QPointer then becomes null and the
    // next call builds a new viewer.
    static QPointer<QTextBrowser> viewer;
    if (!viewer) {
        viewer = new QTextBrowser;
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->setObjectName(QStringLiteral("helpViewer"));
        viewer->setWindowTitle(QStringLiteral("Справка Quorvex"));
        viewer->setOpenLinks(false);
        viewer->resize(720, 560);
        QTextBrowser *const shown = viewer;
        QObject::connect(shown, &QTextBrowser::anchorClicked, shown, [shown](const QUrl &link) {
            const QUrl target = shown->source().resolved(link);
            if (isHelpPage(target))
                shown->setSource(target);
        });
    }
    return viewer;
}

void showInBuiltInViewer(const QString &file)
{
    QTextBrowser *viewer = builtInViewer();
    viewer->setSource(QUrl::fromLocalFile(file));
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

} // namespace

void setHelpPageOpener(HelpPageOpener opener)
{
    g_pageOpener = opener;
}

QString helpFileFor(const QString &key)
{
    const QDir dir(helpDir());
    // An empty key fails this test and goes straight to the contents page.
    if (isTopicKey(key)) {
        const QString topic = dir.filePath(QStringLiteral("topic-%1.html").arg(key));
        if (QFileInfo::exists(topic))
            return topic;
    }
    const QString contents = dir.filePath(QStringLiteral("index.html"));
    return QFileInfo::exists(contents) ? contents : QString();
}

void openHelpTopic(const QString &key)
{
    const QString file = helpFileFor(key);
    if (file.isEmpty()) {
        QMessageBox::warning(nullptr, QStringLiteral("Quorvex"),
                             QStringLiteral("Файлы справки не найдены в папке %1.")
                                 .arg(QDir::toNativeSeparators(helpDir())));
        return;
    }
    const QUrl page = QUrl::fromLocalFile(file);
    const bool opened = g_pageOpener ? g_pageOpener(page) : QDesktopServices::openUrl(page);
    if (!opened)
        showInBuiltInViewer(file);
}

void openHelpContents()
{
    openHelpTopic(QString());
}

} // namespace qv::ui
