#pragma once

#include "store/TRule.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace qv::classify {

// The two probability thresholds (low, high) from the slider positions of
// the filters window, in either order: (104, 250) gives (30, 70).
struct Thresholds {
    int low = 30;
    int high = 70;
    bool operator==(const Thresholds &) const = default;
};
Thresholds ComputeThresholds(int a, int b);

// True when the first address-shaped match of `text` is not at its very
// start, not right after "$" and not right after "cid:".
bool FindsEmailAddress(QByteArrayView text);
// Every match of the address expression, left to right, not overlapping.
QList<QByteArray> FindEmailAddresses(QByteArrayView text);

// The tokens of a subject or text: up to the first NUL; runs of bytes 1..32
// and commas separate; empty tokens for a leading comma, for a comma after
// another comma (only separators between) and for a trailing comma.
QList<QByteArray> RuleTokens(QByteArrayView text);

// The rule matcher's upper case: a-z and bytes 224..255 move down by 32,
// every other byte stays ("ё" included).
QByteArray RuleUpperCase(QByteArrayView text);

// Whether `entry` is among `items`: equal ignoring letter case, otherwise as
// a mask over the upper-cased items.
bool FindInItems(const QList<QByteArray> &items, QByteArrayView entry);
// Whether an entry of `entries` (CR LF separated) names `address`.
bool FindSender(QByteArrayView entries, QByteArrayView address);
// The four list modes (negate, any) over the items; false without items.
bool ListCondition(QByteArrayView entries, const QList<QByteArray> &items, bool negate, bool any);

// The entry fields rules read and write, by index of the message entry.
enum EntryField {
    kProbability = 0,
    kSpamMark = 1,
    kDeleteMark = 2,
    kFrom = 3,
    kTo = 4,
    kSubject = 5,
    kDate = 6,
    kSize = 7,
    kWhiteListMark = 8,
    kAttachments = 9,
    kFoundAddress = 10,
    kColour = 11,
    kVirusName = 12,
    kEntryFieldCount = 13,
};

// The fields' names, by index, as the command line and exports show them.
inline constexpr const char *kEntryFieldNames[kEntryFieldCount] = {
    "Probability", "SpamMark", "DeleteMark", "From", "To", "Subject", "Date",
    "Size", "WhiteListMark", "Attachments", "FoundAddress", "Colour", "VirusName"};

// What the rules see of the message besides its entry.
struct RuleMessage {
    QByteArray judgedText;
    QByteArray senderAddress;
    QList<QByteArray> toAddresses;        // in header order
    QList<QByteArray> attachmentNames;    // PartFileName of each attached part
    // The value of a header (name compared ignoring Latin case); nullopt
    // when the message has no such header.
    std::function<std::optional<QByteArray>(QByteArrayView name)> headerValue;
};

// What the rules see of the account and the settings, and what their actions
// may do outside the entry.
struct RuleContext {
    QByteArray accountName;
    bool accountUsesSmtp = false;
    bool deleteSpam = false; // chAIDelSpam
    Thresholds thresholds;
    std::function<void(const QByteArray &address)> addToWhiteList;
    // Takes note of a reply of `text` to `recipients`. It is called while the
    // rule list is locked, so it only records: the caller sends the replies
    // over the account's SMTP server once the lock is released (a send may
    // wait on the server for a long time, and the rule editor with it).
    std::function<void(const QByteArray &text, const QList<QByteArray> &recipients)> queueReply;
    // Told of every rule whose conditions held, before its actions run (the
    // reason shown for a verdict). May be empty.
    std::function<void(const store::TRule &rule)> ruleMatched;
};

// Runs every enabled rule, in order, over the message entry (13 fields),
// changing it in place. The caller holds the rule list's lock for the whole
// call and sends the queued replies after it. Returns an error text when the
// evaluation stopped early (the fields changed so far stay changed); empty
// otherwise.
QString EvaluateRules(const QList<store::TRule> &rules, QList<QByteArray> &entry,
                      const RuleMessage &message, const RuleContext &context);

} // namespace qv::classify
