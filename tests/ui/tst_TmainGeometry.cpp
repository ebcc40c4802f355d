// The main window's splitters between runs: the list and the preview keep
// their proportion of the height (and the tree its share of the width)
// whatever size the window has, maximised included, and the first start
// gives the preview a readable share.

#include "TmainTestSupport.h"
#include "support/TempDataDir.h"

#include "core/Registry.h"
#include "ui/Tmain.h"

#include <QSplitter>
#include <QtTest>

using namespace qv;

namespace {

// Pane `pane`'s share of the splitter, in pixels of its present extent.
double shareOf(const QSplitter &split, int pane)
{
    const QList<int> sizes = split.sizes();
    return double(sizes.at(pane)) / (sizes.at(0) + sizes.at(1));
}

int extentOf(const QSplitter &split)
{
    const QList<int> sizes = split.sizes();
    return sizes.at(0) + sizes.at(1);
}

} // namespace

class tst_TmainGeometry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitterProportionsSurviveRestarts_data()
    {
        QTest::addColumn<QList<bool>>("maximised");
        QTest::newRow("normal") << QList<bool>{false, false, false, false};
        QTest::newRow("maximised") << QList<bool>{true, true, true, true};
        QTest::newRow("maximised, then normal") << QList<bool>{true, false, true, false};
    }

    void splitterProportionsSurviveRestarts()
    {
        QFETCH(QList<bool>, maximised);
        test::TempDataDir dir;
        const core::Registry registry;
        registry.setValue(QStringLiteral("left"), 10);
        registry.setValue(QStringLiteral("top"), 10);
        registry.setValue(QStringLiteral("width"), 680);
        registry.setValue(QStringLiteral("height"), 480);
        double treeShare = 0;
        double previewShare = 0;
        for (int run = 0; run < maximised.size(); ++run) {
            registry.setValue(QStringLiteral("zoom"), maximised.at(run));
            ui::Tmain main(test::quietStart());
            main.show();
            QVERIFY(QTest::qWaitForWindowExposed(&main));
            if (maximised.at(run))
                QTRY_VERIFY(main.isMaximized() && main.height() > 480);
            else
                QCOMPARE(main.size(), QSize(680, 480));
            auto *tree = main.findChild<QSplitter *>(QStringLiteral("splitTree"));
            auto *preview = main.findChild<QSplitter *>(QStringLiteral("splitPreview"));
            QVERIFY(tree && preview);
            const QString where = QStringLiteral("run %1: tree %2, preview %3")
                                      .arg(run)
                                      .arg(QString::number(shareOf(*tree, 0)), QString::number(shareOf(*preview, 1)));
            if (run == 0) {
                // The first start: the preview gets 40% of the height.
                QVERIFY2(qAbs(shareOf(*preview, 1) - 0.4) * extentOf(*preview) <= 2, qPrintable(where));
                // The user's own division, kept from here on.
                treeShare = 0.3;
                previewShare = 0.5;
                tree->setSizes({qRound(extentOf(*tree) * treeShare), qRound(extentOf(*tree) * (1 - treeShare))});
                preview->setSizes(
                    {qRound(extentOf(*preview) * (1 - previewShare)), qRound(extentOf(*preview) * previewShare)});
                continue;
            }
            QVERIFY2(qAbs(shareOf(*tree, 0) - treeShare) * extentOf(*tree) <= 2, qPrintable(where));
            QVERIFY2(qAbs(shareOf(*preview, 1) - previewShare) * extentOf(*preview) <= 2, qPrintable(where));
        }
    }
};

QTEST_MAIN(tst_TmainGeometry)
#include "tst_TmainGeometry.moc"
