#pragma once

#include "mail/MailConnection.h"
#include "mail/TransportSecurity.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace qv::mail {

// How SendMail reaches the server. The defaults give the plain dialogue:
// "HELO QUORVEX", no TLS, no authentication.
struct SmtpOptions {
    // None, TLS from the first byte (SMTPS), or STARTTLS after EHLO. With
    // anything but None the certificate is verified (tls); a failed
    // verification fails the send, there is no fallback to clear text.
    TransportSecurity security = TransportSecurity::None;
    // With a user name, AUTH PLAIN or LOGIN (whichever the server offers,
    // PLAIN first) runs after EHLO. Secrets never appear in SmtpResult.
    QByteArray userName;
    QByteArray password;
    TlsOptions tls;
    // Longest wait for one whole reply (and for the connection and the TLS
    // handshake); a slower server fails the send.
    int replyTimeoutMs = 30000;
};

struct SmtpResult {
    bool ok = false;
    // Empty on success; otherwise one line for the log: what failed and the
    // server's reply or the socket's error.
    QString reason;
    // The last reply code read (0 when none).
    int lastCode = 0;
};

// Sends `text` as the whole DATA content to `recipients` over SMTP (RFC 5321)
// from `sender`. Every reply is read line by line (multi-line replies
// included) with SmtpOptions::replyTimeoutMs as its bound. The text is
// dot-stuffed for the transfer (a line "." inside it does not end the mail)
// and followed by CR LF only when it does not already end with one, then by
// "." CR LF; no header lines are added. A sender or recipient containing CR,
// LF or NUL is refused before connecting (it would inject commands). An
// empty recipient list goes from MAIL FROM straight to DATA, which a server
// normally refuses.
//
// Blocks the calling thread; the socket lives in it. Safe to call from any
// number of threads at once.
SmtpResult SendMail(const QString &host, const QByteArray &sender, const QByteArray &text, quint16 port,
                    const QList<QByteArray> &recipients, const SmtpOptions &options = {});

} // namespace qv::mail
