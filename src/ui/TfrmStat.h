#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>

#include <functional>

class QDateEdit;
class QTreeWidget;
class QTreeWidgetItem;

class QChart;
class QChartView;
class QCategoryAxis;
class QLineSeries;
class QValueAxis;

namespace qv::ui {

// "Статистика": for the span of days between the two calendars, each
// mailbox's counts, volumes, speeds and client logins as a tree, and a line
// chart, one point per day, of the group of figures under the tree's
// cursor. It reads the statistics files and changes nothing.
class TfrmStat : public QDialog
{
    Q_OBJECT
public:
    // `mailboxNames` gives the mailboxes (Windows-1251 names) in list order
    // each time the tree is built.
    explicit TfrmStat(std::function<QList<QByteArray>()> mailboxNames, QWidget *parent = nullptr);

    QDateEdit *dateFrom() const { return m_from; }
    QDateEdit *dateTo() const { return m_to; }
    QTreeWidget *tree() const { return m_tree; }
    QChart *chart() const { return m_chart; }
    QLineSeries *series(int index) const { return m_series[index]; }
    // The bottom axis' labels, one per drawn day.
    QStringList dayLabels() const;
    QString leftAxisTitle() const;

    // "&Выбрать": the tree for every mailbox anew, then the chart.
    void select();
    // The chart of the group under the tree's cursor.
    void redrawChart();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setTitles();
    void setDayLabels(const QList<QString> &labels);

    std::function<QList<QByteArray>()> m_mailboxNames;
    QDateEdit *m_from = nullptr;
    QDateEdit *m_to = nullptr;
    QTreeWidget *m_tree = nullptr;
    QChartView *m_view = nullptr;
    QChart *m_chart = nullptr;
    QLineSeries *m_series[3] = {};
    QCategoryAxis *m_axisX = nullptr;
    QValueAxis *m_axisY = nullptr;
};

} // namespace qv::ui
