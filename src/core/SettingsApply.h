#pragma once

#include "core/Autostart.h"

#include <QString>

namespace qv::core {

class Settings;
struct SettingsValues;

// What Apply needs from the program around the options.
struct SettingsApplyRequest {
    QString executablePath; // the desktop program, for a new autostart entry
    QString skinName;       // the current skin file name, "" for the built-in look
    int skinIndex = -1;     // its index in the skin list, -1 for none
};

// What the window has to show or do after the non-drawing steps of Apply.
struct SettingsApplyOutcome {
    // A port was changed since the last read or Apply: show msg_reboot_app
    // under msg_Warning. Reported even when the Apply is refused.
    bool portsNotice = false;
    // No column of the message list is shown: switch to the page Оформление,
    // show msg_no_headers under msg_Warning and stop. Nothing was written.
    bool refusedNoHeaders = false;
    // settings.dat was written (trailer, journal copy).
    bool written = false;
    Autostart::Change autostart = Autostart::Change::None;
    // Why writing settings.dat failed; empty otherwise.
    QString error;

    bool accepted() const { return !refusedNoHeaders; }
};

// The Apply steps that draw nothing, in order: the ports notice (clearing the
// modified state), the refusal without a shown column, writing settings.dat,
// the autostart entry, and the registry values SovetDay, SkinName and SkinInd.
// The autostart entry is left alone while the user's word on it is pending.
// Runs on the thread that owns `settings`.
SettingsApplyOutcome applySettings(Settings &settings, const SettingsApplyRequest &request);

// Starting with the session is on by default, so a first Apply would add an
// autostart entry the user never asked for. Pending: the option is on, no
// entry exists and the user has neither answered the question about it nor
// set the option himself (registry value AutoRunChosen).
bool autostartChoicePending(const SettingsValues &values);
void rememberAutostartChoice();

} // namespace qv::core
