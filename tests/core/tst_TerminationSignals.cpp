// SIGINT and SIGTERM reach the event loop as a Qt signal (and are remembered
// for whoever asks later), and the handling the process had before comes
// back when the object goes.

#include "core/TerminationSignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

using namespace qv;

namespace {

volatile std::sig_atomic_t g_earlierHandlerRan = 0;

void earlierHandler(int)
{
    g_earlierHandlerRan = 1;
}

} // namespace

class tst_TerminationSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalReachesTheEventLoop_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void signalReachesTheEventLoop()
    {
        QFETCH(int, signalNumber);
        core::TerminationSignals signals;
        QVERIFY(signals.isActive());
        QSignalSpy received(&signals, &core::TerminationSignals::received);
        QVERIFY(!signals.requested());
        QCOMPARE(::raise(signalNumber), 0);
        QVERIFY(received.wait(5000));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toInt(), signalNumber);
        QVERIFY(signals.requested());
    }

    // A signal that came while nothing listened (the desktop program's start)
    // is still known to whoever asks later.
    void signalBeforeAnyListenerIsKept()
    {
        core::TerminationSignals signals;
        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_VERIFY(signals.requested());
    }

    void onlyOneHolderAtATime()
    {
        core::TerminationSignals first;
        core::TerminationSignals second;
        QVERIFY(first.isActive());
        QVERIFY(!second.isActive());
        QSignalSpy received(&first, &core::TerminationSignals::received);
        QCOMPARE(::raise(SIGTERM), 0);
        QVERIFY(received.wait(5000));
    }

    void earlierHandlingComesBack()
    {
        struct sigaction earlier {};
        earlier.sa_handler = earlierHandler;
        sigemptyset(&earlier.sa_mask);
        struct sigaction saved {};
        QCOMPARE(::sigaction(SIGTERM, &earlier, &saved), 0);
        {
            core::TerminationSignals signals;
            QVERIFY(signals.isActive());
        }
        g_earlierHandlerRan = 0;
        QCOMPARE(::raise(SIGTERM), 0);
        QCOMPARE(int(g_earlierHandlerRan), 1);
        ::sigaction(SIGTERM, &saved, nullptr);
        // And a new holder works after the first has gone.
        core::TerminationSignals again;
        QVERIFY(again.isActive());
    }
};

QTEST_GUILESS_MAIN(tst_TerminationSignals)
#include "tst_TerminationSignals.moc"
