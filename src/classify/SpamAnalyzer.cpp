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

// Calls `visit` with each word of the already lower-cased `text` (a view
// into it), up to `wordLimit` words; returns how many.
template <typename Visit>
int forEachWord(QByteArrayView text, int wordLimit, Visit visit)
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
                visit(text.sliced(start, length));
                if (++count >= wordLimit)
                    break;
            }
            start = -1;
        }
    }
    return count;
}

// `side` tells of a word 1 (spam), 0 (good) or -1 (unknown).
template <typename Side>
double probabilityOf(QByteArrayView text, int wordLimit, Side side)
{
    // One lower-cased copy of the text instead of one per word: lower-casing
    // never moves a byte across the word boundaries.
    const QByteArray lower = core::lowerCp1251(text);
    double spam = 0;
    double good = 0;
    forEachWord(lower, wordLimit, [&](QByteArrayView word) {
        switch (side(word)) {
        case 1: spam += 1; break;
        case 0: good += 1; break;
        default: spam += 0.5; good += 0.5; break;
        }
    });
    if (spam + good == 0)
        return 50;
    return 100 * spam / (spam + good);
}

} // namespace

int ExtractWords(QByteArrayView text, int wordLimit, QList<QByteArray> &words)
{
    const QByteArray lower = core::lowerCp1251(text);
    return forEachWord(lower, wordLimit, [&words](QByteArrayView word) { words.append(word.toByteArray()); });
}

double SpamProbability(QByteArrayView text, int wordLimit, const AnalyzerBase &base)
{
    return probabilityOf(text, wordLimit, [&base](QByteArrayView word) {
        if (FindWord(base.SpamWords, word) >= 0)
            return 1;
        return FindWord(base.GoodWords, word) >= 0 ? 0 : -1;
    });
}

WordIndex::WordIndex(const AnalyzerBase &base)
{
    m_sides.reserve(base.SpamWords.size() + base.GoodWords.size());
    for (const QByteArray &word : base.GoodWords)
        m_sides.insert(word, false);
    // A word on both lists (never written so, but possible in a file) counts
    // for spam, as the lists are searched spam first.
    for (const QByteArray &word : base.SpamWords)
        m_sides.insert(word, true);
}

int WordIndex::side(QByteArrayView word) const
{
    // A key that borrows the word's bytes: no copy per lookup.
    const auto it = m_sides.constFind(QByteArray::fromRawData(word.data(), word.size()));
    if (it == m_sides.cend())
        return -1;
    return *it ? 1 : 0;
}

double SpamProbability(QByteArrayView text, int wordLimit, const WordIndex &index)
{
    return probabilityOf(text, wordLimit, [&index](QByteArrayView word) { return index.side(word); });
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
    return UpdateAnalyzerBase(
        basePath, [&](const AnalyzerBase &loaded) { return MergeLearning(loaded, samples, wordLimit); },
        loadError);
}

} // namespace qv::classify
