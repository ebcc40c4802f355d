/*
 * Shows the mail figures of a span of days as a tree with one branch per mailbox, beside a line
 * chart for the group the current node belongs to. select() rebuilds the tree from the statistics
 * files, then redrawChart() draws the chart; moving the cursor redraws the chart alone. The tree
 * links the two: the row of a top-level node is the mailbox's index in the list from
 * m_mailboxNames, and the picture numbers stored in the nodes tell the chart group. Branches must
 * therefore stay in the order of that list.
 */
#include "ui/TfrmStat.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "stats/StatFigures.h"
#include "store/AccountList.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <optional>

namespace qv::ui {
namespace {

// Item data under this role holds the picture number, which chartOf reads back to find the chart
// group; it is not just decoration.
constexpr int kPictureRole = Qt::UserRole;
constexpr int kPictureCount = 7;

// The node pictures by number: a mailbox, a figure line, the connection,
// the download, the traffic, the volume and the mail clients.
QIcon nodePicture(int picture)
{
    static const QColor colours[kPictureCount] = {QColor(0x2f, 0x6f, 0xb5), QColor(0x8a, 0x8a, 0x8a),
                                                  QColor(0x3a, 0x9a, 0x4a), QColor(0x2a, 0x8a, 0xaa),
                                                  QColor(0xc8, 0x7a, 0x1e), QColor(0x9a, 0x4a, 0xb0),
                                                  QColor(0xb0, 0x3a, 0x3a)};
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The clamp keeps the table access in range for unknown numbers: 9 takes colour 6 and -1 takes
    // colour 0.
    const QColor colour = colours[qBound(0, picture, kPictureCount - 1)];
    p.setPen(colour.darker(140));
    p.setBrush(colour);
    switch (picture) {
    case stats::PictureMailbox: // an envelope
        p.drawRect(1, 3, 14, 10);
        p.setPen(Qt::white);
        p.drawLine(2, 4, 8, 9);
        p.drawLine(8, 9, 14, 4);
        break;
    case stats::PictureFigure: // a small dot
        p.drawEllipse(5, 5, 6, 6);
        break;
    case stats::PictureTraffic: // bars
    case stats::PictureVolume:
        p.drawRect(2, 8, 3, 6);
        p.drawRect(7, 4, 3, 10);
        p.drawRect(12, 1, 3, 13);
        break;
    case stats::PictureDownload: // an arrow down
        p.drawPolygon(QPolygon({QPoint(8, 15), QPoint(2, 8), QPoint(6, 8), QPoint(6, 1), QPoint(10, 1),
                                QPoint(10, 8), QPoint(14, 8)}));
        break;
    default: // connection and clients: a plug of two round ends
        p.drawEllipse(1, 5, 6, 6);
        p.drawEllipse(9, 5, 6, 6);
        p.drawLine(7, 8, 9, 8);
        break;
    }
    return QIcon(pixmap);
}

// Nodes with children: the text in bold on a background just wider than
// the text, the selection colour when selected, with a focus frame then.
class StatNodeDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (!index.model()->hasChildren(index)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString text = opt.text;
        const bool selected = opt.state & QStyle::State_Selected;
        // The text and the selection are removed from the option, so the style paints just the
        // rest of the item, such as its icon; text, highlight and frame follow by hand. Both
        // values had to be saved above for that.
        opt.text.clear();
        opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
        QFont bold = opt.font;
        bold.setBold(true);
        // The 8 extra pixels are 4 on each side of the text: a bold text 60 wide gets a background
        // of 68 and is drawn from 4 to 64. sizeHint adds the same 8.
        const QRect back(textRect.left(), textRect.top(), QFontMetrics(bold).horizontalAdvance(text) + 8,
                         textRect.height());
        painter->save();
        painter->fillRect(back, opt.palette.brush(selected ? QPalette::Highlight : QPalette::Base));
        painter->setFont(bold);
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(back.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        painter->restore();
        if (selected) {
            QStyleOptionFocusRect focus;
            // Copies only the QStyleOption part shared by both types, such as palette and state.
            // The item's rectangle comes with it, so rect has to be set afterwards.
            focus.QStyleOption::operator=(opt);
            focus.rect = back;
            focus.backgroundColor = opt.palette.color(QPalette::Highlight);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, opt.widget);
        }
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (index.model()->hasChildren(index)) {
            QFont bold = option.font;
            bold.setBold(true);
            // The base hint measured the normal font; this adds what the bold one needs more, plus
            // the padding of paint(). With 50 pixels normal and 57 bold the width grows by 15.
            size.rwidth() += QFontMetrics(bold).horizontalAdvance(index.data().toString())
                             - option.fontMetrics.horizontalAdvance(index.data().toString()) + 8;
        }
        return size;
    }
};

// Copies a node and, by recursion, its subtree. Each item is appended to its parent, so rows keep
// the order of node.children, which lets a saved path find the same node after a rebuild.
void addNode(QTreeWidgetItem *parent, const stats::StatNode &node)
{
    auto *item = new QTreeWidgetItem(parent, {node.text});
    item->setData(0, kPictureRole, node.picture);
    item->setIcon(0, nodePicture(node.picture));
    for (const stats::StatNode &child : node.children)
        addNode(item, child);
}

QString dayLabel(QDate day)
{
    return QLocale().toString(day, QLocale::ShortFormat);
}

// Where a node stands: its row under each ancestor, from the top level down.
QList<int> pathOf(QTreeWidgetItem *item)
{
    // Walking from the item up to the root yields the rows in reverse, hence prepend. The second
    // child of the first mailbox gives {0, 1}; a null item gives an empty path.
    QList<int> path;
    for (QTreeWidgetItem *node = item; node; node = node->parent())
        path.prepend(node->parent() ? node->parent()->indexOfChild(node)
                                    : node->treeWidget()->indexOfTopLevelItem(node));
    return path;
}

// The reverse of pathOf. An empty path or a row that no longer exists gives null, since
// topLevelItem and child return null out of range.
QTreeWidgetItem *itemAt(const QTreeWidget *tree, const QList<int> &path)
{
    QTreeWidgetItem *item = nullptr;
    for (qsizetype i = 0; i < path.size(); ++i) {
        item = i == 0 ? tree->topLevelItem(path.at(i)) : item->child(path.at(i));
        if (!item)
            return nullptr;
    }
    return item;
}

// The chart of the group a node draws over from..to; none without a node.
std::optional<stats::StatChart> chartOf(QTreeWidgetItem *cursor, const QList<QByteArray> &mailboxNames,
                                        QDate from, QDate to)
{
    const QList<int> path = pathOf(cursor);
    // The name list is fetched anew by the caller and may have become shorter than the tree, so
    // the row is checked before it is used as an index.
    if (path.isEmpty() || path.first() >= mailboxNames.size())
        return std::nullopt;
    QList<int> pictures;
    for (const QTreeWidgetItem *node = cursor; node; node = node->parent())
        pictures.append(node->data(0, kPictureRole).toInt());
    return stats::buildChart(store::AccountList::statisticsFile(mailboxNames.at(path.first())),
                             stats::chartGroupOf(pictures), from, to);
}

} // namespace

