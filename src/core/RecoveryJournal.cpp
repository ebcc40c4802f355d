#include "core/RecoveryJournal.h"

#include "core/AtomicFile.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/RecordContainer.h"
#include "core/TLogSession.h"

#include <QFile>
#include <QMutex>

namespace qv::core {
namespace {

// Journal updates come from the user-interface thread and from the CLI, but
// the processing pass and rollbacks may overlap with a save; one writer at a
// time keeps read-modify-write sound.
QMutex g_journalMutex;

} // namespace

QString journalPath()
{
    return DataDir::file(QStringLiteral("log.rdb"));
}

bool StoreCopy(QByteArrayView key)
{
    QMutexLocker lock(&g_journalMutex);
    RecordContainer journal;
    QString error;
    if (QFile::exists(journalPath()) && !journal.load(journalPath(), &error))
        logText(QStringLiteral("error: recovery journal damaged (%1); kept %2 records")
                    .arg(error)
                    .arg(journal.records().size()));
    QByteArray content;
    if (!readWholeFile(DataDir::fileForKey(key), content))
        return true;
    if (!journal.put(key, content, &error) || !journal.save(journalPath(), &error)) {
        logLine(QByteArray("error: store copy of ") + key.toByteArray() + ": "
                + toCp1251(error));
        return false;
    }
    return true;
}

bool RestoreCopy(QByteArrayView key, const QString &targetPath)
{
    RecordContainer journal;
    {
        QMutexLocker lock(&g_journalMutex);
        journal.load(journalPath());
    }
    const int index = journal.find(key);
    return index >= 0 && journal.extract(index, targetPath);
}

} // namespace qv::core
