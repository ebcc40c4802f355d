#include "classify/MessageJudge.h"

#include "classify/SpamAnalyzer.h"
#include "mail/MessageSummary.h"
#include "mail/TMailMessage2000.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"

namespace qv::classify {
namespace {

QByteArray withoutNul(QByteArray text)
{
    text.replace('\0', ' ');
    return text;
}

} // namespace

QByteArray FormatEntrySize(qint64 size)
{
    if (size <= 0)
        return " ";
    const QByteArray digits = QByteArray::number(size);
    QByteArray out;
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
    QList<QByteArray> &entry = result.entry;
    entry.resize(kEntryFieldCount);

    const bool white = judge.whiteList && judge.whiteList->MatchWhiteList(summary.SenderAddress);
    if (white) {
        entry[kProbability] = "0";
        entry[kSpamMark] = "0";
        entry[kDeleteMark] = "0";
        result.judgeClass = JudgeClass::WhiteList;
    } else {
        const QByteArray &scored = judge.settings.headersOnly ? subject : judgedText;
        const int p = RoundProbability(SpamProbability(scored, judge.settings.wordLimit, judge.base));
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

    if (!white && judge.rules) {
        RuleMessage ruleMessage;
        ruleMessage.judgedText = judgedText;
        ruleMessage.senderAddress = summary.SenderAddress;
        ruleMessage.toAddresses = message.ToRecipients().Addresses();
        ruleMessage.attachmentNames = attachmentNames;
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
        QList<std::pair<QByteArray, QList<QByteArray>>> replies;
        context.queueReply = [&replies](const QByteArray &text, const QList<QByteArray> &recipients) {
            replies.append({text, recipients});
        };
        if (judge.whiteList) {
            context.addToWhiteList = [list = judge.whiteList](const QByteArray &address) {
                list->AddWhiteListEntry(address);
            };
        }
        {
            const auto view = judge.rules->lockForReading();
            result.ruleError = EvaluateRules(view.rules(), entry, ruleMessage, context);
        }
        if (judge.sendReply) {
            for (const auto &[text, recipients] : std::as_const(replies))
                judge.sendReply(text, recipients);
        }
    }

    if (judge.settings.checkViruses && judge.viruses) {
        entry[kVirusName] = FindVirus(entry[kSubject], attachmentNames, *judge.viruses);
        if (!entry[kVirusName].isEmpty() && judge.settings.markVirusesForDeletion)
            entry[kDeleteMark] = "1";
    }
    return result;
}

} // namespace qv::classify