// Builds the widgets first and calls select() last, because that fills the tree and draws into the
// axes and series made here. The window thus has its figures before it is first shown.
TfrmStat::TfrmStat(std::function<QList<QByteArray>()> mailboxNames, QWidget *parent)
    : QDialog(parent), m_mailboxNames(std::move(mailboxNames))
{
    setObjectName(QStringLiteral("frmStat"));
    setWindowTitle(QStringLiteral("Статистика"));
    auto *layout = new QVBoxLayout(this);

    auto *span = new QGroupBox(QStringLiteral(" Статистика по времени "), this);
    auto *spanLayout = new QHBoxLayout(span);
    m_from = new QDateEdit(span);
    m_from->setObjectName(QStringLiteral("dtFrom"));
    m_to = new QDateEdit(span);
    m_to->setObjectName(QStringLiteral("dtTo"));
    for (QDateEdit *calendar : {m_from, m_to}) {
        calendar->setCalendarPopup(true);
        calendar->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    }
    auto *fromLabel = new QLabel(QStringLiteral("Начиная с"), span);
    fromLabel->setBuddy(m_from);
    auto *toLabel = new QLabel(QStringLiteral("Заканчивая"), span);
    toLabel->setBuddy(m_to);
    auto *selectButton = new QPushButton(QStringLiteral("&Выбрать"), span);
    selectButton->setObjectName(QStringLiteral("btnSelect"));
    connect(selectButton, &QPushButton::clicked, this, &TfrmStat::select);
    spanLayout->addWidget(fromLabel);
    spanLayout->addWidget(m_from);
    spanLayout->addSpacing(12);
    spanLayout->addWidget(toLabel);
    spanLayout->addWidget(m_to);
    spanLayout->addStretch();
    spanLayout->addWidget(selectButton);
    layout->addWidget(span);

    auto *split = new QSplitter(Qt::Horizontal, this);
    auto *figures = new QGroupBox(QStringLiteral(" Общие данные "), split);
    auto *figuresLayout = new QVBoxLayout(figures);
    m_tree = new QTreeWidget(figures);
    m_tree->setObjectName(QStringLiteral("tvStat"));
    m_tree->setHeaderHidden(true);
    // setItemDelegate takes no ownership; the tree as parent deletes the delegate.
    m_tree->setItemDelegate(new StatNodeDelegate(m_tree));
    m_tree->setMinimumWidth(220);
    // Long figure lines scroll rather than being cut.
    m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The single column is also the last one, and stretching it would tie its width to the view
    // instead of the contents.
    m_tree->header()->setStretchLastSection(false);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { redrawChart(); });
    figuresLayout->addWidget(m_tree);

    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    const QColor colours[3] = {Qt::red, QColor(0, 255, 0), Qt::yellow};
    // Equal values put a line over the ones before it: each line below is
    // wider and has larger points, so it still shows around the one on top.
    const int widths[3] = {5, 3, 1};
    const qreal markerSizes[3] = {11, 8, 5};
    m_axisX = new QCategoryAxis;
    m_axisX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
    m_axisY = new QValueAxis;
    m_axisY->setLabelFormat(QStringLiteral("%g"));
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    // Series are painted in the order they are added, so the first, widest line lies at the
    // bottom. Axis and series must both belong to the chart before attachAxis can join them; the
    // chart owns them from then on.
    for (int i = 0; i < 3; ++i) {
        m_series[i] = new QLineSeries;
        QPen pen(colours[i]);
        pen.setWidth(widths[i]);
        m_series[i]->setPen(pen);
        m_series[i]->setColor(colours[i]);
        m_series[i]->setPointsVisible(true);
        m_series[i]->setMarkerSize(markerSizes[i]);
        m_chart->addSeries(m_series[i]);
        m_series[i]->attachAxis(m_axisX);
        m_series[i]->attachAxis(m_axisY);
    }
    m_series[0]->setPointLabelsVisible(true);
    m_series[0]->setPointLabelsFormat(QStringLiteral("@yPoint"));
    m_series[0]->setPointLabelsClipping(false);
    // Charts have a light background; the yellow line needs a darker one to
    // be read.
    m_chart->setBackgroundBrush(QColor(0x40, 0x40, 0x48));
    m_chart->setTitleBrush(Qt::white);
    m_chart->legend()->setLabelColor(Qt::white);
    for (QAbstractAxis *axis : {static_cast<QAbstractAxis *>(m_axisX), static_cast<QAbstractAxis *>(m_axisY)}) {
        axis->setLabelsColor(Qt::white);
        axis->setTitleBrush(Qt::white);
        axis->setGridLineColor(QColor(0x70, 0x70, 0x78));
    }
    m_series[0]->setPointLabelsColor(Qt::white);
    m_view = new QChartView(m_chart, split);
    m_view->setObjectName(QStringLiteral("chStat"));
    m_view->setRenderHint(QPainter::Antialiasing);
    // The chart is looked at, not moved or zoomed.
    m_view->setRubberBand(QChartView::NoRubberBand);
    m_view->setInteractive(false);
    split->addWidget(figures);
    split->addWidget(m_view);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setSizes({340, 560});
    layout->addWidget(split, 1);

    auto *close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    resize(900, 520);

    const QDate today = QDate::currentDate();
    m_from->setDate(today.addDays(-1));
    m_to->setDate(today);
    setTitles();
    select();
}

