/*
 * Shapes statistics records for display: a tree of captions with numbers for one mailbox, and
 * three lines of points for a chart. Captions and number formats come from the catalogue by key,
 * and formatFloat writes a value through such a format. The tree works on one record, which
 * figuresForSpan fetches from the file; the chart reads the file itself, because it needs the days
 * apart and not their sum. chartGroupOf links the two by turning the pictures on a node's path
 * into the group that buildChart draws.
 */
#include "stats/StatFigures.h"

#include "core/AtomicFile.h"
#include "core/Catalogue.h"
#include "core/OleDate.h"
#include "core/TLogSession.h"
#include "stats/StatFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace qv::stats {
namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;
// As StatFile: far beyond any real statistics file.
constexpr qsizetype kMaxFileSize = qsizetype(64) << 20;

// Only zeros count: those before the point give the least number of whole digits, those after it
// the decimals, so "##0.00" turns 3.14159 into 3.14 and "000" turns 7 into 007. A # after the
// point adds no decimal.
QString numberSection(const QString &section, double value, QChar decimalPoint)
{
    const qsizetype point = section.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? section : section.left(point);
    const QString fraction = point < 0 ? QString() : section.mid(point + 1);
    const int decimals = int(fraction.count(QLatin1Char('0')));
    const int minWhole = int(whole.count(QLatin1Char('0')));
    QString text = QString::number(std::fabs(value), 'f', decimals);
    // A value that rounds to zero is written without a sign.
    const bool negative =
        value < 0 && std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit() && c != u'0'; });
    qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        dot = text.size();
    QString digits = text.left(dot);
    // Without a zero before the point a lone 0 is dropped: 0.5 through "#.00" gives .50.
    if (digits == QLatin1String("0") && minWhole == 0)
        digits.clear();
    while (digits.size() < minWhole)
        digits.prepend(QLatin1Char('0'));
    QString result = (negative ? QStringLiteral("-") : QString()) + digits;
    if (decimals > 0)
        result += decimalPoint + text.mid(dot + 1);
    return result;
}

QString count(const char *caption, qint64 value)
{
    return core::msg(QString::fromLatin1(caption)) + QString::number(value);
}

StatNode figure(const QString &text)
{
    return StatNode{text, PictureFigure, {}};
}

StatNode formatted(const char *format, double value, QChar decimalPoint)
{
    return figure(formatFloat(core::msg(QString::fromLatin1(format)), value, decimalPoint));
}

// The order must match the line titles buildChart sets for the same group. The third speed is the
// midpoint of the lowest and the highest, as in the tree: 2 and 10 give 6.
std::array<double, 3> valuesOf(const TStatDay &r, ChartGroup group)
{
    switch (group) {
    case ChartGroup::Counts: return {double(r.SpamCount), double(r.GoodCount), double(r.UnknownCount)};
    case ChartGroup::Volumes:
        return {r.SpamVolume / kMegabyte, r.GoodVolume / kMegabyte, r.UnknownVolume / kMegabyte};
    case ChartGroup::Speeds: return {r.MinSpeed, r.MaxSpeed, (r.MinSpeed + r.MaxSpeed) / 2};
    }
    return {};
}

} // namespace

// One pass that collects number characters in section and writes them out when another character,
// a quote or the end arrives. Only the first section becomes the number; a later #, 0 or point is
// copied as text. A point in unquoted text before the number would itself be taken as the section,
// so such text has to be quoted.
QString formatFloat(const QString &format, double value, QChar decimalPoint)
{
    QString result;
    QString section;
    bool numberDone = false;
    auto flushNumber = [&] {
        if (!section.isEmpty()) {
            result += numberSection(section, value, decimalPoint);
            section.clear();
            numberDone = true;
        }
    };
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            flushNumber();
            const qsizetype end = format.indexOf(c, i + 1);
            // An unclosed quote runs to the end of the format. Otherwise i lands on the closing
            // quote and the loop steps past it.
            const qsizetype stop = end < 0 ? format.size() : end;
            result += format.mid(i + 1, stop - i - 1);
            i = stop;
        } else if (!numberDone && (c == QLatin1Char('#') || c == QLatin1Char('0') || c == QLatin1Char('.'))) {
            section += c;
        } else {
            flushNumber();
            result += c;
        }
    }
    flushNumber();
    return result;
}

TStatDay figuresForSpan(const QString &path, QDate from, QDate to)
{
    // For one day LoadDayStat takes the first record and keeps its Date; SumStat would add up
    // repeated records of that day and leave Date 0.
    return from == to ? LoadDayStat(path, from) : SumStat(path, from, to);
}

