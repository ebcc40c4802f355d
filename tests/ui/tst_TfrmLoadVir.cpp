// The virus update window against a local HTTP server on 127.0.0.1: the
// list, the downloads and their merge, cancelling, and no update host.

#include "ModalAnswers.h"
#include "classify/VirusBase.h"
#include "classify/VirusUpdateService.h"
#include "core/Catalogue.h"
#include "core/OleDate.h"
#include "core/Registry.h"
#include "support/HttpFileServer.h"
#include "support/TempDataDir.h"
#include "ui/TfrmLoadVir.h"

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace qv;
using namespace Qt::StringLiterals;
using classify::TVirusDef;
using test::ModalAnswers;
using ui::TfrmLoadVir;

namespace {

// Searches the whole child tree by object name and type. A name that no longer matches gives null
// after a warning; callers here use the result without checking it, so that warning tells which
// control was renamed or changed its class.
template <typename T>
T *control(const QWidget &window, const QString &name)
{
    T *widget = window.findChild<T *>(name);
    if (!widget)
        qWarning() << "no control" << name;
    return widget;
}

// Reads the three columns in header order (date, number of viruses, size), so a test can compare
// the whole table at once, row order included.
QList<QStringList> rowsOf(const QTreeWidget *list)
{
    QList<QStringList> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = list->topLevelItem(i);
        rows.append({item->text(0), item->text(1), item->text(2)});
    }
    return rows;
}

// Expected sizes are written with a dot and turned into the form of the default locale, because
// the window shows numbers that way. Where the decimal point is a comma, "1.5" becomes "1,5".
QString kb(const char *number)
{
    return QString::fromLatin1(number).replace(u'.', QLocale().decimalPoint());
}

// Path of the update list on the server. The updates themselves are fetched from /virlist/ under a
// name equal to their line in this list.
const QString kListPath = u"/spmregfrm00/virupd.php"_s;

} // namespace

// Every test row starts from a fresh data directory and a fresh server made by init(). The server
// is unknown to the window until a test stores its address as update_host, so a test that leaves
// this out exercises the case without a host.
class tst_TfrmLoadVir : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void sizeText_data();
    void sizeText();
    void noUpdateHost();
    void listAndDownload_data();
    void listAndDownload();
    void noUpdatesAndBadAnswer();
    void cancelStopsARunningRequest();
    void mergeLeavesTheWindowAnswering();

private:
    std::unique_ptr<test::TempDataDir> m_dir;
    std::unique_ptr<test::HttpFileServer> m_server;
};

void tst_TfrmLoadVir::init()
{
    // A proxy taken from the environment could draw the requests away from the local server, and
    // requestedPaths() would then stay empty.
    qunsetenv("http_proxy");
    // Has to exist before the base is written below, since virlist.vdb goes into this directory.
    m_dir = std::make_unique<test::TempDataDir>();
    m_server = std::make_unique<test::HttpFileServer>();
    QVERIFY(m_server->start());
    // A local base dated 15.03.2005 with one definition.
    m_dir->write(u"virlist.vdb"_s, classify::SerializeVirusBase({{"Klez.E", "", "readme.pif\r\n"}},
                                                               core::toOleDate(QDate(2005, 3, 15))));
}

void tst_TfrmLoadVir::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");
    // Sizes are bytes divided by 1024, here 2048 / 1024 = 2. One decimal place is kept even for a
    // whole number.
    QTest::newRow("whole") << qint64(2048) << kb("2.0");
    QTest::newRow("half") << qint64(1536) << kb("1.5");
    // 1280 / 1024 = 1.25: the second place appears when it is not zero.
    QTest::newRow("two places") << qint64(1280) << kb("1.25");
    // 100 / 1024 = 0.0977, which rounds to 0.10 at two places and loses its last zero.
    QTest::newRow("small") << qint64(100) << kb("0.1");
    QTest::newRow("zero") << qint64(0) << kb("0.0");
    // Larger sizes stay in kilobytes and get no thousands separator.
    QTest::newRow("large") << qint64(1048576) << kb("1024.0");
}

void tst_TfrmLoadVir::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(TfrmLoadVir::sizeText(bytes), expected);
}

