#pragma once

#include "classify/AnalyzerBase.h"
#include "classify/RuleEvaluation.h"
#include "classify/StatisticalAnalyzer.h"
#include "classify/StatisticalIndex.h"
#include "classify/VirusBase.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv::mail {
struct MessageSummary;
} // namespace qv::mail

namespace qv::store {
class RuleList;
class WhiteList;
} // namespace qv::store

namespace qv::classify {

// How the white list and the analyzer classed a message, before the rules:
// what the statistics count.
enum class JudgeClass { WhiteList, Spam, Unsure, NotSpam };

// The analyzer in force (rgAnalyzerMode): the word lists of the .sdb, or
// the word counts of the .swc with chi-square combining.
enum class AnalyzerMode { Classic = 0, Statistical = 1 };

// The options a check task reads when judging.
struct JudgeSettings {
    bool headersOnly = false;  // rgWorkMode 1
    int wordLimit = 300;       // tbAIlines
    bool deleteSpam = true;    // chAIDelSpam
    bool checkViruses = true;  // chCheckVir
    bool markVirusesForDeletion = true; // chMarkVirForDel
    bool explain = false;      // fill JudgeResult::reason (costs a little time)
};

// Everything that stays the same while one check task judges its messages.
// The lists are shared with other threads and guarded by their own locks.
struct MessageJudge {
    QByteArray accountName;
    bool accountUsesSmtp = false;
    AnalyzerMode mode = AnalyzerMode::Classic;
    AnalyzerBase base;                              // classic mode
    std::shared_ptr<const WordIndex> index;         // classic mode: `base` hashed, when set
    std::shared_ptr<const StatisticalIndex> counts; // statistical mode
    Thresholds thresholds;
    JudgeSettings settings;
    store::WhiteList *whiteList = nullptr;  // may be null: nobody is white-listed
    const store::RuleList *rules = nullptr; // may be null: no rules
    std::optional<QList<TVirusDef>> viruses; // loaded when virus checks are on
    // Sends a rule's reply; wired to the account's SMTP server. Called after
    // the rule list's lock is released.
    std::function<void(const QByteArray &text, const QList<QByteArray> &recipients)> sendReply;
    // False when judging only to explain a verdict: the rules' white-list
    // additions and replies are left out, so nothing outside the entry changes.
    bool rulesAct = true;
};

// What decided a verdict, for the preview and `judge --explain`.
struct JudgeReason {
    QByteArray whiteListSender;     // the white-listed address, when that decided
    QList<WordClue> words;          // the analyzer's weightiest words, strongest first
    QList<QByteArray> rules;        // names of the rules whose conditions held, in order
    QByteArray virusName;           // the matching definition
};

struct JudgeResult {
    QList<QByteArray> entry; // the 13 fields of a message entry
    JudgeClass judgeClass = JudgeClass::Unsure;
    qint64 size = 0;         // own headers and text plus attachments
    QString ruleError;       // non-empty when the rules stopped early
    JudgeReason reason;      // filled when the judge's settings ask to explain
};

// A word's weight as a verdict's reason shows it: its spam probability in
// percent.
int ClueWeight(const WordClue &clue);

// The words a verdict names: at most this many.
inline constexpr int kExplainedWords = 12;

// Judges one fetched message (the whole message, or its headers only) the way
// a check task does: white list, analyzer, sender and recipients, found
// address, rules, virus definitions.
JudgeResult JudgeMessage(const QByteArray &fetchedText, const MessageJudge &judge);

// The analyzer's spam probability (0..100, before rounding) of a summarized
// message in the judge's mode: the classic word lists over the judged text
// (the subject in headers-only work), or the statistical word counts over the
// subject, the sender and the judged text (no body in headers-only work).
// Fills `reason->words` when given.
double AnalyzerProbability(const mail::MessageSummary &summary, const MessageJudge &judge,
                           JudgeReason *reason = nullptr);

// The entry's size text: digits grouped by three with blanks, and a blank
// after the last group ("1 025 ").
QByteArray FormatEntrySize(qint64 size);

} // namespace qv::classify
