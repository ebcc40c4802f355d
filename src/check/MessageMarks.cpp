/*
 * Keeps an entry's marks consistent when one is changed, and cuts the address out of a From field.
 */
#include "check/MessageMarks.h"

#include "classify/RuleEvaluation.h"

namespace qv::check {

bool SetMark(MessageEntry &entry, int field, bool on, bool deleteSpam)
{
    if (field != classify::kSpamMark && field != classify::kDeleteMark && field != classify::kWhiteListMark)
        return false;
    // Pads a short entry, so the indexing below stays in range.
    if (entry.size() < classify::kEntryFieldCount)
        entry.resize(classify::kEntryFieldCount);
    entry[field] = on ? "1" : "0";
    if (!on)
        return true;
    if (field == classify::kSpamMark) {
        entry[classify::kWhiteListMark] = "0";
        if (entry[classify::kDeleteMark] == "0" && deleteSpam)
            entry[classify::kDeleteMark] = "1";
    } else if (field == classify::kWhiteListMark) {
        entry[classify::kSpamMark] = "0";
    }
    return true;
}

bool ToggleMark(MessageEntry &entry, int field, bool deleteSpam)
{
    // value() gives an empty array for a field the entry lacks, so toggling that mark writes "0".
    return SetMark(entry, field, entry.value(field) == "0", deleteSpam);
}

QByteArray senderAddress(const QByteArray &from)
{
    const qsizetype open = from.indexOf('<');
    if (open < 0)
        return from;
    const qsizetype close = from.indexOf('>', open + 1);
    // For "X <abc>", open is 2 and close is 6, giving 3 characters from position 3: "abc". Without
    // the ">", the rest is taken.
    return close < 0 ? from.mid(open + 1) : from.mid(open + 1, close - open - 1);
}

} // namespace qv::check
