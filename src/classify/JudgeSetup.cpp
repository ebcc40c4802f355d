/*
 * Builds the judge for an account from its settings and stored word base, and supplies the
 * function that mails rule replies. PrepareJudge loads the base of the chosen analyzer and leaves
 * the other mode's members at their defaults. SendRuleReply is not called during the setup; it is
 * bound into the judge, which calls it later with the text and recipients.
 */
#include "classify/JudgeSetup.h"

#include "core/TLogSession.h"
#include "mail/SmtpSender.h"
#include "store/AccountList.h"

namespace qv::classify {

// When neither login applies, the user name and password in the options keep their defaults. The
// caller gets no result back, so the log line is the one trace of a failed reply.
void SendRuleReply(const store::TAccount &account, const QByteArray &text,
                   const QList<QByteArray> &recipients)
{
    mail::SmtpOptions options;
    options.security = account.SMTPSecurity;
    if (account.SMTPAuthAsPOP3) {
        options.userName = account.UserName;
        options.password = account.Password;
    } else if (!account.SMTPUserName.isEmpty()) {
        options.userName = account.SMTPUserName;
        options.password = account.SMTPPassword;
    }
    const mail::SmtpResult result =
        mail::SendMail(QString::fromLatin1(account.SMTPServer), account.Name, text, account.SMTPPort, recipients, options);
    if (!result.ok)
        core::logLine("SMTP \"" + account.SMTPServer + "\" (" + account.Name + "): reply not sent: "
                      + result.reason.toUtf8());
}

// `whiteList` and `rules` are kept as plain pointers, so they must outlive the judge. `explain`
// and `rulesAct` are not set here and keep their defaults; a caller that wants an explanation
// changes them on the returned judge.
MessageJudge PrepareJudge(const store::TAccount &account, const core::SettingsValues &settings,
                          store::WhiteList *whiteList, const store::RuleList *rules, QString *baseError)
{
    MessageJudge judge;
    judge.accountName = account.Name;
    judge.accountUsesSmtp = account.UseSMTP != 0;
    judge.mode = settings.rgAnalyzerMode == 1 ? AnalyzerMode::Statistical : AnalyzerMode::Classic;
    if (judge.mode == AnalyzerMode::Statistical) {
        StatisticalBaseLoad loaded = LoadStatisticalBase(statisticalBaseFile(account.Name));
        // Built even after a load error, so `counts` is set and the judge stays in statistical
        // mode.
        judge.counts = std::make_shared<const StatisticalIndex>(loaded.base);
        if (baseError)
            *baseError = loaded.error;
    } else {
        const AnalyzerBaseLoad loaded = LoadAnalyzerBase(store::AccountList::baseFile(account.Name));
        // The arrays are kept beside the index because the explained words are looked up in them,
        // while scoring uses the index.
        judge.base = loaded.base;
        judge.index = std::make_shared<const WordIndex>(judge.base);
        if (baseError)
            *baseError = loaded.error;
    }
    judge.thresholds = ComputeThresholds(settings.slider1, settings.slider2);
    judge.settings.headersOnly = settings.rgWorkMode == 1;
    judge.settings.wordLimit = settings.tbAIlines;
    judge.settings.deleteSpam = settings.chAIDelSpam;
    judge.settings.checkViruses = settings.chCheckVir;
    judge.settings.markVirusesForDeletion = settings.chMarkVirForDel;
    judge.whiteList = whiteList;
    judge.rules = rules;
    if (settings.chCheckVir)
        judge.viruses = LoadVirusBase();
    // The account is captured by value, since the judge may be used after the caller's reference
    // is gone.
    judge.sendReply = [account](const QByteArray &text, const QList<QByteArray> &recipients) {
        SendRuleReply(account, text, recipients);
    };
    return judge;
}

} // namespace qv::classify
