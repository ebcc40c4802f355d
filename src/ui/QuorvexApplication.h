#pragma once

#include <QApplication>

#include <functional>

namespace qv::ui {

// The desktop program's application object. An exception that leaves an
// event handler on the user-interface thread ends here instead of ending the
// process: it is handed to the error handler (the main window logs it,
// saves the accounts and closes) and the event counts as handled.
class QuorvexApplication : public QApplication
{
public:
    using ErrorHandler = std::function<void(const QString &message)>;

    QuorvexApplication(int &argc, char **argv);

    void setErrorHandler(ErrorHandler handler) { m_handler = std::move(handler); }
    bool notify(QObject *receiver, QEvent *event) override;

private:
    void report(const QString &message);

    ErrorHandler m_handler;
    bool m_reporting = false;
};

} // namespace qv::ui
