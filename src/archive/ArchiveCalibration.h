#pragma once

#include "archive/ArchiveStore.h"
#include "classify/MessageJudge.h"
#include "classify/ThresholdCalibration.h"
#include "core/SettingsValues.h"

#include <QByteArray>
#include <QString>

namespace qv::archive {

// What the archived messages say about a mailbox's thresholds.
struct ArchiveCalibration {
    classify::AnalyzerMode mode = classify::AnalyzerMode::Classic;
    QString baseError;    // the analyzer base cannot be read: nothing was scored
    QString archiveError; // the index was damaged; the entries before the damage were scored
    int archivedSpam = 0; // archived messages marked spam, scored
    int archivedGood = 0; // archived messages marked not spam, scored
    classify::ThresholdRates current;   // at the thresholds of the settings
    classify::ThresholdRates suggested; // SuggestThresholds over the same scores
    classify::LearningHealth health;    // the mailbox's learnt messages per class

    // A suggestion needs scored messages of both classes.
    bool hasSuggestion() const { return baseError.isEmpty() && archivedSpam > 0 && archivedGood > 0; }
};

// Scores the archived messages (marked spam or not spam) with the analyzer of
// the mailbox `mailbox` in force under `settings` (its mode, thresholds, word
// limit) and suggests thresholds. The archive holds what was processed, so
// the analyzer has learnt from these messages and the rates are a little
// better than on new mail. Reads the archive: the caller owns the thread
// that may touch it.
ArchiveCalibration CalibrateFromArchive(const QByteArray &mailbox, const core::SettingsValues &settings,
                                        const QString &archiveBase = liveArchiveBase());

} // namespace qv::archive