void tst_TfrmLoadVir::noUpdateHost()
{
    // The server has a newer update on offer, so an empty list and an empty request log below mean
    // that the window did not ask, not that there was nothing to find.
    m_server->setFile(kListPath, "ok\r\n01-04-2005 2-2048\r\n");
    TfrmLoadVir window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(control<QLabel>(window, u"lbNoServer"_s)->isVisible());
    QVERIFY(!control<QPushButton>(window, u"btnGetList"_s)->isEnabled());
    QVERIFY(!control<QPushButton>(window, u"btnDownload"_s)->isEnabled());
    QVERIFY(control<QLabel>(window, u"pnlNoUpdates"_s)->isVisible());
    QTest::mouseClick(control<QPushButton>(window, u"btnGetList"_s), Qt::LeftButton);
    QTest::qWait(200); // a request would have reached the server by now
    QVERIFY(m_server->requestedPaths().isEmpty());
    QCOMPARE(control<QTreeWidget>(window, u"lvUpdates"_s)->topLevelItemCount(), 0);
    // With no request running, Cancel closes the window.
    QTest::mouseClick(control<QPushButton>(window, u"btnCancel"_s), Qt::LeftButton);
    QVERIFY(!window.isVisible());
}

void tst_TfrmLoadVir::listAndDownload_data()
{
    // Decides whether the second of the two offered updates exists on the server.
    QTest::addColumn<bool>("secondServed");
    // Names expected in the base afterwards, in order: first what the base held, then new names in
    // the order of the updates.
    QTest::addColumn<QByteArrayList>("mergedNames");
    // Shown after the success box; empty when nothing went wrong.
    QTest::addColumn<QString>("warning");
    QTest::newRow("all downloaded") << true << QByteArrayList{"Klez.E", "Sober.A", "Mydoom.B"} << QString();
    // The warning gives the number of failures and then one line for each, numbered from 1 by its
    // place in the list. The missing file belongs to the second row, hence "update 2".
    QTest::newRow("one download fails")
        << false << QByteArrayList{"Klez.E", "Sober.A"}
        << u"Не загружено обновлений: 1\nupdate 2: the download failed; it is offered again next time"_s;
}

void tst_TfrmLoadVir::listAndDownload()
{
    QFETCH(bool, secondServed);
    QFETCH(QByteArrayList, mergedNames);
    QFETCH(QString, warning);
    core::Registry().setValue(u"update_host"_s, m_server->baseUrl());
    // Each line after "ok" holds day-month-year, the number of viruses and the size in bytes. The
    // third line is a day older than the local base from init(), so just two rows are expected.
    m_server->setFile(kListPath, "ok\r\n01-04-2005 2-2048\r\n16-03-2005 1-1536\r\n14-03-2005 5-100\r\n");
    // Holds one new name and one the base already has in other letters; the second must be neither
    // added nor counted.
    m_server->setFile(u"/virlist/01-04-2005 2-2048"_s,
                      classify::SerializeVirusUpdateFile({{"Sober.A", "hi", ""}, {"KLEZ.E", "", "x.pif\r\n"}}));
    if (secondServed) // otherwise the server answers 404
        m_server->setFile(u"/virlist/16-03-2005 1-1536"_s,
                          classify::SerializeVirusUpdateFile({{"Mydoom.B", "", "doc.zip\r\n"}}));
    // Taken before the download, to tell afterwards whether the merge moved the base's date.
    const double localDate = classify::ReadVirusBaseInfo().date;
    TfrmLoadVir window;
    window.setKnownNames({"Klez.E"});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!control<QLabel>(window, u"lbNoServer"_s)->isVisible());
    auto *list = control<QTreeWidget>(window, u"lvUpdates"_s);
    auto *download = control<QPushButton>(window, u"btnDownload"_s);
    QCOMPARE(list->headerItem()->text(0), u"Дата"_s);
    QCOMPARE(list->headerItem()->text(1), u"Количество вирусов"_s);
    QCOMPARE(list->headerItem()->text(2), u"Объем (Кб)"_s);

    QTest::mouseClick(control<QPushButton>(window, u"btnGetList"_s), Qt::LeftButton);
    // The answer arrives through the event loop, so the row count is polled rather than read right
    // after the click.
    QTRY_COMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(rowsOf(list), (QList<QStringList>{{u"01.04.2005"_s, u"2"_s, kb("2.0")},
                                               {u"16.03.2005"_s, u"1"_s, kb("1.5")}}));
    QVERIFY(!control<QLabel>(window, u"pnlNoUpdates"_s)->isVisible());
    QVERIFY(download->isEnabled());
    // The server compares nothing itself; the first recorded request is checked for the client
    // name the window sends.
    const QByteArray header = m_server->requestHeaders().value(0);
    QVERIFY2(header.contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)"), header.constData());

    // Has to be in place before the click: the boxes are modal and would otherwise wait for a
    // user.
    ModalAnswers answers;
    QSignalSpy updated(&window, &TfrmLoadVir::baseUpdated);
    QTest::mouseClick(download, Qt::LeftButton);
    // The signal comes once for the whole run, also when one of the downloads failed.
    QTRY_COMPARE(updated.size(), 1);
    const qsizetype boxes = warning.isEmpty() ? 1 : 2;
    QTRY_COMPARE(answers.boxes.size(), boxes);
    QTest::qWait(100); // no further box follows
    QCOMPARE(answers.boxes.size(), boxes);
    // Klez.E was there before, so it is subtracted: three merged names mean 2 added, two mean 1.
    const QString added = QString::number(mergedNames.size() - 1); // KLEZ.E is known in other letter case
    QCOMPARE(updated.at(0).at(0).toInt(), added.toInt());
    QCOMPARE(answers.boxes[0].title, core::msg(u"msg_Information"));
    QCOMPARE(answers.boxes[0].text, core::formatCatalogue(core::msg(u"msg_virdb_updated"), {added}));
    if (!warning.isEmpty()) {
        QCOMPARE(answers.boxes[1].title, core::msg(u"msg_AttentionHeader"));
        QCOMPARE(answers.boxes[1].icon, QMessageBox::Warning);
        QCOMPARE(answers.boxes[1].text, warning);
    }
    // Fixes the order and the number of requests: the list first, then each offered update once.
    // The failed one is not tried again, and the one older than the base is not requested.
    QCOMPARE(m_server->requestedPaths(),
             (QStringList{kListPath, u"/virlist/01-04-2005 2-2048"_s, u"/virlist/16-03-2005 1-1536"_s}));
    const auto merged = classify::LoadVirusBase();
    QVERIFY(merged);
    QByteArrayList names;
    for (const TVirusDef &definition : *merged)
        names.append(definition.VirusName);
    QCOMPARE(names, mergedNames);
    QCOMPARE(classify::ReadVirusBaseInfo().count, mergedNames.size());
    // A failed download keeps the base's date, so its update is offered again.
    QCOMPARE(classify::ReadVirusBaseInfo().date == localDate, !secondServed);
    auto *total = control<QProgressBar>(window, u"ProgressTotal"_s);
    QCOMPARE(total->maximum(), 4);
    // The bar reaches its end in both rows, so a failed download must still advance it.
    QCOMPARE(total->value(), 4);
    QVERIFY(!download->isEnabled());

    // Closing resets the window.
    window.reject();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(list->topLevelItemCount(), 0);
    QVERIFY(control<QLabel>(window, u"pnlNoUpdates"_s)->isVisible());
    QCOMPARE(total->value(), 0);
    QCOMPARE(control<QProgressBar>(window, u"Progress"_s)->value(), 0);
}

