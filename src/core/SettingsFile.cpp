/*
 * Converts the options to and from the bytes of settings.dat and guards the file with a check
 * value and a journal copy. Reading repairs the file first if needed, then picks a layout by size
 * and overlays what the bytes hold on the caller's values, so the caller must fill in defaults
 * beforehand. Writing produces the current layout only, so a file in the earlier layout is
 * converted by its next save. The analyzer mode is kept in a file of its own, which read and write
 * handle alongside this one.
 */
#include "core/SettingsFile.h"

#include "core/AnalyzerModeFile.h"
#include "core/AtomicFile.h"
#include "core/CheckTrailer.h"
#include "core/DataDir.h"
#include "core/RecoveryJournal.h"
#include "core/SettingsFields.h"
#include "core/TLogSession.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace qv::core {
namespace {

// Each offset is the previous one plus the size of the section before it, so a wrong size anywhere
// makes the total miss 1024 and fails the assertion below.
constexpr int kOldListOffset = kSettingsOldBlockSize * SettingsFile::kOldBlockCount; // 940
constexpr int kOldWidthsOffset = kOldListOffset + 2 * SettingsValues::kColumnCount;  // 962
constexpr int kOldViewHeadersOffset = kOldWidthsOffset + 4 * SettingsValues::kColumnCount; // 1006
constexpr int kOldLanguageOffset = kOldViewHeadersOffset + 2 * SettingsValues::kViewHeaderCount; // 1012
constexpr int kOldSlider1Offset = kOldLanguageOffset + 4;  // 1016
constexpr int kOldSlider2Offset = kOldSlider1Offset + 4;   // 1020
static_assert(kOldSlider2Offset + 4 == SettingsFile::kOldFileSize);
static_assert(SettingsFile::kBlockCount * kSettingsBlockSize == SettingsFile::kListOffset);
static_assert(SettingsFile::kSlider2Offset + 4 == SettingsFile::kPayloadSize);

const QByteArray kJournalKey = QByteArrayLiteral("settings.dat");

// Positions of everything after the option blocks, per layout.
struct Offsets {
    int blockSize;
    int blockCount;
    int list;
    int widths;
    int viewHeaders;
    int language;
    int reloadMail; // -1: not in this layout
    int slider1;
    int slider2;
    int end;
};

constexpr Offsets kCurrent = {kSettingsBlockSize, SettingsFile::kBlockCount,
                              SettingsFile::kListOffset, SettingsFile::kWidthsOffset,
                              SettingsFile::kViewHeadersOffset, SettingsFile::kLanguageOffset,
                              SettingsFile::kReloadMailOffset, SettingsFile::kSlider1Offset,
                              SettingsFile::kSlider2Offset, SettingsFile::kPayloadSize};
constexpr Offsets kEarlier = {kSettingsOldBlockSize, SettingsFile::kOldBlockCount,
                              kOldListOffset, kOldWidthsOffset, kOldViewHeadersOffset,
                              kOldLanguageOffset, -1, kOldSlider1Offset, kOldSlider2Offset,
                              SettingsFile::kOldFileSize};

// Field access by absolute offset: a value is there only when all its bytes
// are. The fields of the file follow each other, so taking every value that
// fits is the same as reading up to the first one that does not.
class ByteReader
{
public:
    // Only a view is kept, so the buffer must outlive the reader. The two getters do not check
    // bounds; callers ask has() first.
    explicit ByteReader(QByteArrayView bytes) : m_bytes(bytes) {}

    bool has(int offset, int size) const { return offset >= 0 && offset + size <= m_bytes.size(); }
    quint8 byte(int offset) const { return static_cast<quint8>(m_bytes[offset]); }
    // Most values sit at odd or unaligned offsets, such as the first slider at 1177, so the bytes
    // go through qFromLittleEndian rather than a cast pointer.
    qint32 int32(int offset) const { return qFromLittleEndian<qint32>(m_bytes.data() + offset); }

private:
    QByteArrayView m_bytes;
};

// The buffer must already be long enough, since nothing is resized here.
void putInt(QByteArray &out, int offset, qint32 value)
{
    qToLittleEndian<qint32>(value, out.data() + offset);
}

// The caller must have checked that 2 * N bytes are present. N entries with distinct types below N
// make a full permutation, so an accepted list holds every type exactly once.
template <std::size_t N>
bool readHeaderList(const ByteReader &in, int offset, std::array<HeaderEntry, N> &list)
{
    // Entries are gathered aside, so a list rejected halfway leaves the caller's list as it was.
    std::array<HeaderEntry, N> read{};
    std::array<bool, N> seen{};
    for (std::size_t i = 0; i < N; ++i) {
        const int at = offset + static_cast<int>(2 * i);
        const quint8 type = in.byte(at);
        // A type outside the list or given twice would index past the titles
        // or lose a column; such a list is not taken.
        if (type >= N || seen[type])
            return false;
        seen[type] = true;
        read[i] = {type, in.byte(at + 1) != 0};
    }
    list = read;
    return true;
}

// Negative identifiers and those above 0xFFFF are refused even with acceptAny, because they do not
// fit a LANGID. The fallback is the first known language, or the built-in one when the list is
// empty.
quint16 markedLanguage(qint32 stored, const KnownLanguages &languages)
{
    if (stored >= 0 && stored <= 0xFFFF) {
        const auto id = static_cast<quint16>(stored);
        if (languages.acceptAny || languages.ids.contains(id))
            return id;
    }
    return languages.ids.isEmpty() ? SettingsValues::kBuiltInLanguage : languages.ids.first();
}

void logError(const QString &text)
{
    logText(QStringLiteral("error: load settings: ") + text);
}

} // namespace

