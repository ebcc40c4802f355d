/*
 * Saves one snapshot of the options to settings.dat, the autostart entry and the registry, and
 * collects the results in an outcome. A refused Apply returns before any of the three is touched.
 * A failed file write is only recorded, and the later steps still run.
 */
#include "core/SettingsApply.h"

#include "core/Registry.h"
#include "core/Settings.h"
#include "core/SettingsValues.h"

namespace qv::core {

SettingsApplyOutcome applySettings(Settings &settings, const SettingsApplyRequest &request)
{
    SettingsApplyOutcome outcome;
    if (settings.portsModified()) {
        outcome.portsNotice = true;
        settings.clearPortsModified();
    }
    const auto values = settings.snapshot();
    if (values->noColumnShown()) {
        outcome.refusedNoHeaders = true;
        return outcome;
    }
    outcome.written = SettingsFile::write(*values, &outcome.error);
    // Tested before syncing because sync could create the very entry whose absence makes the
    // choice pending.
    if (!autostartChoicePending(*values))
        outcome.autostart = Autostart::sync(values->chAutoRun, request.executablePath);

    const Registry key;
    key.setValue(QStringLiteral("SovetDay"), values->SovetDayCheck);
    key.setValue(QStringLiteral("SkinName"), request.skinName);
    key.setValue(QStringLiteral("SkinInd"), request.skinIndex);
    return outcome;
}

namespace {
constexpr QLatin1StringView kAutostartChosen{"AutoRunChosen"};
}

bool autostartChoicePending(const SettingsValues &values)
{
    return values.chAutoRun && !Autostart::exists() && !Registry().value(kAutostartChosen, false).toBool();
}

void rememberAutostartChoice()
{
    Registry().setValue(kAutostartChosen, true);
}

} // namespace qv::core
