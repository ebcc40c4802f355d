// The statistics window over hand-built statistics files: one day, a range,
// a mailbox without a file, a single day drawn twice, the speed chart of
// "e-mail клиенты", the chart with no cursor, the cursor kept by "&Выбрать",
// equal lines told apart, the main window's button, and a screenshot of the
// window with its chart under Xvfb.

#include "ModalAnswers.h"
#include "support/TempDataDir.h"
#include "support/XvfbRun.h"

#include "core/Cp1251.h"
#include "core/OleDate.h"
#include "stats/StatFile.h"
#include "store/AccountList.h"
#include "ui/TfrmStat.h"
#include "ui/Tmain.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QLineSeries>
#include <QLocale>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QValueAxis>
#include <QtTest>

using namespace qv;
using namespace Qt::StringLiterals;

namespace {

// The name is kept as single-byte Cyrillic, while the file name and the tree texts below are
// Unicode. The tests therefore also cover the conversion between the two.
const QByteArray kMail = "\xcf\xee\xf7\xf2\xe0"; // "Почта"
const QByteArray kEmpty = "empty";

// One day's record with volumes derived from the counts, 1 MiB per message: 6 spam messages give 6
// MiB, so expected volumes can be read off the counts. Counts must stay below 4096 or the 32-bit
// volume wraps. WhiteCount is 1 in each record, so a sum over a range equals the number of records
// in it.
stats::TStatDay record(QDate day, qint32 spam, qint32 good, qint32 unknown, double minSpeed, double maxSpeed,
                       qint32 clients = 0)
{
    stats::TStatDay d;
    d.Date = core::toOleDate(day);
    d.SpamCount = spam;
    d.GoodCount = good;
    d.UnknownCount = unknown;
    d.WhiteCount = 1;
    d.SpamVolume = quint32(spam) * 1024 * 1024;
    d.GoodVolume = quint32(good) * 1024 * 1024;
    d.UnknownVolume = quint32(unknown) * 1024 * 1024;
    d.MinSpeed = minSpeed;
    d.MaxSpeed = maxSpeed;
    d.ClientCount = clients;
    return d;
}

QList<QPointF> points(const QLineSeries *series)
{
    return series->points();
}

// Uses the default locale with two decimals, so the expected texts follow the decimal separator of
// the machine: 3.75 or 3,75.
QString number(double value)
{
    return QLocale().toString(value, 'f', 2);
}

} // namespace

// Tests that need the window call buildFiles() first, then choose() for another span and
// putCursor() for the group to draw. Expected figures are worked out from the four records
// buildFiles() writes.
class tst_TfrmStat : public QObject
{
    Q_OBJECT

private:
    // Declared before the window, so that even without cleanup() the window is destroyed first and
    // the directory after it.
    std::unique_ptr<test::TempDataDir> m_dir;
    std::unique_ptr<ui::TfrmStat> m_window;
    // Read once per run, so that the records and the expected dates are counted from the same day.
    const QDate m_today = QDate::currentDate();

    // "Почта" has four days, "empty" has no file.
    void buildFiles()
    {
        // The directory and the file must exist before the window is made, because its constructor
        // already builds the tree from them.
        m_dir = std::make_unique<test::TempDataDir>();
        QDir().mkpath(m_dir->file(u"db"_s));
        QByteArray bytes;
        // Oldest day first, with a gap between day -10 and day -2. The 9/9/9 record lies outside
        // the shorter spans, so a sum that wrongly took it in would stand out.
        for (const stats::TStatDay &d :
             {record(m_today.addDays(-10), 9, 9, 9, 1, 2), record(m_today.addDays(-2), 1, 2, 3, 2.5, 10, 4),
              record(m_today.addDays(-1), 4, 0, 1, 0, 80, 2), record(m_today, 6, 5, 0, 1.5, 6, 1)})
            bytes += d.encode();
        m_dir->write(u"db/Почта.sta"_s, bytes);
        // The order of the names gives the top-level rows used throughout: 0 is the mailbox with
        // records, 1 the one without a file.
        m_window = std::make_unique<ui::TfrmStat>([] { return QList<QByteArray>{kMail, kEmpty}; });
    }

    // Sets both ends of the span, then presses the button, since it is the click that rebuilds the
    // tree for the new dates.
    void choose(QDate from, QDate to)
    {
        m_window->dateFrom()->setDate(from);
        m_window->dateTo()->setDate(to);
        m_window->findChild<QPushButton *>(u"btnSelect"_s)->click();
    }

