#pragma once

#include "core/SettingsValues.h"

#include <QString>
#include <QStringView>

#include <span>

namespace qv::core {

// The scalar options in the order of the 100-byte option block of
// settings.dat, with their place in both file layouts and their valid range.
struct SettingField {
    enum class Kind { Flag, Number, Colour };

    const char *name;                   // the control's name
    Kind kind;
    bool SettingsValues::*flag;         // set for Kind::Flag
    qint32 SettingsValues::*number;     // set for Kind::Number and Kind::Colour
    int offset;                         // in the current 100-byte block
    int oldOffset;                      // in the 94-byte block of the 1024-byte layout; -1: absent
    qint32 minimum;                     // valid range (flags 0..1)
    qint32 maximum;
    qint32 step;                        // valid values are minimum + k * step

    constexpr int size() const { return kind == Kind::Flag ? 1 : 4; }
    QString fieldName() const { return QString::fromLatin1(name); }
};

constexpr int kSettingsBlockSize = 100;
constexpr int kSettingsOldBlockSize = 94;

// Every scalar option (52 of them), block order.
std::span<const SettingField> settingFields();
// nullptr when no option has that name (exact, case-sensitive).
const SettingField *findSettingField(QStringView name);

// The value of a field as an integer (flags 0/1).
qint64 fieldValue(const SettingsValues &values, const SettingField &field);
// Stores `value` without checking it; flags take any non-zero value as on.
void setFieldValue(SettingsValues &values, const SettingField &field, qint64 value);
// Pulls a value read from a file into the field's range (as the spin edits
// and radio groups of the window do), so that no reader ever sees a port 0 or
// a check mode 7. Flags and colours are taken as they are.
qint32 clampToRange(const SettingField &field, qint64 value);
// Empty when `value` is valid for the field, otherwise the reason in English
// ("sePOP3port must be between 1 and 65535").
QString rangeError(const SettingField &field, qint64 value);

// The options window never lets automatic processing be on together with
// automatic checking: ticking chAutoChech switches chAutoGo off and disables
// it. Sets `name` to `value` in `values` the way the window would and
// returns the reason when the window would not allow it (empty on success).
// `value` must already be in range.
QString setAsWindowWould(SettingsValues &values, const SettingField &field, qint64 value);

} // namespace qv::core
