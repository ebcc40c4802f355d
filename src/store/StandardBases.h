#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace qv::store {

// One trained analyzer base offered for a new mailbox.
struct StandardBase
{
    QString fileName;    // in the data directory
    QString displayName; // "Russian" for default.sdb, else the locale's language
};

// "default.sdb" first (whether or not it exists: it is the preselected
// choice), then every "<digits>.sdb" of the data directory in name order,
// the digits read as a hexadecimal Windows locale id (419.sdb is 0x419,
// Russian). A locale id this program does not know shows its hex text.
QList<StandardBase> standardBases();

// The Qt locale of a Windows locale id (LCID), when known.
std::optional<QLocale> localeFromLcid(quint32 lcid);

// "Russian (Russia)" for 0x419; the hex text of the id when unknown.
QString languageNameForLcid(quint32 lcid);

} // namespace qv::store
