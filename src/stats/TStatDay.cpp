/*
 * Converts a day record to and from its 64 bytes on disk. Both directions share one table of
 * offsets and move each field separately, so neither the compiler's struct layout nor the host's
 * byte order reaches the file. Changing an offset or the width of a field changes the format, and
 * existing files would then be read wrongly.
 */
#include "stats/TStatDay.h"

#include <QtEndian>

#include <cstring>

namespace qv::stats {
namespace {

// The fields leave two gaps, bytes 36 to 39 and 60 to 63; they keep the doubles at multiples of 8
// and fill the record up to 64.
constexpr int kDateAt = 0;
constexpr int kSpamCountAt = 8;
constexpr int kGoodCountAt = 12;
constexpr int kUnknownCountAt = 16;
constexpr int kWhiteCountAt = 20;
constexpr int kSpamVolumeAt = 24;
constexpr int kGoodVolumeAt = 28;
constexpr int kUnknownVolumeAt = 32;
constexpr int kMinSpeedAt = 40;
constexpr int kMaxSpeedAt = 48;
constexpr int kClientCountAt = 56;

void putDouble(char *record, int at, double value)
{
    quint64 bits;
    // Copies the bit pattern; reading the double through an integer pointer would break the
    // aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, record + at);
}

double getDouble(const char *record, int at)
{
    const quint64 bits = qFromLittleEndian<quint64>(record + at);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

QByteArray TStatDay::encode() const
{
    // Starting from zeros gives the two gaps fixed content.
    QByteArray out(kSize, '\0');
    char *r = out.data();
    putDouble(r, kDateAt, Date);
    // The number of bytes written follows the member's type, 4 for qint32 and quint32, and must
    // fit the distance to the next offset.
    qToLittleEndian(SpamCount, r + kSpamCountAt);
    qToLittleEndian(GoodCount, r + kGoodCountAt);
    qToLittleEndian(UnknownCount, r + kUnknownCountAt);
    qToLittleEndian(WhiteCount, r + kWhiteCountAt);
    qToLittleEndian(SpamVolume, r + kSpamVolumeAt);
    qToLittleEndian(GoodVolume, r + kGoodVolumeAt);
    qToLittleEndian(UnknownVolume, r + kUnknownVolumeAt);
    putDouble(r, kMinSpeedAt, MinSpeed);
    putDouble(r, kMaxSpeedAt, MaxSpeed);
    qToLittleEndian(ClientCount, r + kClientCountAt);
    return out;
}

std::optional<TStatDay> TStatDay::decode(QByteArrayView record)
{
    // The reads below use fixed offsets up to byte 59, so a shorter view must not get past here.
    if (record.size() != kSize)
        return std::nullopt;
    const char *r = record.data();
    TStatDay d;
    d.Date = getDouble(r, kDateAt);
    d.SpamCount = qFromLittleEndian<qint32>(r + kSpamCountAt);
    d.GoodCount = qFromLittleEndian<qint32>(r + kGoodCountAt);
    d.UnknownCount = qFromLittleEndian<qint32>(r + kUnknownCountAt);
    d.WhiteCount = qFromLittleEndian<qint32>(r + kWhiteCountAt);
    d.SpamVolume = qFromLittleEndian<quint32>(r + kSpamVolumeAt);
    d.GoodVolume = qFromLittleEndian<quint32>(r + kGoodVolumeAt);
    d.UnknownVolume = qFromLittleEndian<quint32>(r + kUnknownVolumeAt);
    d.MinSpeed = getDouble(r, kMinSpeedAt);
    d.MaxSpeed = getDouble(r, kMaxSpeedAt);
    d.ClientCount = qFromLittleEndian<qint32>(r + kClientCountAt);
    return d;
}

} // namespace qv::stats
