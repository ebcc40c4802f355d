/*
 * Keeps the server certificates trusted per host and port in a small text file. Nothing is cached:
 * lookups and changes take the mutex and parse the whole file through readEntries, and trust and
 * forget edit the resulting list and write it back whole through writeEntries. Holding the lock
 * across reading and writing keeps two changes in one process from losing each other's entry.
 * Hosts are compared in lower case and fingerprints in the form normalize gives.
 */
#include "mail/TrustedCertificates.h"

#include "core/AtomicFile.h"
#include "core/DataDir.h"
#include "core/TLogSession.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace qv::mail {
namespace {

// QMutex is not recursive, so the public functions that hold it must not call one another;
// readEntries and writeEntries expect it held and take no lock.
QMutex &fileMutex()
{
    static QMutex mutex;
    return mutex;
}

// A file of this kind holds a handful of lines; anything bigger is not ours.
constexpr qsizetype kMaxFileSize = 1 << 20;

QList<TrustedCertificates::Entry> readEntries()
{
    QList<TrustedCertificates::Entry> entries;
    const QString path = TrustedCertificates::filePath();
    if (!QFileInfo::exists(path))
        return entries;
    QByteArray content;
    if (!core::readWholeFile(path, content, kMaxFileSize)) {
        core::logText(QStringLiteral("trusted certificates: cannot read ") + path);
        return entries;
    }
    int lineNo = 0;
    for (QByteArray line : content.split('\n')) {
        ++lineNo;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype space = line.indexOf(' ');
        const QByteArray hostPort = space > 0 ? line.left(space) : QByteArray();
        const QByteArray fingerprint = TrustedCertificates::normalize(space > 0 ? line.mid(space + 1).trimmed() : QByteArray());
        // The last colon splits off the port, so an IPv6 host works: "::1:993" gives host "::1"
        // and port 993.
        const qsizetype colon = hostPort.lastIndexOf(':');
        bool portOk = false;
        const uint port = colon > 0 ? hostPort.mid(colon + 1).toUInt(&portOk) : 0;
        if (!portOk || port == 0 || port > 65535 || fingerprint.isEmpty()) {
            core::logText(QStringLiteral("trusted certificates: line %1 of %2 skipped (not \"host:port sha256\")")
                              .arg(lineNo).arg(path));
            continue;
        }
        entries.append({QString::fromUtf8(hostPort.left(colon)).toLower(), quint16(port), fingerprint});
    }
    return entries;
}

bool writeEntries(const QList<TrustedCertificates::Entry> &entries, QString *error)
{
    // The first line starts with '#', which readEntries skips.
    QByteArray content("# host:port sha256 - server certificates trusted by the user\n");
    for (const auto &entry : entries)
        content += entry.host.toUtf8() + ':' + QByteArray::number(entry.port) + ' ' + entry.fingerprint + '\n';
    return core::writeFileAtomically(TrustedCertificates::filePath(), content, error);
}

} // namespace

QString TrustedCertificates::filePath()
{
    return core::DataDir::file(QStringLiteral("trusted-certs.txt"));
}

// Colons are dropped wherever they stand, and any other non-hex character empties the result.
// Thirty-two pairs with 31 colons, 95 characters, come out as 64 digits.
QByteArray TrustedCertificates::normalize(QByteArrayView fingerprint)
{
    QByteArray hex;
    hex.reserve(64);
    for (char c : fingerprint) {
        if (c == ':')
            continue;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            hex += c;
        else if (c >= 'A' && c <= 'F')
            hex += char(c - 'A' + 'a');
        else
            return {};
    }
    return hex.size() == 64 ? hex : QByteArray();
}

bool TrustedCertificates::isTrusted(const QString &host, quint16 port, QByteArrayView fingerprint)
{
    const QByteArray wanted = normalize(fingerprint);
    // A malformed fingerprint matches nothing; the file is not even read.
    if (wanted.isEmpty())
        return false;
    const QString lowerHost = host.toLower();
    QMutexLocker lock(&fileMutex());
    for (const auto &entry : readEntries()) {
        if (entry.port == port && entry.host == lowerHost && entry.fingerprint == wanted)
            return true;
    }
    return false;
}

bool TrustedCertificates::trust(const QString &host, quint16 port, QByteArrayView fingerprint, QString *error)
{
    const QByteArray hex = normalize(fingerprint);
    // A space in the host would shift the split between host:port and fingerprint when the line is
    // read back.
    if (hex.isEmpty() || host.isEmpty() || host.contains(QLatin1Char(' ')) || port == 0) {
        if (error)
            *error = QStringLiteral("not a host, port and SHA-256 fingerprint");
        return false;
    }
    const QString lowerHost = host.toLower();
    QMutexLocker lock(&fileMutex());
    QList<Entry> entries = readEntries();
    // Removing first keeps one entry per host and port, so a renewed certificate replaces the old
    // one.
    entries.removeIf([&](const Entry &e) { return e.host == lowerHost && e.port == port; });
    entries.append({lowerHost, port, hex});
    return writeEntries(entries, error);
}

bool TrustedCertificates::forget(const QString &host, quint16 port, QString *error)
{
    const QString lowerHost = host.toLower();
    QMutexLocker lock(&fileMutex());
    QList<Entry> entries = readEntries();
    const auto removed = entries.removeIf([&](const Entry &e) { return e.host == lowerHost && e.port == port; });
    // Nothing to remove counts as success and leaves the file unwritten.
    if (removed == 0)
        return true;
    return writeEntries(entries, error);
}

QList<TrustedCertificates::Entry> TrustedCertificates::all()
{
    QMutexLocker lock(&fileMutex());
    return readEntries();
}

} // namespace qv::mail
