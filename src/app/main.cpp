#include "core/DataDir.h"
#include "core/DataDirLock.h"
#include "core/DataMigration.h"
#include "core/PrivateFiles.h"
#include "core/Registry.h"
#include "core/TerminationSignals.h"
#include "ui/MainWindowBoxes.h"
#include "ui/QuorvexApplication.h"
#include "ui/SingleInstance.h"
#include "ui/Tmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QMessageBox>
#include <QPainter>
#include <QSplashScreen>
#include <QThread>

#include <cstdio>

using namespace qv;

namespace {

// --data-dir DIR is taken out; what is left after the program name is the
// command line proper ("/background").
QString takeDataDirOption(QStringList &args)
{
    const qsizetype i = args.indexOf(QStringLiteral("--data-dir"));
    if (i < 0 || i + 1 >= args.size())
        return {};
    const QString dir = args.at(i + 1);
    args.remove(i, 2);
    return dir;
}

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

QPixmap splashPicture()
{
    QPixmap pm(360, 140);
    pm.fill(QColor(40, 70, 130));
    QPainter p(&pm);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(34);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 20, 360, 60), Qt::AlignCenter, QStringLiteral("Quorvex 4.7"));
    f.setPixelSize(13);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(0, 85, 360, 30), Qt::AlignCenter, QStringLiteral("Фильтр спама для вашей почты"));
    return pm;
}

void migrate(const QString &from)
{
    if (QDir(from).exists() && QDir(from).canonicalPath() != QDir(core::DataDir::path()).canonicalPath())
        core::migrateDataFrom(from);
}

} // namespace

int main(int argc, char *argv[])
{
    core::restrictNewFilesToOwner();
    if (!displayAvailable()) {
        std::fputs("quorvex: no display to show windows on (DISPLAY and WAYLAND_DISPLAY are unset).\n"
                   "To run the filter without windows use: quorvex-cli serve\n",
                   stderr);
        return 1;
    }
    ui::QuorvexApplication app(argc, argv);
    // Logout, `kill` and a system shutdown end the program through its
    // shutdown, as the close does, only without the questions. Taken over
    // first, so that no signal is lost; a message box shown when one comes
    // (a warning of the start included) is ended, so nothing waits for an
    // answer that will not come.
    core::TerminationSignals termination;
    QObject::connect(&termination, &core::TerminationSignals::received, &app, [] { ui::endMessageBoxes(); });
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    // The program lives on in the tray when its window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);

    QStringList args = app.arguments();
    args.removeFirst();
    const QString dataDirOption = takeDataDirOption(args);

    // 1. One instance per user: a second start hands over and ends.
    ui::SingleInstance instance;
    // Started again by an instance that ends after a restore: wait for it to
    // let go rather than hand over to it.
    if (args.removeAll(QStringLiteral("/restart")) > 0) {
        for (int tries = 0; tries < 300 && !instance.claim(); ++tries)
            QThread::msleep(100);
    }
    if (!instance.listen()) {
        ui::SingleInstance::notifyRunning();
        return 0;
    }

    core::DataDir::setPath(core::DataDir::resolve(dataDirOption));
    core::DataDirLock lock;
    if (!lock.tryLock(core::DataDirLock::Mode::Exclusive)) {
        QMessageBox::warning(nullptr, QStringLiteral("Quorvex"),
                             QStringLiteral("Папка данных %1 занята другим процессом Quorvex.")
                                 .arg(QDir::toNativeSeparators(core::DataDir::path())));
        return 1;
    }

    // 2. The registry key in use, and data of the versions it came from.
    for (const QString &old : core::Registry::settleKeyInUse())
        migrate(old);
    const core::Registry registry;
    // 3. First run under this key. The language choice window is not part
    // of this program yet: the built-in language is used.
    if (!registry.contains(QStringLiteral("lang")))
        registry.setValue(QStringLiteral("lang"), true);
    // 4. A moved installation.
    const QString previous = registry.value(QStringLiteral("curent_path")).toString();
    if (!previous.isEmpty())
        migrate(previous);
    registry.setValue(QStringLiteral("curent_path"), core::DataDir::path());
    // 5. Connection: nothing to dial on this system.

    // 6. Splash and the main window.
    QElapsedTimer shown;
    shown.start();
    QSplashScreen splash(splashPicture());
    splash.show();
    QApplication::processEvents();

    ui::StartOptions options;
    options.firstArgument = args.value(0);
    options.termination = &termination;
    ui::Tmain window(options);
    app.setErrorHandler([&window](const QString &message) { window.unhandledError(message); });
    QObject::connect(&instance, &ui::SingleInstance::showRequested, &window, &ui::Tmain::showYourself);
    QObject::connect(&window, &ui::Tmain::programEnding, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    if (shown.elapsed() < 1) {
        QThread::msleep(1);
        QApplication::processEvents();
    }
    splash.close();
    if (!window.inTray())
        window.show();

    // 7.
    return app.exec();
}
