#pragma once

#include "core/SettingsValues.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace qv::core {

// The languages the options window can mark as current, as the language
// manager knows them: row 0 is the built-in language, then one row per
// language file. Passed in so that reading settings does not depend on how
// language files are found.
struct KnownLanguages {
    QList<quint16> ids{SettingsValues::kBuiltInLanguage};
    // The language in use; marked when there is no settings file.
    quint16 current = SettingsValues::kBuiltInLanguage;
    // Keep whatever identifier the file holds (for tools that rewrite the
    // file without knowing the language files, so they never change it).
    bool acceptAny = false;

    static KnownLanguages anyLanguage()
    {
        KnownLanguages k;
        k.acceptAny = true;
        return k;
    }
};

// settings.dat in the data directory, little-endian, no header:
//   0     the 100-byte option block, 11 identical copies (the last one wins)
//   1100  the column list, 11 x {type, shown}
//   1122  11 int32 column widths by column type
//   1166  the preview header list, 3 x {type, shown}
//   1172  int32 LANGID of the current language
//   1176  ReloadMailChk again
//   1177  int32 first slider, 1181 int32 second slider
//   1185  the check trailer
// The earlier layout is recognised by a size of exactly 1024 bytes: ten
// 94-byte blocks, then the lists, widths, LANGID and sliders.
class SettingsFile
{
public:
    static constexpr int kBlockCount = 11;
    static constexpr int kListOffset = 1100;
    static constexpr int kWidthsOffset = 1122;
    static constexpr int kViewHeadersOffset = 1166;
    static constexpr int kLanguageOffset = 1172;
    static constexpr int kReloadMailOffset = 1176;
    static constexpr int kSlider1Offset = 1177;
    static constexpr int kSlider2Offset = 1181;
    static constexpr int kPayloadSize = 1185;
    static constexpr int kOldBlockCount = 10;
    static constexpr int kOldFileSize = 1024;
    // Nothing beyond the payload and its trailer is ever read; a larger file
    // is read only this far.
    static constexpr int kMaxReadSize = kPayloadSize + 2;

    enum class Layout { Current, Earlier };

    struct ReadResult {
        bool fileFound = false;           // false: defaults (and sliders 250/104) apply
        bool restoredFromJournal = false;
        Layout layout = Layout::Current;
        bool complete = false;            // false: the file ended early or held bad values
        QString error;                    // what was wrong, for the log
    };

    static QString fileName() { return QStringLiteral("settings.dat"); }
    static QString path();

    // The payload (1185 bytes, no trailer) for `values`.
    static QByteArray encode(const SettingsValues &values);

    // Reads `bytes` (a whole file) over `values`: every value read replaces
    // the one in `values`; at the first value that does not fit in the file
    // the read stops, keeping what was read so far. Ports, intervals and modes
    // out of range are pulled into range; a header list with an unknown or
    // repeated type is not taken. Afterwards chShowBanner is off.
    static ReadResult decode(QByteArrayView bytes, SettingsValues &values,
                             const KnownLanguages &languages);

    // The whole read: restore from the recovery journal when the file is
    // missing or fails its check value, then decode. Without a file, `values`
    // keep their values except the sliders (250/104), the language (the
    // current one) and chShowBanner (off). Errors are logged; nothing is
    // written except the journal's copy restored over a missing or damaged
    // file.
    static ReadResult read(SettingsValues &values, const KnownLanguages &languages);

    // Writes the payload atomically, stamps the file and stores its copy in
    // the recovery journal. False (with `error`) when the file could not be
    // written; the previous file is then intact.
    static bool write(const SettingsValues &values, QString *error = nullptr);
};

} // namespace qv::core
