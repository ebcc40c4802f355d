#pragma once

#include "classify/MessageTokens.h"
#include "classify/SpamAnalyzer.h"
#include "classify/StatisticalBase.h"

#include <QList>

namespace qv::classify {

// A token that weighed in a verdict, with its spam probability (0..1).
struct WordClue {
    QByteArray token;
    double probability = 0.5;

    bool operator==(const WordClue &) const = default;
};

// The smoothing and selection of the statistical analyzer (Robinson's
// f(w) with strength s and assumed probability x; tokens closer to 0.5 than
// `minimumStrength` are ignored; at most `maxClues` of the strongest count).
// The combined indicator becomes the program's 0..100 probability through
// fixed points: `hamCutoff` lands on the default not-spam threshold (30),
// 0.5 (no evidence either way) on 50, `spamCutoff` on the default spam
// threshold (70); straight lines between. The values were chosen with
// bench_tune_statistical on the learning half of the SpamAssassin corpus
// (0.95: the lowest round cut-off that judged at most 0.2% of good mail spam).
struct StatisticalParameters {
    double strength = 0.45;
    double assumed = 0.5;
    double minimumStrength = 0.1;
    int maxClues = 150;
    double hamCutoff = 0.2;
    double spamCutoff = 0.95;
};

// Robinson's smoothed probability that a message holding the token is spam.
double TokenSpamProbability(const TokenCounts &counts, quint32 spamMessages, quint32 hamMessages,
                            const StatisticalParameters &parameters = {});

// The chi-square survival function Q(x2 | degrees) for even degrees.
double ChiSquareQ(double x2, int degrees);

// Fisher's combining of the clue probabilities into one value 0..1:
// (1 + S - H) / 2 with S and H the chi-square spam and ham indicators;
// 0.5 for no clue.
double ChiSquareCombine(const QList<double> &probabilities);

// The 0..100 probability of a combined indicator 0..1.
double IndicatorProbability(double indicator, const StatisticalParameters &parameters = {});

struct StatisticalScore {
    double probability = 50; // 0..100, rounded by RoundProbability
    QList<WordClue> clues;   // the tokens that counted, strongest first
};

// Scores distinct `tokens` (as MessageTokens gives them) against `base`.
// Builds a StatisticalIndex of the whole base: for judging many messages,
// build the index once and score against it.
StatisticalScore ScoreTokens(const QList<QByteArray> &tokens, const StatisticalBase &base,
                             const StatisticalParameters &parameters = {});

// Adds (or, unlearning, takes back) one message's distinct tokens.
void LearnTokens(StatisticalBase &base, const QList<QByteArray> &tokens, bool spam, bool unlearn = false);

// The tokens learning takes from a sample.
QList<QByteArray> SampleTokens(const LearnSample &sample, int wordLimit);

// Learns the samples into the word count file at `path`. With `relearn`
// the samples were learnt before as the other kind (the user corrected the
// mark): they are taken back from that side first. A file that is there but
// cannot be read is left as it is: nothing is learned and `loadError` says
// why (also returned). Otherwise returns the save error, empty on success.
QString LearnStatisticalMailbox(const QString &path, const QList<LearnSample> &samples, int wordLimit,
                                QString *loadError = nullptr, bool relearn = false);

} // namespace qv::classify