QStringList TfrmStat::dayLabels() const
{
    return m_axisX->categoriesLabels();
}

QString TfrmStat::leftAxisTitle() const
{
    return m_axisY->titleText();
}

void TfrmStat::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_tree->setFocus();
    redrawChart();
    setTitles();
}

void TfrmStat::setTitles()
{
    m_chart->setTitle(core::msg(u"txt_title_top"));
    m_axisX->setTitleText(core::msg(u"txt_title_date"));
}

void TfrmStat::select()
{
    const QDate from = m_from->date();
    const QDate to = m_to->date();
    const QChar decimalPoint = QLocale().decimalPoint().at(0);
    // clear() deletes the items, so the cursor is kept as rows rather than as a pointer.
    const QList<int> cursor = pathOf(m_tree->currentItem());
    {
        // The chart is drawn once, for the rebuilt tree with the cursor back
        // on its node, not for the empty tree on the way.
        const QSignalBlocker quiet(m_tree);
        m_tree->clear();
        for (const QByteArray &name : m_mailboxNames()) {
            const stats::TStatDay figures =
                stats::figuresForSpan(store::AccountList::statisticsFile(name), from, to);
            const stats::StatNode node = stats::mailboxTree(core::fromCp1251(name), figures, decimalPoint);
            auto *top = new QTreeWidgetItem(m_tree, {node.text});
            top->setData(0, kPictureRole, node.picture);
            top->setIcon(0, nodePicture(node.picture));
            for (const stats::StatNode &child : node.children)
                addNode(top, child);
        }
        m_tree->setCurrentItem(itemAt(m_tree, cursor));
    }
    // The signals were blocked, so currentItemChanged has not reached the chart and it is redrawn
    // here.
    redrawChart();
}

