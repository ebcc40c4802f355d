#include "mail/TMailClient.h"

#include "core/TLogSession.h"
#include "mail/TMailError.h"
#include "mail/TMailMessage2000.h"

namespace qv::mail {

TMailClient::TMailClient(quint16 defaultPort)
    : m_port(defaultPort)
{
}

TMailClient::~TMailClient() = default;

void TMailClient::setError(const QString &reason)
{
    m_lastError = reason;
    core::logText(reason);
}

void TMailClient::resetSession()
{
    m_isConnected = false;
    m_isLoggedIn = false;
    m_messageCount = -1;
}

void TMailClient::Drop()
{
    m_talk.Close();
    resetSession();
}

bool TMailClient::hasLineBreak(QByteArrayView text)
{
    return text.contains('\r') || text.contains('\n');
}

QString TMailClient::firstReplyLine() const
{
    const QByteArray &reply = m_talk.ReplyText();
    qsizetype end = reply.indexOf('\n');
    if (end < 0)
        end = reply.size();
    return QString::fromLatin1(reply.left(qMin<qsizetype>(end, 200)).trimmed());
}

bool TMailClient::openAndGreet()
{
    m_lastError.clear();
    if (m_host.isEmpty()) {
        setError(QStringLiteral("no server given"));
        return false;
    }
    m_talk.PrepareGreeting(KindGreeting);
    const bool tls = m_security == TransportSecurity::Tls;
    if (!m_talk.OpenConnection(m_host, m_port, tls, m_tlsOptions)) {
        m_lastError = m_talk.FailureReason();
        return false;
    }
    m_talk.PrepareGreeting(KindGreeting);
    // A greeting that arrives in pieces is judged only when its line is whole.
    m_talk.setReplyEnd("\r\n");
    m_talk.AwaitReply();
    if (m_talk.ReplyText().isEmpty()) {
        setError(m_talk.FailureReason().isEmpty()
                     ? QStringLiteral("%1:%2: no greeting").arg(m_host).arg(m_port)
                     : m_talk.FailureReason());
        m_talk.Close();
        return false;
    }
    return true;
}

void TMailClient::fillMailMessage()
{
    if (!m_mailMessage)
        return;
    m_mailMessage->Clear();
    // Headers alone parse as a message without a body, so one parser serves
    // both forms and the header lines come out unfolded the same way.
    try {
        m_mailMessage->ParseText(m_fetchedText, true);
    } catch (const TMailError &error) {
        setError(QStringLiteral("%1: message not parsed: %2").arg(m_host, QString::fromUtf8(error.what())));
    }
}

} // namespace qv::mail
