#pragma once

#include "classify/MessageJudge.h"
#include "core/SettingsValues.h"
#include "store/TAccount.h"

namespace qv::classify {

// The judge of one check of `account`: the analyzer in force
// (rgAnalyzerMode) with its base — db\<name>.sdb for the classic analyzer,
// db\<name>.swc for the statistical one; empty when missing, a damaged base
// is reported in `baseError` and judged as empty —, the thresholds of the
// sliders, the options, the virus definitions when virus checks are on, and
// rule replies sent over the account's SMTP server.
MessageJudge PrepareJudge(const store::TAccount &account, const core::SettingsValues &settings,
                          store::WhiteList *whiteList, const store::RuleList *rules,
                          QString *baseError = nullptr);

// Sends a rule's reply over the account's SMTP server (with its security and,
// when set, its credentials: the receiving login when SMTPAuthAsPOP3, else
// SMTPUserName). Failures are logged, never raised.
void SendRuleReply(const store::TAccount &account, const QByteArray &text,
                   const QList<QByteArray> &recipients);

} // namespace qv::classify
