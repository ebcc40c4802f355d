/*
 * Checks how virus-base updates are listed, fetched and merged, first with the parsing functions
 * alone and then with a service talking to an HTTP server on the local host. The network cases
 * publish a list and update files there and mostly go through fetchAll, which asks for the list,
 * waits for its signal and passes the offers straight on to the download. The cases expect one
 * result per offer, in the order of the offers, with either the file's content or a failure text.
 * The proxy case sends the same traffic through a private tinyproxy.
 */
#include "classify/VirusUpdateService.h"
#include "support/HttpFileServer.h"
#include "support/TempDataDir.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace qv;
using classify::VirusUpdateOffer;

namespace {

// Keeps the order of the offers, so comparing the result checks order as well as content.
QList<QDate> datesOf(const QList<VirusUpdateOffer> &offers)
{
    QList<QDate> dates;
    for (const auto &offer : offers)
        dates.append(offer.date);
    return dates;
}

// Binding to port 0 lets the system pick an unused port, and the probe closes on return. The port
// is then released, not reserved: TinyProxy binds it at once, and the unreachable-server case
// relies on nobody listening there.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A private tinyproxy with basic authentication, stopped with the object.
class TinyProxy
{
public:
    // True only once a connection to the port succeeds. False when the configuration cannot be
    // written, the program does not start within 5 seconds, or 100 tries fail; a try takes at most
    // about 150 ms, so the polling ends after some 15 seconds.
    bool start(const QByteArray &user, const QByteArray &password)
    {
        m_port = freePort();
        const QString conf = m_dir.filePath(QStringLiteral("tinyproxy.conf"));
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // The BasicAuth line makes the proxy turn away requests without these credentials, which
        // the wrong-password case depends on. The pid file goes into the temporary directory, so
        // no shared system path has to be writable.
        file.write("Port " + QByteArray::number(m_port) + "\nListen 127.0.0.1\nTimeout 30\n"
                   "MaxClients 10\nAllow 127.0.0.1\nLogLevel Info\nBasicAuth " + user + " " + password + "\n"
                   "PidFile \"" + QFile::encodeName(m_dir.filePath(QStringLiteral("pid"))) + "\"\n");
        // Closing flushes the text to disk before tinyproxy reads it.
        file.close();
        // With -d tinyproxy stays in the foreground, so m_process is the proxy itself and the
        // destructor can stop it.
        m_process.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), conf});
        if (!m_process.waitForStarted(5000))
            return false;
        // A started process need not be listening yet, hence the polling with real connections.
        for (int i = 0; i < 100; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(100))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    // Asks the proxy to end, kills it after 3 seconds, and then waits again so that the process is
    // gone before the members are destroyed.
    ~TinyProxy()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    quint16 port() const { return m_port; }

private:
    // Declared before m_process and so destroyed after it: the configuration and pid file outlive
    // the process.
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace

class tst_VirusUpdateService : public QObject
{
    Q_OBJECT

private:
    static QByteArray update(const QList<classify::TVirusDef> &defs)
    {
        return classify::SerializeVirusUpdateFile(defs);
    }

    // An update's path is "/virlist/" plus its whole list line, blank included. Whether 14-03-2005
    // is offered depends on the local base: not with a base of 15 March, but it is without a base
    // file.
    void serveUpdates(test::HttpFileServer &server)
    {
        server.setFile(QStringLiteral("/spmregfrm00/virupd.php"),
                       "ok\r\n01-04-2005 2-1500\r\n14-03-2005 1-100\r\n16-03-2005 1-2048\r\n");
        server.setFile(QStringLiteral("/virlist/01-04-2005 2-1500"),
                       update({{"Alpha", "alpha", ""}, {"Beta", "", "beta.pif"}}));
        // 16-03-2005 is listed but missing on the server: its download fails.
    }

    // Both spies are made before the call they watch, since a spy records only what is emitted
    // after its construction. A list error ends the run with an empty result and no download; on a
    // list timeout the two outputs keep their former values.
    QList<classify::VirusDownload> fetchAll(classify::VirusUpdateService &service, QList<VirusUpdateOffer> *offersOut,
                               QString *errorOut)
    {
        QSignalSpy listed(&service, &classify::VirusUpdateService::listReady);
        service.requestList();
        if (!listed.wait(10000))
            return {};
        *offersOut = listed.first().at(0).value<QList<VirusUpdateOffer>>();
        *errorOut = listed.first().at(1).toString();
        if (!errorOut->isEmpty())
            return {};
        QSignalSpy done(&service, &classify::VirusUpdateService::downloadsFinished);
        service.download(*offersOut);
        if (!done.wait(10000))
            return {};
        return done.first().at(0).value<QList<classify::VirusDownload>>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The spies carry the signal's list in a QVariant, which needs the type to be known to Qt.
        qRegisterMetaType<QList<VirusUpdateOffer>>();
    }

