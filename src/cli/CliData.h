#pragma once

#include "cli/CliCommand.h"
#include "core/SettingsValues.h"
#include "store/TAccount.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Data-directory helpers shared by the command groups.
namespace qv::cli {

// The options of settings.dat (defaults when there is none); a damaged file
// is reported on stderr as a warning.
core::SettingsValues readSettingsForCli(Context &ctx);

// The account called `name` (UTF-8 on the command line); prints the reason
// and returns nullopt when accounts.dat has no such mailbox.
std::optional<store::TAccount> findMailbox(Context &ctx, const QString &name);

// The whole content of a file named on the command line; prints the reason
// and returns nullopt when it cannot be read.
std::optional<QByteArray> readInputFile(Context &ctx, const QString &path);

} // namespace qv::cli
