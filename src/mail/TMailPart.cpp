/*
 * Splits the text of a message into a tree of parts and converts bodies between their transferred
 * and decoded forms. ParseText resets the owner's picks and calls parseRange, which reads the
 * headers and then goes by the content type: a multipart is cut at its boundary lines, an embedded
 * message is parsed as a child, another declared type stays one leaf, and a body without a type is
 * searched for uuencoded files. Children go through the same function one level deeper. Parsed
 * parts share the source text and mark their body by two offsets, until re-encoding gives a part a
 * text of its own. Limits, warnings and progress are kept in the owning message, and decoding
 * waits until DecodeBody is called.
 */
#include "mail/TMailPart.h"

#include "mail/MailHeader.h"
#include "mail/MimeTypes.h"
#include "mail/QuotedPrintable.h"
#include "mail/TMailError.h"
#include "mail/TMailMessage2000.h"
#include "mail/Uucode.h"

#include <QRandomGenerator>

#include <cstring>

namespace qv::mail {
namespace {

// One line of a text: [start, contentEnd) without its CR LF / LF, the next
// line begins at `next`.
struct Line {
    qsizetype start;
    qsizetype contentEnd;
    qsizetype next;
};

// Needs pos <= end. For "ab\r\ncd" at 0 it gives contentEnd 2 and next 4. A last line without LF
// gets next == end, which ends the callers' loops; a CR in the middle of a line is ordinary
// content.
Line lineAt(const char *data, qsizetype pos, qsizetype end)
{
    const void *nl = std::memchr(data + pos, '\n', static_cast<size_t>(end - pos));
    Line line;
    line.start = pos;
    if (nl) {
        const qsizetype at = static_cast<const char *>(nl) - data;
        line.next = at + 1;
        // The test at > pos keeps the look back inside this line when LF is its first byte.
        line.contentEnd = (at > pos && data[at - 1] == '\r') ? at - 1 : at;
    } else {
        line.next = end;
        line.contentEnd = (end > pos && data[end - 1] == '\r') ? end - 1 : end;
    }
    return line;
}

bool isBlank(QByteArrayView v)
{
    for (const char c : v) {
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    }
    return true;
}

// A message that the part carries as it was sent. RFC 2046 5.2.1 allows no
// transfer encoding but 7bit, 8bit and binary there; a message encoded
// anyway stays an attachment rather than be read as garbled header lines.
bool holdsMessage(const TMailPart &part, const QByteArray &type)
{
    // `type` has to be in lower case, as PartContentType returns it.
    if (type != "message/rfc822" && type != "message/global")
        return false;
    const QByteArray encoding = part.HeaderValue("Content-Transfer-Encoding").toLower();
    return encoding.isEmpty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary";
}

} // namespace

TMailPart::TMailPart(TMailMessage2000 *owner, TMailPart *parent)
    : m_name(QStringLiteral("TMailPart")), m_owner(owner), m_parent(parent)
{
}

TMailPart::~TMailPart() = default;

// Destroys the whole subtree, so pointers to its parts become invalid. Owner, parent and
// m_partBoundary stay: parseMultipart sets the boundary of a child before parseRange, which begins
// by calling this.
void TMailPart::clearPart()
{
    m_children.clear();
    m_subPartList.clear();
    m_headerLines.clear();
    m_source.clear();
    m_rawBegin = m_rawEnd = 0;
    m_decoded.clear();
    m_isDecoded = false;
    m_embeddedMessage = false;
}

// m_children owns the parts, and m_subPartList holds plain pointers to them in the same order.
// Each part is allocated by itself, so its address stays valid while the vector grows.
TMailPart *TMailPart::addSubPart()
{
    m_children.push_back(std::make_unique<TMailPart>(m_owner, this));
    TMailPart *child = m_children.back().get();
    m_subPartList.append(child);
    // Counts over the whole message, not for this part alone; partLimitReached compares this total
    // with the limit.
    if (m_owner)
        ++m_owner->m_partCount;
    return child;
}

// The list stops growing at 100 entries, so a badly damaged message cannot fill memory with
// warnings; later ones are dropped.
void TMailPart::warn(const QByteArray &text) const
{
    if (m_owner && m_owner->m_warnings.size() < 100)
        m_owner->m_warnings.append(text);
}

// The position is an offset into the text given to ParseText. It can go back: parseMultipart
// reports the lines it scans, and each child reports the same stretch again when it is parsed.
void TMailPart::progress(qsizetype position) const
{
    if (m_owner && m_owner->OnProgress)
        m_owner->OnProgress(m_owner->m_progressTotal, position);
}

void TMailPart::SetHeaderLines(const QList<QByteArray> &lines)
{
    m_headerLines.clear();
    for (const auto &line : lines)
        m_headerLines.append(normalizeHeaderLine(line));
}

void TMailPart::SetRawBody(const QByteArray &body)
{
    m_source = body;
    m_rawBegin = 0;
    m_rawEnd = body.size();
    // The decoded copy belongs to the old raw body, so its flag is cleared to let DecodeBody run
    // again.
    m_isDecoded = false;
}

// Leaves the raw body as it was; a caller that needs both forms to agree calls EncodeBodyBase64
// next, as convertUuencoded does.
void TMailPart::SetDecodedBody(const QByteArray &body)
{
    m_decoded = body;
    m_isDecoded = true;
}

// The getters and setters below go through this, so of a repeated header the first one is read and
// changed. Returns -1 when there is none.
qsizetype TMailPart::findHeader(QByteArrayView name) const
{
    for (qsizetype i = 0; i < m_headerLines.size(); ++i) {
        if (headerLineHasName(m_headerLines[i], name))
            return i;
    }
    return -1;
}

// The text before the ";" without its quotes: "text/plain; charset=utf-8" gives text/plain.
// HeaderText returns the whole text instead.
QByteArray TMailPart::HeaderValue(QByteArrayView name) const
{
    const qsizetype i = findHeader(name);
    if (i < 0)
        return {};
    return unquoteHeaderText(cutAtSemicolon(headerLineText(m_headerLines[i])));
}

QByteArray TMailPart::HeaderText(QByteArrayView name) const
{
    const qsizetype i = findHeader(name);
    return i < 0 ? QByteArray() : headerLineText(m_headerLines[i]).trimmed().toByteArray();
}

QByteArray TMailPart::HeaderParam(QByteArrayView name, QByteArrayView param) const
{
    const qsizetype i = findHeader(name);
    if (i < 0)
        return {};
    return headerParamOfText(headerLineText(m_headerLines[i]), param);
}

std::optional<ExtendedParam> TMailPart::HeaderExtendedParam(QByteArrayView name, QByteArrayView param) const
{
    const qsizetype i = findHeader(name);
    if (i < 0)
        return std::nullopt;
    return extendedParamOfText(headerLineText(m_headerLines[i]), param);
}

bool TMailPart::HasHeader(QByteArrayView name) const
{
    return findHeader(name) >= 0;
}

// A parameter that is present but empty or blank counts as missing.
bool TMailPart::HasHeaderParam(QByteArrayView name, QByteArrayView param) const
{
    return !HeaderParam(name, param).trimmed().isEmpty();
}

// Replaces the value and keeps the parameters: setting image/png on "Content-Type: text/plain;
// name=a" gives "Content-Type: image/png; name=a". A missing header is appended, and an empty
// value removes the header together with its parameters.
void TMailPart::SetHeaderValue(QByteArrayView name, QByteArrayView value)
{
    const qsizetype i = findHeader(name);
    if (i < 0) {
        if (!value.isEmpty())
            m_headerLines.append(name.toByteArray() + ": " + value.toByteArray());
        return;
    }
    if (value.isEmpty()) {
        m_headerLines.removeAt(i);
        return;
    }
    const QByteArray &line = m_headerLines[i];
    const QByteArrayView text = headerLineText(line);
    // The text is the tail of the line, so the difference in size is the offset at which it
    // starts.
    const qsizetype textStart = line.size() - text.size();
    const QByteArrayView params = text.sliced(cutAtSemicolon(text).size());
    m_headerLines[i] = QByteArrayView(line).first(textStart).toByteArray() + ' ' + value.toByteArray()
                       + params.toByteArray();
}

// Writes the value exactly as given, so a caller that needs quotes puts them into it. A missing
// header is created with an empty value first.
void TMailPart::SetHeaderParam(QByteArrayView name, QByteArrayView param, QByteArrayView value)
{
    qsizetype i = findHeader(name);
    if (i < 0) {
        m_headerLines.append(name.toByteArray() + ": ");
        i = m_headerLines.size() - 1;
    }
    QByteArray &line = m_headerLines[i];
    const QByteArrayView text = headerLineText(line);
    const qsizetype textStart = line.size() - text.size();
    const auto items = splitOutsideQuotes(text, ";");
    // Tracks where each item begins in the line, with 1 added for its ";". In "Content-Type:
    // text/plain; name=a" the first parameter begins at 25, its "=" is 5 further on, and so the
    // value starts at 31.
    qsizetype offset = textStart + items[0].size() + 1;
    for (qsizetype k = 1; k < items.size(); ++k) {
        const QByteArrayView item = items[k];
        const qsizetype eq = item.indexOf('=');
        if (eq >= 0 && item.first(eq).trimmed().compare(param.trimmed(), Qt::CaseInsensitive) == 0) {
            line = line.first(offset + eq + 1) + value.toByteArray() + line.sliced(offset + item.size());
            return;
        }
        offset += item.size() + 1;
    }
    line += "; " + param.toByteArray() + '=' + value.toByteArray();
}

// RFC 2046 5.1.5: a part of a digest that names no type is a message. The result is in lower case
// because callers compare it with lower-case literals.
QByteArray TMailPart::PartContentType() const
{
    if (!HasHeader("Content-Type") && m_parent && m_parent->PartContentType() == "multipart/digest")
        return "message/rfc822";
    return HeaderValue("Content-Type").toLower();
}

QByteArray TMailPart::Boundary() const
{
    // Lines with a longer boundary still match, as parseMultipart compares only the beginning of
    // each line with the marker.
    return HeaderParam("Content-Type", "boundary").left(100);
}

void TMailPart::ParseText(const QByteArray &text, bool withHeaders)
{
    if (!m_owner)
        throw TMailError((m_name + QStringLiteral(": TMailPart must be owned by a TMailMessage2000")).toStdString());
    // Whatever LocateParts picked points into the tree about to be replaced.
    m_owner->resetLocated();
    // Parsing a part below the top again keeps the message's warnings and goes on adding to its
    // part count.
    if (m_owner == this) {
        m_owner->m_warnings.clear();
        m_owner->m_partCount = 0;
        m_owner->m_partLimitWarned = false;
    }
    m_owner->m_progressTotal = text.size();
    parseRange(text, 0, text.size(), withHeaders, 0);
}

void TMailPart::parseRange(const QByteArray &source, qsizetype begin, qsizetype end, bool withHeaders, int depth)
{
    // `source` must not be this part's own m_source, which is emptied here before it is assigned.
    // Children are handed the parent's copy, which this call leaves alone.
    clearPart();
    m_owner->NeedLocateParts = true;
    m_source = source;
    qsizetype pos = begin;
    if (withHeaders)
        pos = readHeaders(begin, end);
    const QByteArray type = PartContentType();
    if (type.startsWith("multipart/")) {
        if (nestingAllowed(depth, pos, end))
            parseMultipart(pos, end, depth);
        return;
    }
    if (holdsMessage(*this, type)) {
        if (nestingAllowed(depth, pos, end))
            parseEmbeddedMessage(pos, end, depth);
        return;
    }
    // A declared type is believed: the body stays one leaf even if it contains lines that look
    // like uuencode.
    if (HasHeader("Content-Type")) {
        m_rawBegin = pos;
        m_rawEnd = end;
        progress(end);
        return;
    }
    parsePlain(pos, end);
}

// Bounds the recursion, since every level of nesting is a further parseRange call on the stack.
// When it refuses, it has already stored the range as the raw body, so callers just return.
bool TMailPart::nestingAllowed(int depth, qsizetype pos, qsizetype end)
{
    if (depth < kMaxNestingDepth)
        return true;
    warn("nesting deeper than " + QByteArray::number(kMaxNestingDepth) + " levels kept as one part");
    m_rawBegin = pos;
    m_rawEnd = end;
    return false;
}

bool TMailPart::partLimitReached() const
{
    if (m_owner->m_partCount < kMaxPartsPerMessage)
        return false;
    // One warning per parse is enough, as this is asked again at each later boundary line;
    // ParseText and Clear reset the flag.
    if (!m_owner->m_partLimitWarned) {
        m_owner->m_partLimitWarned = true;
        warn("more than " + QByteArray::number(kMaxPartsPerMessage) + " parts; further boundaries ignored");
    }
    return true;
}

// Joins folded lines into logical ones and returns the offset at which the body begins: behind the
// first empty line, or `end` when there is none.
qsizetype TMailPart::readHeaders(qsizetype pos, qsizetype end)
{
    const char *data = m_source.constData();
    QList<QByteArray> lines;
    bool dropping = false;    // the current logical line is over the line limit
    bool truncating = false;  // the current logical line is over the byte limit
    while (pos < end) {
        const Line line = lineAt(data, pos, end);
        pos = line.next;
        progress(pos);
        const QByteArrayView content(data + line.start, line.contentEnd - line.start);
        if (content.isEmpty())
            break;
        // A line with a leading blank before the first header has nothing to continue and is
        // stored as a line of its own.
        const bool continuation = (content.front() == ' ' || content.front() == '\t') && (!lines.isEmpty() || dropping);
        if (continuation) {
            // Continuations of a dropped or cut line go the same way, until a new logical line
            // begins.
            if (dropping || truncating)
                continue;
            QByteArray &last = lines.last();
            const qsizetype room = kMaxHeaderLineBytes - last.size();
            if (content.size() > room) {
                last.append(' ');
                // The joining space uses one byte of the room: with 10 bytes left and a
                // continuation of 15, the space and 9 bytes are taken.
                last.append(content.sliced(1, std::max<qsizetype>(0, room - 1)));
                truncating = true;
                warn("header line longer than " + QByteArray::number(kMaxHeaderLineBytes) + " bytes cut");
            } else {
                last.append(' ');
                // The folding blank itself, space or tab, is replaced by the one space added
                // before.
                last.append(content.sliced(1));
            }
            continue;
        }
        truncating = false;
        // Past the limit the lines are still read, because the empty line that starts the body has
        // yet to be found.
        if (lines.size() >= kMaxHeaderLines) {
            if (!dropping)
                warn("more than " + QByteArray::number(kMaxHeaderLines) + " header lines; the rest dropped");
            dropping = true;
            continue;
        }
        dropping = false;
        if (content.size() > kMaxHeaderLineBytes) {
            truncating = true;
            warn("header line longer than " + QByteArray::number(kMaxHeaderLineBytes) + " bytes cut");
        }
        lines.append(content.first(std::min(content.size(), kMaxHeaderLineBytes)).toByteArray());
    }
    m_headerLines.reserve(lines.size());
    // Normalised after the joining, so that normalizeHeaderLine sees whole logical lines.
    for (const auto &l : lines)
        m_headerLines.append(normalizeHeaderLine(l));
    return pos;
}

// Cuts the body at its boundary lines. Each boundary line ends the stretch collected so far, which
// becomes a child, and starts the next one.
void TMailPart::parseMultipart(qsizetype pos, qsizetype end, int depth)
{
    const char *data = m_source.constData();
    const QByteArray marker = "--" + Boundary();
    const qsizetype bodyStart = pos;
    bool found = false;
    bool closed = false; // the last boundary line was the closing one
    // Start of the part being collected; it has a meaning only after the first boundary line was
    // found.
    qsizetype stretch = 0;
    auto addChild = [&](qsizetype from, qsizetype to) {
        TMailPart *child = addSubPart();
        // The marker without its two leading dashes is the bare boundary.
        child->m_partBoundary = marker.sliced(2);
        child->parseRange(m_source, from, to, true, depth + 1);
    };
    while (pos < end) {
        const Line line = lineAt(data, pos, end);
        pos = line.next;
        const QByteArrayView content(data + line.start, line.contentEnd - line.start);
        if (content.startsWith(marker) && !partLimitReached()) {
            if (!found) {
                found = true;
                // The multipart's own raw body is just the preamble, the text before the first
                // boundary line; the rest is reached through the children.
                m_rawBegin = bodyStart;
                m_rawEnd = line.start;
            } else {
                addChild(stretch, line.start);
            }
            stretch = line.next;
            // With boundary b1 the marker is "--b1", so the line "--b1--" leaves "--" and closes
            // the multipart. The value is taken anew at each boundary line, so the last one
            // decides.
            closed = content.sliced(marker.size()).startsWith("--");
        }
        progress(pos);
    }
    // Without a boundary line the whole body is kept as raw text and the part has no children.
    if (!found) {
        m_rawBegin = bodyStart;
        m_rawEnd = end;
        return;
    }
    // After the closing line comes the epilogue, which is no part (RFC 2046
    // 5.1.1): mailing lists append their footer there.
    if (closed)
        return;
    // What follows the last boundary line of a multipart never closed: a
    // part of its own unless it is blank or ends in a boundary-like line (a
    // closing line that does not match).
    qsizetype lastNonBlank = -1;
    for (qsizetype p = stretch; p < end;) {
        const Line line = lineAt(data, p, end);
        if (!isBlank(QByteArrayView(data + line.start, line.contentEnd - line.start)))
            lastNonBlank = line.start;
        p = line.next;
    }
    if (lastNonBlank >= 0 && !QByteArrayView(data + lastNonBlank, end - lastNonBlank).startsWith("--")
        && !partLimitReached())
        addChild(stretch, end);
}

// Keeps the message in two forms: the raw body as it was forwarded, and a child parsed from the
// same range.
void TMailPart::parseEmbeddedMessage(qsizetype pos, qsizetype end, int depth)
{
    m_rawBegin = pos;
    m_rawEnd = end;
    // At the part limit the flag stays false, so LocateParts treats this as an ordinary leaf and
    // does not look for a child.
    if (partLimitReached())
        return;
    m_embeddedMessage = true;
    addSubPart()->parseRange(m_source, pos, end, true, depth + 1);
}

void TMailPart::parsePlain(qsizetype pos, qsizetype end)
{
    const char *data = m_source.constData();
    const qsizetype bodyStart = pos;
    while (pos < end) {
        const Line line = lineAt(data, pos, end);
        // Matches the first line of a uuencoded block, such as "begin 644 a.txt". The raw body of
        // this part then ends just before it.
        if (QByteArrayView(data + line.start, line.contentEnd - line.start).startsWith("begin 6")) {
            m_rawBegin = bodyStart;
            m_rawEnd = line.start;
            convertUuencoded(bodyStart, line.start, end);
            return;
        }
        pos = line.next;
        progress(pos);
    }
    m_rawBegin = bodyStart;
    m_rawEnd = end;
}

// Rebuilds an untyped body as a multipart/mixed: the text before the first block becomes the first
// child, and each block a further child with its file. LocateParts can then treat it like any
// other multipart.
void TMailPart::convertUuencoded(qsizetype bodyStart, qsizetype beginLine, qsizetype end)
{
    const char *data = m_source.constData();
    const QByteArray charset = m_owner->Charset;

    TMailPart *text = addSubPart();
    // The body named no charset, so the message's default is declared. The text is encoded as
    // quoted-printable below to agree with the second header.
    text->m_headerLines = {"Content-Type: text/plain; charset=\"" + charset + '"',
                           "Content-Transfer-Encoding: quoted-printable"};
    text->SetRawBody(qpEncode(QByteArrayView(data + bodyStart, beginLine - bodyStart), QpMode::Body));

    // The source has no boundary, so one is made up: "boundary" and a random 32-bit number as
    // eight upper-case hex digits, padded with zeros.
    const QByteArray boundary = "boundary" + QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0').toUpper();
    SetHeaderValue("Content-Type", "multipart/mixed");
    SetHeaderParam("Content-Type", "boundary", '"' + boundary + '"');
    text->m_partBoundary = boundary;

    qsizetype pos = beginLine;
    while (pos < end) {
        const Line begin = lineAt(data, pos, end);
        pos = begin.next;
        const QByteArrayView beginText(data + begin.start, begin.contentEnd - begin.start);
        if (!beginText.startsWith("begin 6"))
            continue; // text between blocks is dropped
        // "begin 644 " is 10 bytes long, so the name starts at 10 and takes at most 999 bytes. The
        // min and max calls turn a shorter line into an empty name instead of a slice out of
        // range.
        const QByteArray fileName = beginText.sliced(std::min<qsizetype>(10, beginText.size())).first(
            std::min<qsizetype>(999, std::max<qsizetype>(0, beginText.size() - 10))).trimmed().toByteArray();
        QByteArray decoded;
        bool bad = false;
        // Runs to the "end" line or, if a block is cut off, to the end of the text; what was
        // decoded until then is kept.
        while (pos < end) {
            const Line line = lineAt(data, pos, end);
            pos = line.next;
            progress(pos);
            const QByteArrayView content = QByteArrayView(data + line.start, line.contentEnd - line.start).trimmed();
            if (content == "end")
                break;
            // A bad line does not stop the block, unlike in DecodeBody, which throws. The whole
            // block yields one warning.
            if (!uudecodeLine(content, decoded))
                bad = true;
        }
        if (bad)
            warn(kUucodeFormatError);
        // The limit is tested after the block was read, so that pos already stands behind its data
        // lines.
        if (partLimitReached())
            continue;
        TMailPart *file = addSubPart();
        file->m_partBoundary = boundary;
        // Stores the decoded bytes and then makes the raw body from them, so both forms agree and
        // a later DecodeBody has nothing to do.
        file->SetDecodedBody(decoded);
        file->EncodeBodyBase64();
        file->SetHeaderValue("Content-Type", mimeTypeForFileName(QString::fromLatin1(fileName)).toLatin1());
        file->SetHeaderValue("Content-Transfer-Encoding", "base64");
        file->SetHeaderValue("Content-Disposition", "attachment");
        file->SetHeaderParam("Content-Type", "name", '"' + fileName + '"');
        file->SetHeaderParam("Content-Disposition", "filename", '"' + fileName + '"');
    }
}

// Writes the folded headers, the empty line and this part's raw body. Children are not written.
QByteArray TMailPart::RawText() const
{
    QByteArray out;
    for (const auto &line : m_headerLines) {
        out.append(foldHeaderLine(line));
        out.append("\r\n");
    }
    out.append("\r\n");
    out.append(RawBody());
    return out;
}

// Works once per raw body and keeps the result. Failure is reported by throwing TMailError for a
// bad uucode line, and then the stored body and its flag are unchanged; every normal return is
// true.
bool TMailPart::DecodeBody()
{
    if (m_isDecoded || m_rawEnd == m_rawBegin)
        return true;
    const QByteArrayView raw = RawBody();
    // RFC 2045 6.1: the mechanism name is not case-sensitive.
    const QByteArray encoding = HeaderValue("Content-Transfer-Encoding").toLower();
    if (encoding == "quoted-printable" || encoding == "7bit") {
        m_decoded = qpDecode(raw);
    } else if (encoding == "base64" || encoding == "uucode") {
        const bool uu = encoding == "uucode";
        QByteArray out;
        out.reserve(uu ? raw.size() : raw.size() * 3 / 4);
        const char *data = raw.data();
        for (qsizetype pos = 0; pos < raw.size();) {
            const Line line = lineAt(data, pos, raw.size());
            pos = line.next;
            const QByteArrayView content = QByteArrayView(data + line.start, line.contentEnd - line.start).trimmed();
            if (!uu) {
                // Each line is decoded by itself, so damage to one does not shift the bits of
                // those after it.
                decodeBase64Line(content, out); // a bad line adds nothing
            } else if (!content.startsWith("begin ") && content != "end") {
                if (!uudecodeLine(content, out))
                    throw TMailError(kUucodeFormatError);
            }
        }
        m_decoded = std::move(out);
        // A uucode part is turned into a base64 part, header included. This has to follow the last
        // use of `raw`, because EncodeBodyBase64 replaces the source it looks into.
        if (uu) {
            m_isDecoded = true;
            EncodeBodyBase64();
        }
    } else {
        m_decoded = raw.toByteArray();
    }
    m_isDecoded = true;
    return true;
}

// Builds the raw body from m_decoded, which must be set before. The part then has a source of its
// own, with offsets from 0, and no longer refers to the message text.
void TMailPart::EncodeBodyBase64()
{
    const QByteArray encoded = m_decoded.toBase64();
    QByteArray out;
    // Lines hold 76 characters, the most RFC 2045 allows. 100 bytes give 136 characters, hence
    // lines of 76 and 60 and two line ends: 140 bytes, which is what 136 + 2 + 2 reserves.
    out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        out.append(QByteArrayView(encoded).sliced(i, std::min<qsizetype>(76, encoded.size() - i)));
        out.append("\r\n");
    }
    m_source = out;
    m_rawBegin = 0;
    m_rawEnd = out.size();
    SetHeaderValue("Content-Transfer-Encoding", "base64");
}

