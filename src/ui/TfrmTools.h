#pragma once

#include "ui/FiltersContext.h"

#include <QDialog>

class QButtonGroup;
class QLabel;
class QStackedWidget;

namespace qv::ui {

class CalibrationBox;
class ProbabilityBand;
class RulesPage;
class VirusPage;
class WhiteListPage;

// "Фильтры": the white list, the rules, the two probability thresholds and
// the virus definitions, on four pages chosen by toggle buttons down the left
// side. The main window creates it on first use and keeps it, so the page
// last selected is shown again.
//
// Showing it takes a copy of the white list and places the slider marks from
// the settings; closing it hands the copy back (keeping what checks added
// meanwhile) and stores the marks' positions in the settings, whose change
// repaints the message list.
class TfrmTools : public QDialog
{
    Q_OBJECT
public:
    enum Page { WhiteListPageIndex, RulesPageIndex, ProbabilityPageIndex, VirusPageIndex };

    explicit TfrmTools(const FiltersContext &context, QWidget *parent = nullptr);

    int currentPage() const;
    void setCurrentPage(int page);
    void setFileChooser(FileChooser chooser);

    WhiteListPage *whiteListPage() const { return m_whiteList; }
    RulesPage *rulesPage() const { return m_rules; }
    ProbabilityBand *band() const { return m_band; }
    VirusPage *virusPage() const { return m_viruses; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *page(const QString &explanation, const QString &helpTopic, QWidget *content);
    QWidget *probabilityPage();
    void showBandLabels();

    FiltersContext m_context;
    QButtonGroup *m_pageButtons = nullptr;
    QStackedWidget *m_pages = nullptr;
    WhiteListPage *m_whiteList = nullptr;
    RulesPage *m_rules = nullptr;
    ProbabilityBand *m_band = nullptr;
    CalibrationBox *m_calibration = nullptr;
    VirusPage *m_viruses = nullptr;
    QLabel *m_lbNotSpam = nullptr;
    QLabel *m_lbUnsure = nullptr;
    QLabel *m_lbSpam = nullptr;
};

} // namespace qv::ui
