/*
 * Describes the scalar options in one compile-time table and gives generic access to them, so that
 * code can loop over options instead of naming members. A row pairs a pointer to member with the
 * option's byte position in both file layouts and its valid range. The old position is computed
 * from the current one, and the compiler checks that the rows fill both blocks. Storing and
 * checking are separate steps: clampToRange repairs a number, rangeError only reports, and
 * setFieldValue stores what it is given.
 */
#include "core/SettingsFields.h"

#include <algorithm>
#include <array>

namespace qv::core {
namespace {

// The 94-byte block of the earlier layout is the current block without
// SovetDayCheck and seIMAPport (11..15) and the first ReloadMailChk (24), and
// with the four viewing options before the two virus options.
constexpr int oldOffsetOf(int offset)
{
    // The branches run in ascending order, so each one relies on the earlier ones having returned.
    if (offset <= 10)
        return offset;
    if (offset <= 15 || offset == 24)
        return -1;
    // Five bytes (11..15) are absent before this point, so rgCheckMode at 16 maps to 11.
    if (offset <= 23)
        return offset - 5;
    // The absent byte 24 makes the shift six: chAutoChech at 25 maps to 19, and chUseStatistic at
    // 93 maps to 87.
    if (offset <= 93)
        return offset - 6;
    // The four viewing options take old bytes 88..91, which puts the virus options at 92 and 93.
    if (offset <= 95) // chCheckVir, chMarkVirForDel
        return offset - 2;
    return offset - 8; // chViewBlockJava .. chReplaceNetLinks
}

// The number pointer stays null for a flag, so kind must be tested before either pointer is used.
constexpr SettingField flag(const char *name, bool SettingsValues::*member, int offset)
{
    return {name, SettingField::Kind::Flag, member, nullptr, offset, oldOffsetOf(offset), 0, 1, 1};
}

constexpr SettingField number(const char *name, qint32 SettingsValues::*member, int offset,
                              qint32 minimum, qint32 maximum, qint32 step = 1)
{
    return {name, SettingField::Kind::Number, nullptr, member, offset, oldOffsetOf(offset),
            minimum, maximum, step};
}

// The 24-bit range matters to rangeError only; clampToRange lets colours through unchanged.
constexpr SettingField colour(const char *name, qint32 SettingsValues::*member, int offset)
{
    return {name, SettingField::Kind::Colour, nullptr, member, offset, oldOffsetOf(offset),
            0, 0xFFFFFF, 1};
}

using V = SettingsValues;

constexpr std::array kFields = {
    flag("chAutoRun", &V::chAutoRun, 0),
    flag("fake", &V::fake, 1),
    flag("chHideToTray", &V::chHideToTray, 2),
    flag("chAutoStartMailClient", &V::chAutoStartMailClient, 3),
    flag("chShowBanner", &V::chShowBanner, 4),
    number("sePOP3port", &V::sePOP3port, 5, 1, 65535),
    flag("chOnMinToTray", &V::chOnMinToTray, 9),
    flag("chCheckUpdate", &V::chCheckUpdate, 10),
    flag("SovetDayCheck", &V::SovetDayCheck, 11),
    number("seIMAPport", &V::seIMAPport, 12, 1, 65535),
    number("rgCheckMode", &V::rgCheckMode, 16, 0, 1),
    number("rgWorkMode", &V::rgWorkMode, 20, 0, 1),
    flag("ReloadMailChk", &V::ReloadMailChk, 24),
    flag("chAutoChech", &V::chAutoChech, 25),
    number("seAutoTime", &V::seAutoTime, 26, 1, 300),
    flag("chAutoGo", &V::chAutoGo, 30),
    number("seAutoGoTime", &V::seAutoGoTime, 31, 1, 300),
    number("tbAIlines", &V::tbAIlines, 35, 20, 1000, 20),
    flag("chAIDelSpam", &V::chAIDelSpam, 39),
    flag("chAIWork", &V::chAIWork, 40),
    flag("chArchive", &V::chArchive, 41),
    flag("chArchiveNoSpam", &V::chArchiveNoSpam, 42),
    flag("chArchiveSpam", &V::chArchiveSpam, 43),
    flag("chArchiveClear", &V::chArchiveClear, 44),
    number("lbArchiveClearDays", &V::lbArchiveClearDays, 45, 1, 999),
    flag("chArchiveDel", &V::chArchiveDel, 49),
    flag("chArchiveFiles", &V::chArchiveFiles, 50),
    flag("crSpamBold", &V::crSpamBold, 51),
    flag("crSpamItalic", &V::crSpamItalic, 52),
    flag("crNoSpamItalic", &V::crNoSpamItalic, 53),
    flag("crNoSpamBold", &V::crNoSpamBold, 54),
    flag("crUnkSpamItalic", &V::crUnkSpamItalic, 55),
    flag("crUnkSpamBold", &V::crUnkSpamBold, 56),
    flag("crDelItalic", &V::crDelItalic, 57),
    flag("crDelBold", &V::crDelBold, 58),
    colour("crSpamBg", &V::crSpamBg, 59),
    colour("crNoSpamBg", &V::crNoSpamBg, 63),
    colour("crUnkSpamBg", &V::crUnkSpamBg, 67),
    flag("chListRectangle", &V::chListRectangle, 71),
    colour("crSpamFg", &V::crSpamFg, 72),
    colour("crNoSpamFg", &V::crNoSpamFg, 76),
    colour("crUnkSpamFg", &V::crUnkSpamFg, 80),
    colour("crDelBg", &V::crDelBg, 84),
    colour("crDelFg", &V::crDelFg, 88),
    flag("chDelHigh", &V::chDelHigh, 92),
    flag("chUseStatistic", &V::chUseStatistic, 93),
    flag("chCheckVir", &V::chCheckVir, 94),
    flag("chMarkVirForDel", &V::chMarkVirForDel, 95),
    flag("chViewBlockJava", &V::chViewBlockJava, 96),
    flag("chViewRFC822", &V::chViewRFC822, 97),
    flag("chViewPreviewPanel", &V::chViewPreviewPanel, 98),
    flag("chReplaceNetLinks", &V::chReplaceNetLinks, 99),
};

// The table must tile both blocks exactly.
constexpr bool tilesBlocks()
{
    // Counts how many rows claim each byte. A gap leaves a 0 and an overlap gives a 2, and either
    // one fails the check. For example, moving seIMAPport from 12 to 13 would leave byte 12
    // unclaimed and claim byte 16 twice.
    std::array<int, kSettingsBlockSize> current{};
    std::array<int, kSettingsOldBlockSize> old{};
    for (const SettingField &f : kFields) {
        for (int i = 0; i < f.size(); ++i) {
            if (f.offset + i >= kSettingsBlockSize)
                return false;
            ++current[static_cast<std::size_t>(f.offset + i)];
            if (f.oldOffset >= 0) {
                if (f.oldOffset + i >= kSettingsOldBlockSize)
                    return false;
                ++old[static_cast<std::size_t>(f.oldOffset + i)];
            }
        }
    }
    for (int n : current)
        if (n != 1)
            return false;
    for (int n : old)
        if (n != 1)
            return false;
    return true;
}
// Adding, removing or resizing an option stops the build here until the offsets, oldOffsetOf and
// the block sizes agree again.
static_assert(tilesBlocks(), "option table does not cover the option blocks byte for byte");

} // namespace

std::span<const SettingField> settingFields()
{
    // The table has static storage, so the span and pointers to its rows stay valid for the whole
    // run.
    return kFields;
}

const SettingField *findSettingField(QStringView name)
{
    for (const SettingField &f : kFields)
        if (name == QLatin1StringView(f.name))
            return &f;
    return nullptr;
}

qint64 fieldValue(const SettingsValues &values, const SettingField &field)
{
    // Exactly one of the two member pointers is set, and going through the null one would be
    // undefined behaviour.
    if (field.kind == SettingField::Kind::Flag)
        return values.*field.flag ? 1 : 0;
    return values.*field.number;
}

void setFieldValue(SettingsValues &values, const SettingField &field, qint64 value)
{
    if (field.kind == SettingField::Kind::Flag)
        values.*field.flag = value != 0;
    else
        values.*field.number = static_cast<qint32>(value);
}

qint32 clampToRange(const SettingField &field, qint64 value)
{
    // Clamping does not round to the step: a port of 0 becomes 1 and a check mode of 7 becomes 1,
    // but a tbAIlines of 30 stays 30.
    if (field.kind != SettingField::Kind::Number)
        return static_cast<qint32>(value);
    return static_cast<qint32>(std::clamp<qint64>(value, field.minimum, field.maximum));
}

QString rangeError(const SettingField &field, qint64 value)
{
    if (value < field.minimum || value > field.maximum)
        return QStringLiteral("%1 must be between %2 and %3")
            .arg(field.fieldName())
            .arg(field.minimum)
            .arg(field.maximum);
    // Steps are counted from the minimum. For tbAIlines (20..1000, step 20), 310 leaves 290 % 20 =
    // 10 and is refused, while 300 passes. The wording fits because that minimum is itself a
    // multiple of the step.
    if (field.step > 1 && (value - field.minimum) % field.step != 0)
        return QStringLiteral("%1 must be a multiple of %2").arg(field.fieldName()).arg(field.step);
    return {};
}

QString setAsWindowWould(SettingsValues &values, const SettingField &field, qint64 value)
{
    // Numbers and colours have a null flag pointer, so they match neither special case. A refusal
    // returns before the store and leaves the values untouched.
    if (field.flag == &SettingsValues::chAutoGo && value != 0 && values.chAutoChech)
        return QStringLiteral("chAutoGo cannot be on while chAutoChech is on");
    setFieldValue(values, field, value);
    // The order of calls matters: turning chAutoGo on and then chAutoChech on ends with chAutoGo
    // off, while the reverse order is refused at the second call. Turning chAutoChech off does not
    // bring chAutoGo back.
    if (field.flag == &SettingsValues::chAutoChech && value != 0)
        values.chAutoGo = false;
    return {};
}

} // namespace qv::core
