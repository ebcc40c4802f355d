#pragma once

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>

// Header text helpers of the message model (RFC 5322 / RFC 2047 as mail is
// really written). All texts are bytes.
namespace qv::mail {

// One logical header line as the model keeps it: the name with its letters
// cased as "Content-Type" / "Message-ID", one space after the colon, the value
// with runs of spaces outside double quotes collapsed, both trimmed.
QByteArray normalizeHeaderLine(QByteArrayView line);

// True when `line` begins with `name` + ":" (letter case ignored).
bool headerLineHasName(QByteArrayView line, QByteArrayView name);

// The text after the first ":" outside double quotes (untrimmed).
QByteArrayView headerLineText(QByteArrayView line);

// The text before the first ";" outside double quotes.
QByteArrayView cutAtSemicolon(QByteArrayView text);

// Trims; removes one pair of surrounding double quotes; then, when more than
// 2 characters remain that start and end with a quote (single or double),
// one more pair.
QByteArray unquoteHeaderText(QByteArrayView text);

// Splits at any of `separators` outside double quotes.
QList<QByteArrayView> splitOutsideQuotes(QByteArrayView text, QByteArrayView separators);

// The value of `param` among the ";"-separated items after the first one.
// `found` tells a missing parameter from an empty one.
QByteArray headerParamOfText(QByteArrayView text, QByteArrayView param, bool *found = nullptr);

// A parameter in the RFC 2231 form: param*=charset'language'text with %XX
// escapes, or split into sections param*0*=, param*1=, ... (a section whose
// name ends in "*" is escaped, the others are literal; sections join from 0
// in number order up to the first one missing).
struct ExtendedParam {
    QByteArray value;    // the joined bytes, escapes decoded, in `charset`
    QByteArray charset;  // as labelled (may be empty)
    QByteArray language; // as labelled (may be empty)
};
// The extended form of `param` among the ";"-separated items after the first
// one; none when the header has no "param*" or "param*0" item.
std::optional<ExtendedParam> extendedParamOfText(QByteArrayView text, QByteArrayView param);

// Base64 (RFC 2045 6.8) of one line, appended to `out`; padding optional.
// Returns false and appends nothing when the line holds anything else.
bool decodeBase64Line(QByteArrayView line, QByteArray &out);

// Converts the decoded bytes of one encoded word from its charset label.
using EncodedWordConverter = std::function<QByteArray(QByteArray decoded, QByteArrayView charset)>;

// Decodes RFC 2047 encoded words: "B" base64 (undecodable: empty), "Q"
// quoted-printable with "_" as space, "U" one uuencoded line, anything else as
// "Q". Text between words is kept as it is. Without a converter the charset
// label is ignored and the raw decoded bytes are kept.
QByteArray DecodeHeaderText(QByteArrayView text, const EncodedWordConverter &convert = {});

// The charset label of the first encoded word when `text` starts with "=?".
QByteArray firstEncodedWordCharset(QByteArrayView text);

// Folds one logical header line for output: lines over 72 characters break
// at the last space, "," or ";" outside quotes within the first 72 columns and
// after the start of the value; continuation lines begin with a tab. Lines are
// joined with CR LF, without a final line break.
QByteArray foldHeaderLine(QByteArrayView line);

// A file name safe on every file system: trimmed, at most 254 characters,
// controls and \ / : * ? " < > | ' replaced by "_".
QByteArray safeFileName(QByteArrayView name);

} // namespace qv::mail