    // The node under `top` reached by the child rows `path`.
    QTreeWidgetItem *node(int top, const QList<int> &path = {}) const
    {
        // An empty path gives the mailbox node itself; {0, 5, 1} goes to the traffic node, its
        // volume node and there the spam line. The path must exist, because child() gives null for
        // a row that is not there and the next step would use it.
        QTreeWidgetItem *item = m_window->tree()->topLevelItem(top);
        for (const int row : path)
            item = item->child(row);
        return item;
    }

    QString text(int top, const QList<int> &path) const { return node(top, path)->text(0); }

    // Moves the current item, and the chart follows it: tests read the series right after this
    // call. A null item takes the cursor away.
    void putCursor(QTreeWidgetItem *item)
    {
        m_window->tree()->setCurrentItem(item);
    }

    // Every point lies on the axes' scales, and the value scale is not
    // much larger than the highest point needs.
    void verifyAxesFitThePoints() const
    {
        // value(0) gives null for an empty list and the cast gives null for another axis type, so
        // the check below catches both.
        const auto *days = qobject_cast<const QCategoryAxis *>(m_window->chart()->axes(Qt::Horizontal).value(0));
        const auto *values = qobject_cast<const QValueAxis *>(m_window->chart()->axes(Qt::Vertical).value(0));
        QVERIFY(days && values);
        QVERIFY(days->isVisible() && values->isVisible());
        // The highest point over the three series. Starting from 0 makes an empty or all-zero
        // chart fall back to the limit of 1 below.
        double top = 0;
        for (int i = 0; i < 3; ++i)
            for (const QPointF &p : points(m_window->series(i))) {
                QVERIFY2(p.x() >= days->min() && p.x() <= days->max(), qPrintable(QString::number(p.x())));
                QVERIFY2(p.y() >= values->min() && p.y() <= values->max(), qPrintable(QString::number(p.y())));
                top = std::max(top, p.y());
            }
        QCOMPARE(values->min(), 0.0);
        // With a highest point of 6 the scale may reach 12. A failed check leaves only this
        // helper, not the test that called it, so the call belongs at the end of a test.
        QVERIFY2(values->max() <= std::max(1.0, 2 * top), qPrintable(QString::number(values->max())));
    }

    // The pixels of `colour` (give or take a little) the chart view shows in
    // `area`.
    static int colouredPixels(QChartView *view, const QRect &area, const QColor &colour)
    {
        const QImage image = view->viewport()->grab().toImage();
        int count = 0;
        // bottom() and right() of a QRect are the last row and column inside it, hence <= in both
        // loops.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c(image.pixel(x, y));
                // Each channel may differ by up to 39, which takes in slightly blended edge
                // pixels: (255, 30, 30) counts as red, (255, 128, 128) does not.
                if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40
                    && std::abs(c.blue() - colour.blue()) < 40)
                    ++count;
            }
        return count;
    }