// Tries one source after another until a name is found: the extended parameters, the plain ones,
// Content-ID, the content type itself and at last "unknown".
QByteArray TMailPart::PartFileName(const EncodedWordConverter &convert) const
{
    // Mailers that write the RFC 2231 form give the plain one (often
    // simplified to ASCII) only for readers that know no better, so the
    // extended form of either header wins.
    const std::pair<const char *, const char *> nameParams[] = {{"Content-Type", "name"},
                                                                {"Content-Disposition", "filename"}};
    QByteArray name;
    for (const auto &[header, param] : nameParams) {
        // Without a converter the bytes of the extended value are used as they are, in their own
        // charset.
        if (const auto extended = HeaderExtendedParam(header, param))
            name = convert ? convert(extended->value, extended->charset) : extended->value;
        if (!name.isEmpty())
            break;
    }
    for (const auto &[header, param] : nameParams) {
        if (!name.isEmpty())
            break;
        name = DecodeHeaderText(HeaderParam(header, param), convert);
    }
    if (name.isEmpty())
        name = DecodeHeaderText(HeaderValue("Content-ID"), convert);
    QByteArray type = HeaderValue("Content-Type");
    // Gives a digest member without the header its implied message type, so that an extension can
    // be looked up for it.
    if (type.isEmpty())
        type = PartContentType();
    if (name.isEmpty() && !type.isEmpty())
        name = DecodeHeaderText(type, convert) + extensionForMimeType(QString::fromLatin1(type.toLower())).toLatin1();
    if (name.isEmpty())
        name = "unknown";
    // A name without a dot gets the extension that belongs to the content type.
    if (!name.contains('.'))
        name += extensionForMimeType(QString::fromLatin1(type.toLower())).toLatin1();
    // Comes last so that it sees the finished name, whichever header supplied it.
    return safeFileName(name);
}

} // namespace qv::mail
