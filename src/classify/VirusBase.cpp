/*
 * Reads, writes and searches a list of virus definitions, and merges downloaded updates into it.
 * The base file and the updates share a header layout and a record format, but the base adds a
 * date and stores its records plain, while an update packs them with bzip2. A merge parses the
 * current base, collects the acceptable definitions of the updates and rewrites the whole file.
 * One mutex guards the file reads and the merge; parsing and searching work on memory and need no
 * lock. A damaged base yields the definitions before the damage, a damaged update yields none.
 */
#include "classify/VirusBase.h"

#include "core/AtomicFile.h"
#include "core/Bzip2.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/OleDate.h"
#include "core/TLogSession.h"
#include "store/MaskMatches.h"

#include <QFileInfo>
#include <QMutex>
#include <QtEndian>

#include <cstring>

namespace qv::classify {
namespace {

constexpr char kSignature[] = "VIRDB\x1E";
constexpr int kSignatureSize = 6;
// Six signature bytes and the 20 zero bytes after them; a file with anything else in those 20 is
// refused.
constexpr int kSignatureArea = 26; // the bytes compared on reading
constexpr int kUpdateHeaderSize = 32;
constexpr int kBaseHeaderSize = 40;
// A definition is three texts of a 16-bit length and at most 0xFFFF bytes.
constexpr qsizetype kMinDefinitionSize = 3 * 2;
// 3 * 65537 = 196611 bytes, which bounds how far an update of a known count may unpack.
constexpr qsizetype kMaxDefinitionSize = 3 * (2 + 0xFFFF);

// Not recursive: MergeVirusUpdates holds it throughout and therefore reads and parses the base
// itself instead of calling LoadVirusBase, which would deadlock.
QMutex g_baseMutex;

QByteArray signatureArea()
{
    QByteArray area(kSignatureArea, '\0');
    std::memcpy(area.data(), kSignature, kSignatureSize);
    return area;
}

// The size is checked first, so after Ok callers may read any field within `headerSize`. Data that
// is too short is reported as a bad signature.
VirusHeader checkHeader(QByteArrayView bytes, int headerSize)
{
    if (bytes.size() < headerSize)
        return VirusHeader::BadSignature;
    if (bytes.first(kSignatureArea) != signatureArea())
        return VirusHeader::BadSignature;
    if (qFromLittleEndian<quint16>(bytes.data() + 26) != kVirusBaseVersion)
        return VirusHeader::BadVersion;
    return VirusHeader::Ok;
}

// Reads one text with its 16-bit length in front. The position moves only on success.
bool readText(QByteArrayView bytes, qsizetype &pos, QByteArray &out)
{
    if (bytes.size() - pos < 2)
        return false;
    const quint16 length = qFromLittleEndian<quint16>(bytes.data() + pos);
    if (bytes.size() - pos - 2 < length)
        return false;
    QByteArrayView text = bytes.sliced(pos + 2, length);
    // The text ends at its first zero byte, but the position still skips the full length: for
    // length 5 and "ab", 0, "cd" the result is "ab" and the position moves by 7.
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
        text = text.first(nul);
    out = text.toByteArray();
    pos += 2 + length;
    return true;
}

// Reads definitions until the data ends; `expected` bounds the count. Returns
// false when a definition was cut off.
bool readDefinitions(QByteArrayView bytes, qsizetype pos, qint32 expected, QList<TVirusDef> &out)
{
    for (qint32 i = 0; i < expected; ++i) {
        TVirusDef def;
        if (!readText(bytes, pos, def.VirusName) || !readText(bytes, pos, def.KnownSubjects)
            || !readText(bytes, pos, def.KnownAttachments))
            return false;
        // Appended only when all three texts were read, so a cut definition never enters the list,
        // while those before it stay for the caller to keep or drop.
        out.append(std::move(def));
    }
    return true;
}

void appendText(QByteArray &out, const QByteArray &text)
{
    char length[2];
    // The length and the text are cut at the same 65535 bytes; a longer text with an uncut length
    // would shift everything read after it.
    qToLittleEndian(static_cast<quint16>(std::min<qsizetype>(text.size(), 0xFFFF)), length);
    out.append(length, 2);
    out.append(text.left(0xFFFF));
}

QByteArray definitionsBytes(const QList<TVirusDef> &definitions)
{
    QByteArray out;
    for (const TVirusDef &def : definitions) {
        appendText(out, def.VirusName);
        appendText(out, def.KnownSubjects);
        appendText(out, def.KnownAttachments);
    }
    return out;
}

// Gives 26 + 2 + 4 = 32 bytes, the full header of an update; the base adds an 8-byte date to reach
// its 40.
QByteArray header(qint32 count)
{
    QByteArray out = signatureArea();
    char buf[4];
    qToLittleEndian(kVirusBaseVersion, buf);
    out.append(buf, 2);
    qToLittleEndian(count, buf);
    out.append(buf, 4);
    return out;
}

// Splits at CR or LF and drops empty lines, so CRLF makes no extra entry. The views point into
// `text` and are valid only as long as it is.
QList<QByteArrayView> lines(QByteArrayView text)
{
    QList<QByteArrayView> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // The step past the last byte closes a final line that has no line break.
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            if (i > start)
                out.append(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool attachmentMatches(const QByteArray &lowerName, QByteArrayView knownAttachments)
{
    const bool isMask = lowerName.contains('*') || lowerName.contains('?');
    for (QByteArrayView line : lines(knownAttachments)) {
        if (isMask ? store::MaskMatches(line, lowerName) : line == lowerName)
            return true;
    }
    return false;
}

// The definitions of a virlist.vdb, or nullopt when its header is not the
// expected one. A cut definition ends the list; the complete ones before it
// are kept and the damage is logged.
std::optional<QList<TVirusDef>> parseBase(QByteArrayView bytes)
{
    if (checkHeader(bytes, kBaseHeaderSize) != VirusHeader::Ok)
        return std::nullopt;
    const qint32 count = qFromLittleEndian<qint32>(bytes.data() + 28);
    QList<TVirusDef> definitions;
    // A negative count is read as zero definitions.
    if (!readDefinitions(bytes, kBaseHeaderSize, std::max(count, 0), definitions))
        core::logText(QStringLiteral("virlist.vdb: definitions end early; %1 of %2 read")
                          .arg(definitions.size())
                          .arg(count));
    return definitions;
}

} // namespace

QString virusBasePath()
{
    return core::DataDir::file(QStringLiteral("virlist.vdb"));
}

// No value comes back both for a file that cannot be read and for a wrong header.
std::optional<QList<TVirusDef>> LoadVirusBase(const QString &path)
{
    QByteArray bytes;
    {
        // Released before parsing, which needs only the bytes already read.
        QMutexLocker lock(&g_baseMutex);
        if (!core::readWholeFile(path, bytes))
            return std::nullopt;
    }
    return parseBase(bytes);
}

VirusBaseInfo ReadVirusBaseInfo(const QString &path)
{
    VirusBaseInfo info;
    QByteArray bytes;
    {
        QMutexLocker lock(&g_baseMutex);
        if (!core::readWholeFile(path, bytes))
            return info;
    }
    // Count and date stay at their defaults unless the header is accepted. The count is the stored
    // one and is not compared with the definitions that follow.
    info.header = checkHeader(bytes, kBaseHeaderSize);
    if (info.header == VirusHeader::Ok) {
        info.count = qFromLittleEndian<qint32>(bytes.constData() + 28);
        info.date = qFromLittleEndian<double>(bytes.constData() + 32);
    }
    return info;
}

QByteArray FindVirus(QByteArrayView subject, const QList<QByteArray> &attachmentNames,
                     const QList<TVirusDef> &definitions)
{
    // Only the message's side is lowered; the texts of the definitions are compared as they are
    // stored.
    const QByteArray lowerSubject = core::lowerCp1251(subject);
    QList<QByteArray> lowerNames;
    lowerNames.reserve(attachmentNames.size());
    for (const QByteArray &name : attachmentNames)
        lowerNames.append(core::lowerCp1251(name));

    for (const TVirusDef &def : definitions) {
        // The subject is searched for inside the known subjects, so a part of a known line matches
        // as well. An empty subject is excluded first, because every text contains the empty one.
        if (!def.KnownSubjects.isEmpty()
            && (lowerSubject.isEmpty() || !def.KnownSubjects.contains(lowerSubject)))
            continue;
        // Reached when the subject matched or none was asked for; without attachments to compare,
        // that alone decides.
        if (def.KnownAttachments.isEmpty())
            return def.VirusName;
        for (const QByteArray &name : lowerNames) {
            if (attachmentMatches(name, def.KnownAttachments))
                return def.VirusName;
        }
    }
    return {};
}

VirusUpdateFile ParseVirusUpdateFile(QByteArrayView bytes)
{
    VirusUpdateFile file;
    file.header = checkHeader(bytes, kUpdateHeaderSize);
    if (file.header != VirusHeader::Ok)
        return file;
    const qint32 count = qFromLittleEndian<qint32>(bytes.data() + 28);
    // Checked before anything is unpacked, since the count sets the unpacking limit below.
    if (count < 0 || count > kMaxUpdateDefinitions) {
        file.error = QStringLiteral("the update counts %1 definitions; at most %2 are accepted")
                         .arg(count)
                         .arg(kMaxUpdateDefinitions);
        return file;
    }
    // A copy is needed because the first two bytes are overwritten. A bzip2 stream has to begin
    // with "BZ", so whatever the update holds in their place does not matter.
    QByteArray stream = bytes.sliced(kUpdateHeaderSize).toByteArray();
    if (stream.size() >= 2) {
        stream[0] = 'B';
        stream[1] = 'Z';
    }
    // The counted definitions cannot fill more than this.
    const qsizetype maxContent = std::min(kMaxUpdateContentSize, count * kMaxDefinitionSize);
    // Starts as Damaged, so the message about size appears only if the unpacking reports TooLarge.
    core::UnpackError unpackError = core::UnpackError::Damaged;
    const auto content = core::bzip2Unpack(stream, maxContent, &unpackError);
    if (!content) {
        file.error = unpackError == core::UnpackError::TooLarge
                         ? QStringLiteral("the update unpacks to more than the %1 bytes its %2 definitions may take")
                               .arg(maxContent)
                               .arg(count)
                         : QStringLiteral("the update's stream cannot be unpacked");
        return file;
    }
    // Each definition takes at least its three length fields, 6 bytes: 60 bytes can hold at most
    // 10, and a count of 11 is refused before any is read.
    if (count > content->size() / kMinDefinitionSize) {
        file.error = QStringLiteral("the update counts %1 definitions; its %2 bytes cannot hold them")
                         .arg(count)
                         .arg(content->size());
        return file;
    }
    // Unlike the base, an update is taken whole or not at all, so the definitions read so far are
    // dropped.
    if (!readDefinitions(*content, 0, count, file.definitions)) {
        file.definitions.clear();
        file.error = QStringLiteral("the update ends before its counted definitions");
    }
    return file;
}

QByteArray SerializeVirusBase(const QList<TVirusDef> &definitions, double oleDate)
{
    QByteArray out = header(static_cast<qint32>(definitions.size()));
    char date[8];
    // Stored at offset 32, right after the common header, where reading and merging look for it.
    qToLittleEndian(oleDate, date);
    out.append(date, 8);
    out.append(definitionsBytes(definitions));
    return out;
}

QByteArray SerializeVirusUpdateFile(const QList<TVirusDef> &definitions)
{
    // Packs the same records that the base stores plain. The stream directly follows the 32-byte
    // header, with no date between them.
    auto stream = core::bzip2Pack(definitionsBytes(definitions), 9);
    return header(static_cast<qint32>(definitions.size())) + stream.value_or(QByteArray());
}

VirusMergeResult MergeVirusUpdates(const QList<VirusDownload> &downloads,
                                   const QList<QByteArray> &knownNames, QDate today,
                                   const QString &path)
{
    VirusMergeResult result;
    // Held from reading the base to writing it, so two merges in this process cannot overwrite
    // each other's additions.
    QMutexLocker lock(&g_baseMutex);

    // The file is rebuilt from what could be parsed: bytes appended after a
    // cut definition would be read as part of it.
    QList<TVirusDef> definitions;
    // Stays 0 when the base is missing, unreadable or has a wrong header; the merge then starts
    // from an empty list and writes a new file.
    double previousDate = 0;
    QByteArray base;
    if (core::readWholeFile(path, base)) {
        if (auto parsed = parseBase(base)) {
            definitions = std::move(*parsed);
            // Offset 32 is within the data, because parseBase accepts only files with the full
            // 40-byte header.
            previousDate = qFromLittleEndian<double>(base.constData() + 32);
        }
    }

    // Lowered once here and compared with lowered names below, so upper and lower case do not
    // matter.
    QList<QByteArray> known;
    for (const QByteArray &name : knownNames)
        known.append(core::lowerCp1251(name));

    QList<TVirusDef> appended;
    int usable = 0;
    for (int i = 0; i < downloads.size(); ++i) {
        const VirusDownload &download = downloads[i];
        // A failed download is noted and skipped, so the other updates can still be merged.
        if (!download.failure.isEmpty() || download.file.isEmpty()) {
            ++result.notDownloaded;
            result.problems.append(QStringLiteral("update %1: %2; it is offered again next time")
                                       .arg(i + 1)
                                       .arg(download.failure.isEmpty() ? QStringLiteral("the download failed")
                                                                       : download.failure));
            continue;
        }
        const VirusUpdateFile update = ParseVirusUpdateFile(download.file);
        if (update.header == VirusHeader::BadSignature || update.header == VirusHeader::BadVersion) {
            const bool signature = update.header == VirusHeader::BadSignature;
            (signature ? result.badSignature : result.badVersion) = true;
            result.problems.append(QStringLiteral("update %1: wrong %2; it is offered again next time")
                                       .arg(i + 1)
                                       .arg(signature ? QStringLiteral("signature") : QStringLiteral("version")));
            continue;
        }
        // Definitions taken from earlier updates are only in memory at this point, so returning
        // here leaves the file as it was. The problems and flags gathered so far still reach the
        // caller.
        if (!update.error.isEmpty()) {
            // A damaged update stops the merge; nothing of it reaches the base.
            result.problems.append(QStringLiteral("update %1: %2").arg(i + 1).arg(update.error));
            return result;
        }
        for (const TVirusDef &def : update.definitions) {
            if (known.contains(core::lowerCp1251(def.VirusName)))
                continue;
            // Both conditions empty would pass each test in FindVirus, so such a definition is
            // kept out of the base.
            if (def.KnownSubjects.isEmpty() && def.KnownAttachments.isEmpty()) {
                core::logLine(QByteArray("virus update: refused definition \"") + def.VirusName
                              + "\" that would match every message");
                continue;
            }
            appended.append(def);
        }
        // Counts an update that was read in full, even if all its definitions were already known.
        // With 3 downloads and 2 usable the old date is kept; with 3 of 3 it becomes today's.
        ++usable;
    }

    // Without a usable update the file is not rewritten.
    if (usable == 0)
        return result;
    // The date says which updates the base holds: it moves on only when
    // every offered update arrived and could be read, so a failed one is
    // offered again.
    const double date = usable < downloads.size() ? previousDate : core::toOleDate(today);
    QString error;
    // Old definitions stay in front of the new ones; FindVirus returns the first match, so an
    // older name wins when both fit.
    if (!core::writeFileAtomically(path, SerializeVirusBase(definitions + appended, date), &error)) {
        result.problems.append(QStringLiteral("cannot write %1: %2").arg(path, error));
        return result;
    }
    // Set only after the write succeeded, so a failed write reports nothing added.
    result.added = static_cast<int>(appended.size());
    result.written = true;
    return result;
}

} // namespace qv::classify