private Q_SLOTS:
    void cleanup()
    {
        // QtTest calls this after each test, failed ones too. The window goes first, so its files
        // are not removed while it is alive.
        m_window.reset();
        m_dir.reset();
    }

    void opensOnYesterdayAndToday()
    {
        buildFiles();
        QCOMPARE(m_window->windowTitle(), u"Статистика"_s);
        QCOMPARE(m_window->dateFrom()->date(), m_today.addDays(-1));
        QCOMPARE(m_window->dateTo()->date(), m_today);
        QCOMPARE(m_window->chart()->title(), u"Статистика почтового ящика"_s);
        // Built on opening: the sums of yesterday and the first record of
        // today.
        QCOMPARE(m_window->tree()->topLevelItemCount(), 2);
        // No choose() here: the figures come from the default span. 16 is 5 of yesterday (4+0+1)
        // plus 11 of today (6+5+0), and spam is 4+6.
        QCOMPARE(text(0, {}), u"Почта"_s);
        QCOMPARE(text(0, {0, 0}), u"Всего писем: 16"_s);
        QCOMPARE(text(0, {0, 1}), u"Спам: 10"_s);
        // Yesterday's record has a minimum of 0, yet 1.5 is expected: a zero is not taken as the
        // lowest speed. The maximum is the larger of 80 and 6.
        QCOMPARE(text(0, {1, 0, 0}), u"Мин. скорость закачки: "_s + number(1.5) + u" Кбайт/с"_s);
        QCOMPARE(text(0, {1, 0, 2}), u"Макс. скорость закачки: "_s + number(80) + u" Кбайт/с"_s);
        QCOMPARE(text(0, {1, 1, 0}), u"Подключений почтовых клиентов: 3"_s);
    }

    void oneDayTreeAndChart()
    {
        buildFiles();
        choose(m_today, m_today);
        QCOMPARE(text(0, {0}), u"Трафик"_s);
        // Today's record alone: 6+5+0 messages, and as each one counts 1 MiB, also 11 MiB in all.
        QCOMPARE(text(0, {0, 0}), u"Всего писем: 11"_s);
        QCOMPARE(text(0, {0, 1}), u"Спам: 6"_s);
        QCOMPARE(text(0, {0, 2}), u"Не спам: 5"_s);
        QCOMPARE(text(0, {0, 3}), u"Не определенные: 0"_s);
        QCOMPARE(text(0, {0, 4}), u"Из белого списка: 1"_s);
        QCOMPARE(text(0, {0, 5}), u"Объем"_s);
        QCOMPARE(text(0, {0, 5, 0}), u"Общий: "_s + number(11) + u" Мбайт"_s);
        QCOMPARE(text(0, {0, 5, 3}), u"Не определенный: "_s + number(0) + u" Мбайт"_s);
        QCOMPARE(text(0, {1}), u"Соединение"_s);
        QCOMPARE(text(0, {1, 0}), u"Скачивание"_s);
        // The average is the middle of the day's lowest and highest speed: (1.5 + 6) / 2 = 3.75.
        QCOMPARE(text(0, {1, 0, 1}), u"Средняя скорость закачки: "_s + number(3.75) + u" Кбайт/с"_s);
        QCOMPARE(text(0, {1, 1}), u"e-mail клиенты"_s);
        // One day: drawn twice so that it is a line, under one day label.
        putCursor(node(0, {0, 1}));
        QCOMPARE(points(m_window->series(0)), (QList<QPointF>{{0, 6}, {1, 6}}));
        QCOMPARE(points(m_window->series(1)), (QList<QPointF>{{0, 5}, {1, 5}}));
        QCOMPARE(m_window->dayLabels(), QStringList{QLocale().toString(m_today, QLocale::ShortFormat)});
        QCOMPARE(m_window->leftAxisTitle(), u"Количество писем"_s);
        QCOMPARE(m_window->series(0)->name(), u"Спам"_s);
        QCOMPARE(m_window->series(2)->name(), u"Не определенные"_s);
    }

    void rangeSumsAndDrawsEachDay()
    {
        buildFiles();
        choose(m_today.addDays(-2), m_today);
        // Three records add up: 6 + 5 + 11 = 22 messages, white list 1+1+1, spam volume 1+4+6 =
        // 11. The minimum of 1.5 again passes over yesterday's 0.
        QCOMPARE(text(0, {0, 0}), u"Всего писем: 22"_s);
        QCOMPARE(text(0, {0, 4}), u"Из белого списка: 3"_s);
        QCOMPARE(text(0, {0, 5, 1}), u"Спам: "_s + number(11) + u" Мбайт"_s);
        QCOMPARE(text(0, {1, 0, 0}), u"Мин. скорость закачки: "_s + number(1.5) + u" Кбайт/с"_s);
        QCOMPARE(text(0, {1, 1, 0}), u"Подключений почтовых клиентов: 7"_s);
        // A volume line draws the volumes of its group, one point per
        // record of the span.
        putCursor(node(0, {0, 5, 2}));
        QCOMPARE(m_window->leftAxisTitle(), u"Объем (Мбайт)"_s);
        // The cursor is on the line of good mail, but series 0 still carries the spam volumes and
        // series 2 the unknown ones: the whole group is drawn, whichever of its lines is current.
        QCOMPARE(points(m_window->series(0)), (QList<QPointF>{{0, 1}, {1, 4}, {2, 6}}));
        QCOMPARE(points(m_window->series(2)), (QList<QPointF>{{0, 3}, {1, 1}, {2, 0}}));
        QCOMPARE(m_window->dayLabels(),
                 (QStringList{QLocale().toString(m_today.addDays(-2), QLocale::ShortFormat),
                              QLocale().toString(m_today.addDays(-1), QLocale::ShortFormat),
                              QLocale().toString(m_today, QLocale::ShortFormat)}));
    }

    void speedChartOfMailClients()
    {
        buildFiles();
        // The span ends yesterday, so today's record must not add a third point.
        choose(m_today.addDays(-2), m_today.addDays(-1));
        putCursor(node(0, {1, 1}));
        QCOMPARE(m_window->leftAxisTitle(), u"Скорость (Кбайт/с)"_s);
        QCOMPARE(m_window->series(0)->name(), u"Мин. скорость"_s);
        QCOMPARE(m_window->series(1)->name(), u"Макс. скорость"_s);
        QCOMPARE(m_window->series(2)->name(), u"Средняя скорость"_s);
        // Here yesterday's 0 is drawn as recorded, unlike in the tree, where the minimum leaves it
        // out. The average line is again the midpoint: (2.5 + 10) / 2 = 6.25 and (0 + 80) / 2 =
        // 40.
        QCOMPARE(points(m_window->series(0)), (QList<QPointF>{{0, 2.5}, {1, 0}}));
        QCOMPARE(points(m_window->series(1)), (QList<QPointF>{{0, 10}, {1, 80}}));
        QCOMPARE(points(m_window->series(2)), (QList<QPointF>{{0, 6.25}, {1, 40}}));
        // Its figure line draws the same group.
        putCursor(node(0, {1, 1, 0}));
        QCOMPARE(m_window->leftAxisTitle(), u"Скорость (Кбайт/с)"_s);
        QCOMPARE(points(m_window->series(2)), (QList<QPointF>{{0, 6.25}, {1, 40}}));
        // Back to the mailbox: counts.
        putCursor(node(0));
        QCOMPARE(m_window->leftAxisTitle(), u"Количество писем"_s);
        QCOMPARE(points(m_window->series(0)), (QList<QPointF>{{0, 1}, {1, 4}}));
    }

    void mailboxWithoutFile()
    {
        buildFiles();
        // A wide span, so that the zeros of the second mailbox come from having no records and not
        // from the dates.
        choose(m_today.addDays(-30), m_today);
        QCOMPARE(text(1, {}), u"empty"_s);
        QCOMPARE(text(1, {0, 0}), u"Всего писем: 0"_s);
        QCOMPARE(text(1, {0, 5, 0}), u"Общий: "_s + number(0) + u" Мбайт"_s);
        QCOMPARE(text(1, {1, 0, 1}), u"Средняя скорость закачки: "_s + number(0) + u" Кбайт/с"_s);
        putCursor(node(1, {0, 1}));
        for (int i = 0; i < 3; ++i)
            QVERIFY(points(m_window->series(i)).isEmpty());
        QVERIFY(m_window->dayLabels().isEmpty());
        // Looking at the statistics must not create the file.
        QVERIFY(!QFile::exists(store::AccountList::statisticsFile(kEmpty)));
    }

    // Without a cursor there is no group to draw: no made-up point, no
    // date, no axes.
    void noCursorDrawsNothing()
    {
        buildFiles();
        // The chart is filled first, so that the emptiness checked below is the result of clearing
        // it.
        putCursor(node(0, {0, 1}));
        QVERIFY(!points(m_window->series(0)).isEmpty());
        putCursor(nullptr);
        // Called outright, so the result does not hang on whether losing the cursor redraws by
        // itself.
        m_window->redrawChart();
        for (int i = 0; i < 3; ++i)
            QVERIFY(points(m_window->series(i)).isEmpty());
        QVERIFY(m_window->dayLabels().isEmpty());
        for (const QAbstractAxis *axis : m_window->chart()->axes())
            QVERIFY(!axis->isVisible());
    }

    // "&Выбрать" builds the tree anew (collapsed); the cursor stays on the
    // node it was on, and the chart draws that node's group over the new
    // span, its axes fitted to the points and every day labelled.
    void selectKeepsTheCursorsGroup_data()
    {
        QTest::addColumn<QList<int>>("path");
        QTest::addColumn<QString>("axisTitle");
        QTest::addColumn<QList<QPointF>>("spam");
        // The column "spam" holds the points of series 0. For the speed row these are the minimum
        // speeds, 0 yesterday and 1.5 today.
        QTest::newRow("mailbox") << QList<int>{} << u"Количество писем"_s << QList<QPointF>{{0, 4}, {1, 6}};
        QTest::newRow("volume line") << QList<int>{0, 5, 1} << u"Объем (Мбайт)"_s << QList<QPointF>{{0, 4}, {1, 6}};
        QTest::newRow("speed line") << QList<int>{1, 0, 2} << u"Скорость (Кбайт/с)"_s
                                    << QList<QPointF>{{0, 0}, {1, 1.5}};
    }

    void selectKeepsTheCursorsGroup()
    {
        QFETCH(QList<int>, path);
        QFETCH(QString, axisTitle);
        QFETCH(QList<QPointF>, spam);
        buildFiles();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        choose(m_today.addDays(-10), m_today);
        putCursor(node(0, path));
        // Only the part before the colon is compared, because the figure changes with the span:
        // the spam volume falls from 20 to 10. It is copied now, since the rebuild replaces the
        // tree's items.
        const QString cursorText = node(0, path)->text(0).section(u':', 0, 0);
        m_window->tree()->collapseAll();
        choose(m_today.addDays(-1), m_today);
        QVERIFY(m_window->tree()->currentItem());
        // node() is asked again after the rebuild, so the cursor is compared with the new item at
        // the same path.
        QCOMPARE(m_window->tree()->currentItem(), node(0, path));
        QCOMPARE(m_window->tree()->currentItem()->text(0).section(u':', 0, 0), cursorText);
        QCOMPARE(m_window->leftAxisTitle(), axisTitle);
        QCOMPARE(points(m_window->series(0)), spam);
        QCOMPARE(m_window->dayLabels(), (QStringList{QLocale().toString(m_today.addDays(-1), QLocale::ShortFormat),
                                                     QLocale().toString(m_today, QLocale::ShortFormat)}));
        verifyAxesFitThePoints();
    }

    // Lines with equal values are drawn one over the other; the one below
    // still shows (a wider line, a larger marker of another shape).
    void equalLinesStayApart()
    {
        // The window has already read the usual records, so the file written below counts only
        // once choose() has run.
        buildFiles();
        QByteArray bytes;
        for (const stats::TStatDay &d : {record(m_today.addDays(-1), 3, 3, 0, 1, 2), record(m_today, 5, 5, 1, 1, 2)})
            bytes += d.encode();
        m_dir->write(u"db/Почта.sta"_s, bytes);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        choose(m_today.addDays(-1), m_today);
        putCursor(node(0, {0}));
        // Guards the premise: with 3/3 and 5/5 the two lines cover each other exactly.
        QCOMPARE(points(m_window->series(0)), points(m_window->series(1)));
        auto *view = m_window->findChild<QChartView *>(u"chStat"_s);
        // The plot area is in chart coordinates and goes through the scene to the view's pixels,
        // the ones colouredPixels() counts in.
        const QRect plot = view->mapFromScene(m_window->chart()->mapToScene(m_window->chart()->plotArea()))
                               .boundingRect();
        // Retried, since painting may lag behind the cursor change. Once red has appeared, green
        // is expected without further waiting. The 40 is a number of pixels, not the colour
        // tolerance of the helper.
        QTRY_VERIFY(colouredPixels(view, plot, Qt::red) > 40);
        QVERIFY(colouredPixels(view, plot, QColor(0, 255, 0)) > 40);
    }

    void chartLook()
    {
        buildFiles();
        const QColor colours[3] = {Qt::red, QColor(0, 255, 0), Qt::yellow};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(m_window->series(i)->color(), colours[i]);
            QVERIFY(m_window->series(i)->pointsVisible());
            // Only the first series, spam, writes its values beside the points.
            QCOMPARE(m_window->series(i)->pointLabelsVisible(), i == 0);
        }
        auto *view = m_window->findChild<QChartView *>(u"chStat"_s);
        QCOMPARE(view->rubberBand(), QChartView::NoRubberBand);
        QVERIFY(!view->isInteractive());
        const QList<QAbstractAxis *> bottom = m_window->chart()->axes(Qt::Horizontal);
        QCOMPARE(bottom.size(), 1);
        QCOMPARE(bottom.first()->titleText(), u"Дата"_s);
        // Nodes with children are the ones drawn in bold.
        QVERIFY(node(0)->childCount() > 0);
        QCOMPARE(node(0, {0, 0})->childCount(), 0);
    }

    // Each showing puts the focus on the tree and draws the chart of its
    // cursor; the files are read anew by "&Выбрать" only.
    void showingRedrawsForTheCursor()
    {
        buildFiles();
        choose(m_today.addDays(-2), m_today.addDays(-1));
        putCursor(node(0, {1, 0, 2}));
        QCOMPARE(points(m_window->series(1)), (QList<QPointF>{{0, 10}, {1, 80}}));
        // Swaps the file behind the window's back: one record with a top speed of 2. On showing,
        // the chart draws that record twice, while the tree keeps the 80 it worked out at the last
        // choose().
        m_dir->write(u"db/Почта.sta"_s, record(m_today.addDays(-2), 1, 2, 3, 1, 2).encode());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QCOMPARE(QApplication::focusWidget(), m_window->tree());
        QCOMPARE(points(m_window->series(1)), (QList<QPointF>{{0, 2}, {1, 2}}));
        QCOMPARE(text(0, {1, 0, 2}), u"Макс. скорость закачки: "_s + number(80) + u" Кбайт/с"_s);
    }

    void openedFromTheMainWindow()
    {
        buildFiles();
        // Only the files are wanted here; the main window opens a statistics window of its own.
        m_window.reset();
        store::AccountList accounts;
        for (const QByteArray &name : {kMail, kEmpty}) {
            store::TAccount a;
            a.Name = name;
            a.Server = "pop.example.org";
            a.UserName = "user";
            QCOMPARE(accounts.add(a), store::AccountList::Result::Ok);
        }
        // Saved before Tmain is made, which loads its accounts from the file at its start.
        QVERIFY(accounts.save());
        ui::StartOptions start;
        start.startProxies = false;
        start.trayAvailable = [] { return true; };
        ui::Tmain main(start);
        QStringList names;
        test::ModalAnswers answers;
        // Queued before the click, because click() returns only after the modal window is closed.
        // Names are gathered inside and compared outside, once the window has been accepted.
        answers.then([&names](QWidget *window) {
            auto *tree = window->findChild<QTreeWidget *>(u"tvStat"_s);
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                names << tree->topLevelItem(i)->text(0);
            static_cast<QDialog *>(window)->accept();
        });
        auto *button = main.findChild<QToolButton *>(u"btnStat"_s);
        QVERIFY(button->isEnabled());
        button->click();
        QCOMPARE(names, (QStringList{u"Почта"_s, u"empty"_s}));
        QVERIFY(main.statisticsWindow());
        // Ends the program without the close query, which nobody would answer here.
        main.terminateWithoutQuery();
    }

    void screenshot();
    void screenshotUnderX();
};

