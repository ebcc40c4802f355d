#pragma once

#include "classify/AnalyzerBase.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace qv::classify {

// Appends to `words` the words of `text` in text order, duplicates included,
// and returns how many were appended (at most `wordLimit`). A word is a
// maximal run of Latin letters and bytes 192..255 of the lower-cased
// Windows-1251 text, 4 to 30 bytes long; every other byte separates words.
int ExtractWords(QByteArrayView text, int wordLimit, QList<QByteArray> &words);

// 0..100: known spam words count 1 for spam, known good words 1 for good,
// unknown words half each way; 50 for a text without words.
double SpamProbability(QByteArrayView text, int wordLimit, const AnalyzerBase &base);

// Both word lists hashed for judging many messages against one base: the
// same verdicts as the binary searches, one lookup per word.
class WordIndex
{
public:
    explicit WordIndex(const AnalyzerBase &base);
    // 1 for a spam word, 0 for a good word, -1 for an unknown one.
    int side(QByteArrayView word) const;

private:
    QHash<QByteArray, bool> m_sides; // true: spam
};

double SpamProbability(QByteArrayView text, int wordLimit, const WordIndex &index);

// The stored probability: nearest integer, halves to even (12.5 -> 12).
int RoundProbability(double probability);

// One message as learning sees it.
struct LearnSample {
    QByteArray subject;    // the entry's Subject
    QByteArray judgedText; // HTML text when present, else the recognised plain text
    bool spam = false;     // the entry's final SpamMark
    QByteArray sender = {}; // the sender's address (the statistical analyzer's tokens)
    QList<QByteArray> headerLines = {}; // the message's header lines (the same)
};

// Learns the samples into the base file at `basePath`: a word ends up only
// on the side where it was ever seen; a word seen on both sides leaves both.
// Other programs learning into the same base wait (UpdateAnalyzerBase). A
// base that is there but cannot be loaded is left as it is (a copy may be
// in the recovery journal), as it is when its lock cannot be had: nothing
// is learned, `loadError` says why and is also returned. Otherwise the
// return value is the save error (empty on success).
QString LearnMailbox(const QString &basePath, const QList<LearnSample> &samples, int wordLimit,
                     QString *loadError = nullptr);

// The base that LearnMailbox writes, for a loaded base and the samples.
AnalyzerBase MergeLearning(const AnalyzerBase &loaded, const QList<LearnSample> &samples, int wordLimit);

} // namespace qv::classify
