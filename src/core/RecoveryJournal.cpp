#include "core/RecoveryJournal.h"

#include "core/AtomicFile.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/RecordContainer.h"
#include "core/TLogSession.h"

#include <QFile>
#include <QMutex>

#include <utility>

namespace qv::core {
namespace {

// Journal updates come from the user-interface thread and from the CLI, but
// the processing pass and rollbacks may overlap with a save; one writer at a
// time keeps read-modify-write sound.
QMutex g_journalMutex;

// What could be read of the journal.
RecordContainer loadJournal()
{
    RecordContainer journal;
    QMutexLocker lock(&g_journalMutex);
    journal.load(journalPath());
    return journal;
}

} // namespace

QString journalPath()
{
    return DataDir::file(QStringLiteral("log.rdb"));
}

bool StoreCopy(QByteArrayView key)
{
    QByteArray content;
    if (!readWholeFile(DataDir::fileForKey(key), content))
        return true;
    return StoreContent(key, content);
}

bool StoreContent(QByteArrayView key, QByteArrayView content)
{
    QMutexLocker lock(&g_journalMutex);
    RecordContainer journal;
    const QString path = journalPath();
    if (QFile::exists(path)) {
        QByteArray bytes;
        if (!readWholeFile(path, bytes)) {
            // An unreadable journal is not an empty one: writing ours would
            // replace every copy it holds.
            logLine(QByteArray("error: store copy of ") + key.toByteArray()
                    + ": the recovery journal cannot be read; left as it is");
            return false;
        }
        QString error;
        if (!journal.parse(bytes, &error)) {
            // The records before the damage are kept and written back; the
            // damaged file is kept beside it for whoever wants the rest.
            const QString damaged = path + QStringLiteral(".bad");
            QFile::remove(damaged);
            QFile::copy(path, damaged);
            logText(QStringLiteral("error: recovery journal damaged (%1); kept %2 records, the damaged file is %3")
                        .arg(error)
                        .arg(journal.records().size())
                        .arg(damaged));
        }
    }
    QString error;
    if (!journal.put(key, content, &error) || !journal.save(path, &error)) {
        logLine(QByteArray("error: store copy of ") + key.toByteArray() + ": "
                + toCp1251(error));
        return false;
    }
    return true;
}

JournalCopy FindCopy(QByteArrayView key)
{
    const RecordContainer journal = loadJournal();
    JournalCopy copy;
    const int index = journal.find(key);
    if (index < 0)
        return copy;
    std::optional<QByteArray> content = journal.unpack(index);
    copy.state = content ? JournalCopy::State::Present : JournalCopy::State::Damaged;
    if (content)
        copy.content = std::move(*content);
    return copy;
}

bool RestoreCopy(QByteArrayView key, const QString &targetPath)
{
    const RecordContainer journal = loadJournal();
    const int index = journal.find(key);
    return index >= 0 && journal.extract(index, targetPath);
}

} // namespace qv::core
