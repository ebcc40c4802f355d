// The loader of allowed remote pictures against scripted HTTP servers on
// loopback: redirects, size and time limits, cancelling, cookies.

#include "mail/RemoteImageLoader.h"
#include "support/ScriptedServer.h"

#include <QSignalSpy>
#include <QTest>

using namespace qv;
using namespace qv::mail;
using namespace Qt::StringLiterals;

namespace {

// The port is taken from the running server, so the tests call start() before building an address.
QUrl urlOf(const test::ScriptedServer &server, const char *path)
{
    return QUrl(u"http://127.0.0.1:%1%2"_s.arg(server.port()).arg(QLatin1String(path)));
}

} // namespace

class tst_RemoteImageLoader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A relative Location is resolved against the first address and so stays on http, while the
    // ftp and file targets change the scheme and must be refused.
    void redirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<bool>("followed");
        QTest::newRow("to ftp") << QByteArray("ftp://127.0.0.1/x.png") << false;
        QTest::newRow("to file") << QByteArray("file:///etc/passwd") << false;
        QTest::newRow("to http") << QByteArray("/b.png") << true;
    }
    void redirects()
    {
        QFETCH(QByteArray, location);
        QFETCH(bool, followed);
        // In a script, C~ is the pattern for the client's line, P a pause in milliseconds and R
        // the reply. A real line break ends a script line; the doubled backslashes leave \r\n as
        // text inside it, for the server to turn into the reply's line ends.
        const QByteArray first = "C~ GET /a.png .*\nP: 50\nR: HTTP/1.0 302 Found\\r\\nLocation: " + location +
                                 "\\r\\nContent-Length: 0\\r\\n\\r\\n\nW: 2000\n";
        const QByteArray second = "C~ GET /b.png .*\nP: 50\nR: HTTP/1.0 200 OK\\r\\nContent-Length: 3\\r\\n\\r\\nPNG\n";
        // Two scripts for two connections: the second is needed only when the redirect is
        // followed.
        test::ScriptedServer server(QList<QByteArray>{first, second}, {false, 10000});
        QVERIFY(server.start());
        RemoteImageLoader loader;
        QSignalSpy loaded(&loader, &RemoteImageLoader::loaded);
        QSignalSpy failed(&loader, &RemoteImageLoader::failed);
        loader.request(urlOf(server, "/a.png"));
        // Waits for the first signal of either kind, so a wrong outcome fails at the checks below
        // rather than by running out of time.
        QTRY_COMPARE(loaded.size() + failed.size(), 1);
        if (followed) {
            // The three letters are no real picture: the loader passes on the bytes it received
            // without decoding them.
            QCOMPARE(loaded.at(0).at(1).toByteArray(), QByteArray("PNG"));
            // The signal carries the address that was asked for, /a.png, not the redirect target
            // /b.png, so a caller can match the answer to its request.
            QCOMPARE(loaded.at(0).at(0).toUrl(), urlOf(server, "/a.png"));
        } else {
            // Not followed: the request fails and nothing else is fetched.
            QCOMPARE(failed.size(), 1);
            QCOMPARE(server.connectionCount(), 1);
        }
        QCOMPARE(loader.running(), 0);
    }

    void announcedSizeOverTheLimitIsRefused()
    {
        // Announces 999999 bytes but sends two. The limit of 1000 can therefore be broken by the
        // Content-Length alone, not by counting received data.
        test::ScriptedServer server("C~ GET /big.png .*\nP: 50\nR: HTTP/1.0 200 OK\\r\\nContent-Length: 999999\\r\\n\\r\\nxx\nW: 3000\n",
                                    {false, 10000});
        QVERIFY(server.start());
        RemoteImageLoader loader;
        // The first limit is the size in bytes, the second the time in milliseconds.
        loader.setLimits(1000, 5000);
        QSignalSpy failed(&loader, &RemoteImageLoader::failed);
        QSignalSpy loaded(&loader, &RemoteImageLoader::loaded);
        loader.request(urlOf(server, "/big.png"));
        QTRY_COMPARE(failed.size(), 1);
        // The reason is compared as well, since a timeout would also end in failed.
        QCOMPARE(failed.at(0).at(1).toString(), u"picture too large"_s);
        QCOMPARE(loaded.size(), 0);
    }

    void silentServerTimesOut()
    {
        test::ScriptedServer server("C~ GET /slow.png .*\nP: 5000\n", {false, 10000});
        QVERIFY(server.start());
        RemoteImageLoader loader;
        loader.setLimits(1000, 300);
        QSignalSpy failed(&loader, &RemoteImageLoader::failed);
        loader.request(urlOf(server, "/slow.png"));
        // The wait ends before the server's 5000 ms pause does, so the failure has to come from
        // the loader's own limit of 300 ms.
        QVERIFY(failed.wait(4000));
        QCOMPARE(loader.running(), 0);
    }

    void drippingServerMeetsTheWholeTransferDeadline()
    {
        // One byte every 150 ms keeps the connection busy for 3 s; the
        // deadline is for the whole picture, not for the silence between
        // bytes.
        QByteArray script = "C~ GET /drip.png .*\nR: HTTP/1.0 200 OK\\r\\nContent-Length: 20\\r\\n\\r\\n\n";
        // The 20 bytes match the Content-Length, so without a deadline the picture would arrive
        // complete and loaded would be emitted.
        for (int i = 0; i < 20; ++i)
            script += "P: 150\nR: x\n";
        test::ScriptedServer server(script, {false, 10000});
        QVERIFY(server.start());
        RemoteImageLoader loader;
        // At 600 ms about four bytes have come in, far below the 1000-byte limit, which leaves
        // time as the only reason to fail.
        loader.setLimits(1000, 600);
        QSignalSpy failed(&loader, &RemoteImageLoader::failed);
        QSignalSpy loaded(&loader, &RemoteImageLoader::loaded);
        loader.request(urlOf(server, "/drip.png"));
        // 8 seconds outlast the full 3-second transfer, so a loader that wrongly waits for the end
        // is caught as loaded.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size() + loaded.size(), 1, 8000);
        QCOMPARE(loaded.size(), 0);
        QCOMPARE(failed.at(0).at(1).toString(), u"timed out"_s);
        QCOMPARE(loader.running(), 0);
    }

    void cancelledRequestsReportNothing()
    {
        test::ScriptedServer server("C~ GET /a.png .*\nP: 500\nR: HTTP/1.0 200 OK\\r\\n\\r\\nPNG\n", {false, 10000});
        QVERIFY(server.start());
        RemoteImageLoader loader;
        QSignalSpy loaded(&loader, &RemoteImageLoader::loaded);
        QSignalSpy failed(&loader, &RemoteImageLoader::failed);
        loader.request(urlOf(server, "/a.png"));
        // Checked without running the event loop: a request counts as running as soon as request()
        // returns, and cancelAll() must bring the count to zero just as directly.
        QCOMPARE(loader.running(), 1);
        loader.cancelAll();
        QCOMPARE(loader.running(), 0);
        // The answer is due after 500 ms, so 800 ms give a late signal time to show up. Cancelling
        // must not be reported as a failure either.
        QTest::qWait(800); // past the server's answer
        QCOMPARE(loaded.size() + failed.size(), 0);
    }

    void onlyWebSchemesAndNoCookies()
    {
        RemoteImageLoader loader;
        loader.request(QUrl(u"ftp://127.0.0.1/a.png"_s));
        loader.request(QUrl(u"file:///etc/passwd"_s));
        // Both addresses are turned down within request() itself, so no transfer is ever counted
        // for them.
        QCOMPARE(loader.running(), 0);

        const QByteArray first = "C~ GET /one.png .*\nP: 50\nR: HTTP/1.0 200 OK\\r\\nSet-Cookie: id=tracked\\r\\n"
                                 "Content-Length: 1\\r\\n\\r\\nA\n";
        const QByteArray second = "C~ GET /two.png .*\nP: 200\nR: HTTP/1.0 200 OK\\r\\nContent-Length: 1\\r\\n\\r\\nB\n";
        test::ScriptedServer server(QList<QByteArray>{first, second}, {false, 10000});
        QVERIFY(server.start());
        QSignalSpy loaded(&loader, &RemoteImageLoader::loaded);
        // The same loader fetches both pictures, one after the other: the cookie from the first
        // answer has arrived before the second request is sent and could be returned with it.
        loader.request(urlOf(server, "/one.png"));
        QTRY_COMPARE(loaded.size(), 1);
        loader.request(urlOf(server, "/two.png"));
        QTRY_COMPARE(loaded.size(), 2);
        // Lets the server finish both scripts first, so that the received lines are complete when
        // they are searched.
        QVERIFY(server.waitForFinished(5000));
        // Header names ignore case, hence toLower(). An offending line is printed as the failure
        // message.
        for (const QByteArray &line : server.receivedLines())
            QVERIFY2(!line.toLower().startsWith("cookie:"), line.constData());
    }
};

// An application object is needed for the event loop, which the QTRY macros, QSignalSpy::wait and
// qWait run to let network replies and timers through.
QTEST_GUILESS_MAIN(tst_RemoteImageLoader)
#include "tst_RemoteImageLoader.moc"
