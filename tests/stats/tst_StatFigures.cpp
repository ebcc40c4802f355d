// The statistics window's figures: number formats of the catalogue, the tree
// of one mailbox, the span rule, the chart group of a node and the chart's
// points over hand-built statistics files.

#include "core/OleDate.h"
#include "core/TLogSession.h"
#include "stats/StatFigures.h"
#include "stats/StatFile.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QTest>

#include <memory>

using namespace qv::stats;
using namespace Qt::StringLiterals;

namespace {

// Builds a record whose volumes follow from its counts: 1 MB for a spam message and half a MB for
// a good one. A chart in MB should therefore show the spam count itself and half the good count,
// so 6 good messages read as 3. UnknownVolume, WhiteCount and ClientCount keep their defaults
// unless a test sets them.
TStatDay day(QDate date, qint32 spam, qint32 good, qint32 unknown, double minSpeed = 0, double maxSpeed = 0)
{
    TStatDay d;
    d.Date = qv::core::toOleDate(date);
    d.SpamCount = spam;
    d.GoodCount = good;
    d.UnknownCount = unknown;
    d.SpamVolume = quint32(spam) * 1024 * 1024;
    d.GoodVolume = quint32(good) * 512 * 1024;
    d.MinSpeed = minSpeed;
    d.MaxSpeed = maxSpeed;
    return d;
}

// Writes the records in the order given, which need not be date order, and replaces what the file
// held. The tail lets a test append bytes that do not make up a whole record. A failed QVERIFY
// leaves just this helper, so the calling test runs on with the failure recorded.
void writeRecords(const QString &path, const QList<TStatDay> &days, const QByteArray &tail = {})
{
    QByteArray bytes;
    for (const TStatDay &d : days)
        bytes += d.encode();
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes + tail);
}

// Flattens a tree depth first into lines such as "    Спам: 3 (1)". The recursion adds two spaces
// at every level, so a single list comparison checks texts, picture numbers, order and nesting
// together.
QStringList texts(const StatNode &node)
{
    QStringList list{node.text + u" ("_s + QString::number(node.picture) + u')'};
    for (const StatNode &child : node.children)
        for (const QString &line : texts(child))
            list << u"  "_s + line;
    return list;
}

// Pulls one series out of the chart, in the order of its points.
QList<double> line(const StatChart &chart, int series)
{
    QList<double> values;
    for (const ChartPoint &p : chart.points)
        values << p.values[series];
    return values;
}

} // namespace

