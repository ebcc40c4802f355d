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
// messages with that mailbox's analyzer and offers in `lbCalibration` the
// suggested thresholds, the rates they would give and how much the mailbox
// has learnt. The rates are measured on mail the analyzer learnt from, so the
// offer says they are optimistic, and the marks move (as a drag would) only
// when the user takes it (`btnCalibrationAccept`); `btnCalibrationDecline`
// leaves them. Without archived mail of both kinds (or with an unreadable
// base) nothing is offered and the label says why.
class CalibrationBox : public QWidget
{
    Q_OBJECT
public:
    CalibrationBox(const FiltersContext &context, ProbabilityBand *band, QWidget *parent = nullptr);

    // Offers the accounts' names again, keeping the chosen one when it stays.
    void refreshMailboxes();
    void calibrate();
    // The answers to an offer; nothing happens without one.
    void acceptSuggestion();
    void declineSuggestion();

    static QString resultText(const archive::ArchiveCalibration &calibration);

private:
    void closeOffer(const QString &outcome);

    FiltersContext m_context;
    ProbabilityBand *m_band;
    QComboBox *m_mailbox;
    QPushButton *m_run;
    QLabel *m_result;
    QPushButton *m_accept;
    QPushButton *m_decline;
    // The band offsets of the offer shown (first: the spam mark).
    int m_offeredFirst = 0;
    int m_offeredSecond = 0;
};

} // namespace qv::ui
