// Chooses the statistical analyzer's parameters without ever reading the
// half of the corpus that bench_judge reports on: the learning half of the
// SpamAssassin split is split again (even and odd positions of each class),
// each part is judged by a base learnt from the other, and every parameter
// set of a small grid is scored on both parts together.
//   bench_tune_statistical [--no-headers] [--cuts | --show] --spam-assassin DIR
// For each set it prints the spam caught at the chi-square cut-off that keeps
// good mail judged spam at or under 0.1% (half the aim, for the margin a
// different half needs) and the rates at fixed cut-offs. --cuts prints, for
// the program's parameters, the share of each class at or above a row of
// cut-offs (how the cut-offs of StatisticalParameters were chosen); --show
// the good messages scored highest and the spam scored lowest with their
// strongest tokens; --no-headers leaves the header fields out.
// Without a corpus it says so and succeeds, so `ctest -L bench` still runs.
// bench-libs: qv_classify
#include "classify/MessageTokens.h"
#include "classify/StatisticalAnalyzer.h"
#include "core/SettingsValues.h"
#include "mail/MessageSummary.h"

#include "SpamAssassinCorpus.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace qv;

namespace {

struct Sample {
    bool spam = false;
    int fold = 0;
    QList<QByteArray> tokens;
    QString path;
};

// One judged message: the counts of its tokens that the other fold's base
// knows, so that every parameter set is scored without tokenizing again.
struct Judged {
    bool spam = false;
    std::vector<classify::TokenCounts> counts;
    quint32 spamMessages = 0;
    quint32 hamMessages = 0;
    const Sample *sample = nullptr;
    std::vector<QByteArray> known; // the tokens of `counts`, in the same order
};

QList<Sample> readSamples(const QStringList &files, bool spam, int wordLimit, bool headers)
{
    QList<Sample> out;
    for (qsizetype i = 0; i < files.size(); ++i) {
        QFile f(files.at(i));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray raw = f.readAll();
        const mail::MessageSummary s = mail::summarizeMessage(raw);
        const QList<QByteArray> headerLines = headers ? s.HeaderLines : QList<QByteArray>();
        out.append({spam, int(i % 2),
                    classify::MessageTokens({s.Subject, s.SenderAddress, s.JudgedText, headerLines}, wordLimit),
                    files.at(i)});
    }
    return out;
}

double score(const Judged &message, const classify::StatisticalParameters &parameters)
{
    QList<double> clues;
    for (const classify::TokenCounts &c : message.counts) {
        const double p =
            classify::TokenSpamProbability(c, message.spamMessages, message.hamMessages, parameters);
        if (std::fabs(p - 0.5) >= parameters.minimumStrength)
            clues.append(p);
    }
    std::stable_sort(clues.begin(), clues.end(),
                     [](double a, double b) { return std::fabs(a - 0.5) > std::fabs(b - 0.5); });
    if (clues.size() > parameters.maxClues)
        clues.resize(parameters.maxClues);
    return classify::ChiSquareCombine(clues);
}

// Percentage of `scores` at or above `cut`.
double shareAtOrAbove(const std::vector<double> &scores, double cut)
{
    const auto n = std::count_if(scores.begin(), scores.end(), [cut](double v) { return v >= cut; });
    return scores.empty() ? 0.0 : 100.0 * double(n) / double(scores.size());
}

// One judged message with its 25 strongest tokens.
void printWithTokens(double indicator, const Judged &message, const classify::StatisticalParameters &parameters)
{
    std::printf("%.4f %s\n   ", indicator, qPrintable(message.sample->path));
    std::vector<std::pair<double, QByteArray>> clues;
    for (std::size_t k = 0; k < message.counts.size(); ++k)
        clues.push_back({classify::TokenSpamProbability(message.counts[k], message.spamMessages, message.hamMessages,
                                                        parameters),
                         message.known[k]});
    std::sort(clues.begin(), clues.end(),
              [](const auto &a, const auto &b) { return std::fabs(a.first - 0.5) > std::fabs(b.first - 0.5); });
    for (std::size_t k = 0; k < clues.size() && k < 25; ++k)
        std::printf(" %s=%.2f", clues[k].second.constData(), clues[k].first);
    std::printf("\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool headers = !args.removeOne(QStringLiteral("--no-headers"));
    const bool cuts = args.removeOne(QStringLiteral("--cuts"));
    const bool show = args.removeOne(QStringLiteral("--show"));
    if (args.size() != 2 || args.at(0) != u"--spam-assassin") {
        std::printf("usage: bench_tune_statistical [--no-headers] [--cuts | --show] --spam-assassin DIR "
                    "(no corpus given: nothing to tune)\n");
        return args.isEmpty() ? 0 : 2;
    }
    const bench::CorpusSplit outer = bench::splitSpamAssassin(args.at(1));
    if (outer.trainSpam.isEmpty() || outer.trainHam.isEmpty()) {
        std::fprintf(stderr, "no corpus under %s\n", qPrintable(args.at(1)));
        return 1;
    }
    const int wordLimit = core::SettingsValues().tbAIlines;
    QList<Sample> samples = readSamples(outer.trainSpam, true, wordLimit, headers);
    samples += readSamples(outer.trainHam, false, wordLimit, headers);

    std::vector<Judged> judged;
    for (int fold = 0; fold < 2; ++fold) {
        classify::StatisticalBase base;
        for (const Sample &s : std::as_const(samples))
            if (s.fold != fold)
                classify::LearnTokens(base, s.tokens, s.spam);
        for (const Sample &s : std::as_const(samples)) {
            if (s.fold != fold)
                continue;
            Judged j{s.spam, {}, base.spamMessages, base.hamMessages, &s, {}};
            for (const QByteArray &token : s.tokens) {
                const auto it = base.tokens.constFind(token);
                if (it != base.tokens.cend()) {
                    j.counts.push_back(*it);
                    j.known.push_back(token);
                }
            }
            judged.push_back(std::move(j));
        }
    }
    const auto spamCount = std::count_if(judged.begin(), judged.end(), [](const Judged &j) { return j.spam; });
    const auto hamCount = qsizetype(judged.size()) - spamCount;
    std::printf("learning half only: %lld spam, %lld good, two folds\n", static_cast<long long>(spamCount),
                static_cast<long long>(hamCount));

    const classify::StatisticalParameters programs;
    if (show) {
        std::vector<std::pair<double, const Judged *>> good;
        std::vector<std::pair<double, const Judged *>> spam;
        for (const Judged &j : judged)
            (j.spam ? spam : good).push_back({score(j, programs), &j});
        std::sort(good.begin(), good.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        std::sort(spam.begin(), spam.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        std::printf("good mail scored highest:\n");
        for (std::size_t k = 0; k < 8 && k < good.size(); ++k)
            printWithTokens(good[k].first, *good[k].second, programs);
        std::printf("spam scored lowest:\n");
        for (std::size_t k = 0; k < 8 && k < spam.size(); ++k)
            printWithTokens(spam[k].first, *spam[k].second, programs);
        return 0;
    }
    if (cuts) {
        std::vector<double> spamScores;
        std::vector<double> hamScores;
        for (const Judged &j : judged)
            (j.spam ? spamScores : hamScores).push_back(score(j, programs));
        for (double cut : {0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999})
            std::printf("cut-off %.3f: spam at or above %6.2f%%, good mail at or above %5.2f%%\n", cut,
                        shareAtOrAbove(spamScores, cut), shareAtOrAbove(hamScores, cut));
        return 0;
    }
    std::printf("%6s %6s %5s %5s | %9s %8s | %-34s\n", "s", "x", "min", "clues", "cut-off", "caught",
                "caught/ham-as-spam at .9 .99 .999");
    for (double strength : {0.1, 0.45, 1.0}) {
        for (double assumed : {0.5, 0.4}) {
            for (double minimum : {0.1, 0.25, 0.4}) {
                for (int clues : {15, 40, 150}) {
                    const classify::StatisticalParameters parameters{strength, assumed, minimum, clues};
                    std::vector<double> spamScores;
                    std::vector<double> hamScores;
                    for (const Judged &j : judged)
                        (j.spam ? spamScores : hamScores).push_back(score(j, parameters));
                    std::sort(hamScores.begin(), hamScores.end());
                    // The cut-off: just above the good message whose rank
                    // leaves 0.1% of good mail at or over it.
                    const auto allowed = qsizetype(hamScores.size() / 1000);
                    const double cut = hamScores[hamScores.size() - 1 - allowed] + 1e-12;
                    auto caughtAt = [&](double c) { return shareAtOrAbove(spamScores, c); };
                    auto hamAt = [&](double c) { return shareAtOrAbove(hamScores, c); };
                    std::printf("%6.2f %6.2f %5.2f %5d | %9.6f %7.2f%% | %5.1f/%4.2f %5.1f/%4.2f %5.1f/%4.2f\n",
                                strength, assumed, minimum, clues, cut, caughtAt(cut), caughtAt(0.9), hamAt(0.9),
                                caughtAt(0.99), hamAt(0.99), caughtAt(0.999), hamAt(0.999));
                }
            }
        }
    }
    return 0;
}