StatNode mailboxTree(const QString &mailbox, const TStatDay &day, QChar decimalPoint)
{
    // Each branch is filled before it goes into its parent, since children are held by value: a
    // figure added to volume after traffic took it would not show.
    StatNode volume{core::msg(u"txt_volume"), PictureVolume, {}};
    volume.children = {
        formatted("txt_volume_total", day.totalVolume() / kMegabyte, decimalPoint),
        formatted("txt_volume_spam", day.SpamVolume / kMegabyte, decimalPoint),
        formatted("txt_volume_good", day.GoodVolume / kMegabyte, decimalPoint),
        formatted("txt_volume_unkn", day.UnknownVolume / kMegabyte, decimalPoint),
    };
    StatNode traffic{core::msg(u"txt_traffic"), PictureTraffic, {}};
    traffic.children = {
        figure(count("txt_count_total", day.totalCount())),
        figure(count("txt_count_spam", day.SpamCount)),
        figure(count("txt_count_good", day.GoodCount)),
        figure(count("txt_count_unkn", day.UnknownCount)),
        figure(count("txt_count_white", day.WhiteCount)),
        volume,
    };
    StatNode download{core::msg(u"txt_download"), PictureDownload, {}};
    download.children = {
        formatted("txt_dw_min", day.MinSpeed, decimalPoint),
        formatted("txt_dw_avg", (day.MinSpeed + day.MaxSpeed) / 2, decimalPoint),
        formatted("txt_dw_max", day.MaxSpeed, decimalPoint),
    };
    StatNode clients{core::msg(u"txt_clints"), PictureClients, {figure(count("txt_ccount", day.ClientCount))}};
    StatNode connection{core::msg(u"txt_connection"), PictureConnection, {download, clients}};
    return StatNode{mailbox, PictureMailbox, {traffic, connection}};
}

ChartGroup chartGroupOf(const QList<int> &pictures)
{
    for (const int picture : pictures) {
        switch (picture) {
        // Goes on to the next picture of the loop: a figure in the volume branch comes as figure,
        // volume, traffic, mailbox and is decided at volume.
        case PictureFigure: continue;
        case PictureVolume: return ChartGroup::Volumes;
        case PictureConnection:
        case PictureDownload:
        case PictureClients: return ChartGroup::Speeds;
        default: return ChartGroup::Counts;
        }
    }
    return ChartGroup::Counts;
}

StatChart buildChart(const QString &path, ChartGroup group, QDate from, QDate to)
{
    StatChart chart;
    switch (group) {
    case ChartGroup::Counts:
    case ChartGroup::Volumes:
        chart.axisTitle = core::msg(group == ChartGroup::Counts ? u"txt_title_count" : u"txt_title_volume");
        chart.lineTitles = {core::msg(u"txt_legend_spam"), core::msg(u"txt_legend_good"),
                            core::msg(u"txt_legend_unkw")};
        break;
    case ChartGroup::Speeds:
        chart.axisTitle = core::msg(u"txt_title_speed");
        chart.lineTitles = {core::msg(u"txt_legend_min"), core::msg(u"txt_legend_max"),
                            core::msg(u"txt_legend_avg")};
        break;
    }
    // The titles are already set, so a missing file still gives a labelled, empty chart.
    if (!QFileInfo(path).isFile())
        return chart;
    QByteArray content;
    const bool read = core::readWholeFile(path, content, kMaxFileSize);
    const double first = std::trunc(core::toOleDate(from));
    const double last = std::trunc(core::toOleDate(to));
    // Only whole 64-byte records are decoded: 200 bytes hold three, and the 8 left over lead to
    // the log line below.
    const qsizetype whole = content.size() - content.size() % TStatDay::kSize;
    for (qsizetype at = 0; at < whole; at += TStatDay::kSize) {
        const auto record = TStatDay::decode(QByteArrayView(content).sliced(at, TStatDay::kSize));
        if (!record || record->Date < first || record->Date > last)
            continue;
        chart.points.append(ChartPoint{core::oleDateToDate(record->Date), valuesOf(*record, group)});
    }
    if (!read || whole != content.size())
        core::logText(QStringLiteral("Error reading statistic file \"") + path + QStringLiteral("\"r"));
    if (chart.points.size() == 1)
        chart.points.append(chart.points.first());
    return chart;
}

} // namespace qv::stats
