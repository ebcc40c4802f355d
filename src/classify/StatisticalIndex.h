#pragma once

#include "classify/StatisticalAnalyzer.h"
#include "classify/StatisticalBase.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace qv::classify {

// A mailbox's word counts made ready for judging many messages: every token
// strong enough to count (its probability at least `minimumStrength` from
// 0.5) with that probability, in a flat open-addressing table. Built once
// per check; the counts change only by learning, which builds a new one.
class StatisticalIndex
{
public:
    explicit StatisticalIndex(const StatisticalBase &base, const StatisticalParameters &parameters = {});

    // The probability of a token that counts; none for one that is unknown
    // or too weak to count.
    std::optional<double> probability(QByteArrayView token) const;

    const StatisticalParameters &parameters() const { return m_parameters; }
    qsizetype size() const { return m_count; }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = 0; // 0: empty slot (tokens are never empty)
        double probability = 0.5;
    };

    static std::uint64_t hashOf(QByteArrayView token);

    StatisticalParameters m_parameters;
    QByteArray m_bytes; // every token, one after the other
    std::vector<Slot> m_slots;
    std::uint64_t m_mask = 0;
    qsizetype m_count = 0;
};

// Scores distinct `tokens` as ScoreTokens does with the index's parameters.
StatisticalScore ScoreTokens(const QList<QByteArray> &tokens, const StatisticalIndex &index);

} // namespace qv::classify
