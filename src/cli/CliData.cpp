/*
 * Reads settings, accounts and input files for the command groups and reports problems on stderr.
 * Damaged settings only cause a warning, while a missing mailbox or an unreadable file gives
 * nullopt with the reason already printed, so callers just return kFailed.
 */
#include "cli/CliData.h"

#include "core/AtomicFile.h"
#include "core/Cp1251.h"
#include "core/SettingsFile.h"
#include "store/AccountList.h"

namespace qv::cli {

core::SettingsValues readSettingsForCli(Context &ctx)
{
    core::SettingsValues values;
    const auto result = core::SettingsFile::read(values, core::KnownLanguages::anyLanguage());
    if (!result.error.isEmpty())
        ctx.err() << "warning: settings.dat: " << result.error << Qt::endl;
    return values;
}

std::optional<store::TAccount> findMailbox(Context &ctx, const QString &name)
{
    store::AccountList accounts;
    QString message;
    accounts.load(&message);
    // Names are compared in Windows-1251, so the Unicode text from the command line is converted
    // first.
    const int index = accounts.find(core::toCp1251(name));
    if (index < 0) {
        ctx.fail(QStringLiteral("no mailbox named \"%1\"").arg(name));
        return std::nullopt;
    }
    return accounts.at(index);
}

std::optional<QByteArray> readInputFile(Context &ctx, const QString &path)
{
    QByteArray content;
    if (!core::readWholeFile(path, content)) {
        ctx.fail(QStringLiteral("cannot read %1").arg(path));
        return std::nullopt;
    }
    return content;
}

} // namespace qv::cli
