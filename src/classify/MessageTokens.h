#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace qv::classify {

// What the statistical analyzer reads of one message (Windows-1251 bytes).
struct TokenSource {
    QByteArray subject;
    QByteArray sender;  // the sender's address
    QByteArray body;    // the judged text: HTML when the message has it
};

// The distinct tokens of a message, sorted, for counting and scoring:
//   - words of the body: runs of letters and digits (any letter the code
//     page holds, Cyrillic and accented Latin included) with inner ' - . _ $,
//     lower-cased, 3 to 40 bytes; a longer run becomes "skip:<first byte>
//     <length/10>" so that encoded blobs still count without flooding;
//   - HTML markup is not text: tags and entities give no words, but the
//     hosts their href/src attributes point to do;
//   - a URL (http://, https://, www.) gives "url:<host>" and
//     "url:<last two labels>" instead of its path;
//   - subject words prefixed "subj:", the sender as "from:<address>" and
//     "from:@<domain>".
// At most `wordLimit` body words are read (the analyzer's word limit).
QList<QByteArray> MessageTokens(const TokenSource &source, int wordLimit);

} // namespace qv::classify
