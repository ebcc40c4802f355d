#include "backup/BackupFile.h"

#include "archive/ArchiveStore.h"
#include "classify/StatisticalBase.h"
#include "core/AnalyzerModeFile.h"
#include "core/AtomicFile.h"
#include "core/Bzip2.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/PrivateFiles.h"
#include "core/RecoveryJournal.h"
#include "core/TLogSession.h"
#include "core/TTempFilesStack.h"
#include "store/AccountList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QtEndian>

#include <filesystem>
#include <limits>

namespace qv::backup {

namespace {

constexpr qint64 kMaxItemSize = std::numeric_limits<qint32>::max();

bool *kindField(BackupKinds &kinds, int kind)
{
    switch (kind) {
    case KindAccounts: return &kinds.accounts;
    case KindBases: return &kinds.bases;
    case KindStatistics: return &kinds.statistics;
    case KindArchive: return &kinds.archive;
    case KindSettings: return &kinds.settings;
    case KindRules: return &kinds.rules;
    case KindWhiteList: return &kinds.whiteList;
    default: return nullptr;
    }
}

QByteArray headerBytes()
{
    QByteArray header(kHeaderSize, '\0');
    header.replace(0, 6, QByteArray(kSignature, 6));
    qToLittleEndian<quint16>(kVersion, header.data() + 32);
    return header;
}

// The stored name: Windows-1251, cut to the field.
QByteArray storedName(const QString &fileName)
{
    return core::toCp1251(fileName).left(kMaxNameLength);
}

QStringList analyzerFiles(const QString &suffix)
{
    QDir dir(core::DataDir::analyzerDir());
    if (!dir.exists())
        return {};
    // Sorted by name so that the same data always gives the same file.
    const QFileInfoList entries = dir.entryInfoList(QStringList{QStringLiteral("*") + suffix},
                                                    QDir::Files | QDir::Hidden, QDir::Name);
    QStringList files;
    for (const QFileInfo &info : entries)
        files.append(info.absoluteFilePath());
    return files;
}

class Writer
{
public:
    Writer(QSaveFile &out, const WriteOptions &options) : m_out(out), m_options(options) {}

    bool add(const QString &file, int kind)
    {
        if (m_options.beforeItem && !m_options.beforeItem(kind, file)) {
            m_error = QStringLiteral("backup stopped");
            return false;
        }
        QFileInfo info(file);
        if (!info.exists() || info.isDir())
            return true; // missing files are left out without a message
        QByteArray content;
        if (!core::readWholeFile(file, content)) {
            m_error = QStringLiteral("cannot read %1").arg(file);
            return false;
        }
        const std::optional<QByteArray> packed = core::bzip2Pack(content, kBlockSize);
        if (!packed) {
            m_error = QStringLiteral("cannot compress %1").arg(file);
            return false;
        }
        if (packed->size() > kMaxItemSize) {
            // The Size field cannot describe it; refusing is better than a
            // file that cannot be read back.
            m_error = QStringLiteral("%1 is too large for a backup item").arg(file);
            return false;
        }
        QByteArray header(kItemHeaderSize, '\0');
        const QByteArray name = storedName(info.fileName());
        header[0] = char(name.size());
        header.replace(1, name.size(), name);
        qToLittleEndian<qint32>(qint32(packed->size()), header.data() + 52);
        header[56] = char(kind);
        if (m_out.write(header) != header.size() || m_out.write(*packed) != packed->size()) {
            m_error = QStringLiteral("cannot write the backup file: %1").arg(m_out.errorString());
            return false;
        }
        ++m_items;
        return true;
    }

    int items() const { return m_items; }
    const QString &error() const { return m_error; }
    void setError(const QString &error) { m_error = error; }

private:
    QSaveFile &m_out;
    const WriteOptions &m_options;
    int m_items = 0;
    QString m_error;
};

// Puts a range copy of the archive in place of the live pair for as long as
// it lives; the destructor always brings the live pair back.
class ArchiveSwap
{
public:
    ArchiveSwap(const QString &liveIndex, const QString &liveData)
        : m_liveIndex(liveIndex), m_liveData(liveData),
          m_savedIndex(liveIndex + QStringLiteral(".$$$")), m_savedData(liveData + QStringLiteral(".$$$"))
    {
    }
    ~ArchiveSwap() { restore(); }