void tst_TfrmLoadVir::noUpdatesAndBadAnswer()
{
    core::Registry().setValue(u"update_host"_s, m_server->baseUrl());
    // The answer is valid, but its one update is older than the local base, so nothing may be
    // listed.
    m_server->setFile(kListPath, "ok\r\n14-03-2005 5-100\r\n");
    TfrmLoadVir window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *getList = control<QPushButton>(window, u"btnGetList"_s);
    QTest::mouseClick(getList, Qt::LeftButton);
    // A click disables this button until the request ends. As the list stays empty here, its
    // return is the sign that the answer has been handled.
    QTRY_VERIFY(getList->isEnabled());
    QCOMPARE(m_server->requestedPaths().size(), 1);
    QVERIFY(control<QLabel>(window, u"pnlNoUpdates"_s)->isVisible());
    QVERIFY(!control<QPushButton>(window, u"btnDownload"_s)->isEnabled());

    ModalAnswers answers;
    // The first line decides: without "ok" the answer counts as an error, even though a
    // well-formed newer update follows it.
    m_server->setFile(kListPath, "error\r\n01-04-2005 2-2048\r\n");
    QTest::mouseClick(getList, Qt::LeftButton);
    QTRY_COMPARE(answers.boxes.size(), 1);
    QCOMPARE(answers.boxes[0].text, classify::VirusUpdateService::retrieveErrorText());
    QCOMPARE(answers.boxes[0].title, core::msg(u"msg_AttentionHeader"));
    QCOMPARE(answers.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(control<QTreeWidget>(window, u"lvUpdates"_s)->topLevelItemCount(), 0);
    QVERIFY(getList->isEnabled());
}

void tst_TfrmLoadVir::cancelStopsARunningRequest()
{
    // A server that accepts and never answers.
    QTcpServer silent;
    // Port 0 lets the system choose a free port, which serverPort() reports below.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    core::Registry().setValue(u"update_host"_s, u"http://127.0.0.1:%1"_s.arg(silent.serverPort()));
    TfrmLoadVir window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *getList = control<QPushButton>(window, u"btnGetList"_s);
    QTest::mouseClick(getList, Qt::LeftButton);
    // Checked without running the event loop: the click itself puts the window into its busy
    // state.
    QVERIFY(window.busy());
    QVERIFY(!getList->isEnabled());
    // Waits until the connection really exists, so that Cancel meets a request under way and not
    // one that has yet to start.
    QTRY_VERIFY(silent.hasPendingConnections());
    ModalAnswers answers;
    QTest::mouseClick(control<QPushButton>(window, u"btnCancel"_s), Qt::LeftButton);
    QVERIFY(!window.busy());
    QVERIFY(window.isVisible()); // cancelling stops the request, not the window
    QVERIFY(getList->isEnabled());
    // Gives a late error from the aborted request time to show a box.
    QTest::qWait(100);
    QVERIFY(answers.boxes.isEmpty()); // a cancelled request reports nothing
    QVERIFY(classify::LoadVirusBase().has_value());
    // The same button closes the window now that nothing is running.
    QTest::mouseClick(control<QPushButton>(window, u"btnCancel"_s), Qt::LeftButton);
    QVERIFY(!window.isVisible());
}

void tst_TfrmLoadVir::mergeLeavesTheWindowAnswering()
{
    core::Registry().setValue(u"update_host"_s, m_server->baseUrl());
    m_server->setFile(kListPath, "ok\r\n01-04-2005 1-2048\r\n");
    m_server->setFile(u"/virlist/01-04-2005 1-2048"_s, classify::SerializeVirusUpdateFile({{"Sober.A", "hi", ""}}));
    TfrmLoadVir window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(control<QPushButton>(window, u"btnGetList"_s), Qt::LeftButton);
    QTRY_COMPARE(control<QTreeWidget>(window, u"lvUpdates"_s)->topLevelItemCount(), 1);

    // The merge starts by reading virlist.vdb; as a pipe, the base holds it
    // there until the test has seen whether the window still answers.
    const QString base = classify::virusBasePath();
    // Kept for the feeder, which plays these bytes back through the pipe.
    const QByteArray baseBytes = m_dir->read(u"virlist.vdb"_s);
    // mkfifo fails when the path exists, so the regular file has to go first.
    QVERIFY(QFile::remove(base));
    QCOMPARE(mkfifo(QFile::encodeName(base).constData(), 0600), 0);
    auto *cancel = control<QPushButton>(window, u"btnCancel"_s);
    // Set in the window's thread and polled by the feeder, hence atomic.
    std::atomic<bool> answered = false;
    bool answeredWhileMerging = false;
    // The three starting values are the opposite of what is expected, so the checks fail if the
    // queued call never runs.
    bool busy = false;
    bool cancelEnabled = true;
    bool stayedOpen = false;
    std::thread feeder([&] {
        QFile pipe(base);
        if (!pipe.open(QIODevice::WriteOnly)) // returns once the merge opens the pipe
            return;
        // Widgets may be touched only in their own thread, so the call is queued there. It runs
        // once that thread's event loop turns, which is the very thing under test.
        QMetaObject::invokeMethod(&window, [&] {
            busy = window.busy();
            cancelEnabled = cancel->isEnabled();
            window.reject(); // refused while the merge runs
            stayedOpen = window.isVisible();
            answered = true;
        }, Qt::QueuedConnection);
        // A window blocked by the merge never answers: give up after a while.
        for (int i = 0; i < 200 && !answered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // Read before the base is sent: true means the window answered while the merge was still
        // waiting for data. The loop above gives up after 200 × 25 ms, 5 seconds.
        answeredWhileMerging = answered;
        // Lets the merge go on; the pipe closes when the lambda ends, which gives the reader its
        // end of file.
        pipe.write(baseBytes);
    });
    ModalAnswers answers;
    QSignalSpy updated(&window, &TfrmLoadVir::baseUpdated);
    QTest::mouseClick(control<QPushButton>(window, u"btnDownload"_s), Qt::LeftButton);
    // Polling keeps the event loop turning, and that also delivers the feeder's queued call.
    QTRY_COMPARE(updated.size(), 1);
    // answeredWhileMerging is written by the feeder and may be read only after this.
    feeder.join();
    QVERIFY(answeredWhileMerging);
    QVERIFY(busy);
    QVERIFY(!cancelEnabled);
    QVERIFY(stayedOpen);
    QTRY_COMPARE(answers.boxes.size(), 1);
    QCOMPARE(answers.boxes[0].title, core::msg(u"msg_Information"));
    QVERIFY(!window.busy());
    QVERIFY(cancel->isEnabled());
    const auto merged = classify::LoadVirusBase();
    QVERIFY(merged);
    QByteArrayList names;
    for (const TVirusDef &definition : *merged)
        names.append(definition.VirusName);
    // Klez.E can have come only through the pipe, so the merge used the bytes it was fed.
    QCOMPARE(names, (QByteArrayList{"Klez.E", "Sober.A"}));
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(tst_TfrmLoadVir)
#include "tst_TfrmLoadVir.moc"
