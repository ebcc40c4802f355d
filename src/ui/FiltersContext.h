#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace qv::core {
class Settings;
}
namespace qv::store {
class RuleList;
class WhiteList;
} // namespace qv::store

namespace qv::ui {

// What the filters window works on, lent by its owner (the main window):
// the lists, the settings that hold the slider positions, and how each of
// them goes back to disk (the owner knows when a file must not be written,
// e.g. one that could not be read at start).
struct FiltersContext {
    store::WhiteList *whiteList = nullptr;
    store::RuleList *rules = nullptr;
    core::Settings *settings = nullptr;
    // The accounts' names in account order (the rule editor offers them).
    std::function<QList<QByteArray>()> accountNames;
    std::function<void()> saveWhiteList;
    std::function<void()> saveRules;
    std::function<void()> saveSettings;
};

// Which file a page asks the user for; tests answer without a file dialog.
enum class FilePurpose { ImportWhiteList, ImportContacts, ExportWhiteList };
using FileChooser = std::function<QString(FilePurpose)>;

} // namespace qv::ui
