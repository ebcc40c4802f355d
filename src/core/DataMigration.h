#pragma once

#include <QString>

namespace qv::core {

struct MigrationResult
{
    int copied = 0;  // files copied
    int kept = 0;    // files left alone because the target already existed
    int skipped = 0; // executables, never copied
    int failed = 0;  // copies that failed (ignored)
};

// Takes over the data of an earlier installation in `oldDirectory`: creates
// the folders archive, db and img in `targetDirectory` (the data directory
// when empty), then copies the plain files of oldDirectory/archive,
// oldDirectory itself, oldDirectory/db and oldDirectory/img, in that order,
// to the same place under the target. A file whose name contains ".exe"
// (case-sensitive) is not copied; an existing file is never overwritten;
// a failing copy is passed over. Sub-folders are not descended into. The
// same directory as source and target copies nothing.
MigrationResult migrateDataFrom(const QString &oldDirectory, const QString &targetDirectory = {});

} // namespace qv::core
