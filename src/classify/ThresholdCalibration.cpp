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
    const Thresholds defaults = ComputeThresholds(250, 104);
    if (spamScores.isEmpty() || hamScores.isEmpty())
        return RatesFor(spamScores, hamScores, defaults.low, defaults.high);
    int high = 100;
    for (int h = 1; h <= 100; ++h) {
        if (RatesFor(spamScores, hamScores, 0, h).hamAsSpam <= maxHamAsSpam) {
            high = h;
            break;
        }
    }
    int low = 0;
    for (int l = high - 1; l >= 0; --l) {
        const auto passed = std::count_if(spamScores.begin(), spamScores.end(), [l](int p) { return p <= l; });
        if (share(passed, spamScores.size()) <= maxSpamAsGood) {
            low = l;
            break;
        }
    }
    return RatesFor(spamScores, hamScores, low, high);
}

int SliderForThreshold(int threshold)
{
    // ComputeThresholds: threshold = round((slider + 4) * 100 / 363).
    const int guess = static_cast<int>(std::lround(threshold * 3.63)) - 4;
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
    if (fewer < kFewMessages) {
        health.warning = QStringLiteral("few messages learnt as %1 (%2): mark and process more of them")
                             .arg(base.spamMessages < base.hamMessages ? QStringLiteral("spam")
                                                                       : QStringLiteral("not spam"))
                             .arg(fewer);
    } else if (more > fewer * kImbalance) {
        health.warning = QStringLiteral("learning is lopsided: %1 times more %2 than %3")
                             .arg(more / fewer)
                             .arg(base.spamMessages > base.hamMessages ? QStringLiteral("spam")
                                                                       : QStringLiteral("not spam"),
                                  base.spamMessages > base.hamMessages ? QStringLiteral("not spam")
                                                                       : QStringLiteral("spam"));
    }
    return health;
}

} // namespace qv::classify