    bool swapIn(const QString &copyIndex, const QString &copyData, QString *error)
    {
        if (QFile::exists(m_savedIndex) || QFile::exists(m_savedData)) {
            // A run that ended abnormally left the live archive here; never
            // overwrite it.
            *error = QStringLiteral("%1 exists; the archive of an earlier backup was not put back").arg(m_savedIndex);
            return false;
        }
        if (!QFile::rename(m_liveIndex, m_savedIndex)) {
            *error = QStringLiteral("cannot rename %1").arg(m_liveIndex);
            return false;
        }
        m_indexMoved = true;
        if (!QFile::rename(m_liveData, m_savedData)) {
            *error = QStringLiteral("cannot rename %1").arg(m_liveData);
            return false;
        }
        m_dataMoved = true;
        if (!QFile::rename(copyIndex, m_liveIndex) || !QFile::rename(copyData, m_liveData)) {
            *error = QStringLiteral("cannot put the archive copy in place");
            return false;
        }
        return true;
    }

    void restore()
    {
        if (m_indexMoved) {
            QFile::remove(m_liveIndex);
            if (QFile::rename(m_savedIndex, m_liveIndex))
                m_indexMoved = false;
            else
                core::logText(QStringLiteral("error: backup could not rename %1 back").arg(m_savedIndex));
        }
        if (m_dataMoved) {
            QFile::remove(m_liveData);
            if (QFile::rename(m_savedData, m_liveData))
                m_dataMoved = false;
            else
                core::logText(QStringLiteral("error: backup could not rename %1 back").arg(m_savedData));
        }
    }

private:
    QString m_liveIndex, m_liveData, m_savedIndex, m_savedData;
    bool m_indexMoved = false;
    bool m_dataMoved = false;
};

bool addArchive(Writer &writer, const WriteOptions &options)
{
    const QString base = archive::liveArchiveBase();
    const QString liveIndex = archive::indexPath(base);
    const QString liveData = archive::dataPath(base);
    if (!options.useArchiveRange || !QFile::exists(liveIndex) || !QFile::exists(liveData))
        return writer.add(liveIndex, KindArchive) && writer.add(liveData, KindArchive);

    const QString tempBase = core::DataDir::newTempFileName(QStringLiteral("$arci"), QString());
    const QString tempIndex = tempBase + QStringLiteral(".spi");
    const QString tempData = tempBase + QStringLiteral(".spd");
    if (options.tempFiles) {
        options.tempFiles->add(tempIndex);
        options.tempFiles->add(tempData);
    }
    const archive::CopyResult copy = archive::CopyArchiveRange(tempBase, options.archiveFrom, options.archiveTo, base);
    bool ok = true;
    if (QFile::exists(tempIndex) && QFile::exists(tempData)) {
        ArchiveSwap swap(liveIndex, liveData);
        QString error;
        if (!swap.swapIn(tempIndex, tempData, &error)) {
            writer.setError(error);
            ok = false;
        } else {
            ok = writer.add(liveIndex, KindArchive) && writer.add(liveData, KindArchive);
        }
    } else {
        writer.setError(copy.error.isEmpty() ? QStringLiteral("cannot copy the archive range") : copy.error);
        ok = false;
    }
    QFile::remove(tempIndex);
    QFile::remove(tempData);
    return ok;
}

// Bases and statistics in db are named after their mailbox: what the
// mailbox dialog accepts as a name, then the kind's extension.
bool isMailboxFileName(QByteArrayView name1251, const QList<QByteArrayView> &extensions)
{
    for (const QByteArrayView extension : extensions) {
        if (name1251.endsWith(extension))
            return store::AccountList::nameProblem(name1251.chopped(extension.size())).isEmpty();
    }
    return false;
}

// Only the names the program itself writes for a kind: anything else would
// let a crafted backup drop files of its choosing into the data directory
// (which may be the program's own folder) or into db.
bool isExpectedName(int kind, const QString &name, QByteArrayView name1251)
{
    switch (kind) {
    case KindAccounts: return name == QLatin1String("accounts.dat");
    case KindBases:
        return isMailboxFileName(name1251, {".sdb", QByteArrayView(classify::kStatisticalBaseExtension)});
    case KindStatistics: return isMailboxFileName(name1251, {".sta"});
    case KindArchive: return name == QLatin1String("archive.spi") || name == QLatin1String("archive.spd");
    case KindSettings:
        return name == QLatin1String("settings.dat") || name == core::AnalyzerModeFile::fileName();
    case KindRules: return name == QLatin1String("rules.dat");
    case KindWhiteList: return name == QLatin1String("friends.dat");
    default: return false;
    }
}

// What the restored files may still take: the free space of the data
// folder's file system less a reserve, unless the caller set it.
qint64 restoreBudget(const RestoreLimits &limits)
{
    if (limits.totalSize >= 0)
        return limits.totalSize;
    QDir().mkpath(core::DataDir::path());
    const QStorageInfo storage(core::DataDir::path());
    return storage.isValid() ? std::max<qint64>(storage.bytesAvailable() - kFreeSpaceReserve, 0) : 0;
}

// Restored files waiting beside their targets (name + ".$rst") until the
// whole backup has been read; those not put in place are removed.
class StagedFiles
{
public:
    ~StagedFiles()
    {
        for (const Staged &file : m_files)
            QFile::remove(file.staged);
    }