QString SettingsFile::path()
{
    return DataDir::file(fileName());
}

QByteArray SettingsFile::encode(const SettingsValues &values)
{
    // The buffer has its full size from the start, and everything below writes at fixed offsets
    // into it.
    QByteArray out(kPayloadSize, '\0');
    for (int block = 0; block < kBlockCount; ++block) {
        const int base = block * kSettingsBlockSize;
        for (const SettingField &f : settingFields()) {
            if (f.kind == SettingField::Kind::Flag)
                out[base + f.offset] = values.*f.flag ? 1 : 0;
            else
                putInt(out, base + f.offset, values.*f.number);
        }
    }
    // Here i is a list position for the headers but a column type for the widths, so reordering
    // columns does not move their widths.
    for (int i = 0; i < SettingsValues::kColumnCount; ++i) {
        out[kListOffset + 2 * i] = static_cast<char>(values.chListHeaders[static_cast<std::size_t>(i)].type);
        out[kListOffset + 2 * i + 1] = values.chListHeaders[static_cast<std::size_t>(i)].shown ? 1 : 0;
        putInt(out, kWidthsOffset + 4 * i, values.columnWidths[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < SettingsValues::kViewHeaderCount; ++i) {
        out[kViewHeadersOffset + 2 * i] = static_cast<char>(values.chViewHeaders[static_cast<std::size_t>(i)].type);
        out[kViewHeadersOffset + 2 * i + 1] = values.chViewHeaders[static_cast<std::size_t>(i)].shown ? 1 : 0;
    }
    putInt(out, kLanguageOffset, static_cast<qint32>(values.langId));
    out[kReloadMailOffset] = values.ReloadMailChk ? 1 : 0;
    putInt(out, kSlider1Offset, values.slider1);
    putInt(out, kSlider2Offset, values.slider2);
    return out;
}

SettingsFile::ReadResult SettingsFile::decode(QByteArrayView bytes, SettingsValues &values,
                                              const KnownLanguages &languages)
{
    ReadResult result;
    result.fileFound = true;
    // Only a size of exactly 1024 selects the earlier layout; 1023 or 1025 bytes are read as a
    // current file that ends early.
    result.layout = bytes.size() == kOldFileSize ? Layout::Earlier : Layout::Current;
    const Offsets &at = result.layout == Layout::Earlier ? kEarlier : kCurrent;
    const ByteReader in(bytes);
    QStringList problems;

    // Later copies overwrite earlier ones, field by field. In a 250-byte current file the third
    // block starts at 200, so options up to offset 49 come from it and the rest keep the values of
    // the second block.
    for (int block = 0; block < at.blockCount; ++block) {
        const int base = block * at.blockSize;
        for (const SettingField &f : settingFields()) {
            const int offset = result.layout == Layout::Earlier ? f.oldOffset : f.offset;
            // An option without a place in the earlier layout keeps the caller's value.
            if (offset < 0 || !in.has(base + offset, f.size()))
                continue;
            if (f.kind == SettingField::Kind::Flag)
                values.*f.flag = in.byte(base + offset) != 0;
            else
                values.*f.number = clampToRange(f, in.int32(base + offset));
        }
    }

    // A list is taken whole or not at all, so a file that ends inside it leaves the previous list
    // in place.
    if (in.has(at.list, 2 * SettingsValues::kColumnCount)
        && !readHeaderList(in, at.list, values.chListHeaders))
        problems << QStringLiteral("column list holds an unknown or repeated column type; kept the previous list");
    for (int type = 0; type < SettingsValues::kColumnCount; ++type)
        if (in.has(at.widths + 4 * type, 4))
            values.columnWidths[static_cast<std::size_t>(type)] = in.int32(at.widths + 4 * type);
    if (in.has(at.viewHeaders, 2 * SettingsValues::kViewHeaderCount)
        && !readHeaderList(in, at.viewHeaders, values.chViewHeaders))
        problems << QStringLiteral("preview header list holds an unknown or repeated header type; kept the previous list");
    if (in.has(at.language, 4))
        values.langId = markedLanguage(in.int32(at.language), languages);
    // Comes after the blocks so that this separate byte overrides the ReloadMailChk they held.
    if (at.reloadMail >= 0 && in.has(at.reloadMail, 1))
        values.ReloadMailChk = in.byte(at.reloadMail) != 0;
    if (in.has(at.slider1, 4))
        values.slider1 = in.int32(at.slider1);
    if (in.has(at.slider2, 4))
        values.slider2 = in.int32(at.slider2);

    // The banner has no function any more, whatever the file says.
    values.chShowBanner = false;

    // The size problem is put first because it often explains the rest. A size of 1185 to 1187
    // bytes is accepted, which leaves room for the trailer.
    if (bytes.size() < at.end)
        problems.prepend(QStringLiteral("file ends at byte %1 of %2; kept the values read so far")
                             .arg(bytes.size())
                             .arg(at.end));
    else if (bytes.size() > kMaxReadSize)
        problems.prepend(QStringLiteral("file is %1 bytes, more than %2; read the first %3")
                             .arg(bytes.size())
                             .arg(kMaxReadSize)
                             .arg(at.end));
    result.complete = problems.isEmpty();
    result.error = problems.join(QStringLiteral("; "));
    return result;
}

SettingsFile::ReadResult SettingsFile::read(SettingsValues &values, const KnownLanguages &languages)
{
    // Read before any early return, so the mode is set even when settings.dat is absent or cannot
    // be opened.
    values.rgAnalyzerMode = AnalyzerModeFile::read();
    const QString file = path();
    bool restored = false;
    // Remembered before the restore, which may create the file. A file that was missing and has no
    // copy is not reported as damaged.
    const bool present = QFile::exists(file);
    if (!present || !VerifyFile(fileName())) {
        restored = RestoreCopy(kJournalKey, file);
        if (present && !restored)
            logText(QStringLiteral("settings.dat: check value does not match and the journal holds no copy; reading it as it is"));
    }

    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        ReadResult result;
        // A file that exists but will not open is an error and leaves the remaining values alone;
        // only a truly absent file gets the defaults below.
        if (f.exists()) {
            result.fileFound = true;
            result.error = QStringLiteral("cannot open: %1").arg(f.errorString());
            logError(result.error);
            return result;
        }
        values.slider1 = SettingsValues::kDefaultSlider1;
        values.slider2 = SettingsValues::kDefaultSlider2;
        values.langId = markedLanguage(languages.current, languages);
        values.chShowBanner = false;
        return result;
    }
    // The size tells the layouts apart; anything past the payload and its
    // trailer is never looked at, so an oversized file is not read whole.
    const qint64 size = f.size();
    QByteArray bytes = f.read(kMaxReadSize);
    // A short read of a 1024-byte file must stop here, because decode would see another size and
    // apply the offsets of the current layout.
    if (size == kOldFileSize && bytes.size() != kOldFileSize) {
        ReadResult result;
        result.fileFound = true;
        result.error = QStringLiteral("read error: %1").arg(f.errorString());
        logError(result.error);
        return result;
    }
    ReadResult result = decode(bytes, values, languages);
    // decode receives at most 1187 bytes and cannot notice the excess, so the real size is checked
    // here.
    if (size > kMaxReadSize) {
        result.complete = false;
        result.error = QStringLiteral("file is %1 bytes, more than %2; read the first %3")
                           .arg(size)
                           .arg(kMaxReadSize)
                           .arg(kPayloadSize);
    }
    result.restoredFromJournal = restored;
    if (!result.error.isEmpty())
        logError(result.error);
    return result;
}

bool SettingsFile::write(const SettingsValues &values, QString *error)
{
    QString why;
    // On failure the stamp and the journal are skipped, so the journal copy is not replaced after
    // a failed save.
    if (!writeFileAtomically(path(), encode(values), &why)) {
        logText(QStringLiteral("error: save settings: ") + why);
        if (error)
            *error = why;
        return false;
    }
    // Stamping has to follow the write, since encode leaves the trailer out. The journal copy
    // comes after the stamp.
    StampFile(fileName());
    StoreCopy(kJournalKey);
    return AnalyzerModeFile::write(values.rgAnalyzerMode, error);
}

} // namespace qv::core
