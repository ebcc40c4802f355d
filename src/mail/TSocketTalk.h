#pragma once

#include "mail/MailConnection.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QSslSocket;
class QThread;

namespace qv::mail {

// Outcome of the last wait of a conversation. 0-5 are socket errors by kind.
enum TalkOutcome : quint8 {
    OutcomeGeneral = 0,
    OutcomeSend = 1,
    OutcomeReceive = 2,
    OutcomeConnect = 3,
    OutcomeDisconnect = 4,
    OutcomeAccept = 5,
    OutcomeTimeOut = 6,
    OutcomeNoError = 7,
};

// Exchange kinds set by the protocol clients; the proxies pass them through
// PassCommand, so the numbers are fixed.
enum ExchangeKindCode : int {
    KindNone = 0,       // also: a passed-through command that is not judged
    KindGreeting = 1,
    KindUser = 2,       // USER; IMAP LOGIN
    KindPass = 3,
    KindStatRset = 4,
    KindList = 5,       // LIST; IMAP SELECT
    KindRetrieve = 6,   // RETR / TOP; IMAP FETCH
    KindDelete = 7,     // DELE; IMAP STORE and CLOSE
    KindUidl = 8,       // UIDL; IMAP UID FETCH
    KindQuit = 14,      // QUIT; IMAP LOGOUT
    KindStartTls = 15,  // STLS / STARTTLS before the login
    KindCapability = 16,
};

using TProgressEvent = std::function<void(qint64 total, qint64 current)>;

// One conversation with a mail server: a command is sent, then the caller
// blocks until the reply is complete, the peer goes silent for TimeOut, the
// connection breaks, or StopWaiting is called. Only one exchange is in
// progress at a time.
//
// Threads: the object, its socket and every call except StopWaiting/Abort
// belong to the thread that opened the connection. Waiting blocks that thread
// on the socket (no event loop needed, no spinning) in slices of at most
// kWaitSliceMs, so a StopWaiting or Abort from another thread ends a wait
// within one slice. A connect attempt itself is bounded by TimeOut.
class TSocketTalk
{
public:
    static constexpr int kWaitSliceMs = 100;
    // A one-line reply (ReplyEnd CR LF) longer than this is garbage: the
    // protocols allow a few hundred bytes.
    static constexpr qsizetype kMaxLineReply = 64 * 1024;
    // Any reply: far above any mail a server will hand out, far below what
    // one buffer can hold.
    static constexpr qsizetype kMaxReply = qsizetype(512) * 1024 * 1024;

    TSocketTalk();
    ~TSocketTalk();
    TSocketTalk(const TSocketTalk &) = delete;
    TSocketTalk &operator=(const TSocketTalk &) = delete;

    // Inactivity time-out of every wait: the longest silence between two
    // chunks, not the length of the whole reply. 60 s when created.
    int TimeOut() const { return (m_timeOutMs + 999) / 1000; }
    void setTimeOut(int seconds) { m_timeOutMs = qMax(1, seconds) * 1000; }
    int timeOutMs() const { return m_timeOutMs; }
    void setTimeOutMs(int ms) { m_timeOutMs = qMax(1, ms); }

    const QByteArray &ReplyEnd() const { return m_replyEnd; }
    void setReplyEnd(const QByteArray &end) { m_replyEnd = end; }
    const QByteArray &ReplyText() const { return m_replyText; }
    qint64 ExpectedSize() const { return m_expectedSize; }
    void setExpectedSize(qint64 size) { m_expectedSize = size; }
    int ChunkSize() const { return m_chunkSize; }
    void setChunkSize(int size) { m_chunkSize = size; }
    quint8 Outcome() const { return m_outcome; }
    int ExchangeKind() const { return m_exchangeKind; }
    bool Awaiting() const { return m_awaiting; }
    bool ReplyOk() const { return m_replyOk; }
    void setReplyOk(bool ok) { m_replyOk = ok; }

    // Events. OnChunk and OnReplyComplete may change the verdict through
    // `replyOk` and may call StopWaiting.
    std::function<void(int kind, bool &replyOk, const QByteArray &chunk)> OnChunk;
    std::function<void(int kind, bool &replyOk, const QByteArray &reply)> OnReplyComplete;
    std::function<void(int kind, quint8 outcome)> OnFailure;
    std::function<void()> OnPeerClosed;
    TProgressEvent OnProgress;

    // A protocol whose replies do not end with a fixed byte sequence (IMAP)
    // sets a scanner: it is fed every chunk in order and returns true when
    // the reply is complete. While set, it replaces the ReplyEnd test.
    std::function<bool(const QByteArray &chunk)> ReplyScanner;

    // --- connection ---
    // Opens a TCP connection (with TLS from the first byte when `tls`),
    // waiting at most TimeOut. On failure Outcome is set, OnFailure is
    // called, and FailureReason() tells why (a refused certificate included).
    bool OpenConnection(const QString &host, quint16 port, bool tls, const TlsOptions &options);
    // Starts TLS on the open clear-text connection (after STLS / STARTTLS was
    // accepted) and waits for the handshake, verifying the certificate.
    bool StartTls();
    bool IsOpen() const;
    bool IsEncrypted() const;
    void Close();

    // Why the last connect, handshake or wait failed; empty when it did not.
    const QString &FailureReason() const { return m_failureReason; }
    // SHA-256 of the certificate the server presented (lower-case hex), set
    // by every handshake, also a refused one.
    const QByteArray &PeerFingerprint() const { return m_peerFingerprint; }
    bool CertificateRefused() const { return m_certificateRefused; }

    // --- one exchange ---
    void SendExpect(const QByteArray &command, const QByteArray &expectedEnd, int kind);
    // Sends without starting a wait (a logout that nobody waits for).
    bool SendOnly(const QByteArray &command);
    void AwaitReply();
    void PrepareGreeting(int kind);
    // Ends the wait in progress without success. May be called from any
    // thread; from another thread it takes effect within one wait slice.
    void StopWaiting();
    // Ends the wait in progress and makes every later wait fail at once
    // until the connection is opened again. May be called from any thread.
    void Abort();
    bool Aborted() const { return m_abort.load(); }

private:
    void applyStop();
    void receiveAvailable();
    void fail(quint8 outcome, const QString &reason);
    void peerClosed();
    bool flushWrites();
    bool waitForHandshake();
    static quint8 outcomeForSocketError(int error);

    std::unique_ptr<QSslSocket> m_socket;
    QThread *m_owner = nullptr;
    TlsOptions m_tls;
    TlsVerdict m_verdict;
    QString m_host;
    quint16 m_port = 0;

    int m_timeOutMs = 60000;
    QByteArray m_replyEnd;
    QByteArray m_replyText;
    qint64 m_expectedSize = 0;
    int m_chunkSize = 0;
    quint8 m_outcome = OutcomeNoError;
    int m_exchangeKind = KindNone;
    bool m_awaiting = false;
    bool m_replyOk = false;
    QElapsedTimer m_idle;

    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_abort{false};

    QString m_failureReason;
    QByteArray m_peerFingerprint;
    bool m_certificateRefused = false;
};

} // namespace qv::mail
