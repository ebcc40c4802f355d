/*
 * Defines how a TRule is edited in memory: which fields belong to an item, what unticking wipes,
 * when a rule counts as complete, and how list, colour and typed texts are converted.
 * ruleListFields maps a condition number to member pointers, so ticking, the completeness check
 * and the description treat the list conditions alike. A list field is one byte string that
 * ruleListEntries splits and ruleListField joins. Nothing here saves a rule; the functions work on
 * the record or text they are given.
 */
#include "store/RuleEditing.h"

#include "store/ContactsImport.h"

#include <QFile>
#include <QRegularExpression>

namespace qv::store {

// Callers apply the pointers as rule.*list.entries and must test `entries` for null first, since
// using a null member pointer is undefined.
RuleListFields ruleListFields(int condition)
{
    switch (condition) {
    case 1:
        return {&TRule::FromAddresses, &TRule::FromNegate, &TRule::FromAny};
    case 2:
        return {&TRule::ToAddresses, &TRule::ToNegate, &TRule::ToAny};
    case 3:
        return {&TRule::SubjectWords, &TRule::SubjectNegate, &TRule::SubjectAny};
    case 4:
        return {&TRule::TextWords, &TRule::TextNegate, &TRule::TextAny};
    case 7:
        return {&TRule::Extensions, &TRule::ExtNegate, &TRule::ExtAny};
    default:
        return {};
    }
}

bool isListCondition(int condition)
{
    return ruleListFields(condition).entries != nullptr;
}

TRule blankRule()
{
    // Category cannot start at 0, because 0 is itself a choice (the description shows txt_spam for
    // it).
    TRule rule;
    rule.Category = TRule::kCategoryNone;
    rule.HeaderEquals = 1;
    return rule;
}

void setConditionTicked(TRule &rule, int condition, bool ticked)
{
    // Guards the array index below; a number out of range changes nothing.
    if (condition < 1 || condition > TRule::kConditionCount)
        return;
    rule.Conditions[condition - 1] = ticked ? 1 : 0;
    // Ticking sets the flag alone. The parameters are still at the values unticking left, so
    // ruleCompleteness asks for them until they are filled in.
    if (ticked)
        return;
    if (const RuleListFields list = ruleListFields(condition); list.entries) {
        (rule.*list.entries).clear();
        rule.*list.negate = 0;
        rule.*list.any = 0;
        return;
    }
    switch (condition) {
    case 5:
        rule.Account.clear();
        break;
    case 6:
        rule.SizeKB = 0;
        break;
    case 8:
        rule.Reserved = 0;
        break;
    case 9:
        // Goes back to "not chosen" as in blankRule(); a 0 would count as a chosen category.
        rule.Category = TRule::kCategoryNone;
        break;
    case 10:
        rule.HeaderName.clear();
        rule.HeaderText.clear();
        rule.HeaderEquals = 1;
        break;
    default:
        break;
    }
}

// Unlike a condition, an action may need a write in both directions: 2 and 4 mirror the tick in a
// second field that has to follow it.
void setActionTicked(TRule &rule, int action, bool ticked)
{
    if (action < 1 || action > TRule::kActionCount)
        return;
    rule.Actions[action - 1] = ticked ? 1 : 0;
    switch (action) {
    case 1:
        // MarkChosen 0 means that no choice was made: the description shows no parameter and
        // ruleCompleteness reports it missing.
        if (!ticked)
            rule.MarkChosen = 0;
        break;
    case 2:
        rule.AddSenderFlag = ticked ? 1 : 0;
        break;
    case 3:
        if (!ticked) {
            rule.ReplyMessage.clear();
            rule.ReplyTo = 0;
        }
        break;
    case 4:
        rule.Reserved2 = ticked ? 1 : 0;
        break;
    case 5:
        if (!ticked)
            rule.Colour.clear();
        break;
    default:
        break;
    }
}

namespace {

// Tests for the same empty values that setConditionTicked writes when unticking, so the two must
// be changed together. Condition 10 needs only a header name, and 8 never lacks anything.
bool conditionLacksParameter(const TRule &rule, int condition)
{
    if (const RuleListFields list = ruleListFields(condition); list.entries)
        return (rule.*list.entries).isEmpty();
    switch (condition) {
    case 5:
        return rule.Account.isEmpty();
    case 6:
        return rule.SizeKB == 0;
    case 9:
        return rule.Category == TRule::kCategoryNone;
    case 10:
        return rule.HeaderName.isEmpty();
    default:
        return false;
    }
}

// Actions 2 and 4 have no parameter to fill in, so a tick is enough for them.
bool actionLacksParameter(const TRule &rule, int action)
{
    switch (action) {
    case 1:
        return rule.MarkChosen == 0;
    case 3:
        return rule.ReplyMessage.isEmpty();
    case 5:
        return rule.Colour.isEmpty();
    default:
        return false;
    }
}

bool anySet(const auto &flags)
{
    for (const quint8 flag : flags) {
        if (flag != 0)
            return true;
    }
    return false;
}

} // namespace

RuleCompleteness ruleCompleteness(const TRule &rule)
{
    // Both sides are needed: a condition without an action is reported here too, ahead of any
    // missing parameter.
    if (!anySet(rule.Conditions) || !anySet(rule.Actions))
        return RuleCompleteness::NothingTicked;
    for (int c = 1; c <= TRule::kConditionCount; ++c) {
        // Items that are not ticked are skipped, whatever their fields hold.
        if (rule.Conditions[c - 1] != 0 && conditionLacksParameter(rule, c))
            return RuleCompleteness::ParameterMissing;
    }
    for (int a = 1; a <= TRule::kActionCount; ++a) {
        if (rule.Actions[a - 1] != 0 && actionLacksParameter(rule, a))
            return RuleCompleteness::ParameterMissing;
    }
    // A rule the file cannot hold would be refused by the list later, after
    // the editor has closed; the user can still shorten it here.
    if (!rule.oversizedField().isEmpty())
        return RuleCompleteness::ParameterMissing;
    return RuleCompleteness::Complete;
}

// "a\r\nb" and "a\r\nb\r\n" both give a and b. A blank line between them is kept as an empty
// entry, and an empty field gives no entries.
QList<QByteArray> ruleListEntries(QByteArrayView listField)
{
    QList<QByteArray> entries;
    qsizetype start = 0;
    // Stops when start reaches the end, which is why the final CR LF adds no empty entry.
    while (start < listField.size()) {
        const qsizetype end = listField.indexOf("\r\n", start);
        if (end < 0) {
            entries.append(listField.sliced(start).toByteArray());
            break;
        }
        entries.append(listField.sliced(start, end - start).toByteArray());
        start = end + 2;
    }
    return entries;
}

// ruleListEntries reads this back unchanged as long as no entry contains CR LF itself; such an
// entry would come back as two. No entries give an empty field, which counts as a missing
// parameter.
QByteArray ruleListField(const QList<QByteArray> &entries)
{
    QByteArray field;
    for (const QByteArray &entry : entries)
        field += entry + "\r\n";
    return field;
}

QString cleanRuleEntry(const QString &typed)
{
    QString entry = typed.trimmed();
    entry.remove(u'~');
    entry.remove(u'#');
    entry.remove(u'$');
    return entry;
}

// "zip" becomes ".zip" and ".zip" stays; an empty text gives ".".
QString ruleExtensionEntry(const QString &typed)
{
    return typed.startsWith(u'.') ? typed : u'.' + typed;
}

// `text` is assigned only on success, so a caller's earlier text survives a failure.
bool readRuleTextFile(const QString &path, QString &text, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Checked before readAll so that a huge file is never loaded; exactly 16 MiB is still
    // accepted.
    if (file.size() > kMaxRuleTextFileSize) {
        if (error)
            *error = QStringLiteral("the file is larger than %1 bytes").arg(kMaxRuleTextFileSize);
        return false;
    }
    const QByteArray data = file.readAll();
    // readAll returns what it got even when reading broke off, so only error() tells a partial
    // text from a whole one.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    text = ContactsImport::decodeText(data);
    return true;
}

int importRuleEntries(QStringList &entries, const QString &text)
{
    // CR LF stands first among the alternatives so that the pair is one line end, not two with a
    // blank line between.
    static const QRegularExpression lineEnd(QStringLiteral("\\r\\n|\\n|\\r"));
    int added = 0;
    for (const QString &line : text.split(lineEnd)) {
        const QString entry = cleanRuleEntry(line);
        // A blank line is no word: as an entry it would show as '' and make
        // an "every word" rule depend on an empty token.
        if (entry.isEmpty() || entries.contains(entry, Qt::CaseInsensitive))
            continue;
        // Later lines are compared with this one too: "Spam" followed by "spam" adds one entry to
        // an empty list and returns 1.
        entries.append(entry);
        ++added;
    }
    return added;
}

// Red is the low byte: 255, 128, 0 gives 255 + 128 * 256 = 33023. The masks keep a component from
// spilling into its neighbour, so 256 counts as 0.
QByteArray ruleColourText(int red, int green, int blue)
{
    const qint32 value = (red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16);
    return QByteArray::number(value);
}

// The reverse of ruleColourText: "33023" gives 255, 128, 0. Bits above the third byte are ignored,
// and on failure the three outputs keep their values.
bool ruleColourComponents(QByteArrayView colour, int &red, int &green, int &blue)
{
    bool ok = false;
    const qlonglong value = colour.toLongLong(&ok);
    if (!ok)
        return false;
    red = int(value & 0xFF);
    green = int((value >> 8) & 0xFF);
    blue = int((value >> 16) & 0xFF);
    return true;
}

} // namespace qv::store
