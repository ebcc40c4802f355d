/*
 * Helps to choose the two score thresholds that split mail into good, unsure and spam, and judges
 * whether enough mail was learnt. Suggested thresholds are searched over the scores of already
 * labelled mail, high first and then low beneath it, and are returned with the rates they give on
 * that same mail. A separate function turns a threshold back into a slider position. The learning
 * check looks at message counts only, not at scores.
 */
#include "classify/ThresholdCalibration.h"

#include "classify/RuleEvaluation.h"

#include <algorithm>
#include <cmath>

namespace qv::classify {
namespace {

constexpr int kMinSlider = -4;
constexpr int kMaxSlider = 359;
// Fewer learnt messages than this on a side give unsteady word weights.
constexpr quint32 kFewMessages = 50;
// One side more than this many times the other biases the verdicts.
constexpr quint32 kImbalance = 5;

// An empty set gives 0 instead of a division by zero.
double share(qsizetype part, qsizetype whole)
{
    return whole > 0 ? double(part) / double(whole) : 0;
}

} // namespace

ThresholdRates RatesFor(const QList<int> &spamScores, const QList<int> &hamScores, int low, int high)
{
    ThresholdRates r;
    r.low = low;
    r.high = high;
    // Both borders belong to the firm verdicts: with 30 and 70, a score of 70 is spam, 30 is good,
    // and 31 to 69 are unsure.
    auto spam = [high](int p) { return p >= high; };
    auto unsure = [low, high](int p) { return p > low && p < high; };
    r.spamCaught = share(std::count_if(spamScores.begin(), spamScores.end(), spam), spamScores.size());
    r.spamUnsure = share(std::count_if(spamScores.begin(), spamScores.end(), unsure), spamScores.size());
    r.hamAsSpam = share(std::count_if(hamScores.begin(), hamScores.end(), spam), hamScores.size());
    r.hamUnsure = share(std::count_if(hamScores.begin(), hamScores.end(), unsure), hamScores.size());
    return r;
}

ThresholdRates SuggestThresholds(const QList<int> &spamScores, const QList<int> &hamScores, double maxHamAsSpam,
                                 double maxSpamAsGood)
{
    // By the formula given in SliderForThreshold these positions come to 254 * 100 / 363 = 69.97,
    // so 70, and 108 * 100 / 363 = 29.75, so 30.
    const Thresholds defaults = ComputeThresholds(250, 104);
    if (spamScores.isEmpty() || hamScores.isEmpty())
        return RatesFor(spamScores, hamScores, defaults.low, defaults.high);
    const auto atLeast = [](const QList<int> &scores, int t) {
        return std::count_if(scores.begin(), scores.end(), [t](int p) { return p >= t; });
    };
    const auto atMost = [](const QList<int> &scores, int t) {
        return std::count_if(scores.begin(), scores.end(), [t](int p) { return p <= t; });
    };
    // Each threshold is found at the edge of what the limits allow, then
    // moved to the middle of the range that judges the scored mail the same
    // way: a threshold right at the edge of the learnt mail's scores would
    // misjudge new mail that scores a little differently.
    int high = 100;
    // The share of good mail at or above h can only fall as h grows, so the first h within the
    // limit is the lowest. If even 100 is over the limit, high stays at 100.
    for (int h = 1; h <= 100; ++h) {
        if (share(atLeast(hamScores, h), hamScores.size()) <= maxHamAsSpam) {
            high = h;
            break;
        }
    }
    // Example with the default limits: good mail scores 10 and 20, spam 80 and 90. The search
    // stops at 21, the same split holds up to 80, and the middle is (21 + 80 + 1) / 2 = 51.
    int sameHigh = high;
    while (sameHigh < 100 && atLeast(spamScores, sameHigh + 1) == atLeast(spamScores, high)
           && atLeast(hamScores, sameHigh + 1) == atLeast(hamScores, high))
        ++sameHigh;
    high = (high + sameHigh + 1) / 2;
    int low = 0;
    // Starts below the moved high threshold, which keeps low under high. It stays 0 when no value
    // meets the limit.
    for (int l = high - 1; l >= 0; --l) {
        if (share(atMost(spamScores, l), spamScores.size()) <= maxSpamAsGood) {
            low = l;
            break;
        }
    }
    // In the same example the search gives 50, the split holds down to 20, and low becomes (20 +
    // 50) / 2 = 35. Moving only downwards cannot make low reach high.
    int sameLow = low;
    while (sameLow > 0 && atMost(hamScores, sameLow - 1) == atMost(hamScores, low)
           && atMost(spamScores, sameLow - 1) == atMost(spamScores, low))
        --sameLow;
    low = (sameLow + low) / 2;
    return RatesFor(spamScores, hamScores, low, high);
}

int SliderForThreshold(int threshold)
{
    // ComputeThresholds: threshold = round((slider + 4) * 100 / 363).
    const int guess = static_cast<int>(std::lround(threshold * 3.63)) - 4;
    // Rounding can put the guess beside a fitting position, so its neighbours are tried by the
    // forward formula. Threshold 70 gives 254 - 4 = 250, which already maps back to 70. A
    // threshold above 100 fits no position and ends at the clamped guess.
    for (int s : {guess, guess - 1, guess + 1, guess - 2, guess + 2}) {
        const int clamped = std::clamp(s, kMinSlider, kMaxSlider);
        if (std::nearbyint((clamped + 4) * 100.0 / 363) == threshold)
            return clamped;
    }
    return std::clamp(guess, kMinSlider, kMaxSlider);
}

LearningHealth AssessLearning(const StatisticalBase &base)
{
    LearningHealth health;
    health.spamMessages = base.spamMessages;
    health.hamMessages = base.hamMessages;
    const quint32 fewer = std::min(base.spamMessages, base.hamMessages);
    const quint32 more = std::max(base.spamMessages, base.hamMessages);
    const bool moreSpam = base.spamMessages > base.hamMessages;
    // Tested before the imbalance, so the division further down never meets a zero. When both
    // counts are equal and small, the comparison below reports FewGood.
    if (fewer < kFewMessages) {
        health.issue = base.spamMessages < base.hamMessages ? LearningHealth::Issue::FewSpam
                                                            : LearningHealth::Issue::FewGood;
        health.warning = QStringLiteral("few messages learnt as %1 (%2): mark and process more of them")
                             .arg(health.issue == LearningHealth::Issue::FewSpam ? QStringLiteral("spam")
                                                                                 : QStringLiteral("not spam"))
                             .arg(fewer);
    } else if (more > fewer * kImbalance) {
        health.issue = moreSpam ? LearningHealth::Issue::MostlySpam : LearningHealth::Issue::MostlyGood;
        // Whole-number division rounds down: 400 good and 60 spam messages exceed 60 * 5 = 300 and
        // are reported as 6 times.
        health.times = more / fewer;
        health.warning = QStringLiteral("learning is lopsided: %1 times more %2 than %3")
                             .arg(health.times)
                             .arg(moreSpam ? QStringLiteral("spam") : QStringLiteral("not spam"),
                                  moreSpam ? QStringLiteral("not spam") : QStringLiteral("spam"));
    }
    return health;
}

} // namespace qv::classify
