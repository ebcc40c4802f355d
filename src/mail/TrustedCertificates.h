#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace qv::mail {

// Server certificates the user has chosen to trust although they do not
// verify (self-signed, private CA, wrong name): one SHA-256 fingerprint per
// host and port, kept in the data directory as trusted-certs.txt, one
// "host:port sha256hex" line each (host in lower case, hex in lower case).
// Lines that do not have this form are skipped (and logged).
//
// Thread-safe: every call reads the file under one process-wide mutex, and
// every change rewrites it atomically.
class TrustedCertificates
{
public:
    struct Entry {
        QString host;
        quint16 port = 0;
        QByteArray fingerprint; // lower-case hex
    };

    static QString filePath();

    // `fingerprint` may use upper case and ':' separators.
    static bool isTrusted(const QString &host, quint16 port, QByteArrayView fingerprint);
    // Stores (or replaces) the fingerprint for host:port.
    static bool trust(const QString &host, quint16 port, QByteArrayView fingerprint,
                      QString *error = nullptr);
    // Removes host:port; true when the file is as wanted afterwards.
    static bool forget(const QString &host, quint16 port, QString *error = nullptr);
    static QList<Entry> all();

    // The canonical form of a fingerprint (lower-case hex, no separators);
    // empty when it is not 64 hex digits.
    static QByteArray normalize(QByteArrayView fingerprint);
};

} // namespace qv::mail
