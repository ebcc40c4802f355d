#pragma once

#include <QByteArray>
#include <QList>

namespace qv::mail {

class TMailPart;

// One recipient of an address list header.
struct TMailAddress {
    QByteArray Name;    // display name, encoded words decoded (raw bytes)
    QByteArray Address;
};

// Splits an address list at "," and ";" outside double quotes. Items without
// any name and address are left out.
QList<TMailAddress> parseAddressList(QByteArrayView headerText);

// The recipients of one address header ("To", "Cc", "Bcc") of a message. The
// lists are rebuilt on access whenever the header text has changed.
class TMailRecipients
{
public:
    TMailRecipients(const TMailPart *message, QByteArray headerName)
        : m_message(message), m_headerName(std::move(headerName)) {}

    QByteArray HeaderName() const { return m_headerName; }
    qsizetype Count() const;
    QByteArray Address(qsizetype index) const;
    QByteArray Name(qsizetype index) const;
    QList<QByteArray> Addresses() const;
    QList<QByteArray> Names() const;
    // All addresses joined by ",".
    QByteArray AllAddresses() const;

private:
    void refresh() const;

    const TMailPart *m_message;
    QByteArray m_headerName;
    mutable QList<TMailAddress> m_items;
    mutable QByteArray m_builtFrom;
    mutable bool m_built = false;
};

} // namespace qv::mail
