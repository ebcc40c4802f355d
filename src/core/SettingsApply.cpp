#include "core/SettingsApply.h"

#include "core/Registry.h"
#include "core/Settings.h"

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
    outcome.autostart = Autostart::sync(values->chAutoRun, request.executablePath);

    const Registry key;
    key.setValue(QStringLiteral("SovetDay"), values->SovetDayCheck);
    key.setValue(QStringLiteral("SkinName"), request.skinName);
    key.setValue(QStringLiteral("SkinInd"), request.skinIndex);
    return outcome;
}

} // namespace qv::core
