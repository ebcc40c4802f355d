#pragma once

#include <QByteArray>
#include <QString>

namespace qv::store {

// Import of e-mail addresses from an address book exported by a mail
// program: vCard (.vcf, every EMAIL property) or CSV (every field that holds
// an address). The format is recognised from the content, not the name.
//
// The result has the shape the filters window expects from a contacts import:
// one Windows-1251 text with the addresses separated by CR (code 13), in file
// order, no CR before the first or after the last. An empty result means
// nothing could be imported; the caller then shows msg_outlook_empty.
// Addresses that Windows-1251 cannot hold are left out.
class ContactsImport
{
public:
    // Larger files are refused rather than read into memory.
    static constexpr qsizetype kMaxFileSize = qsizetype(64) << 20;

    // Reads `path`. When it cannot be read the result is empty and `error`
    // holds the platform's file error.
    static QByteArray importFile(const QString &path, QString *error = nullptr);

    // The same for content already in memory. The text is UTF-8 (with or
    // without a byte-order mark), UTF-16 with a byte-order mark, or, when it
    // is not valid UTF-8, Windows-1251.
    static QByteArray importData(QByteArrayView data);

    static bool looksLikeVCard(const QString &text);

    // A text file's content as text: UTF-8 (with or without a byte-order
    // mark), UTF-16 with a byte-order mark, or, when it is not valid UTF-8,
    // Windows-1251 (older files on Russian systems).
    static QString decodeText(QByteArrayView data);
};

} // namespace qv::store
