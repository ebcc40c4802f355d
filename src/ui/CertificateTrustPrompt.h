#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

namespace qv::ui {

// The user's decision about a mail server certificate that did not verify
// (self-signed, private authority, wrong name): the prompt shows the
// certificate's SHA-256 fingerprint for host:port and asks whether to trust
// it. A Yes is stored through mail::TrustedCertificates, so every later
// connection to host:port (check, proxy, connection test) accepts exactly
// this certificate; a No stores nothing.
//
// User-interface thread only: the prompt is a modal message box whose object
// name is kObjectName.
class CertificateTrustPrompt
{
public:
    static constexpr const char *kObjectName = "CertificateTrustPrompt";

    // Returns true when the certificate is trusted afterwards: the user said
    // Yes and it was stored, or it was already trusted (nothing is asked
    // then). A fingerprint that is not 64 hex digits (upper or lower case,
    // ':' separators allowed) is refused without asking. When storing fails,
    // the reason is shown and false is returned.
    static bool ask(QWidget *parent, const QString &host, quint16 port, QByteArrayView fingerprint);

    // "AB:CD:..." in upper case, the 32 pairs split over two lines so that
    // the user can compare them by eye; empty for a malformed fingerprint.
    static QString displayText(QByteArrayView fingerprint);
};

} // namespace qv::ui
