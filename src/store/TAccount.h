#pragma once

#include "mail/TransportSecurity.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace qv::store {

// One mailbox: its name, the receiving server, an optional SMTP server and the
// counters kept per mailbox. In memory the texts are Windows-1251 bytes and
// the passwords are in clear; the record written to accounts.dat is the
// 708-byte layout below, with the passwords as the caller puts them into the
// two fields (AccountList seals them before encoding).
//
// Record layout (little-endian; strings are a length byte + the field's
// characters; bytes after the length are never read and written as 0):
//   0 Name[256]  256 Checked  257 Server[101]  358 Port  360 UserName[51]
//   411 Password[51]  462 padding[2]  464 LastSeen (int32)  468 IMAP
//   469 Security  470 AnalisCount  472 BackUpEvery  474 BackUpDate[26]
//   500 UseSMTP  501 SMTPServer[101]  602 SMTPPort  604 SMTPAuthAsPOP3
//   605 SMTPUserName[51]  656 SMTPPassword[51]  707 SMTPSecurity
// Security and SMTPSecurity live in bytes the older program left as padding
// (always 0 there, which reads as "no transport security").
struct TAccount
{
    static constexpr int kRecordSize = 708;
    static constexpr int kOldRecordSize = 670;

    // Character widths of the string fields.
    static constexpr int kNameWidth = 255;
    static constexpr int kServerWidth = 100;
    static constexpr int kUserWidth = 50;
    static constexpr int kPasswordWidth = 50;
    static constexpr int kBackUpDateWidth = 25;

    static constexpr quint16 kDefaultPop3Port = 110;
    static constexpr quint16 kDefaultImapPort = 143;
    static constexpr quint16 kDefaultSmtpPort = 25;
    static constexpr quint16 kDefaultBackUpEvery = 10;

    QByteArray Name;
    quint8 Checked = 0;
    QByteArray Server;
    quint16 Port = 0;
    QByteArray UserName;
    QByteArray Password;
    qint32 LastSeen = 0;
    quint8 IMAP = 0;
    mail::TransportSecurity Security = mail::TransportSecurity::None;
    quint16 AnalisCount = 0;
    quint16 BackUpEvery = 0;
    QByteArray BackUpDate;
    quint8 UseSMTP = 0;
    QByteArray SMTPServer;
    quint16 SMTPPort = 0;
    quint8 SMTPAuthAsPOP3 = 0;
    QByteArray SMTPUserName;
    QByteArray SMTPPassword;
    mail::TransportSecurity SMTPSecurity = mail::TransportSecurity::None;

    // Not part of the record: the two password fields exactly as they were
    // last read from or written to the file. Saving reuses them while the
    // password is unchanged, and keeps a field that could not be opened (for
    // example after the key was lost) instead of overwriting it.
    QByteArray PasswordStored;
    QByteArray SMTPPasswordStored;

    // Decodes one 708-byte record; nullopt when the size is wrong. A length
    // byte larger than its field is cut to the field (a damaged record must
    // not read into the next field). A security byte that is not a known
    // value reads as None.
    static std::optional<TAccount> decode(QByteArrayView record);
    // Decodes one record of the older 670-byte layout and converts it:
    // LastSeen 0, IMAP 0, AnalisCount 0, BackUpEvery 10, BackUpDate "-",
    // no transport security.
    static std::optional<TAccount> decodeOld(QByteArrayView record);
    // The 708 bytes of this record. Strings longer than their field are cut.
    QByteArray encode() const;

    // Cuts every string to its field's width.
    void cutToWidths();

    friend bool operator==(const TAccount &, const TAccount &) = default;
};

} // namespace qv::store
