/*
 * Converts a mailbox between its in-memory form and the fixed-size binary record. decode and
 * encode share one offset table, which keeps reading and writing in step, while decodeOld takes
 * the shorter older layout and fills in what it lacks. The small helpers do no bounds checks of
 * their own: they rely on the exact size test that opens both decoders and on the full-size buffer
 * that encode creates. Passwords pass through as the bytes given, with no sealing or opening here.
 */
#include "store/TAccount.h"

#include <QtEndian>

namespace qv::store {
namespace {

// Field offsets of the current record.
namespace Off {
// A string takes its width plus one length byte, so Name fills 0 to 255 and Checked follows at
// 256. Changing an offset makes existing records read wrongly.
constexpr int Name = 0;
constexpr int Checked = 256;
constexpr int Server = 257;
constexpr int Port = 358;
constexpr int UserName = 360;
constexpr int Password = 411;
constexpr int LastSeen = 464;
constexpr int IMAP = 468;
constexpr int Security = 469;
constexpr int AnalisCount = 470;
constexpr int BackUpEvery = 472;
constexpr int BackUpDate = 474;
constexpr int UseSMTP = 500;
constexpr int SMTPServer = 501;
constexpr int SMTPPort = 602;
constexpr int SMTPAuthAsPOP3 = 604;
constexpr int SMTPUserName = 605;
constexpr int SMTPPassword = 656;
constexpr int SMTPSecurity = 707;
} // namespace Off

// Offsets of the older record where they differ (everything before UseSMTP is
// the same).
namespace OldOff {
// Each of these lies 38 bytes below its current offset, for example 500 - 38 = 462, because the
// older layout goes straight from Password (411 + 51 = 462) to the SMTP fields.
constexpr int UseSMTP = 462;
constexpr int SMTPServer = 463;
constexpr int SMTPPort = 564;
constexpr int SMTPAuthAsPOP3 = 566;
constexpr int SMTPUserName = 567;
constexpr int SMTPPassword = 618;
} // namespace OldOff

// Unsigned access matters for length bytes: 200 must stay 200 and not become -56 where char is
// signed.
const uchar *bytes(QByteArrayView record)
{
    return reinterpret_cast<const uchar *>(record.data());
}

// The result is a copy, so it outlives the record. width caps the length byte: 200 in the Server
// field reads 100 characters and stops before Port.
QByteArray readString(QByteArrayView record, int offset, int width)
{
    const int length = qMin<int>(bytes(record)[offset], width);
    return record.sliced(offset + 1, length).toByteArray();
}

quint16 readU16(QByteArrayView record, int offset)
{
    return qFromLittleEndian<quint16>(bytes(record) + offset);
}

// encode writes the enumerator's own number, so Tls must stay 1 and StartTls 2 in the enum for a
// record to read back as it was written.
mail::TransportSecurity readSecurity(QByteArrayView record, int offset)
{
    switch (bytes(record)[offset]) {
    case 1:
        return mail::TransportSecurity::Tls;
    case 2:
        return mail::TransportSecurity::StartTls;
    default:
        return mail::TransportSecurity::None;
    }
}

// Bytes behind the text are left as they are; they are 0 because encode starts from a zeroed
// buffer.
void writeString(QByteArray &record, int offset, int width, const QByteArray &text)
{
    const int length = qMin<int>(text.size(), width);
    record[offset] = static_cast<char>(length);
    std::copy_n(text.constData(), length, record.data() + offset + 1);
}

void writeU16(QByteArray &record, int offset, quint16 value)
{
    qToLittleEndian<quint16>(value, record.data() + offset);
}

void readCommonHead(QByteArrayView record, TAccount &a)
{
    a.Name = readString(record, Off::Name, TAccount::kNameWidth);
    a.Checked = bytes(record)[Off::Checked];
    a.Server = readString(record, Off::Server, TAccount::kServerWidth);
    a.Port = readU16(record, Off::Port);
    a.UserName = readString(record, Off::UserName, TAccount::kUserWidth);
    a.Password = readString(record, Off::Password, TAccount::kPasswordWidth);
}

} // namespace

std::optional<TAccount> TAccount::decode(QByteArrayView record)
{
    if (record.size() != kRecordSize)
        return std::nullopt;
    TAccount a;
    readCommonHead(record, a);
    a.LastSeen = qFromLittleEndian<qint32>(bytes(record) + Off::LastSeen);
    a.IMAP = bytes(record)[Off::IMAP];
    a.Security = readSecurity(record, Off::Security);
    a.AnalisCount = readU16(record, Off::AnalisCount);
    a.BackUpEvery = readU16(record, Off::BackUpEvery);
    a.BackUpDate = readString(record, Off::BackUpDate, kBackUpDateWidth);
    a.UseSMTP = bytes(record)[Off::UseSMTP];
    a.SMTPServer = readString(record, Off::SMTPServer, kServerWidth);
    a.SMTPPort = readU16(record, Off::SMTPPort);
    a.SMTPAuthAsPOP3 = bytes(record)[Off::SMTPAuthAsPOP3];
    a.SMTPUserName = readString(record, Off::SMTPUserName, kUserWidth);
    a.SMTPPassword = readString(record, Off::SMTPPassword, kPasswordWidth);
    a.SMTPSecurity = readSecurity(record, Off::SMTPSecurity);
    // Copied while the password members still hold the record's own bytes, so later changes to
    // them can be told from what the file has.
    a.PasswordStored = a.Password;
    a.SMTPPasswordStored = a.SMTPPassword;
    return a;
}

std::optional<TAccount> TAccount::decodeOld(QByteArrayView record)
{
    if (record.size() != kOldRecordSize)
        return std::nullopt;
    TAccount a;
    readCommonHead(record, a);
    a.LastSeen = 0;
    a.IMAP = 0;
    a.AnalisCount = 0;
    // Set here because the member's own default is 0, not 10. Both security members keep their
    // default of None.
    a.BackUpEvery = kDefaultBackUpEvery;
    a.BackUpDate = "-";
    a.UseSMTP = bytes(record)[OldOff::UseSMTP];
    a.SMTPServer = readString(record, OldOff::SMTPServer, kServerWidth);
    a.SMTPPort = readU16(record, OldOff::SMTPPort);
    a.SMTPAuthAsPOP3 = bytes(record)[OldOff::SMTPAuthAsPOP3];
    a.SMTPUserName = readString(record, OldOff::SMTPUserName, kUserWidth);
    a.SMTPPassword = readString(record, OldOff::SMTPPassword, kPasswordWidth);
    a.PasswordStored = a.Password;
    a.SMTPPasswordStored = a.SMTPPassword;
    return a;
}

QByteArray TAccount::encode() const
{
    QByteArray r(kRecordSize, '\0');
    writeString(r, Off::Name, kNameWidth, Name);
    r[Off::Checked] = static_cast<char>(Checked);
    writeString(r, Off::Server, kServerWidth, Server);
    writeU16(r, Off::Port, Port);
    writeString(r, Off::UserName, kUserWidth, UserName);
    writeString(r, Off::Password, kPasswordWidth, Password);
    qToLittleEndian<qint32>(LastSeen, r.data() + Off::LastSeen);
    r[Off::IMAP] = static_cast<char>(IMAP);
    r[Off::Security] = static_cast<char>(Security);
    writeU16(r, Off::AnalisCount, AnalisCount);
    writeU16(r, Off::BackUpEvery, BackUpEvery);
    writeString(r, Off::BackUpDate, kBackUpDateWidth, BackUpDate);
    r[Off::UseSMTP] = static_cast<char>(UseSMTP);
    writeString(r, Off::SMTPServer, kServerWidth, SMTPServer);
    writeU16(r, Off::SMTPPort, SMTPPort);
    r[Off::SMTPAuthAsPOP3] = static_cast<char>(SMTPAuthAsPOP3);
    writeString(r, Off::SMTPUserName, kUserWidth, SMTPUserName);
    writeString(r, Off::SMTPPassword, kPasswordWidth, SMTPPassword);
    r[Off::SMTPSecurity] = static_cast<char>(SMTPSecurity);
    return r;
}

// Applies the same limits as encode, so encoding afterwards loses no text. Windows-1251 has one
// byte per character, so a cut cannot split one. The two stored password copies are left alone.
void TAccount::cutToWidths()
{
    Name.truncate(kNameWidth);
    Server.truncate(kServerWidth);
    UserName.truncate(kUserWidth);
    Password.truncate(kPasswordWidth);
    BackUpDate.truncate(kBackUpDateWidth);
    SMTPServer.truncate(kServerWidth);
    SMTPUserName.truncate(kUserWidth);
    SMTPPassword.truncate(kPasswordWidth);
}

} // namespace qv::store
