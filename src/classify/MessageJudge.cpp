/*
 * Turns the text of a fetched message into its entry fields, a class and, on request, the reasons.
 * The message is parsed and summarized, then either the white list decides or the analyzer's
 * probability is compared with the thresholds. The rules run next on the filled entry, and the
 * virus check comes last, so its delete mark overrides theirs. The class is fixed before both and
 * does not follow later changes to the entry.
 */
#include "classify/MessageJudge.h"

#include "classify/SpamAnalyzer.h"
#include "mail/MessageSummary.h"
#include "mail/TMailMessage2000.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"

#include <algorithm>

namespace qv::classify {
namespace {

QByteArray withoutNul(QByteArray text)
{
    text.replace('\0', ' ');
    return text;
}

// The classic analyzer's deciding words: those found in either list.
QList<WordClue> classicClues(QByteArrayView text, int wordLimit, const AnalyzerBase &base)
{
    QList<QByteArray> words;
    ExtractWords(text, wordLimit, words);
    QList<WordClue> clues;
    for (const QByteArray &word : std::as_const(words)) {
        if (clues.size() >= kExplainedWords)
            break;
        // The spam list wins for a word in both lists: it gets 1.0. Words in neither list are
        // passed over, and a repeated word is named once.
        const bool spam = FindWord(base.SpamWords, word) >= 0;
        if ((spam || FindWord(base.GoodWords, word) >= 0)
            && std::none_of(clues.cbegin(), clues.cend(), [&](const WordClue &c) { return c.token == word; }))
            clues.append({word, spam ? 1.0 : 0.0});
    }
    return clues;
}

} // namespace

// Statistical mode needs `counts`; without them the message falls through to the classic scoring
// below. In headers-only work the statistical score still sees the subject, the sender and the
// header lines, while the classic one sees just the subject.
double AnalyzerProbability(const mail::MessageSummary &summary, const MessageJudge &judge, JudgeReason *reason)
{
    const QByteArray subject = withoutNul(summary.Subject);
    const QByteArray &body = judge.settings.headersOnly ? QByteArray() : summary.JudgedText;
    if (judge.mode == AnalyzerMode::Statistical && judge.counts) {
        StatisticalScore score = ScoreTokens(
            MessageTokens({subject, summary.SenderAddress, body, summary.HeaderLines}, judge.settings.wordLimit), *judge.counts);
        if (reason)
            reason->words = score.clues.mid(0, kExplainedWords);
        return score.probability;
    }
    const QByteArray &scored = judge.settings.headersOnly ? subject : summary.JudgedText;
    if (reason)
        reason->words = classicClues(scored, judge.settings.wordLimit, judge.base);
    // The index is preferred; a judge set up with the arrays alone still works.
    if (judge.index)
        return SpamProbability(scored, judge.settings.wordLimit, *judge.index);
    return SpamProbability(scored, judge.settings.wordLimit, judge.base);
}

// A classic clue gives 100 or 0, as its probability is 1.0 or 0.0; a statistical clue can lie
// between.
int ClueWeight(const WordClue &clue)
{
    return RoundProbability(100 * clue.probability);
}

QByteArray FormatEntrySize(qint64 size)
{
    if (size <= 0)
        return " ";
    const QByteArray digits = QByteArray::number(size);
    QByteArray out;
    // Length of the first, shorter group. For 12345 it is 2, so a blank goes in before index 2,
    // giving "12 345 "; for 123456 it is 0 and the blank goes before index 3.
    const qsizetype lead = digits.size() % 3;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (i - lead) % 3 == 0)
            out.append(' ');
        out.append(digits[i]);
    }
    out.append(' ');
    return out;
}

