#pragma once

#include "stats/TStatDay.h"

#include <QChar>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

// What the statistics window shows, built from the statistics files: the
// tree of figures per mailbox and the chart's three lines for a group of
// figures. The window only draws these.
namespace qv::stats {

// A number written through a format of the catalogue: quoted parts are
// literal, the number section ("##0.00") gives the digits before the point
// that are always shown (its zeros) and the decimals (the zeros after the
// point). Anything else outside quotes is copied as it is.
QString formatFloat(const QString &format, double value, QChar decimalPoint);

// The pictures of the tree's nodes; the picture also decides the chart.
enum StatPicture : int {
    PictureMailbox = 0,
    PictureFigure = 1,
    PictureConnection = 2,
    PictureDownload = 3,
    PictureTraffic = 4,
    PictureVolume = 5,
    PictureClients = 6,
};

struct StatNode {
    QString text;
    int picture = PictureFigure;
    QList<StatNode> children;
};

// The figures the tree shows for a span: the record of `from` when both days
// are the same, otherwise the sums over from..to.
TStatDay figuresForSpan(const QString &path, QDate from, QDate to);

// The tree of one mailbox over `day` (captions from the catalogue; volumes in
// megabytes and speeds through their catalogue formats).
StatNode mailboxTree(const QString &mailbox, const TStatDay &day, QChar decimalPoint);

enum class ChartGroup { Counts, Volumes, Speeds };

// The group a node draws: the first picture on the way from the node to its
// mailbox (`pictures` in that order) that is not a figure line. A path of
// figure lines only draws the counts.
ChartGroup chartGroupOf(const QList<int> &pictures);

struct ChartPoint {
    QDate date;
    std::array<double, 3> values{}; // one per line, in line order
};

struct StatChart {
    QString axisTitle;                 // the left axis
    std::array<QString, 3> lineTitles; // red, lime, yellow
    QList<ChartPoint> points;
};

// One point per record of the file dated from..to (both inclusive), in file
// order: counts spam/good/unknown, volumes the same in megabytes, speeds
// min/max/average. A span with a single point draws it twice, so that it is
// seen as a line. A missing file gives no points; a record cut short logs
// "Error reading statistic file \"<path>\"r" and keeps the points before it.
StatChart buildChart(const QString &path, ChartGroup group, QDate from, QDate to);

} // namespace qv::stats
