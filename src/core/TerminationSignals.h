#pragma once

#include <QObject>

class QSocketNotifier;

namespace qv::core {

// Turns SIGINT and SIGTERM (Ctrl+C, `kill`, the end of the desktop session,
// a system shutdown) into the Qt signal received() on the thread that made
// the object, so that the program ends through its normal shutdown instead
// of being cut off. The handler itself only writes the signal's number to a
// pipe: nothing else is safe inside a signal handler.
//
// One object at a time per process (a second one is inactive). Its
// destructor puts back the handling the two signals had before.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // False when the signals could not be taken over (another object holds
    // them, or the pipe could not be made); they then keep their handling.
    bool isActive() const { return m_notifier != nullptr; }
    // Whether a signal has come since this object was made, also one that
    // came before anything listened to received().
    bool requested() const { return m_requested; }

Q_SIGNALS:
    // Once per batch of signals that arrived together; `signalNumber` is the
    // last of them.
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
    bool m_requested = false;
};

} // namespace qv::core
