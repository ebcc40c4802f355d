#pragma once

#include "mail/TMailClient.h"

#include <QList>
#include <QPair>

namespace qv::mail {

// The size a line announces for the literal that follows it ("{n}", or the
// non-synchronising "{n+}", at the end of the line without its CR LF); -1
// when the line announces none. At most 12 digits are read.
qint64 ImapLiteralAnnouncement(QByteArrayView line);

// UIDs as IMAP sequence sets ("3:5,9"), sorted, runs folded, each set short
// enough (about 1000 bytes) for any server's command line.
QList<QByteArray> UidSequenceSets(QList<quint64> uids);

// Cuts a stream of IMAP server data (RFC 3501, 2.2.2 and 4.3) into
// responses as it arrives: a response is a line ended by CR LF, except that
// a line ending in a literal announcement "{n}" CR LF goes on after the n
// bytes of the literal. Literal bytes are never looked into, so a message
// body cannot end a reply, whatever lines it contains. Linear in the data;
// the state is "in a line" or "in a literal with so many bytes left".
class ImapReplyScanner
{
public:
    enum class Mode {
        Tagged,               // complete at the response that starts with the tag
        TaggedOrContinuation, // ... or at a continuation request "+"
        FirstLine,            // complete at the first response (greeting)
    };
    struct Response {
        qsizetype begin = 0; // offsets into the data fed since reset()
        qsizetype end = 0;   // after the final CR LF
        QList<QPair<qsizetype, qsizetype>> literals; // [begin, end) of each literal
    };

    // A literal larger than this is taken for garbage.
    static constexpr qint64 kMaxLiteral = qint64(512) * 1024 * 1024;
    // A line (outside literals) longer than this is garbage: real responses
    // with long lines (SEARCH results) stay far below it.
    static constexpr qsizetype kMaxLine = 16 * 1024 * 1024;

    void reset(Mode mode, const QByteArray &tag);
    // Feeds the next chunk; true once the reply is complete (or broken).
    bool feed(QByteArrayView chunk);

    bool complete() const { return m_complete; }
    // The data broke the rules (absurd literal, endless line).
    bool failed() const { return m_failed; }
    const QList<Response> &responses() const { return m_responses; }
    // The response that completed the reply, or nullptr.
    const Response *completion() const;
    bool completedByContinuation() const { return m_byContinuation; }

private:
    void endOfPhysicalLine();

    Mode m_mode = Mode::Tagged;
    QByteArray m_tag;
    qsizetype m_pos = 0;
    qint64 m_literalLeft = 0;
    qsizetype m_lineLength = 0;
    QByteArray m_head; // the first bytes of the current response
    QByteArray m_tail; // the last bytes of the current physical line
    Response m_current;
    QList<Response> m_responses;
    bool m_complete = false;
    bool m_failed = false;
    bool m_byContinuation = false;
    qsizetype m_completion = -1;
};

// IMAP client (RFC 3501) for INBOX: connect, log in and count, fetch a
// message or its header, read a UID, flag for deletion, expunge, pass raw
// commands through. Its own commands carry the tag "a0001", the UID query
// "a0002". A reply is complete only when the tagged line of its command has
// arrived; it is judged by that line's status.
class TIMAP2005 : public TMailClient
{
public:
    static constexpr quint16 kDefaultPort = 143;

    TIMAP2005();
    ~TIMAP2005() override;

    // The tag of the mail client's command, set by the proxy; when set,
    // PassCommand waits for and judges by this tag instead of the line's.
    const QByteArray &ClientTag() const { return m_clientTag; }
    void setClientTag(const QByteArray &tag) { m_clientTag = tag; }

    bool Connect() override;
    bool LogIn(bool sendLogin = true) override;
    // Makes this session's deletions final, then SELECTs INBOX again. When
    // every deletion named its UID and the server has UIDPLUS, UID EXPUNGE
    // removes just those messages; otherwise CLOSE removes whatever is
    // flagged \Deleted, also by other clients. Nothing flagged: nothing sent.
    bool Expunge();
    bool FetchMessage(int n) override;
    // The header only; `lines` is a POP3 notion and is not used here.
    bool FetchTop(int n, int lines) override;
    bool FetchTop(int n) { return FetchTop(n, 0); }
    bool DeleteMessage(int m) override;
    // UID STORE: refused when the server reports no message with that UID.
    bool DeleteIdentified(int m, const QByteArray &uid) override;
    // UID STORE +FLAGS (\Deleted) for UIDs flagged by an earlier session
    // that ended before its expunge; UIDs that are gone are passed over by
    // the server. The next Expunge removes them with this session's own.
    bool DeleteUids(const QList<quint64> &uids);
    // UID STORE -FLAGS (\Deleted) for UIDs an earlier session flagged and
    // that are to stay after all; they are not expunged by this session.
    bool UndeleteUids(const QList<quint64> &uids);
    // The UIDVALIDITY of INBOX as the last SELECT reported it (RFC 3501,
    // 2.3.1.1): UIDs name the same messages only while it stays the same.
    // Empty when the server did not say.
    const QByteArray &UidValidity() const { return m_uidValidity; }
    // The UID of message n as text; "0" on failure.
    QByteArray MessageUid(int n);
    QByteArray MarkerText(int n) override;
    int FindMessage(const QByteArray &uniqueId) override;
    // Sends a client's line (already ending in CR LF) and returns the raw
    // reply up to the tagged line (or a continuation request) when judged a
    // success, else empty.
    QByteArray PassCommand(const QByteArray &line, int kind);
    void SendLogOutNoWait() override;

    // An IMAP string for a LOGIN argument: quoted with escapes, or a literal
    // announcement ("{n}") when the text holds CR, LF, NUL or 8-bit bytes
    // (`literal` is then set). Public for tests.
    static QByteArray imapString(const QByteArray &text, bool *literal);

private:
    bool exchange(const QByteArray &command, int kind, const QByteArray &tag,
                  ImapReplyScanner::Mode mode = ImapReplyScanner::Mode::Tagged);
    bool startTls();
    void onReplyComplete(int kind, bool &replyOk, const QByteArray &reply);
    bool completionIsOk() const;
    QByteArray completionLine() const;
    int existsFromSelect() const;
    // Reads the message count and UIDVALIDITY of a SELECT reply.
    void takeSelectReply();
    bool extractBody(int n);
    QString replyProblem() const;
    bool serverHasUidPlus();
    // UID STORE <set> +FLAGS or -FLAGS (\Deleted), `sign` being '+' or '-'.
    bool storeDeletedFlag(const QList<quint64> &uids, char sign);

    // The UIDs this session flagged \Deleted, and whether a message was
    // flagged by number alone.
    QList<quint64> m_flaggedUids;
    bool m_flaggedByNumber = false;

    QByteArray m_uidValidity;
    ImapReplyScanner m_scanner;
    QByteArray m_clientTag;
};

} // namespace qv::mail
