/*
 * Applies mail rules to one message entry: EvaluateRules walks the rules in list order, tests a
 * rule's switched-on conditions by number and, when they hold, runs its switched-on actions by
 * number. Conditions on lists of words, recipients or extensions go through ListCondition, which
 * splits the rule's text into lines and looks for each among the message's items, by equality and
 * then as a mask. Actions write straight into the shared entry, so a later rule reads the
 * probability that an earlier one has set. Effects outside the entry go through the callbacks of
 * RuleContext.
 */
#include "classify/RuleEvaluation.h"

#include "core/Cp1251.h"
#include "store/MaskMatches.h"

#include <QRegularExpression>

#include <cmath>

namespace qv::classify {
namespace {

const QRegularExpression &addressExpression()
{
    static const QRegularExpression expression(
        QStringLiteral(R"([_a-zA-Z0-9\-\.]+@[_a-zA-Z0-9\-]+(\.[_a-zA-Z0-9\-]+)+)"));
    return expression;
}

// The expression only matches ASCII, so reading the bytes as Latin-1 keeps
// every position equal to its byte offset.
QString asLatin1(QByteArrayView text)
{
    return QString::fromLatin1(text.data(), text.size());
}

// Splits at CR and at LF alike and drops empty pieces, so a CR LF pair gives no empty entry. The
// views point into `entries`, whose bytes must outlive them.
QList<QByteArrayView> entryLines(QByteArrayView entries)
{
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    // Runs one step past the end so that a last line without a line break is closed too; the size
    // test comes first and keeps entries[i] in range.
    for (qsizetype i = 0; i <= entries.size(); ++i) {
        if (i == entries.size() || entries[i] == '\r' || entries[i] == '\n') {
            if (i > start)
                lines.append(entries.sliced(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

bool equalIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (core::lowerCp1251(a[i]) != core::lowerCp1251(b[i]))
            return false;
    }
    return true;
}

// The extension of an attachment name: from the last "." on, unless that
// dot belongs to a folder part of the name.
QByteArray extensionOf(const QByteArray &name)
{
    // "archive.tar.gz" gives ".gz"; in "C:\a.b\file" the last dot (4) lies before the last
    // backslash (6), so the result is empty.
    const qsizetype dot = name.lastIndexOf('.');
    const qsizetype folder = std::max(name.lastIndexOf('\\'), name.lastIndexOf(':'));
    if (dot < 0 || dot < folder)
        return {};
    return name.mid(dot);
}

// Spaces that group the digits are dropped first: "12 345" gives 12345. Text that is still no
// number gives 0.
qint64 sizeFromEntry(const QByteArray &size)
{
    QByteArray digits = size;
    digits.replace(' ', QByteArray());
    return digits.toLongLong();
}

// `previous` is the result of the rule's preceding condition; an unknown condition number or
// category hands it back, so it leaves the outcome as it was. The fields are read by fixed index,
// which relies on the size check in EvaluateRules.
bool evaluateCondition(int number, const store::TRule &rule, const QList<QByteArray> &entry,
                       const RuleMessage &message, const RuleContext &context, bool previous)
{
    switch (number) {
    case 1:
        // The inequality works as an exclusive or: with FromNegate set, the condition holds when
        // the sender is not found, so also for an empty address list.
        return FindSender(rule.FromAddresses, message.senderAddress) != (rule.FromNegate == 1);
    case 2:
        return ListCondition(rule.ToAddresses, message.toAddresses, rule.ToNegate == 1, rule.ToAny == 1);
    case 3:
        return ListCondition(rule.SubjectWords, RuleTokens(entry[kSubject]), rule.SubjectNegate == 1,
                             rule.SubjectAny == 1);
    case 4:
        return ListCondition(rule.TextWords, RuleTokens(message.judgedText), rule.TextNegate == 1,
                             rule.TextAny == 1);
    case 5:
        return core::lowerCp1251(context.accountName) == core::lowerCp1251(rule.Account);
    case 6:
        // Widened before multiplying, so that a large SizeKB does not overflow an int. With SizeKB
        // 12 the limit is 12288 bytes, and a message of exactly that size does not match.
        return sizeFromEntry(entry[kSize]) > qint64(rule.SizeKB) * 1024;
    case 7: {
        // A name without an extension still adds an empty item, so this list is empty just when
        // there are no attachments; ListCondition is then false, even when negated.
        QList<QByteArray> extensions;
        for (const QByteArray &name : message.attachmentNames)
            extensions.append(extensionOf(name));
        return ListCondition(rule.Extensions, extensions, rule.ExtNegate == 1, rule.ExtAny == 1);
    }
    case 8:
        return entry[kFoundAddress] == "1";
    case 9: {
        // With thresholds 30 and 70, a probability of 70 falls in category 0, 69 in category 1 and
        // 30 in category 2.
        const int p = entry[kProbability].toInt();
        const Thresholds &t = context.thresholds;
        switch (rule.Category) {
        case 0:
            return t.high <= p && p <= 100;
        case 1:
            return t.low < p && p < t.high;
        case 2:
            return 0 <= p && p <= t.low;
        default:
            return previous;
        }
    }
    case 10: {
        const auto value = message.headerValue ? message.headerValue(rule.HeaderName) : std::nullopt;
        // A missing header fails the condition in both modes: "not equal" also needs a header to
        // compare.
        if (!value)
            return false;
        const bool equal = core::upperCp1251(*value) == core::upperCp1251(rule.HeaderText);
        return rule.HeaderEquals == 1 ? equal : !equal;
    }
    default:
        return previous;
    }
}

void performAction(int number, const store::TRule &rule, QList<QByteArray> &entry,
                   const RuleMessage &message, const RuleContext &context)
{
    switch (number) {
    case 1:
        if (rule.MarkChosen != 1)
            return;
        // The probability is set along with the mark, so condition 9 of a later rule sees 100 or
        // 0. Marking as good leaves a delete mark set earlier in place.
        if (rule.MarkAsSpam == 1) {
            entry[kSpamMark] = "1";
            entry[kProbability] = "100";
            if (context.deleteSpam)
                entry[kDeleteMark] = "1";
        } else {
            entry[kSpamMark] = "0";
            entry[kProbability] = "0";
        }
        return;
    case 2:
        if (context.addToWhiteList)
            context.addToWhiteList(message.senderAddress);
        return;
    case 3: {
        if (!context.accountUsesSmtp || !context.queueReply)
            return;
        QList<QByteArray> recipients;
        if (rule.ReplyTo == 0)
            recipients.append(message.senderAddress);
        else if (rule.ReplyTo == 1)
            recipients = FindEmailAddresses(message.judgedText);
        context.queueReply(rule.ReplyMessage, recipients);
        return;
    }
    case 4:
        entry[kDeleteMark] = "1";
        return;
    case 5:
        // An empty colour keeps the one already in the entry, perhaps from an earlier rule.
        if (!rule.Colour.isEmpty())
            entry[kColour] = rule.Colour;
        return;
    default:
        return;
    }
}

} // namespace

// For (104, 250) the sums are 108 and 254; 10800 / 363 = 29.75 rounds to 30 and 25400 / 363 =
// 69.97 to 70.
Thresholds ComputeThresholds(int a, int b)
{
    const double m = std::min(a, b) + 4;
    const double n = std::max(a, b) + 4;
    Thresholds t;
    t.low = static_cast<int>(std::nearbyint(m * 100 / 363));
    t.high = static_cast<int>(std::nearbyint(n * 100 / 363));
    // Close positions can round to one value: (100, 100) gives 29 twice, so high becomes 30.
    // Without this step a probability of 29 would belong to both the highest and the lowest
    // category of condition 9.
    if (t.low == t.high)
        t.high = t.low + 1;
    return t;
}

bool FindsEmailAddress(QByteArrayView text)
{
    const QString latin = asLatin1(text);
    const QRegularExpressionMatch match = addressExpression().match(latin);
    if (!match.hasMatch())
        return false;
    const qsizetype start = match.capturedStart(); // p - 1 in 1-based terms
    // This return also keeps the index start - 1 below from going negative.
    if (start == 0)
        return false;
    if (text[start - 1] == '$')
        return false;
    const QByteArrayView before = start < 4 ? text.first(std::min<qsizetype>(4, text.size()))
                                            : text.sliced(start - 4, 4);
    return before != "cid:";
}

QList<QByteArray> FindEmailAddresses(QByteArrayView text)
{
    QList<QByteArray> addresses;
    auto it = addressExpression().globalMatch(asLatin1(text));
    while (it.hasNext())
        addresses.append(it.next().captured().toLatin1());
    return addresses;
}

// The text ",a, ,b," gives five tokens: empty, "a", empty, "b", empty. In "a ,b" the comma merely
// closes the word before it, so no empty token arises.
QList<QByteArray> RuleTokens(QByteArrayView text)
{
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
        text = text.first(nul);
    QList<QByteArray> tokens;
    QByteArray current;
    // True at the start and after a comma, with only separators since: a
    // comma then stands for an empty token.
    bool afterComma = true;
    // Keeps a final comma from counting twice: "," and "a,," each end with one empty token, which
    // the loop has already added.
    bool lastCommaGaveEmpty = false;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == ',') {
            // Has to be worked out before the branches below clear `current`.
            lastCommaGaveEmpty = current.isEmpty() && afterComma;
            if (!current.isEmpty()) {
                tokens.append(current);
                current.clear();
            } else if (afterComma) {
                tokens.append(QByteArray());
            }
            afterComma = true;
        } else if (b >= 1 && b <= 32) {
            if (!current.isEmpty()) {
                tokens.append(current);
                current.clear();
                afterComma = false;
            }
        } else {
            current.append(c);
            afterComma = false;
        }
    }
    if (!current.isEmpty())
        tokens.append(current);
    else if (!text.isEmpty() && text.back() == ',' && !lastCommaGaveEmpty)
        tokens.append(QByteArray()); // a trailing comma ends with an empty token
    return tokens;
}

QByteArray RuleUpperCase(QByteArrayView text)
{
    QByteArray out = text.toByteArray();
    for (char &c : out) {
        // Compared as unsigned, since plain char may be signed and bytes from 224 up would then be
        // negative. Byte 224 becomes 192.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || b >= 224)
            c = static_cast<char>(b - 32);
    }
    return out;
}

namespace {

QList<QByteArray> upperCased(const QList<QByteArray> &items)
{
    QList<QByteArray> upper;
    upper.reserve(items.size());
    for (const QByteArray &item : items)
        upper.append(RuleUpperCase(item));
    return upper;
}

// FindInItems with the items upper-cased once by the caller: a list
// condition tries every entry of a rule against every word of the message.
bool findInItems(const QList<QByteArray> &items, const QList<QByteArray> &upperItems, QByteArrayView entry)
{
    // Equality goes first, so an entry holding mask characters still finds an item spelled just
    // like it.
    for (const QByteArray &item : items) {
        if (equalIgnoringCase(item, entry))
            return true;
    }
    // Built once per entry, and just when no item was equal. Mask and items pass through the same
    // RuleUpperCase, so their letter case agrees.
    const store::WildcardMask mask(RuleUpperCase(entry));
    for (const QByteArray &item : upperItems) {
        if (mask.matches(item))
            return true;
    }
    return false;
}

} // namespace

bool FindInItems(const QList<QByteArray> &items, QByteArrayView entry)
{
    return findInItems(items, upperCased(items), entry);
}

// Tries equality on all lines before any mask. An empty list finds nobody.
bool FindSender(QByteArrayView entries, QByteArrayView address)
{
    const auto lines = entryLines(entries);
    for (QByteArrayView entry : lines) {
        if (equalIgnoringCase(entry, address))
            return true;
    }
    for (QByteArrayView entry : lines) {
        if (store::MaskMatches(address, entry))
            return true;
    }
    return false;
}

// With entries "free" and "win" and the single item "win": plain "all" fails on "free", plain
// "any" holds through "win", negated "all" fails on "win", and negated "any" holds because "free"
// is absent.
bool ListCondition(QByteArrayView entries, const QList<QByteArray> &items, bool negate, bool any)
{
    // Comes before the modes, so a message without items fails the negated ones too.
    if (items.isEmpty())
        return false;
    const auto lines = entryLines(entries);
    const QList<QByteArray> upperItems = upperCased(items);
    for (QByteArrayView entry : lines) {
        const bool present = findInItems(items, upperItems, entry);
        if (!negate && !any && !present)
            return false; // every entry must be present
        if (!negate && any && present)
            return true; // some entry present
        if (negate && !any && present)
            return false; // no entry may be present
        if (negate && any && !present)
            return true; // some entry absent
    }
    // No entry settled it: the "all" modes hold and the "any" modes fail. An empty entry list ends
    // here as well.
    return !any;
}

QString EvaluateRules(const QList<store::TRule> &rules, QList<QByteArray> &entry,
                      const RuleMessage &message, const RuleContext &context)
{
    if (entry.size() < kEntryFieldCount)
        return QStringLiteral("message entry has %1 fields").arg(entry.size());
    try {
        for (const store::TRule &rule : rules) {
            if (rule.Enabled == 0)
                continue;
            // Stays false when no condition is switched on, so such a rule never runs its actions.
            bool result = false;
            for (int number = 1; number <= store::TRule::kConditionCount; ++number) {
                if (rule.Conditions[number - 1] != 1)
                    continue;
                result = evaluateCondition(number, rule, entry, message, context, result);
                // With AnyCondition 0 the first failure settles the rule, with 1 the first
                // success; the last condition evaluated is the rule's result.
                if (!result && rule.AnyCondition == 0)
                    break;
                if (result && rule.AnyCondition == 1)
                    break;
            }
            if (!result)
                continue;
            if (context.ruleMatched)
                context.ruleMatched(rule);
            // Actions run in ascending number on the same entry. An exception from one ends the
            // whole run, so the remaining rules are not tried.
            for (int number = 1; number <= store::TRule::kActionCount; ++number) {
                if (rule.Actions[number - 1] == 1)
                    performAction(number, rule, entry, message, context);
            }
        }
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    }
    return {};
}

} // namespace qv::classify