JudgeResult JudgeMessage(const QByteArray &fetchedText, const MessageJudge &judge)
{
    mail::TMailMessage2000 message;
    message.ParseText(fetchedText);
    const mail::MessageSummary summary = mail::summarizeMessage(message);
    const QByteArray &judgedText = summary.JudgedText;
    const QByteArray subject = withoutNul(summary.Subject);

    JudgeResult result;
    result.size = summary.Size;
    // Null switches off the collecting of reasons in the steps below.
    JudgeReason *reason = judge.settings.explain ? &result.reason : nullptr;
    QList<QByteArray> &entry = result.entry;
    // Gives each field a slot up front, since the code below assigns by index. The virus name
    // stays empty when no virus check runs.
    entry.resize(kEntryFieldCount);

    const bool white = judge.whiteList && judge.whiteList->MatchWhiteList(summary.SenderAddress);
    if (white) {
        entry[kProbability] = "0";
        entry[kSpamMark] = "0";
        entry[kDeleteMark] = "0";
        result.judgeClass = JudgeClass::WhiteList;
        if (reason)
            reason->whiteListSender = summary.SenderAddress;
    } else {
        // The thresholds are compared with the rounded value, the same number the entry shows.
        // With a high of 90 and a low of 20, for example, 90 is spam, 20 is not spam and 55 is
        // unsure.
        const int p = RoundProbability(AnalyzerProbability(summary, judge, reason));
        entry[kProbability] = QByteArray::number(p);
        if (p >= judge.thresholds.high) {
            entry[kSpamMark] = "1";
            entry[kDeleteMark] = judge.settings.deleteSpam ? "1" : "0";
            result.judgeClass = JudgeClass::Spam;
        } else {
            entry[kSpamMark] = "0";
            entry[kDeleteMark] = "0";
            result.judgeClass = p <= judge.thresholds.low ? JudgeClass::NotSpam : JudgeClass::Unsure;
        }
    }

    entry[kFrom] = withoutNul(summary.From);
    entry[kTo] = message.ToRecipients().AllAddresses();
    entry[kSubject] = subject;
    entry[kDate] = summary.Date;
    entry[kSize] = FormatEntrySize(summary.Size);
    entry[kWhiteListMark] = white ? "1" : "0";
    entry[kAttachments] = summary.Attachments.isEmpty() ? "0" : "1";
    entry[kFoundAddress] = FindsEmailAddress(judgedText) ? "1" : "0";
    entry[kColour] = "d";

    QList<QByteArray> attachmentNames;
    for (const auto &attachment : summary.Attachments)
        attachmentNames.append(attachment.FileName);

    // A white-listed sender skips the rules but not the virus check further down, which can still
    // mark the message for deletion.
    if (!white && judge.rules) {
        RuleMessage ruleMessage;
        ruleMessage.judgedText = judgedText;
        ruleMessage.senderAddress = summary.SenderAddress;
        ruleMessage.toAddresses = message.ToRecipients().Addresses();
        ruleMessage.attachmentNames = attachmentNames;
        // Refers to the local `message`, so it is valid only during this call. A missing header
        // gives nullopt, which keeps it apart from a header with an empty value.
        ruleMessage.headerValue = [&message](QByteArrayView name) -> std::optional<QByteArray> {
            if (!message.HasHeader(name))
                return std::nullopt;
            return message.HeaderValue(name);
        };
        RuleContext context;
        context.accountName = judge.accountName;
        context.accountUsesSmtp = judge.accountUsesSmtp;
        context.deleteSpam = judge.settings.deleteSpam;
        context.thresholds = judge.thresholds;
        if (reason)
            context.ruleMatched = [reason](const store::TRule &rule) { reason->rules.append(rule.Name); };
        // Replies are collected while the rules run and sent after the read lock is gone, so a
        // slow SMTP server does not hold up other users of the rule list.
        QList<std::pair<QByteArray, QList<QByteArray>>> replies;
        context.queueReply = [&replies](const QByteArray &text, const QList<QByteArray> &recipients) {
            replies.append({text, recipients});
        };
        if (judge.whiteList && judge.rulesAct) {
            context.addToWhiteList = [list = judge.whiteList](const QByteArray &address) {
                list->AddWhiteListEntry(address);
            };
        }
        {
            // The view holds the list's read lock, and the enclosing braces end it before any
            // reply is sent.
            const auto view = judge.rules->lockForReading();
            result.ruleError = EvaluateRules(view.rules(), entry, ruleMessage, context);
        }
        // Without `rulesAct` the collected replies are simply dropped.
        if (judge.sendReply && judge.rulesAct) {
            for (const auto &[text, recipients] : std::as_const(replies))
                judge.sendReply(text, recipients);
        }
    }

    if (judge.settings.checkViruses && judge.viruses) {
        // Takes the subject from the entry, after the rules have run on it.
        entry[kVirusName] = FindVirus(entry[kSubject], attachmentNames, *judge.viruses);
        if (!entry[kVirusName].isEmpty() && judge.settings.markVirusesForDeletion)
            entry[kDeleteMark] = "1";
        if (reason)
            reason->virusName = entry[kVirusName];
    }
    return result;
}

} // namespace qv::classify
