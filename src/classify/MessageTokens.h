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
    QList<QByteArray> headerLines = {}; // the message's own header lines, unfolded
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
//     "from:@<domain>";
//   - words of the other header fields prefixed with the field's lower-case
//     name ("x-mailer:outlook"), at most kMaxHeaderTokens of them: the mail
//     programs, relays and lists a message went through tell spam from good
//     mail better than most words of its text.
// At most `wordLimit` body words are read (the analyzer's word limit).
inline constexpr int kMaxHeaderTokens = 300;

QList<QByteArray> MessageTokens(const TokenSource &source, int wordLimit);

} // namespace qv::classify
