#pragma once

#include "mail/MailHeader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace qv::mail {

class TMailMessage2000;
class TMailPart;

// Limits of the parser. Real mail stays far below them; they keep a hostile
// message from costing more than a small multiple of its own size.
// Every nesting level (a multipart, or a forwarded message inside its part)
// scans its part's text again, so the depth bounds the total scanning work
// and the recursion of parsing and locating; real mail nests 3-5 levels, a
// forward of a forward of signed mail a few more.
inline constexpr int kMaxNestingDepth = 32;
// Each part is an object of its own; a body made of nothing but boundary
// lines must not turn into millions of them.
inline constexpr int kMaxPartsPerMessage = 10000;
// Header lines are the only text the parser copies; a header of a million
// folded lines or a 50 MB line without a break is cut here.
inline constexpr qsizetype kMaxHeaderLineBytes = 1 << 20;
// Header lines of one part; beyond this they are dropped.
inline constexpr int kMaxHeaderLines = 10000;

// An ordered list of parts. It never owns them: parts are owned by their
// parent part.
class TMailPartList
{
public:
    qsizetype Count() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    TMailPart *at(qsizetype index) const { return m_items.at(index); }
    TMailPart *operator[](qsizetype index) const { return m_items.at(index); }
    void append(TMailPart *part) { m_items.append(part); }
    void clear() { m_items.clear(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    QList<TMailPart *> m_items;
};

enum TEncodingType { etBase64, etQuotedPrintable, etNoEncoding, et7Bit };

// One part of a MIME message: its header lines and its body, and the parts of
// its body when it is a multipart. The body is kept as a slice of the text it
// was parsed from (that buffer is shared, not copied).
// Not thread-safe; a message and its parts belong to one thread at a time.
class TMailPart
{
public:
    // A part parsed as a child of `parent` inside `owner`. A part created
    // without an owner can hold headers and bodies but cannot parse.
    explicit TMailPart(TMailMessage2000 *owner = nullptr, TMailPart *parent = nullptr);
    virtual ~TMailPart();
    TMailPart(const TMailPart &) = delete;
    TMailPart &operator=(const TMailPart &) = delete;

    // The name used in error texts.
    QString Name() const { return m_name; }
    void SetName(const QString &name) { m_name = name; }

    const QList<QByteArray> &HeaderLines() const { return m_headerLines; }
    // Replaces the header lines (each one logical line, normalized here).
    void SetHeaderLines(const QList<QByteArray> &lines);
    QByteArrayView RawBody() const { return QByteArrayView(m_source).sliced(m_rawBegin, m_rawEnd - m_rawBegin); }
    void SetRawBody(const QByteArray &body);
    const QByteArray &DecodedBody() const { return m_decoded; }
    void SetDecodedBody(const QByteArray &body);
    const TMailPartList &SubParts() const { return m_subPartList; }
    TMailMessage2000 *OwnerMessage() const { return m_owner; }
    TMailPart *ParentPart() const { return m_parent; }
    // The boundary of the parent under which this part was found.
    QByteArray PartBoundary() const { return m_partBoundary; }
    bool IsDecoded() const { return m_isDecoded; }
    bool InRelated() const { return m_inRelated; }
    void SetInRelated(bool value) { m_inRelated = value; }

    // Header access: names match the beginning of a line, "Name:" included,
    // in any letter case; the first matching line wins.
    QByteArray HeaderValue(QByteArrayView name) const;
    // The whole text after the colon, trimmed: not cut at ";" nor unquoted
    // (subjects and address lists hold both).
    QByteArray HeaderText(QByteArrayView name) const;
    QByteArray HeaderParam(QByteArrayView name, QByteArrayView param) const;
    // The RFC 2231 form of the parameter (param*=, param*0*=, ...), if any.
    std::optional<ExtendedParam> HeaderExtendedParam(QByteArrayView name, QByteArrayView param) const;
    void SetHeaderValue(QByteArrayView name, QByteArrayView value);
    void SetHeaderParam(QByteArrayView name, QByteArrayView param, QByteArrayView value);
    bool HasHeader(QByteArrayView name) const;
    bool HasHeaderParam(QByteArrayView name, QByteArrayView param) const;
    // The Content-Type value in lower case; without that header, a part of a
    // multipart/digest is "message/rfc822" (RFC 2046 5.1.5), any other empty.
    QByteArray PartContentType() const;
    // A whole message inside this part (message/rfc822: forwarded mail, a
    // returned message, a digest's entry) that the parser read into the
    // part's one sub-part. Its body stays the whole message as it was sent.
    bool IsEmbeddedMessage() const { return m_embeddedMessage; }
    // The boundary of this multipart part, at most 100 characters.
    QByteArray Boundary() const;

    // Parses the part from `text` (headers first when `withHeaders`). The
    // text is shared, not copied. Raises TMailError when the part has no
    // owner message; malformed text gives warnings on the owner instead.
    void ParseText(const QByteArray &text, bool withHeaders = true);
    // The header lines folded, each ending in CR LF, an empty line, the body.
    QByteArray RawText() const;
    // Fills DecodedBody from RawBody by Content-Transfer-Encoding. Raises
    // TMailError("UUCODE message format error") for a bad "uucode" body.
    bool DecodeBody();
    // Base64 of DecodedBody in lines of 76 characters into RawBody.
    void EncodeBodyBase64();
    // The name the part would be saved under; encoded words and RFC 2231
    // names give their raw bytes unless `convert` turns them into
    // Windows-1251 (an RFC 2231 name wins over the plain one beside it).
    QByteArray PartFileName(const EncodedWordConverter &convert = {}) const;

protected:
    void clearPart();
    TMailPart *addSubPart();
    void warn(const QByteArray &text) const;

private:
    friend class TMailMessage2000;
    void parseRange(const QByteArray &source, qsizetype begin, qsizetype end, bool withHeaders, int depth);
    qsizetype readHeaders(qsizetype pos, qsizetype end);
    void parseMultipart(qsizetype pos, qsizetype end, int depth);
    void parseEmbeddedMessage(qsizetype pos, qsizetype end, int depth);
    void parsePlain(qsizetype pos, qsizetype end);
    bool nestingAllowed(int depth, qsizetype pos, qsizetype end);
    bool partLimitReached() const;
    void convertUuencoded(qsizetype bodyStart, qsizetype beginLine, qsizetype end);
    qsizetype findHeader(QByteArrayView name) const;
    void progress(qsizetype position) const;

    QString m_name;
    TMailMessage2000 *m_owner;
    TMailPart *m_parent;
    QList<QByteArray> m_headerLines;
    QByteArray m_source;
    qsizetype m_rawBegin = 0;
    qsizetype m_rawEnd = 0;
    QByteArray m_decoded;
    std::vector<std::unique_ptr<TMailPart>> m_children;
    TMailPartList m_subPartList;
    QByteArray m_partBoundary;
    bool m_isDecoded = false;
    bool m_inRelated = false;
    bool m_embeddedMessage = false;
};

} // namespace qv::mail
