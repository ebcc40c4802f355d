/*
 * Three independent jobs for program start: giving the registry default skin values, drawing two
 * bitmap files and launching the mail client. None reports a result to the caller; a picture that
 * cannot be written is logged, and a missing mail handler is passed over silently.
 */
#include "ui/DesktopStartChores.h"

#include "core/DataDir.h"
#include "core/Registry.h"
#include "core/SkinFolder.h"
#include "core/TLogSession.h"
#include "ui/MainPictures.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>

namespace qv::ui {

void settleSkinRegistry()
{
    core::FindSkins();
    const core::Registry registry;
    // SkinName alone decides: if it exists, neither value is touched, so a chosen skin survives.
    if (!registry.contains(QStringLiteral("SkinName"))) {
        registry.setValue(QStringLiteral("SkinName"), QString());
        registry.setValue(QStringLiteral("SkinInd"), -1);
    }
}

void writePlaceholderPictures()
{
    const QString dir = core::DataDir::pictureDir();
    QDir().mkpath(dir);
    const struct {
        const char *file;
        // Index of the left picture; the right one is the next index, so the files use pictures 0
        // and 1, then 2 and 3.
        int first;
    } files[] = {{"NetLinkRu.bmp", 0}, {"NetLinkEn.bmp", 2}};
    for (const auto &f : files) {
        QImage image(300, 64, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.drawPixmap(0, 1, pictures::mainImage(f.first));
        p.drawPixmap(150, 1, pictures::mainImage(f.first + 1));
        // Painting has to end before the image is saved.
        p.end();
        const QString path = QDir(dir).filePath(QLatin1String(f.file));
        if (!image.save(path, "BMP"))
            core::logText(QStringLiteral("error: write picture ") + path);
    }
}

void startDefaultMailClient()
{
    // The desktop's handler of mailto: links, as a desktop file name.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")});
    // Waits at most two seconds, so a hanging or missing xdg-mime cannot hold up the start for
    // longer.
    if (!query.waitForFinished(2000) || query.exitCode() != 0) {
        query.kill();
        return;
    }
    QString desktopFile = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
    if (desktopFile.isEmpty())
        return;
    // The suffix has 8 characters: "mail.desktop" becomes "mail", the application name passed to
    // gtk-launch.
    if (desktopFile.endsWith(QStringLiteral(".desktop")))
        desktopFile.chop(8);
    QProcess::startDetached(QStringLiteral("gtk-launch"), {desktopFile});
}

} // namespace qv::ui
