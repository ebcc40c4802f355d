#pragma once

#include "classify/StatisticalBase.h"

#include <QList>
#include <QString>

namespace qv::classify {

// How a pair of thresholds splits a set of labelled scores.
struct ThresholdRates {
    int low = 30;
    int high = 70;
    double spamCaught = 0;  // share of spam with P >= high
    double spamUnsure = 0;  // low < P < high
    double hamAsSpam = 0;   // share of good mail with P >= high
    double hamUnsure = 0;
};

ThresholdRates RatesFor(const QList<int> &spamScores, const QList<int> &hamScores, int low, int high);

// Thresholds for scores of the user's own judged mail: the lowest spam
// threshold that judges at most `maxHamAsSpam` of the good mail spam, then
// the highest not-spam threshold below it that lets at most `maxSpamAsGood`
// of the spam pass as good; each is then moved to the middle of the
// thresholds that split the scores the same way. Without scores of one
// class the defaults stay.
ThresholdRates SuggestThresholds(const QList<int> &spamScores, const QList<int> &hamScores,
                                 double maxHamAsSpam = 0.002, double maxSpamAsGood = 0.01);

// The slider position (pixels) that ComputeThresholds turns into `threshold`.
int SliderForThreshold(int threshold);

// How much a mailbox has learnt, and whether it is lopsided.
struct LearningHealth {
    enum class Issue { None, FewSpam, FewGood, MostlySpam, MostlyGood };
    quint32 spamMessages = 0;
    quint32 hamMessages = 0;
    Issue issue = Issue::None;
    quint32 times = 0; // MostlySpam, MostlyGood: how many times the other side
    QString warning;   // the issue in words; empty when the counts look sound
};

LearningHealth AssessLearning(const StatisticalBase &base);

} // namespace qv::classify
