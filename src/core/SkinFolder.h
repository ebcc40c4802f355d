#pragma once

#include <QStringList>

namespace qv::core {

// `FindSkins`: the skin files ("*.skn") of the data directory's folder skins,
// file names only, sorted by name. Creates the folder when it is missing;
// folders that happen to match the pattern are left out.
QStringList FindSkins();

} // namespace qv::core
