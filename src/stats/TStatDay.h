#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace qv::stats {

// One day of a mailbox's statistics: 64 bytes, little-endian, as the .sta
// files hold it. Counts are signed, volumes unsigned 32-bit (they wrap past
// 4 GiB), speeds in kilobytes per second.
struct TStatDay {
    static constexpr int kSize = 64;

    double Date = 0; // OLE date; midnight for stored records
    qint32 SpamCount = 0;
    qint32 GoodCount = 0;
    qint32 UnknownCount = 0;
    qint32 WhiteCount = 0;
    quint32 SpamVolume = 0;
    quint32 GoodVolume = 0;    // not spam and white-listed
    quint32 UnknownVolume = 0;
    double MinSpeed = 0;       // lowest positive speed; 0 while none was measured
    double MaxSpeed = 0;
    qint32 ClientCount = 0;    // mail client logins through the local proxies

    // Messages of the day (white-listed ones are not part of it) and bytes.
    qint64 totalCount() const { return qint64(SpamCount) + GoodCount + UnknownCount; }
    quint64 totalVolume() const { return quint64(SpamVolume) + GoodVolume + UnknownVolume; }

    // The 64 bytes, padding zero.
    QByteArray encode() const;
    // nullopt unless `record` is exactly 64 bytes; padding is not looked at.
    static std::optional<TStatDay> decode(QByteArrayView record);

    bool operator==(const TStatDay &) const = default;
};

} // namespace qv::stats