    bool add(const QString &target, const QByteArray &content, bool journalled, QString *error)
    {
        const QString staged = target + QStringLiteral(".$rst");
        if (!core::writeFileAtomically(staged, content, error))
            return false;
        // A later item of the same name replaces the earlier one.
        for (const Staged &file : std::as_const(m_files))
            if (file.target == target)
                return true;
        m_files.append({staged, target, journalled});
        return true;
    }

    // Puts the files in place; the number put in place. On an error the
    // files that follow stay as they were and `error` says why.
    int commit(QString *error)
    {
        int done = 0;
        for (const Staged &file : std::as_const(m_files)) {
            std::error_code code;
            std::filesystem::rename(QFile::encodeName(file.staged).toStdString(),
                                    QFile::encodeName(file.target).toStdString(), code);
            if (code) {
                *error = QStringLiteral("cannot replace %1: %2").arg(file.target, QString::fromStdString(code.message()));
                return done;
            }
            ++done;
            // A restored file that does not verify (an odd-length settings
            // file never does) is replaced from the journal at its next
            // read: the journal must then hand back the restored file.
            const QString name = QFileInfo(file.target).fileName();
            if (file.journalled && !core::StoreCopy(core::toCp1251(name))) {
                *error = QStringLiteral("cannot store the journal copy of %1").arg(name);
                return done;
            }
        }
        return done;
    }

private:
    struct Staged {
        QString staged;
        QString target;
        bool journalled = false;
    };
    QList<Staged> m_files;
};

// Files read through the check trailer and the recovery journal.
bool isJournalled(int kind)
{
    return kind == KindAccounts || kind == KindSettings || kind == KindRules;
}

} // namespace

bool BackupKinds::has(int kind) const
{
    BackupKinds copy = *this;
    const bool *field = kindField(copy, kind);
    return field && *field;
}

void BackupKinds::set(int kind, bool on)
{
    if (bool *field = kindField(*this, kind))
        *field = on;
}

bool BackupKinds::any() const
{
    return accounts || bases || statistics || archive || settings || rules || whiteList;
}

BackupKinds BackupKinds::all()
{
    return BackupKinds{true, true, true, true, true, true, true};
}

QString progressText(int kind)
{
    return core::msg(QStringLiteral("msg_now_backup%1").arg(kind));
}

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() == 0)
            return false;
    }
    return true;
}

