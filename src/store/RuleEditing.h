#pragma once

#include "store/TRule.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The editing rules of a TRule that the rule editor, the wizards and the
// command line share: what ticking an item does to the record, when a rule
// is complete, and how list entries and colours are written.
namespace qv::store {

// The three fields of a list condition (1, 2, 3, 4 or 7).
struct RuleListFields {
    QByteArray TRule::*entries = nullptr;
    quint8 TRule::*negate = nullptr;
    quint8 TRule::*any = nullptr;
};

// The fields of list condition `condition`; all null for any other number.
RuleListFields ruleListFields(int condition);
bool isListCondition(int condition);

// The record the editor starts from: every field 0 or empty except
// `Category` 255 (not chosen) and `HeaderEquals` 1.
TRule blankRule();

// Ticks or unticks condition 1..10 / action 1..5. Unticking clears the
// item's parameters, so ticking it again starts empty. Action 2 copies the
// tick into AddSenderFlag, action 4 into Reserved2.
void setConditionTicked(TRule &rule, int condition, bool ticked);
void setActionTicked(TRule &rule, int action, bool ticked);

enum class RuleCompleteness {
    Complete,
    NothingTicked,    // no condition or no action is ticked (msg_no_cond)
    ParameterMissing, // a ticked item lacks its parameter, or a text is too
                      // long for the file (msg_empty_cond)
};
RuleCompleteness ruleCompleteness(const TRule &rule);

// A list field's entries: the lines between CR LF ends (a last line without
// its CR LF counts too).
QList<QByteArray> ruleListEntries(QByteArrayView listField);
// The list field of `entries`: each followed by CR LF.
QByteArray ruleListField(const QList<QByteArray> &entries);

// An address or word as typed: trimmed, every "~", "#" and "$" removed (they
// are the description's markup).
QString cleanRuleEntry(const QString &typed);
// An extension as typed, with a "." in front when it has none.
QString ruleExtensionEntry(const QString &typed);

// Text files (word lists, reply texts) larger than this are refused rather
// than read into memory.
inline constexpr qint64 kMaxRuleTextFileSize = qint64(16) << 20;

// Reads a text file for an import or a reply text: UTF-8, UTF-16 with a
// byte-order mark, or Windows-1251 (see ContactsImport::decodeText). False,
// with `error` set, when the file cannot be read or is too large.
bool readRuleTextFile(const QString &path, QString &text, QString *error = nullptr);

// Appends each line of `text` (CR LF, LF or CR ends), cleaned as a typed
// entry, unless it is empty or `entries` already holds it ignoring letter
// case. Returns the number appended.
int importRuleEntries(QStringList &entries, const QString &text);

// `Colour` holds a colour as the decimal text of 0x00BBGGRR.
QByteArray ruleColourText(int red, int green, int blue);
// The components of a `Colour` text; false for an empty or non-numeric text.
bool ruleColourComponents(QByteArrayView colour, int &red, int &green, int &blue);

} // namespace qv::store
