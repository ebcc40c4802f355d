/*
 * Checks which way a help page reaches the user: through the opener function set with
 * setHelpPageOpener, or, when that returns false, in a built-in QTextBrowser window. Two
 * substitute openers record each URL in g_handedOver and answer true or false, so no real browser
 * starts. The tests then look for the viewer among the application's top-level widgets. The
 * opener, the environment variable and the viewer window outlive a single test, so init and
 * cleanup reset them around each test and data row.
 */
#include "ui/HelpViewer.h"

#include <QApplication>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QList<QUrl> g_handedOver;

bool desktopWithoutBrowser(const QUrl &page)
{
    g_handedOver.append(page);
    return false;
}

bool desktopWithBrowser(const QUrl &page)
{
    g_handedOver.append(page);
    return true;
}

// A viewer that is closed but not yet deleted is skipped, so null means that no help window is on
// screen.
QTextBrowser *shownViewer()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *viewer = qobject_cast<QTextBrowser *>(w); viewer && viewer->isVisible())
            return viewer;
    }
    return nullptr;
}

} // namespace

class tst_HelpViewer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        qputenv("QUORVEX_HELP_DIR", QUORVEX_SOURCE_DIR "/help");
        g_handedOver.clear();
    }

    void cleanup()
    {
        qv::ui::setHelpPageOpener(nullptr);
        qunsetenv("QUORVEX_HELP_DIR");
        if (QTextBrowser *viewer = shownViewer())
            viewer->close();
        // Retries while events are processed, so a window left open fails here and not in the next
        // test.
        QTRY_VERIFY(!shownViewer());
    }

    // The desktop takes the page: the program shows nothing of its own.
    void desktopOpensThePage()
    {
        qv::ui::setHelpPageOpener(desktopWithBrowser);
        qv::ui::openHelpTopic(u"10.3"_s);
        QCOMPARE(g_handedOver, QList<QUrl>{QUrl::fromLocalFile(qv::ui::helpFileFor(u"10.3"_s))});
        QVERIFY(!shownViewer());
    }

    // No handler for local pages: the topic is shown in the built-in viewer,
    // one window for every topic asked for.
    void withoutBrowserTheBuiltInViewerShowsTheTopic()
    {
        qv::ui::setHelpPageOpener(desktopWithoutBrowser);
        qv::ui::openHelpTopic(u"10.3"_s);
        QCOMPARE(g_handedOver.size(), 1);
        QTextBrowser *viewer = shownViewer();
        QVERIFY(viewer);
        QCOMPARE(viewer->source(), QUrl::fromLocalFile(qv::ui::helpFileFor(u"10.3"_s)));
        // Five Cyrillic letters in a row show that the page was really loaded and decoded; a
        // correct source URL alone would not prove that.
        QVERIFY(viewer->toPlainText().contains(QRegularExpression(u"[а-яА-Я]{5}"_s)));

        qv::ui::openHelpContents();
        QCOMPARE(shownViewer(), viewer);
        QCOMPARE(QFileInfo(viewer->source().toLocalFile()).fileName(), u"index.html"_s);
    }

    // The viewer follows links between help pages and nothing else.
    void builtInViewerStaysInsideTheHelp_data()
    {
        QTest::addColumn<QUrl>("link");
        QTest::addColumn<QString>("shown");
        QTest::newRow("another help page") << QUrl(u"topic-1.html"_s) << u"topic-1.html"_s;
        QTest::newRow("the contents") << QUrl(u"index.html"_s) << u"index.html"_s;
        QTest::newRow("a web address") << QUrl(u"http://example.com/page.html"_s) << u"topic-10.3.html"_s;
        QTest::newRow("a file outside the help") << QUrl::fromLocalFile(QStringLiteral(QUORVEX_SOURCE_DIR "/CMakeLists.txt"))
                                                 << u"topic-10.3.html"_s;
        QTest::newRow("up out of the folder") << QUrl(u"../CMakeLists.txt"_s) << u"topic-10.3.html"_s;
        QTest::newRow("a missing page") << QUrl(u"topic-99.html"_s) << u"topic-10.3.html"_s;
    }

    void builtInViewerStaysInsideTheHelp()
    {
        QFETCH(QUrl, link);
        QFETCH(QString, shown);
        qv::ui::setHelpPageOpener(desktopWithoutBrowser);
        qv::ui::openHelpTopic(u"10.3"_s);
        QTextBrowser *viewer = shownViewer();
        QVERIFY(viewer);
        // Emitting the signal stands in for a click, so the link need not occur in the page.
        // Relative links arrive unresolved, and a refused one must leave topic-10.3.html as the
        // source.
        Q_EMIT viewer->anchorClicked(link);
        QCOMPARE(viewer->source().toLocalFile(), QFileInfo(QStringLiteral(QUORVEX_SOURCE_DIR "/help/") + shown).absoluteFilePath());
    }
};

QTEST_MAIN(tst_HelpViewer)
#include "tst_HelpViewer.moc"