// Runs screenshotUnderX in a second process under Xvfb and looks at the picture it leaves. Both
// build the same path from the application's folder.
void tst_TfrmStat::screenshot()
{
    if (QGuiApplication::platformName() == u"xcb"_s)
        QSKIP("already on a display; see screenshotUnderX");
    const QString picture = QCoreApplication::applicationDirPath() + u"/screenshot-statistics.png"_s;
    // A picture from an earlier run would let the test pass without a new one being made.
    QFile::remove(picture);
    const test::XvfbRun run = test::runTestFunctionUnderXvfb(u"screenshotUnderX"_s);
    if (!run.available)
        QSKIP("xvfb-run is not installed");
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    // An image that cannot be loaded has width 0, so this also fails when nothing was saved.
    QVERIFY(QImage(picture).width() >= 800);
}

void tst_TfrmStat::screenshotUnderX()
{
    // The counterpart of the check in screenshot(): in an ordinary run exactly one of the two goes
    // on, so the process is not started over and over.
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("needs an X display (run by the screenshot test under Xvfb)");
    buildFiles();
    m_window->move(40, 40);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    choose(m_today.addDays(-3), m_today);
    m_window->tree()->expandAll();
    putCursor(node(0, {0}));
    // Gives the chart time to finish painting before it is grabbed.
    QTest::qWait(400);
    QVERIFY(m_window->grab().toImage().save(QCoreApplication::applicationDirPath()
                                            + u"/screenshot-statistics.png"_s));
}

// The class with Q_OBJECT stands in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(tst_TfrmStat)
#include "tst_TfrmStat.moc"
