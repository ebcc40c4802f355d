#include "ui/QuorvexApplication.h"

#include "core/Cp1251.h"
#include "core/TLogSession.h"

#include <exception>

namespace qv::ui {

QuorvexApplication::QuorvexApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool QuorvexApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        report(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        report(QStringLiteral("unknown error"));
    }
    return true;
}

void QuorvexApplication::report(const QString &message)
{
    // An error while the handler itself runs is only logged: the handler
    // must not recurse into another close.
    if (m_reporting || !m_handler) {
        core::logLine("EXCEPTION: \"" + core::toCp1251(message) + "\"");
        return;
    }
    m_reporting = true;
    m_handler(message);
    m_reporting = false;
}

} // namespace qv::ui