void TfrmStat::setDayLabels(const QList<QString> &labels)
{
    for (const QString &label : m_axisX->categoriesLabels())
        m_axisX->remove(label);
    // A day drawn twice is one category spanning both points.
    m_axisX->setStartValue(-0.5);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        // Of a run of equal labels only the last sets the end. Labels A, A, B give A from -0.5 to
        // 1.5 and B from 1.5 to 2.5.
        if (i + 1 < labels.size() && labels.at(i + 1) == labels.at(i))
            continue;
        // Category labels must be unique on the axis, so one that returns after another day is not
        // added a second time.
        if (!m_axisX->categoriesLabels().contains(labels.at(i)))
            m_axisX->append(labels.at(i), double(i) + 0.5);
    }
    // Three labels give -0.5 to 2.5. With none the computed end would equal the start, so the
    // minimum of 0.5 keeps the range from being empty.
    m_axisX->setRange(-0.5, qMax<double>(0.5, double(labels.size()) - 0.5));
}

void TfrmStat::redrawChart()
{
    for (QLineSeries *series : m_series)
        series->clear();
    QList<QString> labels;
    double top = 0;
    if (const std::optional<stats::StatChart> chart =
            chartOf(m_tree->currentItem(), m_mailboxNames(), m_from->date(), m_to->date())) {
        m_axisY->setTitleText(chart->axisTitle);
        for (int i = 0; i < 3; ++i)
            m_series[i]->setName(chart->lineTitles[i]);
        for (qsizetype p = 0; p < chart->points.size(); ++p) {
            const stats::ChartPoint &point = chart->points.at(p);
            for (int i = 0; i < 3; ++i) {
                // x is the index of the point, not its date, which matches the half-step
                // categories of setDayLabels; labels gets one entry per point for the same reason.
                m_series[i]->append(double(p), point.values[i]);
                top = std::max(top, point.values[i]);
            }
            labels.append(dayLabel(point.date));
        }
    }
    setDayLabels(labels);
    // No points, no scales: an axis without data would only invent one.
    m_axisX->setVisible(!labels.isEmpty());
    m_axisY->setVisible(!labels.isEmpty());
    // 15 percent of headroom leaves space for the labels above the highest point: 200 gives 230.
    // If all values are zero the axis runs to 1, so its range is not empty.
    m_axisY->setRange(0, top > 0 ? top * 1.15 : 1);
    // Works on the range just set and may widen it to round tick values, so it has to come last.
    m_axisY->applyNiceNumbers();
}

} // namespace qv::ui
