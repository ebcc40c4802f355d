/*
 * Asks the user whether to accept a mail server certificate that failed verification, and
 * remembers a yes. The fingerprint is first brought to a normal form, which is then used for the
 * lookup, the display, the storing and the log. A certificate already trusted for this host and
 * port passes without a question; true is otherwise returned only after a yes that was also
 * stored.
 */
#include "ui/CertificateTrustPrompt.h"

#include "core/Catalogue.h"
#include "core/TLogSession.h"
#include "mail/TrustedCertificates.h"

#include <QMessageBox>
#include <QStringList>

namespace qv::ui {

using mail::TrustedCertificates;

// Upper-case byte pairs joined by colons on two lines: the 64 hex digits of a SHA-256 value give
// 32 pairs, 16 to a line. Empty when normalize() yields nothing.
QString CertificateTrustPrompt::displayText(QByteArrayView fingerprint)
{
    const QByteArray hex = TrustedCertificates::normalize(fingerprint).toUpper();
    if (hex.isEmpty())
        return {};
    QStringList pairs;
    for (qsizetype i = 0; i < hex.size(); i += 2)
        pairs.append(QString::fromLatin1(hex.mid(i, 2)));
    const qsizetype half = pairs.size() / 2;
    return pairs.mid(0, half).join(QLatin1Char(':')) + QLatin1Char('\n')
           + pairs.mid(half).join(QLatin1Char(':'));
}

bool CertificateTrustPrompt::ask(QWidget *parent, const QString &host, quint16 port,
                                 QByteArrayView fingerprint)
{
    const QByteArray normalized = TrustedCertificates::normalize(fingerprint);
    if (normalized.isEmpty()) {
        core::logText(QStringLiteral("certificate of %1:%2: malformed fingerprint, not offered for trust")
                          .arg(host)
                          .arg(port));
        return false;
    }
    if (TrustedCertificates::isTrusted(host, port, normalized))
        return true;

    // A different certificate trusted earlier for the same server is worth a
    // word: it is what an interception would look like.
    bool replaces = false;
    // Stored hosts are compared in lower case. This fingerprint already returned above if trusted,
    // so an entry found here for the same host and port holds another one.
    const QString lowerHost = host.toLower();
    for (const TrustedCertificates::Entry &entry : TrustedCertificates::all()) {
        if (entry.host == lowerHost && entry.port == port)
            replaces = true;
    }

    QString text = QStringLiteral("Сертификат почтового сервера %1:%2 не прошёл проверку "
                                  "(например, он самоподписанный или выдан для другого имени).")
                       .arg(host)
                       .arg(port);
    if (replaces)
        text += QStringLiteral("\n\nВНИМАНИЕ: ранее для этого сервера был сохранён другой сертификат.");
    text += QStringLiteral("\n\nОтпечаток SHA-256:\n") + displayText(normalized)
            + QStringLiteral("\n\nСравните отпечаток с тем, который сообщил администратор сервера. "
                             "Доверять этому сертификату?");

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Сертификат сервера"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QLatin1String(kObjectName));
    // Enter picks No, and so does closing the box or pressing Escape, so trust takes a deliberate
    // Yes.
    box.setDefaultButton(QMessageBox::No);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (box.exec() != QMessageBox::Yes)
        return false;

    QString error;
    // A yes that cannot be stored counts as a refusal: the error is logged and shown, and the
    // caller gets false.
    if (!TrustedCertificates::trust(host, port, normalized, &error)) {
        core::logText(QStringLiteral("cannot store the trusted certificate of %1:%2: %3")
                          .arg(host)
                          .arg(port)
                          .arg(error));
        QMessageBox failed(QMessageBox::Warning, core::msg(u"msg_AttentionHeader"),
                           QStringLiteral("Не удалось сохранить сертификат: ") + error,
                           QMessageBox::Ok, parent);
        failed.exec();
        return false;
    }
    core::logText(QStringLiteral("certificate of %1:%2 trusted by the user (SHA-256 %3)")
                      .arg(host)
                      .arg(port)
                      .arg(QString::fromLatin1(normalized)));
    return true;
}

} // namespace qv::ui
