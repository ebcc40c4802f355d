#pragma once

#include "mail/TMailClient.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace qv::mail {

// Message sizes from LIST, indexed by message number; element 0 is 0.
using TMessageSize = QList<qint64>;

// POP3 client (RFC 1939; STLS from RFC 2595). Every operation is one
// exchange on the conversation and returns false (or an empty result) when
// its preconditions fail or the server does not answer "+OK".
//
// FetchedText is the message as stored on the server: the status line and
// the terminating "." line removed and the transfer's dot-stuffing undone.
class TPOP2000 : public TMailClient
{
public:
    static constexpr quint16 kDefaultPort = 110;
    // LIST numbers above this are taken for garbage: the sizes array is
    // indexed by them.
    static constexpr qint64 kMaxMessageNumber = 10'000'000;

    TPOP2000();
    ~TPOP2000() override;

    const TMessageSize &MessageSizes() const { return m_messageSizes; }

    bool Connect() override;
    bool LogIn(bool sendUser = true) override;
    // QUIT, its answer read, then the connection closed; true when the
    // server said "+OK", else the reason is logged and kept in LastError.
    bool LogOut();
    bool FetchMessage(int n) override;
    bool FetchTop(int n, int lines) override;
    bool DeleteMessage(int n) override;
    // The UIDL unique id of message n; empty on failure.
    QByteArray UniqueId(int n);
    QByteArray MarkerText(int n) override { return UniqueId(n); }
    int FindMessage(const QByteArray &uniqueId) override;
    // Sends a client's line (already ending in CR LF) and returns the whole
    // raw reply when it was judged a success, else empty. Replies of LIST and
    // UIDL without argument, RETR, TOP and CAPA are read up to their "." line.
    QByteArray PassCommand(const QByteArray &line, int kind);
    void SendLogOutNoWait() override;

    // Parses a LIST reply into a count and sizes (exposed for tests).
    static void parseList(const QByteArray &reply, int &count, TMessageSize &sizes);
    // FetchedText of a complete RETR/TOP reply (exposed for tests).
    static QByteArray messageFromReply(const QByteArray &reply);

private:
    bool exchange(const QByteArray &command, const QByteArray &expectedEnd, int kind);
    bool startTls();
    void onChunk(bool &replyOk);
    void onReplyComplete(int kind, bool &replyOk, const QByteArray &reply);
    void onPeerClosed();

    TMessageSize m_messageSizes;
    // FindMessage's UIDL list, taken once per session, and the messages
    // deleted in this session.
    QHash<QByteArray, int> m_numberById;
    bool m_idsListed = false;
    QSet<int> m_deletedNumbers;
};

} // namespace qv::mail
