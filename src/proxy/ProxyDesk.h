#pragma once

#include <QByteArray>

#include <atomic>

namespace qv::proxy {

// POP3 sessions that have passed the password and not yet finished their
// judging and their wait for processing. The IMAP proxy and the strict check
// mode wait until it is 0; the desktop refuses to close while it is not.
// Any thread.
std::atomic<int> &ProxyTransfers();

// What a proxy session asks of the program around it: the windows of the
// desktop program, or their headless stand-ins in `quorvex-cli serve`.
//
// Every call comes from a session's thread. An implementation hands window
// work to its own thread and returns without waiting for the user; none of
// the calls may block on a session (sessions wait for the owner thread, never
// the other way round).
class ProxyDesk
{
public:
    virtual ~ProxyDesk() = default;

    // True while a processing pass runs. A new client is then turned away
    // without a greeting, after warnProcessingRunning().
    virtual bool processingRunning() = 0;
    // Tells the user that a client was turned away because processing runs
    // (the desktop's warning box with the process button's caption).
    virtual void warnProcessingRunning() = 0;

    // A session has begun / has ended. While any session runs, the timed
    // automatic check is held off (the desktop clears its hidden mark for
    // that time and puts it back after the last session).
    virtual void sessionStarted() = 0;
    virtual void sessionEnded() = 0;

    // The transfer window of one judging: shown on top with the mailbox's
    // name, progress 0 of `count` and "(1/count)"; the main window goes to
    // the tray meanwhile. Returns a handle for the calls below.
    virtual int openTransfer(const QByteArray &mailbox1251, int count) = 0;
    // Message `done` of `count` has been judged: one step of the bar and
    // "(done/count)".
    virtual void transferProgress(int transfer, int done, int count) = 0;
    // Judging has ended: the window closes and frees itself. The session
    // marks the mailbox's judging done (ProxyDone) itself, after this call.
    virtual void closeTransfer(int transfer) = 0;

    // Judged mail waits for the user's review (careful mode, the last
    // transfer ended): select the first mailbox that has entries, show its
    // list, and restore the main window from the tray (TTrayClickThread) or
    // bring it to the front.
    virtual void showMailForReview() = 0;

    // Switches the waiting-mail timer (TimerGo) on: mail waits for
    // processing.
    virtual void armWaitingMail() = 0;
    // Starts the processing pass on the owner thread (TGo), unless a pass
    // has run since the waiting-mail timer was last switched on. Deciding
    // and starting happen together on the owner thread, so sessions that ask
    // at the same time start one pass.
    virtual void requestProcessing() = 0;

    // True once the program is ending: every wait of a session ends.
    virtual bool applicationEnding() = 0;
};

} // namespace qv::proxy