WriteResult WriteBackup(const QString &path, const WriteOptions &options)
{
    WriteResult result;
    // Through a temporary file: a failed run leaves an earlier backup of the
    // same name as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        result.error = QStringLiteral("cannot create %1: %2").arg(path, out.errorString());
        return result;
    }
    // Not the mode of an older backup of the same name: it holds the passwords.
    out.setPermissions(core::kOwnerOnlyFile);
    const QByteArray header = headerBytes();
    if (out.write(header) != header.size()) {
        result.error = QStringLiteral("cannot write %1").arg(path);
        return result;
    }
    Writer writer(out, options);
    const BackupKinds &kinds = options.kinds;
    bool ok = true;
    if (ok && kinds.accounts)
        ok = writer.add(core::DataDir::file(QStringLiteral("accounts.dat")), KindAccounts);
    if (ok && kinds.bases) {
        // The statistical analyzer's word counts go with the word lists.
        for (const QString &suffix : {QStringLiteral(".sdb"), QString::fromLatin1(classify::kStatisticalBaseExtension)})
            for (const QString &file : analyzerFiles(suffix))
                if (ok)
                    ok = writer.add(file, KindBases);
    }
    if (ok && kinds.statistics) {
        for (const QString &file : analyzerFiles(QStringLiteral(".sta")))
            if (ok)
                ok = writer.add(file, KindStatistics);
    }
    if (ok && kinds.archive)
        ok = addArchive(writer, options);
    if (ok && kinds.settings)
        ok = writer.add(core::DataDir::file(QStringLiteral("settings.dat")), KindSettings);
    if (ok && kinds.settings)
        ok = writer.add(core::AnalyzerModeFile::path(), KindSettings);
    if (ok && kinds.rules)
        ok = writer.add(core::DataDir::file(QStringLiteral("rules.dat")), KindRules);
    if (ok && kinds.whiteList)
        ok = writer.add(core::DataDir::file(QStringLiteral("friends.dat")), KindWhiteList);
    result.items = writer.items();
    if (!ok) {
        out.cancelWriting();
        result.error = writer.error();
        core::logText(QStringLiteral("error: backup: %1").arg(result.error));
        return result;
    }
    if (!out.commit()) {
        result.error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        core::logText(QStringLiteral("error: backup: %1").arg(result.error));
        return result;
    }
    result.ok = true;
    return result;
}

qint64 RestoreLimits::itemSize(int kind) const
{
    switch (kind) {
    case KindBases:
    case KindStatistics: return analyzerItem;
    case KindArchive: return archiveItem;
    default: return smallItem;
    }
}