class tst_StatFigures : public QObject
{
    Q_OBJECT

private:
    // A fixed day keeps the results independent of the clock.
    const QDate m_day = QDate(2026, 12, 10);

private Q_SLOTS:
    void formats_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("volume") << u"\"Общий: \"##0.00 \"Мбайт\""_s << 1.5 << u"Общий: 1,50 Мбайт"_s;
        QTest::newRow("zero") << u"\"Спам: \"##0.00 \"Мбайт\""_s << 0.0 << u"Спам: 0,00 Мбайт"_s;
        // The ##0 part sets the least number of integer digits, not the most, so 1234.567 keeps
        // all four and is rounded to two decimals.
        QTest::newRow("rounded") << u"\"Мин. скорость закачки:\" ##0.00 \"Кбайт/с\""_s << 1234.567
                                 << u"Мин. скорость закачки: 1234,57 Кбайт/с"_s;
        QTest::newRow("small") << u"##0.00"_s << 0.004 << u"0,00"_s;
        QTest::newRow("no decimals") << u"\"n=\"#0"_s << 41.6 << u"n=42"_s;
        // Each 0 before the point forces a digit, which turns 7 into 007. The value 7.25 has an
        // exact binary form, so this row pins down that a half rounds up: 7,3 and not 7,2.
        QTest::newRow("leading zeros") << u"000.0"_s << 7.25 << u"007,3"_s;
        QTest::newRow("negative") << u"##0.00"_s << -2.5 << u"-2,50"_s;
        QTest::newRow("single quotes") << u"'x: '0.0"_s << 3.0 << u"x: 3,0"_s;
    }

    void formats()
    {
        QFETCH(QString, format);
        QFETCH(double, value);
        QFETCH(QString, text);
        // The decimal separator is passed in, so the outcome does not depend on the locale of the
        // machine.
        QCOMPARE(formatFloat(format, value, u','), text);
    }

    void treeOfOneMailbox()
    {
        TStatDay d = day(m_day, 3, 5, 2, 0, 80);
        // White-listed mail gets its own line but must not raise the total, which stays at 3 + 5 +
        // 2 = 10.
        d.WhiteCount = 4;
        d.UnknownVolume = 1024 * 1024 / 2;
        d.ClientCount = 7;
        const QStringList expected{
            u"Почта (0)"_s,
            u"  Трафик (4)"_s,
            u"    Всего писем: 10 (1)"_s,
            u"    Спам: 3 (1)"_s,
            u"    Не спам: 5 (1)"_s,
            u"    Не определенные: 2 (1)"_s,
            u"    Из белого списка: 4 (1)"_s,
            u"    Объем (5)"_s,
            u"      Общий: 6.00 Мбайт (1)"_s,
            u"      Спам: 3.00 Мбайт (1)"_s,
            u"      Не спам: 2.50 Мбайт (1)"_s,
            u"      Не определенный: 0.50 Мбайт (1)"_s,
            u"  Соединение (2)"_s,
            u"    Скачивание (3)"_s,
            u"      Мин. скорость закачки: 0.00 Кбайт/с (1)"_s,
            u"      Средняя скорость закачки: 40.00 Кбайт/с (1)"_s,
            u"      Макс. скорость закачки: 80.00 Кбайт/с (1)"_s,
            u"    e-mail клиенты (6)"_s,
            u"      Подключений почтовых клиентов: 7 (1)"_s,
        };
        // The volumes come from day(): 3 MB of spam, 5 halves of good mail and the half MB set
        // above make 6.00. The average speed is the midpoint of the lowest and highest speed, (0 +
        // 80) / 2 = 40.00, not an average over messages.
        QCOMPARE(texts(mailboxTree(u"Почта"_s, d, u'.')), expected);
    }

    void spanReadsOneDayOrSums()
    {
        qv::test::TempDataDir dir;
        const QString path = dir.file(u"db/a.sta"_s);
        QDir().mkpath(dir.file(u"db"_s));
        // The file holds two records for m_day, so that reading one day and summing a span give
        // different answers.
        writeRecords(path, {day(m_day.addDays(-1), 1, 1, 1, 2.5, 10), day(m_day, 10, 20, 30, 1.5, 5),
                            day(m_day, 99, 99, 99)});
        QCOMPARE(figuresForSpan(path, m_day, m_day).SpamCount, 10); // the first record of the day
        QCOMPARE(figuresForSpan(path, m_day, m_day).Date, qv::core::toOleDate(m_day));
        const TStatDay sum = figuresForSpan(path, m_day.addDays(-1), m_day);
        // A span of several days adds up every record in it, the repeated day included: 1 + 10 +
        // 99. The third record has no speeds, and its 0 must not displace the minimum of 1.5.
        QCOMPARE(sum.SpamCount, 110);
        QCOMPARE(sum.MinSpeed, 1.5);
        QCOMPARE(sum.MaxSpeed, 10.0);
        const TStatDay none = figuresForSpan(dir.file(u"db/none.sta"_s), m_day.addDays(-3), m_day);
        QCOMPARE(none.totalCount(), 0);
        QCOMPARE(none.MinSpeed, 0.0);
    }

    void groupOfANode_data()
    {
        // The pictures run from the node itself up to the root. Picture 1 marks plain lines in
        // every branch, so it says nothing alone: {1, 4, 0} is a count line, while {1, 5, 4, 0}
        // lies under the volumes. Client lines have no group of their own and fall to the speeds
        // of their connection branch.
        QTest::addColumn<QList<int>>("pictures");
        QTest::addColumn<int>("group");
        const int counts = int(ChartGroup::Counts);
        const int volumes = int(ChartGroup::Volumes);
        const int speeds = int(ChartGroup::Speeds);
        QTest::newRow("mailbox") << QList<int>{0} << counts;
        QTest::newRow("traffic") << QList<int>{4, 0} << counts;
        QTest::newRow("count line") << QList<int>{1, 4, 0} << counts;
        QTest::newRow("volume") << QList<int>{5, 4, 0} << volumes;
        QTest::newRow("volume line") << QList<int>{1, 5, 4, 0} << volumes;
        QTest::newRow("connection") << QList<int>{2, 0} << speeds;
        QTest::newRow("download line") << QList<int>{1, 3, 2, 0} << speeds;
        QTest::newRow("e-mail clients") << QList<int>{6, 2, 0} << speeds;
        QTest::newRow("client line") << QList<int>{1, 6, 2, 0} << speeds;
    }

    void groupOfANode()
    {
        QFETCH(QList<int>, pictures);
        QFETCH(int, group);
        QCOMPARE(int(chartGroupOf(pictures)), group);
    }

    void chartPoints()
    {
        qv::test::TempDataDir dir;
        QDir().mkpath(dir.file(u"db"_s));
        const QString path = dir.file(u"db/a.sta"_s);
        // The first record lies before the span used below and must leave no point. The last two
        // are out of date order, which shows that the points are not sorted.
        writeRecords(path, {day(m_day.addDays(-5), 9, 9, 9), day(m_day.addDays(-2), 1, 2, 3, 0, 80),
                            day(m_day, 4, 6, 0, 2, 4), day(m_day.addDays(-1), 7, 0, 1, 1, 3)});
        const StatChart counts = buildChart(path, ChartGroup::Counts, m_day.addDays(-2), m_day);
        QCOMPARE(counts.axisTitle, u"Количество писем"_s);
        QCOMPARE(counts.lineTitles[0], u"Спам"_s);
        QCOMPARE(counts.points.size(), 3); // file order, not date order
        QCOMPARE(counts.points[0].date, m_day.addDays(-2));
        QCOMPARE(counts.points[1].date, m_day);
        QCOMPARE(counts.points[2].date, m_day.addDays(-1));
        QCOMPARE(line(counts, 0), (QList<double>{1, 4, 7}));
        QCOMPARE(line(counts, 1), (QList<double>{2, 6, 0}));
        QCOMPARE(line(counts, 2), (QList<double>{3, 0, 1}));

        const StatChart volumes = buildChart(path, ChartGroup::Volumes, m_day.addDays(-2), m_day);
        QCOMPARE(volumes.axisTitle, u"Объем (Мбайт)"_s);
        QCOMPARE(line(volumes, 0), (QList<double>{1, 4, 7}));
        // Good mail weighs half a MB a message, so the counts 2, 6 and 0 become 1, 3 and 0.
        QCOMPARE(line(volumes, 1), (QList<double>{1, 3, 0}));

        const StatChart speeds = buildChart(path, ChartGroup::Speeds, m_day.addDays(-2), m_day);
        QCOMPARE(speeds.axisTitle, u"Скорость (Кбайт/с)"_s);
        QCOMPARE(speeds.lineTitles[0], u"Мин. скорость"_s);
        QCOMPARE(speeds.lineTitles[2], u"Средняя скорость"_s);
        // The series are minimum, maximum and average, in that order. A minimum of 0 is drawn as
        // it stands, although sums skip it, and it enters the average: (0 + 80) / 2 = 40, then (2
        // + 4) / 2 = 3 and (1 + 3) / 2 = 2.
        QCOMPARE(line(speeds, 0), (QList<double>{0, 2, 1}));
        QCOMPARE(line(speeds, 1), (QList<double>{80, 4, 3}));
        QCOMPARE(line(speeds, 2), (QList<double>{40, 3, 2}));
    }

    // A span with one record is drawn as a line through that day twice, even
    // when later days follow it in the file.
    void singleDayIsDrawnTwice()
    {
        qv::test::TempDataDir dir;
        QDir().mkpath(dir.file(u"db"_s));
        const QString path = dir.file(u"db/a.sta"_s);
        writeRecords(path, {day(m_day.addDays(-1), 5, 1, 0), day(m_day, 8, 8, 8)});
        const StatChart chart = buildChart(path, ChartGroup::Counts, m_day.addDays(-3), m_day.addDays(-1));
        QCOMPARE(chart.points.size(), 2);
        QCOMPARE(chart.points[0].date, m_day.addDays(-1));
        QCOMPARE(chart.points[1].date, m_day.addDays(-1));
        QCOMPARE(line(chart, 0), (QList<double>{5, 5}));
        // Doubling applies to one record found, not to none: an empty span gives no points.
        const StatChart empty = buildChart(path, ChartGroup::Counts, m_day.addDays(-9), m_day.addDays(-8));
        QVERIFY(empty.points.isEmpty());
    }

    void missingFileHasNoPoints()
    {
        qv::test::TempDataDir dir;
        const StatChart chart = buildChart(dir.file(u"db/none.sta"_s), ChartGroup::Speeds, m_day, m_day);
        QVERIFY(chart.points.isEmpty());
        // The titles depend on the group alone, so a chart without data is still labelled.
        QCOMPARE(chart.axisTitle, u"Скорость (Кбайт/с)"_s);
    }

    void cutShortFileKeepsPointsBeforeAndLogs()
    {
        qv::test::TempDataDir dir;
        QDir().mkpath(dir.file(u"db"_s));
        const QString path = dir.file(u"db/a.sta"_s);
        // Twenty bytes are less than one 64-byte record, so reading must stop there and keep the
        // two points already gathered.
        writeRecords(path, {day(m_day.addDays(-1), 5, 1, 0), day(m_day, 8, 8, 8)}, QByteArray(20, '\x01'));
        auto log = std::make_unique<qv::core::TLogSession>(dir.file(u"log.txt"_s), 1000);
        qv::core::TLogSession::setProcessLog(log.get());
        const StatChart chart = buildChart(path, ChartGroup::Counts, m_day.addDays(-1), m_day);
        // The process log is a bare pointer to an object this test owns. It is cleared before the
        // comparisons because a failing one returns at once and destroys the log.
        qv::core::TLogSession::setProcessLog(nullptr);
        QCOMPARE(line(chart, 0), (QList<double>{5, 8}));
        QFile file(log->path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("Error reading statistic file \"" + path.toUtf8() + "\"r"));
    }
};

QTEST_MAIN(tst_StatFigures)
#include "tst_StatFigures.moc"
