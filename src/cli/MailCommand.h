#pragma once

#include "cli/CliCommand.h"

namespace qv::check {
class CheckTaskObserver;
}

namespace qv::cli {

class CliMailState;

// The work of `list`, `mark` and `process` on a mail state that is open
// already: the commands' own, or that of a running serve, which carries
// them out for the command line (ServeChannel) because it owns the state
// meanwhile. Arguments are taken from ctx; the exit code is returned.

// Prints the judged messages waiting.
int listPendingMail(Context &ctx, CliMailState &state);
// Re-marks one message and writes the pending messages back.
int markPendingMail(Context &ctx, CliMailState &state);
// The processing pass over every mailbox with entries, then the state is
// saved and the summary printed. The caller holds the mail-state lock.
int processPendingMail(Context &ctx, CliMailState &state, check::CheckTaskObserver &tasks);

} // namespace qv::cli
