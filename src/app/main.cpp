#include "core/DataDir.h"
#include "core/DataDirLock.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>

using namespace qv;

namespace {

QString dataDirOption(const QStringList &args)
{
    const qsizetype i = args.indexOf(QStringLiteral("--data-dir"));
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));

    core::DataDir::setPath(core::DataDir::resolve(dataDirOption(app.arguments())));
    core::DataDirLock lock;
    if (!lock.tryLock(core::DataDirLock::Mode::Exclusive)) {
        QMessageBox::warning(nullptr, QStringLiteral("Quorvex"),
                             QStringLiteral("The data directory %1 is in use by another Quorvex process.")
                                 .arg(core::DataDir::path()));
        return 1;
    }

    QMainWindow window;
    window.setObjectName(QStringLiteral("main"));
    window.setWindowTitle(QStringLiteral("Quorvex 4.7"));
    window.resize(800, 600);
    window.show();
    return app.exec();
}
