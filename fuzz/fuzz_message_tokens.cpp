// fuzz-libs: qv_classify
// The statistical analyzer's view of arbitrary bytes: the message summary,
// its tokens (header fields included), learning them and scoring them
// against what was learnt, the way a check judges a message.
#include "classify/MessageTokens.h"
#include "classify/StatisticalAnalyzer.h"
#include "classify/StatisticalIndex.h"
#include "mail/MessageSummary.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qv::mail::MessageSummary s = qv::mail::summarizeMessage(text);
    const QList<QByteArray> tokens =
        qv::classify::MessageTokens({s.Subject, s.SenderAddress, s.JudgedText, s.HeaderLines}, 300);
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        // Distinct, sorted and never empty: learning and the index rely on it.
        if (tokens.at(i).isEmpty() || (i > 0 && !(tokens.at(i - 1) < tokens.at(i))))
            std::abort();
    }
    qv::classify::StatisticalBase base;
    qv::classify::LearnTokens(base, tokens, true);
    qv::classify::LearnTokens(base, tokens.mid(0, tokens.size() / 2), false);
    const qv::classify::StatisticalScore score = qv::classify::ScoreTokens(tokens, qv::classify::StatisticalIndex(base));
    if (!(score.probability >= 0 && score.probability <= 100))
        std::abort();
    return 0;
}