    void listParsing_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<QDate>>("dates");
        // listParsing uses 15 March 2005 as the base date, so 14-03 drops out. The rows mix \n and
        // \r\n, and both must end a line.
        QTest::newRow("newer ones only")
            << QByteArray("ok\n01-04-2005 3-100\n14-03-2005 1-10\r\n16-03-2005 2-20\n") << true
            << QList<QDate>{QDate(2005, 4, 1), QDate(2005, 3, 16)};
        // A bad line is passed over without failing the list: no fields, a day that does not
        // exist, a count that is no number. The last line counts even without a line end.
        QTest::newRow("bad lines skipped") << QByteArray("ok\ngarbage\n31-02-2005 1-1\n02-04-2005 x-1\n01-05-2005 1-9")
                                           << true << QList<QDate>{QDate(2005, 5, 1)};
        QTest::newRow("negative size skipped") << QByteArray("ok\n02-04-2005 1--5\n01-05-2005 1-9") << true
                                               << QList<QDate>{QDate(2005, 5, 1)};
        // Without the leading ok there is no list at all, which differs from an empty list, even
        // though a well-formed offer follows.
        QTest::newRow("no ok") << QByteArray("error\n01-04-2005 3-100") << false << QList<QDate>{};
        QTest::newRow("empty") << QByteArray() << false << QList<QDate>{};
    }
    void listParsing()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, ok);
        QFETCH(QList<QDate>, dates);
        const auto offers = classify::ParseVirusUpdateList(answer, QDate(2005, 3, 15));
        // Checked first because a failed comparison leaves the function, so the optional is
        // dereferenced only when it holds a list.
        QCOMPARE(offers.has_value(), ok);
        if (ok)
            QCOMPARE(datesOf(*offers), dates);
    }

    void offerFields()
    {
        const auto offers = classify::ParseVirusUpdateList("ok\n01-04-2005 3-2048", QDate(2005, 1, 1));
        QCOMPARE(offers->size(), 1);
        // The line must survive unchanged, as the download path is made from it.
        QCOMPARE(offers->first().line, QByteArray("01-04-2005 3-2048"));
        QCOMPARE(offers->first().count, 3);
        QCOMPARE(offers->first().size, 2048);
    }

    void localDateDefaultsToJanuary2005()
    {
        test::TempDataDir dir;
        QCOMPARE(classify::LocalVirusBaseDate(), QDate(2005, 1, 1));
        // The date is a count of days: 38426 has to read back as 15 March 2005.
        dir.write(QStringLiteral("virlist.vdb"), classify::SerializeVirusBase({}, 38426.0));
        QCOMPARE(classify::LocalVirusBaseDate(), QDate(2005, 3, 15));
    }

    void withoutServerNothingHappens()
    {
        classify::VirusUpdateService service(QString(), {});
        QVERIFY(!service.hasServer());
        QSignalSpy listed(&service, &classify::VirusUpdateService::listReady);
        service.requestList();
        // Checked without waiting: no event loop runs between the call and this line, so the
        // signal must come from within requestList. fetchAll would not do here, as its wait looks
        // for a later signal.
        QCOMPARE(listed.size(), 1);
        QVERIFY(!listed.first().at(1).toString().isEmpty());
    }

    void endToEndDirect()
    {
        test::TempDataDir dir;
        dir.write(QStringLiteral("virlist.vdb"), classify::SerializeVirusBase({{"Old", "old", ""}}, 38426.0));
        test::HttpFileServer server;
        QVERIFY(server.start());
        serveUpdates(server);
        classify::VirusUpdateService service(server.baseUrl(), {});
        QList<VirusUpdateOffer> offers;
        QString error;
        const QList<classify::VirusDownload> files = fetchAll(service, &offers, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The base is dated 15 March 2005, so of the three listed updates 14-03 is not offered.
        QCOMPARE(datesOf(offers), (QList<QDate>{QDate(2005, 4, 1), QDate(2005, 3, 16)}));
        QCOMPARE(files.size(), 2);
        QVERIFY(files[0].failure.isEmpty());
        QVERIFY(files[1].file.isEmpty()); // the failed download adds nothing
        QCOMPARE(files[1].failure, QStringLiteral("the download failed"));
        QVERIFY(server.requestHeaders().first().contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)"));

        const auto merged = classify::MergeVirusUpdates(files, {"Old"}, QDate::currentDate());
        QCOMPARE(merged.added, 2);
        // Old from the local base plus Alpha and Beta from the one file that arrived.
        QCOMPARE(classify::LoadVirusBase()->size(), 3);
        QVERIFY(!merged.badSignature); // a failed download is no bad base
        QCOMPARE(merged.notDownloaded, 1);

        // The base's date stays before the failed update: the next list offers it again.
        QSignalSpy listed(&service, &classify::VirusUpdateService::listReady);
        service.requestList();
        QVERIFY(listed.wait(10000));
        QCOMPARE(datesOf(listed.first().at(0).value<QList<VirusUpdateOffer>>()),
                 (QList<QDate>{QDate(2005, 4, 1), QDate(2005, 3, 16)}));
    }

    void serverErrorsGiveTheErrorText()
    {
        test::HttpFileServer server;
        QVERIFY(server.start());
        // The server answers, but without the leading ok; the user gets the same text as for a
        // server that cannot be reached.
        server.setFile(QStringLiteral("/spmregfrm00/virupd.php"), "maintenance\n");
        classify::VirusUpdateService service(server.baseUrl(), {});
        QList<VirusUpdateOffer> offers;
        QString error;
        fetchAll(service, &offers, &error);
        QCOMPARE(error, classify::VirusUpdateService::retrieveErrorText());

        classify::VirusUpdateService unreachable(QStringLiteral("127.0.0.1:%1").arg(freePort()), {});
        fetchAll(unreachable, &offers, &error);
        QCOMPARE(error, classify::VirusUpdateService::retrieveErrorText());
    }

    // More than the list declared (and no Content-Length to tell it early):
    // the download is cut off soon after the declared size, not held whole;
    // an offer declaring more than an update may hold is not fetched at all.
    void oversizedUpdatesAreCutOff()
    {
        test::TempDataDir dir;
        test::HttpFileServer server;
        QVERIFY(server.start());
        // 64 MiB against 2048 declared bytes: if fewer bytes than this were sent, the client broke
        // off.
        constexpr qint64 kFlood = qint64(64) << 20;
        // 9999999999 does not fit in 32 bits, so the size must be held in a wider type for the
        // failure text to show it.
        server.setFile(QStringLiteral("/spmregfrm00/virupd.php"),
                       "ok\r\n01-04-2005 2-2048\r\n02-04-2005 1-9999999999\r\n");
        server.setGeneratedFile(QStringLiteral("/virlist/01-04-2005 2-2048"), kFlood);
        // The file does exist on the server, so its failure can come only from the declared size.
        // The requested paths below confirm that it was never asked for.
        server.setFile(QStringLiteral("/virlist/02-04-2005 1-9999999999"), update({{"Huge", "huge", ""}}));
        classify::VirusUpdateService service(server.baseUrl(), {});
        QList<VirusUpdateOffer> offers;
        QString error;
        const QList<classify::VirusDownload> files = fetchAll(service, &offers, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(files.size(), 2);
        QVERIFY(files[0].file.isEmpty());
        QCOMPARE(files[0].failure, QStringLiteral("the server sent more than the 2048 bytes the list gives for it"));
        QVERIFY(files[1].file.isEmpty());
        QCOMPARE(files[1].failure, QStringLiteral("the list gives it 9999999999 bytes, more than the %1 an update may take")
                                       .arg(classify::VirusUpdateService::kMaxUpdateFileSize));
        QVERIFY2(server.generatedBytesSent() < kFlood, QByteArray::number(server.generatedBytesSent()));
        QCOMPARE(server.requestedPaths(),
                 (QStringList{QStringLiteral("/spmregfrm00/virupd.php"), QStringLiteral("/virlist/01-04-2005 2-2048")}));
    }

    void oversizedListIsCutOff()
    {
        test::TempDataDir dir;
        test::HttpFileServer server;
        QVERIFY(server.start());
        constexpr qint64 kFlood = qint64(64) << 20;
        // No size is declared anywhere for the list itself, so here the service must apply a limit
        // of its own.
        server.setGeneratedFile(QStringLiteral("/spmregfrm00/virupd.php"), kFlood);
        classify::VirusUpdateService service(server.baseUrl(), {});
        QList<VirusUpdateOffer> offers;
        QString error;
        fetchAll(service, &offers, &error);
        QCOMPARE(error, classify::VirusUpdateService::retrieveErrorText());
        QVERIFY2(server.generatedBytesSent() < kFlood, QByteArray::number(server.generatedBytesSent()));
    }

    void throughAnAuthenticatingProxy()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty())
            QSKIP("tinyproxy is not installed");
        test::TempDataDir dir; // no local base: every offer is newer than 1 January 2005
        test::HttpFileServer server;
        QVERIFY(server.start());
        serveUpdates(server);
        TinyProxy proxy;
        QVERIFY(proxy.start("proxyuser", "proxy-secret"));

        classify::WebProxy settings{QStringLiteral("127.0.0.1"), proxy.port(), true,
                                    QStringLiteral("proxyuser"), QStringLiteral("proxy-secret")};
        classify::VirusUpdateService service(server.baseUrl(), settings);
        QList<VirusUpdateOffer> offers;
        QString error;
        const auto files = fetchAll(service, &offers, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Three, where endToEndDirect gets two: the base date is now 1 January 2005, so 14-03 is
        // offered as well.
        QCOMPARE(files.size(), 3);
        QVERIFY(!files[0].file.isEmpty());

        // The proxy keeps running with the old password, so it refuses this service, and that
        // surfaces as the ordinary retrieve error.
        settings.password = QStringLiteral("wrong");
        classify::VirusUpdateService refused(server.baseUrl(), settings);
        fetchAll(refused, &offers, &error);
        QCOMPARE(error, classify::VirusUpdateService::retrieveErrorText());
    }
};

// An application object without a GUI is enough: signals, sockets and timers need an event loop
// but no display.
QTEST_GUILESS_MAIN(tst_VirusUpdateService)
#include "tst_VirusUpdateService.moc"
