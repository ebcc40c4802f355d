#pragma once

#include "ui/FiltersContext.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace qv::archive {
struct ArchiveCalibration;
}

namespace qv::ui {

class ProbabilityBand;

// Under the probability band: a mailbox (`cbCalibrationMailbox`) and
// "Подобрать по почте ящика" (`btnCalibrate`), which scores the archived
// messages with that mailbox's analyzer, moves the marks to the suggested
// thresholds as a drag would, and tells in `lbCalibration` the rates to
// expect and how much the mailbox has learnt. Without archived mail of both
// kinds (or with an unreadable base) the marks stay and the label says why.
class CalibrationBox : public QWidget
{
    Q_OBJECT
public:
    CalibrationBox(const FiltersContext &context, ProbabilityBand *band, QWidget *parent = nullptr);

    // Offers the accounts' names again, keeping the chosen one when it stays.
    void refreshMailboxes();
    void calibrate();

    static QString resultText(const archive::ArchiveCalibration &calibration);

private:
    FiltersContext m_context;
    ProbabilityBand *m_band;
    QComboBox *m_mailbox;
    QPushButton *m_run;
    QLabel *m_result;
};

} // namespace qv::ui
