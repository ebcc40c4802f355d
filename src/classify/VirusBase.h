#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace qv::classify {

// One mail-virus definition (Windows-1251 texts).
struct TVirusDef {
    QByteArray VirusName;
    QByteArray KnownSubjects;    // lower case; empty: any subject
    QByteArray KnownAttachments; // lower-case file names, one per line; empty: no attachment test

    bool operator==(const TVirusDef &) const = default;
};

// virlist.vdb:
//   0 "VIRDB" 0x1E, 26 uint16 version 100, 28 int32 count, 32 double OLE date,
//   40 the definitions, each three texts of uint16 length + bytes.
// An update file has the same first 32 bytes, then a bzip2 stream (its first
// two bytes replaced by "BZ" before unpacking) holding the definitions.
inline constexpr quint16 kVirusBaseVersion = 100;

enum class VirusHeader { Ok, BadSignature, BadVersion, Missing };

struct VirusBaseInfo {
    VirusHeader header = VirusHeader::Missing;
    qint32 count = 0;
    double date = 0; // OLE date of the last update, 0 when never updated
};

// The path of virlist.vdb in the data directory.
QString virusBasePath();

// The definitions, or nullopt when the file is missing or its header is not
// the expected one. Definitions that end early are dropped (the complete ones
// before them are kept) and the damage is logged. Reading and merging take
// the same lock, so a check never sees a half-written file.
std::optional<QList<TVirusDef>> LoadVirusBase(const QString &path = virusBasePath());

VirusBaseInfo ReadVirusBaseInfo(const QString &path = virusBasePath());

// The VirusName of the first definition that matches the subject and the
// attachment file names (as PartFileName gives them), or empty.
QByteArray FindVirus(QByteArrayView subject, const QList<QByteArray> &attachmentNames,
                     const QList<TVirusDef> &definitions);

// What an update file may hold. Mail worms number in thousands and a
// definition takes a few hundred bytes, so real updates stay far below
// these; they keep a crafted file from making the program allocate
// gigabytes (a bzip2 stream of a few hundred bytes can unpack to one).
inline constexpr qint32 kMaxUpdateDefinitions = 100000;
inline constexpr qsizetype kMaxUpdateContentSize = qsizetype(64) << 20; // unpacked

// The definitions of a downloaded update file.
struct VirusUpdateFile {
    VirusHeader header = VirusHeader::Missing;
    QList<TVirusDef> definitions; // empty when `error` is set
    QString error; // damage of the stream, or a count or size past the limits; empty when sound
};
VirusUpdateFile ParseVirusUpdateFile(QByteArrayView bytes);

// The bytes of a virlist.vdb / an update file holding `definitions`.
QByteArray SerializeVirusBase(const QList<TVirusDef> &definitions, double oleDate);
QByteArray SerializeVirusUpdateFile(const QList<TVirusDef> &definitions);

// One offered update as its download left it.
struct VirusDownload {
    QByteArray file; // the update file as received; empty when it did not arrive
    QString failure; // why it did not arrive (network error, size refused); empty when it did
};

struct VirusMergeResult {
    int added = 0;
    // Per update file that was skipped or stopped the merge: which and why.
    QStringList problems;
    bool badSignature = false; // some file had the wrong signature (msg_bad_virdb)
    bool badVersion = false;   // some file had the wrong version (msg_bad_virdbver)
    bool written = false;      // virlist.vdb was replaced
    int notDownloaded = 0;     // downloads that did not arrive
};

// Appends to virlist.vdb every definition of the update files whose name is
// not among `knownNames` (compared ignoring letter case), then sets the count
// and today's date. A download that did not arrive is counted in
// notDownloaded (not as a bad file); a file with a wrong signature or version
// is skipped and reported. Either way the date then stays as it was, so that
// the update is offered again; when no usable update arrived at all the file
// is not touched. A damaged update (or one past the limits above) stops the
// merge and changes nothing. The merge is built in memory from the
// definitions that could be read (a cut base loses only its cut tail) and
// replaces the file in one rename, so the file is never half-merged and its
// header never miscounts. A downloaded definition with neither subjects nor
// attachments would match every message; it is refused and logged.
// Safe to call from any thread.
VirusMergeResult MergeVirusUpdates(const QList<VirusDownload> &downloads,
                                   const QList<QByteArray> &knownNames, QDate today,
                                   const QString &path = virusBasePath());

} // namespace qv::classify
