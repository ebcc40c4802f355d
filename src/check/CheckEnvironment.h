#pragma once

#include "check/TCheckMailThread.h"

namespace qv::core {
class Settings;
}
namespace qv::store {
class AccountList;
class RuleList;
class WhiteList;
} // namespace qv::store

namespace qv::check {

class MailBoxList;

// The shared objects a check, a deletion or a processing pass works with.
// All of them belong to the owner thread; the tasks get copies or locked
// access (white list, rules, day counters).
struct CheckEnvironment {
    core::Settings *settings = nullptr;
    store::AccountList *accounts = nullptr;
    store::WhiteList *whiteList = nullptr;
    store::RuleList *rules = nullptr;
    MailBoxList *mailboxes = nullptr;
};

// The setup of a new task for mailbox `index` (whose account has the same
// index): the account copy, a settings snapshot, ReloadMailChk, the mailbox's
// day counter and, for a deletion, its entries and origins. Creating a task
// sets the mailbox's SkipCounter to 0 and creates the analyzer directory.
CheckTaskSetup PrepareTask(CheckMode mode, const CheckEnvironment &env, int index);

// The mailboxes a check command starts tasks for: ticked, without entries.
QList<int> MailboxesToCheck(const CheckEnvironment &env);

} // namespace qv::check
