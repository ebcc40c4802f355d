/*
 * Builds an in-memory lookup table of the tokens whose spam probability is far enough from
 * neutral, and scores a message's tokens with it. The constructor picks the strong tokens, sizes
 * the table for them and copies their bytes into one buffer, so the index does not refer to the
 * base afterwards. Scoring looks up each token, keeps the strongest hits up to a limit and
 * combines their probabilities into one.
 */
#include "classify/StatisticalIndex.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

namespace qv::classify {

// Filling and lookup must both use this function. Its values need not match those of another
// standard library, so they belong in memory only.
std::uint64_t StatisticalIndex::hashOf(QByteArrayView token)
{
    return std::hash<std::string_view>{}(std::string_view(token.data(), std::size_t(token.size())));
}

StatisticalIndex::StatisticalIndex(const StatisticalBase &base, const StatisticalParameters &parameters)
    : m_parameters(parameters)
{
    struct Strong {
        // Points at a key inside the base's hash, which stays valid because the base is not
        // changed while the index is built.
        const QByteArray *token;
        double probability;
    };
    std::vector<Strong> strong;
    strong.reserve(std::size_t(base.tokens.size()));
    qsizetype bytes = 0;
    for (auto it = base.tokens.cbegin(); it != base.tokens.cend(); ++it) {
        const double p = TokenSpamProbability(it.value(), base.spamMessages, base.hamMessages, parameters);
        if (std::fabs(p - 0.5) >= parameters.minimumStrength && !it.key().isEmpty()) {
            strong.push_back({&it.key(), p});
            bytes += it.key().size();
        }
    }
    // At most half full, so that a miss ends after a probe or two.
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, strong.size() * 2));
    // For 10 strong tokens the size is max(16, 20) = 20, rounded up to 32, with mask 31. The mask
    // works as a remainder only because the size is a power of two.
    m_slots.assign(capacity, Slot{});
    m_mask = capacity - 1;
    m_bytes.reserve(bytes);
    for (const Strong &s : strong) {
        const std::uint64_t hash = hashOf(*s.token);
        std::uint64_t i = hash & m_mask;
        // Looks only for a free slot and compares no tokens, since the keys of the base are
        // distinct already.
        while (m_slots[i].length != 0)
            i = (i + 1) & m_mask;
        // The offset is the buffer's size before the append, so the slot must be filled first.
        m_slots[i] = {hash, std::uint32_t(m_bytes.size()), std::uint32_t(s.token->size()), s.probability};
        m_bytes.append(*s.token);
    }
    m_count = qsizetype(strong.size());
}

std::optional<double> StatisticalIndex::probability(QByteArrayView token) const
{
    if (token.isEmpty())
        return std::nullopt;
    const std::uint64_t hash = hashOf(token);
    // Ends without a step limit because the table has free slots by its sizing.
    for (std::uint64_t i = hash & m_mask;; i = (i + 1) & m_mask) {
        const Slot &slot = m_slots[i];
        if (slot.length == 0)
            return std::nullopt;
        if (slot.hash == hash && slot.length == std::uint32_t(token.size())
            && std::memcmp(m_bytes.constData() + slot.offset, token.data(), slot.length) == 0)
            return slot.probability;
    }
}

StatisticalScore ScoreTokens(const QList<QByteArray> &tokens, const StatisticalIndex &index)
{
    struct Hit {
        qsizetype token;
        double probability;
    };
    std::vector<Hit> hits;
    hits.reserve(std::size_t(tokens.size()));
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (const auto p = index.probability(tokens.at(i)))
            hits.push_back({i, *p});
    }
    // Strongest first; equal strength in token order, so a verdict never
    // depends on hash order.
    const auto stronger = [](const Hit &a, const Hit &b) {
        const double sa = std::fabs(a.probability - 0.5);
        const double sb = std::fabs(b.probability - 0.5);
        return sa != sb ? sa > sb : a.token < b.token;
    };
    // A negative maxClues counts as zero; cast directly to size_t it would become a huge number
    // and lift the limit.
    const auto kept = std::min<std::size_t>(hits.size(), std::size_t(std::max(0, index.parameters().maxClues)));
    std::partial_sort(hits.begin(), hits.begin() + std::ptrdiff_t(kept), hits.end(), stronger);
    StatisticalScore score;
    QList<double> probabilities;
    probabilities.reserve(qsizetype(kept));
    score.clues.reserve(qsizetype(kept));
    for (std::size_t i = 0; i < kept; ++i) {
        probabilities.append(hits[i].probability);
        score.clues.append({tokens.at(hits[i].token), hits[i].probability});
    }
    score.probability = IndicatorProbability(ChiSquareCombine(probabilities), index.parameters());
    return score;
}

} // namespace qv::classify
