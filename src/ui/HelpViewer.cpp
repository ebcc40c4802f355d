#include "ui/HelpViewer.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace qv::ui {

namespace {

QString helpDir()
{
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
    return !key.startsWith(QLatin1Char('.')) && !key.contains(QStringLiteral(".."));
}

} // namespace

QString helpFileFor(const QString &key)
{
    const QDir dir(helpDir());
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
    QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void openHelpContents()
{
    openHelpTopic(QString());
}

} // namespace qv::ui
