/*
 * Names a server mailbox by protocol, address and user, and changes a mailbox's three parallel
 * lists together so one index keeps finding a message's entry, text and origin.
 */
#include "check/TMailBox.h"

namespace qv::check {

QByteArray MessageSource(bool imap, const QByteArray &server, quint16 port, const QByteArray &user)
{
    // For example, "POP3 host:110 user".
    return QByteArray(imap ? "IMAP " : "POP3 ") + server + ':' + QByteArray::number(port) + ' ' + user;
}

void TMailBox::append(const MessageEntry &entry, const QByteArray &text, const MessageOrigin &origin)
{
    Entries.append(entry);
    Texts.append(text);
    Origins.append(origin);
}

void TMailBox::removeAt(qsizetype i)
{
    Entries.removeAt(i);
    Texts.removeAt(i);
    Origins.removeAt(i);
}

void TMailBox::clearMessages()
{
    Entries.clear();
    Texts.clear();
    Origins.clear();
}

} // namespace qv::check
