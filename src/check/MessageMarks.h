#pragma once

#include "check/MessageEntry.h"

namespace qv::check {

// Sets one of the marks the user may correct before processing (SpamMark,
// DeleteMark or WhiteListMark; classify::EntryField indexes) and what
// follows from it: spam clears the white-list mark and, with chAIDelSpam,
// marks for deletion; white-listing clears the spam mark. Clearing a mark
// changes nothing else, and Probability never changes. Returns false for any
// other field.
bool SetMark(MessageEntry &entry, int field, bool on, bool deleteSpam);

// A click on the mark's cell: "0" becomes "1", anything else "0".
bool ToggleMark(MessageEntry &entry, int field, bool deleteSpam);

// The sender's address of a From field, as the white list takes it: the
// text between the first "<" and the next ">", or the whole field when it
// has no "<".
QByteArray senderAddress(const QByteArray &from);

} // namespace qv::check
