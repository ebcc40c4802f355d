/*
 * Turns one address header of a message into name and address pairs and answers count, index and
 * list queries from them. Such a query first runs refresh(), which looks the header line up again
 * but parses it only when its text differs from the cached text. The cache sits in mutable
 * members, so even these const getters write to the object.
 */
#include "mail/TMailRecipients.h"

#include "mail/MailHeader.h"
#include "mail/TMailPart.h"

namespace qv::mail {

QList<TMailAddress> parseAddressList(QByteArrayView headerText)
{
    QList<TMailAddress> result;
    auto dropped = [](char c) { return c == ',' || c == ';' || c == '<' || c == '>'; };
    for (const QByteArrayView item : splitOutsideQuotes(headerText, ",;")) {
        TMailAddress entry;
        const qsizetype lt = item.indexOf('<');
        const QByteArrayView namePart = lt < 0 ? QByteArrayView() : item.first(lt);
        const QByteArrayView addressPart = lt < 0 ? item : item.sliced(lt + 1);
        QByteArray name;
        for (const char c : namePart) {
            if (c != '"' && !dropped(c))
                name.append(c);
        }
        for (const char c : addressPart) {
            if (c != ' ' && !dropped(c))
                entry.Address.append(c);
        }
        entry.Name = DecodeHeaderText(name.trimmed());
        entry.Address = entry.Address.trimmed();
        if (!entry.Name.isEmpty() || !entry.Address.isEmpty())
            result.append(entry);
    }
    return result;
}

void TMailRecipients::refresh() const
{
    QByteArray text;
    // Without a message or a matching header the text stays empty, and so does the list. Only the
    // first matching line counts.
    if (m_message) {
        for (const auto &line : m_message->HeaderLines()) {
            if (headerLineHasName(line, m_headerName)) {
                text = headerLineText(line).toByteArray();
                break;
            }
        }
    }
    if (m_built && text == m_builtFrom)
        return;
    m_items = parseAddressList(text);
    m_builtFrom = text;
    m_built = true;
}

qsizetype TMailRecipients::Count() const
{
    refresh();
    return m_items.size();
}

QByteArray TMailRecipients::Address(qsizetype index) const
{
    refresh();
    // An index out of range gives an empty result, the same as an entry without an address.
    return index >= 0 && index < m_items.size() ? m_items[index].Address : QByteArray();
}

QByteArray TMailRecipients::Name(qsizetype index) const
{
    refresh();
    return index >= 0 && index < m_items.size() ? m_items[index].Name : QByteArray();
}

QList<QByteArray> TMailRecipients::Addresses() const
{
    refresh();
    QList<QByteArray> out;
    for (const auto &item : m_items)
        out.append(item.Address);
    return out;
}

QList<QByteArray> TMailRecipients::Names() const
{
    refresh();
    QList<QByteArray> out;
    for (const auto &item : m_items)
        out.append(item.Name);
    return out;
}

QByteArray TMailRecipients::AllAddresses() const
{
    return Addresses().join(',');
}

} // namespace qv::mail