RestoreResult RestoreBackup(const QString &path, const BackupKinds &kinds,
                            const std::function<void(int index, int count, int kind)> &onItem,
                            const RestoreLimits &limits)
{
    using Status = RestoreResult::Status;
    RestoreResult result;
    QFile in(path);
    if (!QFileInfo(path).isFile() || !in.open(QIODevice::ReadOnly)) {
        result.status = Status::NotFound;
        result.message = QString::fromLatin1(kMsgNotFound);
        return result;
    }
    const QByteArray header = in.read(kHeaderSize);
    // The 25 notice bytes are not checked: their content is not part of the
    // layout, and refusing on them would refuse files of other writers.
    if (header.size() != kHeaderSize || !header.startsWith(QByteArray(kSignature, 6))) {
        result.status = Status::BadHeader;
        result.message = QString::fromLatin1(kMsgBadHeader);
        return result;
    }
    if (qFromLittleEndian<quint16>(header.constData() + 32) != kVersion) {
        result.status = Status::BadVersion;
        result.message = core::msg(u"msg_backup_ver");
        return result;
    }

    const qint64 fileSize = in.size();
    auto fail = [&](const QString &error) {
        result.status = Status::Failed;
        result.message = QString::fromLatin1(kMsgRunError);
        result.error = error;
        core::logText(QStringLiteral("error: restore: %1").arg(error));
        return result;
    };
    // Counting first: the count is the progress maximum.
    for (qint64 pos = kHeaderSize; pos < fileSize;) {
        char item[kItemHeaderSize];
        if (!in.seek(pos) || in.read(item, kItemHeaderSize) != kItemHeaderSize)
            break;
        const qint32 size = qFromLittleEndian<qint32>(item + 52);
        if (size < 0)
            break;
        pos += kItemHeaderSize + size;
        ++result.itemCount;
    }

    const auto refuse = [&result](const QString &name, const QString &why) {
        result.refused.append(QStringLiteral("%1: %2").arg(name, why));
        core::logText(QStringLiteral("restore: item \"%1\" left out: %2").arg(name, why));
    };
    qint64 budget = restoreBudget(limits);

    // Every chosen item is unpacked beside its target first; the targets are
    // replaced only once all of them are there, so a damaged backup leaves
    // the data directory as it was.
    StagedFiles staged;
    if (!in.seek(kHeaderSize))
        return fail(QStringLiteral("cannot read %1").arg(path));
    for (int index = 0; in.pos() < fileSize; ++index) {
        char item[kItemHeaderSize];
        if (in.read(item, kItemHeaderSize) != kItemHeaderSize)
            return fail(QStringLiteral("truncated item header in %1").arg(path));
        const int kind = quint8(item[56]);
        if (kind < KindAccounts || kind > KindWhiteList) {
            result.status = Status::Failed;
            result.message = QString::fromLatin1(kMsgUnknownKind);
            result.error = result.message;
            core::logText(QStringLiteral("error: restore: %1").arg(result.message));
            return result;
        }
        if (onItem)
            onItem(index, result.itemCount, kind);
        const qint32 size = qFromLittleEndian<qint32>(item + 52);
        if (size < 0 || size > fileSize - in.pos())
            return fail(QStringLiteral("truncated item data in %1").arg(path));
        const int nameLength = qMin(int(quint8(item[0])), kMaxNameLength);
        const QByteArrayView name1251(item + 1, nameLength);
        const QString name = core::fromCp1251(name1251);
        const bool expected = isPlainFileName(name) && isExpectedName(kind, name, name1251);
        if (kinds.has(kind) && !expected)
            refuse(name, QStringLiteral("no file the program writes for its kind has this name"));
        if (!kinds.has(kind) || !expected) {
            if (!in.seek(in.pos() + size))
                return fail(QStringLiteral("cannot read %1").arg(path));
            continue;
        }
        const QByteArray packed = in.read(size);
        if (packed.size() != size)
            return fail(QStringLiteral("truncated item data in %1").arg(path));
        const qint64 kindLimit = limits.itemSize(kind);
        core::UnpackError unpackError = core::UnpackError::Damaged;
        const std::optional<QByteArray> content = core::bzip2Unpack(packed, std::min(kindLimit, budget), &unpackError);
        if (!content && unpackError == core::UnpackError::TooLarge) {
            refuse(name, budget < kindLimit
                             ? QStringLiteral("it unpacks to more than the %1 bytes free for the restore").arg(budget)
                             : QStringLiteral("it unpacks to more than %1 bytes, the most for its kind").arg(kindLimit));
            continue;
        }
        if (!content)
            return fail(QStringLiteral("damaged compressed data for %1").arg(name));
        budget -= content->size();
        const QString folder = (kind == KindBases || kind == KindStatistics) ? core::DataDir::analyzerDir()
                                                                             : core::DataDir::path();
        QString error;
        if (!QDir().mkpath(folder) || !staged.add(QDir(folder).filePath(name), *content, isJournalled(kind), &error))
            return fail(QStringLiteral("cannot write %1: %2").arg(name, error));
    }
    QString error;
    result.restored = staged.commit(&error);
    if (result.restored > 0)
        result.flags.restored = kinds;
    if (!error.isEmpty())
        return fail(error);
    result.status = Status::Done;
    return result;
}

} // namespace qv::backup
