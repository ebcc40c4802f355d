/*
 * Keeps counts of the spam and good messages that held each token, and provides the arithmetic
 * that turns such counts into a verdict. Learning cuts a sample into distinct tokens and moves one
 * count per token, along with the message total of its side, inside the callback of
 * UpdateStatisticalBase. The score functions form a chain: counts become a token probability,
 * several probabilities one indicator, and the indicator a value from 0 to 100.
 */
#include "classify/StatisticalAnalyzer.h"

#include "classify/StatisticalIndex.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv::classify {

double TokenSpamProbability(const TokenCounts &counts, quint32 spamMessages, quint32 hamMessages,
                            const StatisticalParameters &parameters)
{
    const double n = double(counts.spam) + double(counts.ham);
    // Also avoids 0 / 0 in the raw ratio below.
    if (n == 0)
        return parameters.assumed;
    // Ratios of messages, so that a side with fewer messages learnt is not
    // outvoted by the other's volume.
    const double spamRatio = double(counts.spam) / double(qMax<quint32>(spamMessages, 1));
    const double hamRatio = double(counts.ham) / double(qMax<quint32>(hamMessages, 1));
    const double raw = spamRatio / (spamRatio + hamRatio);
    // With the default parameters, 3 of 100 spam and 1 of 50 good messages give a raw value of
    // 0.03 / 0.05 = 0.6, pulled to 2.625 / 4.45 = 0.59. A positive strength with an assumed value
    // inside 0..1 keeps the result off 0 and 1, where the logarithms of ChiSquareCombine become
    // infinite.
    return (parameters.strength * parameters.assumed + n * raw) / (parameters.strength + n);
}

double ChiSquareQ(double x2, int degrees)
{
    const double m = x2 / 2;
    double term = std::exp(-m);
    double sum = term;
    for (int i = 1; i < degrees / 2; ++i) {
        term *= m / i;
        sum += term;
    }
    return std::min(sum, 1.0);
}

// A single clue comes back unchanged: for 0.9, S is 0.9 and H is 0.1, so the result is 0.9.
double ChiSquareCombine(const QList<double> &probabilities)
{
    if (probabilities.isEmpty())
        return 0.5;
    double logHam = 0;  // sum of ln p
    double logSpam = 0; // sum of ln (1 - p)
    for (double p : probabilities) {
        logHam += std::log(p);
        logSpam += std::log1p(-p);
    }
    const int degrees = 2 * int(probabilities.size());
    const double spamminess = 1 - ChiSquareQ(-2 * logSpam, degrees);
    const double hamminess = 1 - ChiSquareQ(-2 * logHam, degrees);
    return (1 + spamminess - hamminess) / 2;
}

double IndicatorProbability(double indicator, const StatisticalParameters &parameters)
{
    const std::array<std::pair<double, double>, 5> points{{{0, 0},
                                                           {parameters.hamCutoff, 30},
                                                           {0.5, 50},
                                                           {parameters.spamCutoff, 70},
                                                           {1, 100}}};
    indicator = std::clamp(indicator, 0.0, 1.0);
    for (std::size_t i = 1; i < points.size(); ++i) {
        const auto [x0, y0] = points[i - 1];
        const auto [x1, y1] = points[i];
        // With the default cut-offs, 0.725 lies halfway between 0.5 and 0.95 and gives 60. The x1
        // > x0 test avoids dividing by zero when two points coincide.
        if (indicator <= x1)
            return x1 > x0 ? y0 + (y1 - y0) * (indicator - x0) / (x1 - x0) : y1;
    }
    return 100;
}

StatisticalScore ScoreTokens(const QList<QByteArray> &tokens, const StatisticalBase &base,
                             const StatisticalParameters &parameters)
{
    return ScoreTokens(tokens, StatisticalIndex(base, parameters));
}

void LearnTokens(StatisticalBase &base, const QList<QByteArray> &tokens, bool spam, bool unlearn)
{
    quint32 &messages = spam ? base.spamMessages : base.hamMessages;
    if (unlearn) {
        // The counts are unsigned, so taking one from zero would wrap to a huge number.
        if (messages > 0)
            --messages;
    } else {
        ++messages;
    }
    for (const QByteArray &token : tokens) {
        if (unlearn) {
            // Looked up with find, because operator[] would add an entry for a token that was
            // never learnt.
            const auto it = base.tokens.find(token);
            if (it == base.tokens.end())
                continue;
            quint32 &count = spam ? it->spam : it->ham;
            if (count > 0)
                --count;
            // A token with both counts at zero carries no evidence, so it leaves the base.
            if (it->spam == 0 && it->ham == 0)
                base.tokens.erase(it);
        } else {
            TokenCounts &counts = base.tokens[token];
            ++(spam ? counts.spam : counts.ham);
        }
    }
}

QList<QByteArray> SampleTokens(const LearnSample &sample, int wordLimit)
{
    return MessageTokens({sample.subject, sample.sender, sample.judgedText, sample.headerLines}, wordLimit);
}

QString LearnStatisticalMailbox(const QString &path, const QList<LearnSample> &samples, int wordLimit,
                                QString *loadError, bool relearn)
{
    return UpdateStatisticalBase(
        path,
        [&](StatisticalBase &base) {
            for (const LearnSample &sample : samples) {
                const QList<QByteArray> tokens = SampleTokens(sample, wordLimit);
                // A message learnt as good and now marked spam first lowers the good counts, then
                // raises the spam ones. The tokens must come out as they did the first time, so
                // `wordLimit` should be the same.
                if (relearn)
                    LearnTokens(base, tokens, !sample.spam, true);
                LearnTokens(base, tokens, sample.spam);
            }
        },
        loadError);
}

} // namespace qv::classify
