#pragma once

#include <QByteArray>
#include <QString>

#include <array>

namespace qv::store {

// One user rule, fields in the order of the rules.dat record. Texts are
// Windows-1251 bytes of at most kMaxTextLength; flags are one byte, 0 or 1
// (other values read from a file are kept as they are).
//
// List fields (FromAddresses, ToAddresses, SubjectWords, TextWords,
// Extensions) hold one entry per line, each followed by CR LF.
struct TRule {
    static constexpr int kConditionCount = 10;
    static constexpr int kActionCount = 5;
    // A text is stored with an unsigned 16-bit length.
    static constexpr qsizetype kMaxTextLength = 65535;
    // `Category` when no band is chosen.
    static constexpr quint8 kCategoryNone = 255;
    // The fixed part of a record: 11 length words, 20 flag and byte fields,
    // SizeKB, the 10 condition and 5 action flags.
    static constexpr qsizetype kFixedRecordSize = 61;

    QByteArray Name;
    quint8 Enabled = 0;
    quint8 AnyCondition = 0;
    QByteArray FromAddresses;
    quint8 FromNegate = 0;
    quint8 FromAny = 0;
    QByteArray ToAddresses;
    quint8 ToNegate = 0;
    quint8 ToAny = 0;
    QByteArray SubjectWords;
    quint8 SubjectNegate = 0;
    quint8 SubjectAny = 0;
    QByteArray TextWords;
    quint8 TextNegate = 0;
    quint8 TextAny = 0;
    QByteArray Account;
    qint32 SizeKB = 0;
    QByteArray Extensions;
    quint8 ExtNegate = 0;
    quint8 ExtAny = 0;
    quint8 Reserved = 0;
    quint8 Category = 0;
    quint8 MarkChosen = 0;
    quint8 MarkAsSpam = 0;
    quint8 AddSenderFlag = 0;
    QByteArray ReplyMessage;
    quint8 ReplyTo = 0;
    quint8 Reserved2 = 0;
    QByteArray HeaderName;
    QByteArray HeaderText;
    quint8 HeaderEquals = 0;
    QByteArray Colour;
    std::array<quint8, kConditionCount> Conditions{};
    std::array<quint8, kActionCount> Actions{};

    // A default-constructed record has every field 0 or empty: the state of a
    // record before it is read. Rules that the user creates start from
    // NewRule.
    TRule() = default;

    // A new rule as the filters window creates it: the name txt_NewRule with
    // `existingCount + 1`, enabled, Category "not chosen", HeaderEquals 1,
    // everything else 0 or empty.
    static TRule NewRule(int existingCount);

    // The rule of the first-run wizard that marks as not spam every message
    // whose subject holds `codeWord` as one of its words: name txt_codeword,
    // condition 3 on `codeWord` as typed, action 1 "not spam"; every other
    // field 0 or empty.
    static TRule CodeWordRule(const QByteArray &codeWord);

    // Appends the record to `out`. Fails, with `out` unchanged and `error`
    // naming the field, when a text is longer than kMaxTextLength.
    bool write(QByteArray &out, QString *error = nullptr) const;

    // Reads one record from `data` at `pos`. On success `pos` moves past it;
    // on failure (the data end inside the record) `*this` and `pos` are
    // unchanged.
    bool read(QByteArrayView data, qsizetype &pos);

    // The field whose text is too long for the file, or empty when all fit.
    QString oversizedField() const;

    bool operator==(const TRule &) const = default;
};

} // namespace qv::store
