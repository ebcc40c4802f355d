#include "classify/SpamAnalyzer.h"

#include "core/Cp1251.h"

#include <cmath>
#include <set>

namespace qv::classify {
namespace {

constexpr int kMinWordLength = 4;
constexpr int kMaxWordLength = 30;

bool isWordByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 192;
}

struct ByteOrder {
    bool operator()(const QByteArray &a, const QByteArray &b) const
    {
        return a < b; // QByteArray compares as unsigned bytes, shorter prefix first
    }
};
using WordSet = std::set<QByteArray, ByteOrder>;

} // namespace

int ExtractWords(QByteArrayView text, int wordLimit, QList<QByteArray> &words)
{
    int count = 0;
    if (wordLimit <= 0)
        return 0;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool inWord = i < text.size() && isWordByte(static_cast<unsigned char>(text[i]));
        if (inWord) {
            if (start < 0)
                start = i;
            continue;
        }
        if (start >= 0) {
            const qsizetype length = i - start;
            if (length >= kMinWordLength && length <= kMaxWordLength) {
                words.append(core::lowerCp1251(text.sliced(start, length)));
                if (++count >= wordLimit)
                    break;
            }
            start = -1;
        }
    }
    return count;
}

double SpamProbability(QByteArrayView text, int wordLimit, const AnalyzerBase &base)
{
    QList<QByteArray> words;
    ExtractWords(text, wordLimit, words);
    double spam = 0;
    double good = 0;
    for (const QByteArray &word : words) {
        if (FindWord(base.SpamWords, word) >= 0) {
            spam += 1;
        } else if (FindWord(base.GoodWords, word) >= 0) {
            good += 1;
        } else {
            spam += 0.5;
            good += 0.5;
        }
    }
    if (spam + good == 0)
        return 50;
    return 100 * spam / (spam + good);
}

int RoundProbability(double probability)
{
    return static_cast<int>(std::nearbyint(probability)); // default rounding mode: halves to even
}

AnalyzerBase MergeLearning(const AnalyzerBase &loaded, const QList<LearnSample> &samples, int wordLimit)
{
    WordSet spamSet;
    WordSet goodSet;
    for (const LearnSample &sample : samples) {
        QList<QByteArray> words;
        if (!sample.subject.isEmpty())
            ExtractWords(sample.subject, wordLimit, words);
        ExtractWords(sample.judgedText, wordLimit, words);
        WordSet &target = sample.spam ? spamSet : goodSet;
        target.insert(words.begin(), words.end());
    }
    spamSet.insert(loaded.SpamWords.begin(), loaded.SpamWords.end());
    goodSet.insert(loaded.GoodWords.begin(), loaded.GoodWords.end());

    AnalyzerBase merged;
    for (const QByteArray &word : spamSet) {
        if (goodSet.erase(word) == 0)
            merged.SpamWords.append(word);
    }
    merged.GoodWords = TStringsArray(goodSet.begin(), goodSet.end());
    return merged;
}

QString LearnMailbox(const QString &basePath, const QList<LearnSample> &samples, int wordLimit,
                     QString *loadError)
{
    const AnalyzerBaseLoad loaded = LoadAnalyzerBase(basePath);
    if (loadError)
        *loadError = loaded.error;
    if (!loaded.ok())
        return loaded.error;
    return SaveAnalyzerBase(basePath, MergeLearning(loaded.base, samples, wordLimit));
}

} // namespace qv::classify
