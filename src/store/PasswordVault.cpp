/*
 * Encrypts passwords with AES-256-GCM so that they fit into a settings field. A short password is
 * sealed into the field itself; a longer one goes to secrets.dat and the field keeps only a marker
 * and a random id. Both forms use one key file, which seal creates when needed and open only
 * reads. The public seal and open take g_vaultMutex for their whole work on the key and the
 * overflow file, and the helpers below rely on that. Fields that do not look sealed pass through
 * open unchanged.
 */
#include "store/PasswordVault.h"

#include "core/AtomicFile.h"
#include "core/TLogSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::store {
namespace {

// These sizes fix the stored layout; changing one makes existing fields and overflow entries
// unreadable.
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr int kIdSize = 16;
constexpr char kInlineMarker = 0x01;
constexpr char kOverflowMarker = 0x02;
// Padded plaintext of the inline form: length byte + up to 20 bytes.
constexpr int kInlinePlainSize = PasswordVault::kInlineSize - 1 - kNonceSize - kTagSize;
// Ties the padded length to the password limit: with 20 bytes allowed, the plaintext is 21 and the
// field 1 + 12 + 21 + 16 = 50 bytes.
static_assert(kInlinePlainSize == PasswordVault::kMaxInlinePassword + 1);
// A password field holds at most 50 characters; the overflow store refuses
// entries that could not come from one (a damaged file must not make us
// allocate at will).
constexpr int kMaxOverflowPlain = 255;

// One process may seal from the UI thread while a task opens; the overflow
// file is read-modify-write.
QMutex g_vaultMutex;

// Callers may pass null when they do not want the reason.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

const uchar *u(QByteArrayView b)
{
    return reinterpret_cast<const uchar *>(b.data());
}

// The non-const data() detaches a shared array first, so writing through this pointer does not
// alter other copies.
uchar *u(QByteArray &b)
{
    return reinterpret_cast<uchar *>(b.data());
}

// Data that is authenticated but not stored. It binds a ciphertext to its kind, form and, for the
// overflow store, its id: a blob moved to another id or opened as another kind fails the tag
// check. Any change to these bytes or their order makes existing passwords impossible to open.
QByteArray associatedData(PasswordVault::Kind kind, char form, QByteArrayView id = {})
{
    QByteArray aad("quorvex-password-v1");
    aad.append(static_cast<char>(kind));
    aad.append(form);
    aad.append(id.data(), id.size());
    return aad;
}

// Frees the OpenSSL context on each return path, the early failures included.
struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// nonce + ciphertext + tag
std::optional<QByteArray> gcmSeal(const QByteArray &key, QByteArrayView plain, QByteArrayView aad)
{
    QByteArray out(kNonceSize + plain.size() + kTagSize, '\0');
    // A fresh nonce for each call: GCM must not use the same nonce twice with one key. Sealing the
    // same password again therefore gives different bytes.
    if (RAND_bytes(u(out), kNonceSize) != 1)
        return std::nullopt;
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The nonce is read from the start of the output. No length is set because 12 bytes is the GCM
    // default. The associated data goes in first, with a null output pointer, before any
    // plaintext.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(out)) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(aad), static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    if (!plain.isEmpty()
        && EVP_EncryptUpdate(ctx.get(), u(out) + kNonceSize, &len, u(plain),
                             static_cast<int>(plain.size()))
               != 1)
        return std::nullopt;
    // GCM does not pad, so the ciphertext is as long as the plaintext and the tag goes directly
    // behind it. The tag can be fetched only after the final step.
    if (EVP_EncryptFinal_ex(ctx.get(), u(out) + kNonceSize + plain.size(), &len) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                               u(out) + kNonceSize + plain.size())
               != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> gcmOpen(const QByteArray &key, QByteArrayView sealed, QByteArrayView aad)
{
    // Keeps n below from going negative on a cut-off blob.
    if (sealed.size() < kNonceSize + kTagSize)
        return std::nullopt;
    const qsizetype n = sealed.size() - kNonceSize - kTagSize;
    QByteArray plain(n, '\0');
    // The control call takes a non-const pointer, hence a copy rather than a pointer into the
    // view.
    QByteArray tag = sealed.last(kTagSize).toByteArray();
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(sealed)) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(aad), static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    if (n > 0
        && EVP_DecryptUpdate(ctx.get(), u(plain), &len, u(sealed) + kNonceSize, static_cast<int>(n))
               != 1)
        return std::nullopt;
    // The final step compares the tag, so it must be set before. Until this succeeds the decrypted
    // bytes are unverified, and they are not returned on failure.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, u(tag)) != 1
        || EVP_DecryptFinal_ex(ctx.get(), u(plain) + n, &len) != 1)
        return std::nullopt;
    return plain;
}

std::optional<QByteArray> readKey(QString *error)
{
    QFile f(PasswordVault::keyPath());
    if (!f.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot read the password key %1: %2")
                            .arg(f.fileName(), f.errorString()));
        return std::nullopt;
    }
    // Asks for one byte more than a key has, so that a file that is too long is noticed as well as
    // one that is too short.
    const QByteArray key = f.read(kKeySize + 1);
    if (key.size() != kKeySize) {
        setError(error, QStringLiteral("the password key %1 is damaged").arg(f.fileName()));
        return std::nullopt;
    }
    return key;
}

// Creates the key file (0600, in a 0700 folder) unless it exists, then reads
// it. O_EXCL keeps two processes from both writing a key.
std::optional<QByteArray> loadOrCreateKey(QString *error)
{
    const QString dir = PasswordVault::configDir();
    if (!QDir().mkpath(dir)) {
        setError(error, QStringLiteral("cannot create %1").arg(dir));
        return std::nullopt;
    }
    const QByteArray path = QFile::encodeName(PasswordVault::keyPath());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        unsigned char key[kKeySize];
        bool ok = RAND_bytes(key, kKeySize) == 1;
        ok = ok && ::write(fd, key, kKeySize) == kKeySize;
        ok = ok && ::fsync(fd) == 0;
        std::memset(key, 0, sizeof key);
        ::close(fd);
        if (!ok) {
            ::unlink(path.constData());
            setError(error, QStringLiteral("cannot write the password key %1")
                                .arg(PasswordVault::keyPath()));
            return std::nullopt;
        }
    } else if (errno != EEXIST) {
        setError(error, QStringLiteral("cannot create the password key %1: %2")
                            .arg(PasswordVault::keyPath(),
                                 QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    } else {
        // A key readable by others is no protection: close it down.
        struct stat st {};
        // Tests all group and other bits: mode 0640 leaves 040 and is reset, 0600 leaves 0 and is
        // kept.
        if (::stat(path.constData(), &st) == 0 && (st.st_mode & 077) != 0) {
            ::chmod(path.constData(), 0600);
            core::logText(QStringLiteral("warning: password key %1 was readable by others; "
                                         "permissions reset to 0600")
                              .arg(PasswordVault::keyPath()));
        }
    }
    return readKey(error);
}

// secrets.dat: a sequence of entries, each the 16-byte id, a 16-bit
// little-endian length and that many bytes (nonce + ciphertext + tag).
using Overflow = QList<std::pair<QByteArray, QByteArray>>;

// Appends the stored entries in file order. A missing file is an empty store, not an error, as
// before the first long password.
bool readOverflow(Overflow &entries, QString *error)
{
    QByteArray data;
    if (!QFile::exists(PasswordVault::overflowPath()))
        return true;
    if (!core::readWholeFile(PasswordVault::overflowPath(), data, 1 << 24)) {
        setError(error, QStringLiteral("cannot read %1").arg(PasswordVault::overflowPath()));
        return false;
    }
    qsizetype pos = 0;
    while (pos < data.size()) {
        // An entry header takes 16 + 2 = 18 bytes; with fewer left, reading the length would run
        // past the end.
        if (data.size() - pos < kIdSize + 2)
            break;
        const QByteArray id = data.mid(pos, kIdSize);
        const quint16 length = qFromLittleEndian<quint16>(u(data) + pos + kIdSize);
        pos += kIdSize + 2;
        // The largest blob is 12 + 255 + 16 = 283 bytes. The second test stops at an entry whose
        // data is cut off.
        if (length > kNonceSize + kMaxOverflowPlain + kTagSize || data.size() - pos < length)
            break;
        entries.append({id, data.mid(pos, length)});
        pos += length;
    }
    if (pos != data.size()) {
        // Keep what was read; the rest cannot be trusted.
        core::logText(QStringLiteral("error: %1 is damaged; kept %2 entries")
                          .arg(PasswordVault::overflowPath())
                          .arg(entries.size()));
    }
    return true;
}

// Replaces the whole file, so the caller must pass all entries to keep, not just the new one.
bool writeOverflow(const Overflow &entries, QString *error)
{
    QByteArray data;
    for (const auto &[id, blob] : entries) {
        data.append(id);
        char length[2];
        // The cast loses nothing, since seal limits a blob to 283 bytes.
        qToLittleEndian<quint16>(static_cast<quint16>(blob.size()), length);
        data.append(length, 2);
        data.append(blob);
    }
    if (!core::writeFileAtomically(PasswordVault::overflowPath(), data, error))
        return false;
    QFile::setPermissions(PasswordVault::overflowPath(), QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

} // namespace

QString PasswordVault::configDir()
{
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask; otherwise the key's place would
    // depend on the working directory.
    QString base = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/quorvex");
}

QString PasswordVault::keyPath()
{
    return configDir() + QStringLiteral("/secret.key");
}

QString PasswordVault::overflowPath()
{
    return configDir() + QStringLiteral("/secrets.dat");
}

// Decides by size and first byte only, without decrypting. An empty field fails the size tests, so
// front() is not reached for it.
bool PasswordVault::isSealed(QByteArrayView field)
{
    return (field.size() == kInlineSize && field.front() == kInlineMarker)
           || (field.size() == kOverflowSize && field.front() == kOverflowMarker);
}

std::optional<QByteArray> PasswordVault::seal(QByteArrayView plain, Kind kind, QString *error)
{
    // An empty password stays an empty field and needs no key.
    if (plain.isEmpty())
        return QByteArray();
    if (plain.size() > kMaxOverflowPlain) {
        setError(error, QStringLiteral("password too long"));
        return std::nullopt;
    }
    // The markers are 0x01 and 0x02. Refusing such a first byte keeps a clear-text password from
    // being taken for a sealed field.
    if (static_cast<uchar>(plain.front()) < 0x20) {
        setError(error, QStringLiteral("a password may not begin with a control character"));
        return std::nullopt;
    }
    QMutexLocker lock(&g_vaultMutex);
    const auto key = loadOrCreateKey(error);
    if (!key)
        return std::nullopt;

    if (plain.size() <= kMaxInlinePassword) {
        // Padding to a fixed size gives all short passwords the same field length, which isSealed
        // relies on and which hides the real length. Example: "abc" becomes the byte 3, the three
        // letters and zeros up to the full size.
        QByteArray padded(kInlinePlainSize, '\0');
        padded[0] = static_cast<char>(plain.size());
        std::copy_n(plain.data(), plain.size(), padded.data() + 1);
        const auto sealed = gcmSeal(*key, padded, associatedData(kind, kInlineMarker));
        padded.fill('\0');
        if (!sealed) {
            setError(error, QStringLiteral("encryption failed"));
            return std::nullopt;
        }
        return QByteArray(1, kInlineMarker) + *sealed;
    }

    QByteArray id(kIdSize, '\0');
    if (RAND_bytes(u(id), kIdSize) != 1) {
        setError(error, QStringLiteral("no random bytes"));
        return std::nullopt;
    }
    const auto sealed = gcmSeal(*key, plain, associatedData(kind, kOverflowMarker, id));
    if (!sealed) {
        setError(error, QStringLiteral("encryption failed"));
        return std::nullopt;
    }
    // Read, append and write back under the lock, so that two threads cannot lose each other's
    // entry. The field is returned only after the write succeeded, so it does not refer to an
    // entry that was never stored.
    Overflow entries;
    if (!readOverflow(entries, error))
        return std::nullopt;
    entries.append({id, *sealed});
    if (!writeOverflow(entries, error))
        return std::nullopt;
    return QByteArray(1, kOverflowMarker) + id;
}

// Clear-text fields come back as they are, without touching the key. For sealed fields nullopt
// means failure, which callers must keep apart from an empty password.
std::optional<QByteArray> PasswordVault::open(QByteArrayView field, Kind kind, QString *error)
{
    if (!isSealed(field))
        return field.toByteArray();
    QMutexLocker lock(&g_vaultMutex);
    // Only reads the key: a newly created one could not open anything sealed before.
    const auto key = readKey(error);
    if (!key)
        return std::nullopt;
    if (field.front() == kInlineMarker) {
        const auto padded = gcmOpen(*key, field.sliced(1), associatedData(kind, kInlineMarker));
        // The padded text is not empty, because isSealed fixed the field size. The length byte is
        // checked before it is used to cut out the password.
        if (!padded || static_cast<uchar>(padded->at(0)) > kMaxInlinePassword) {
            setError(error, QStringLiteral("the password cannot be opened with this user's key"));
            return std::nullopt;
        }
        return padded->mid(1, static_cast<uchar>(padded->at(0)));
    }
    const QByteArrayView id = field.sliced(1);
    Overflow entries;
    if (!readOverflow(entries, error))
        return std::nullopt;
    for (const auto &[entryId, blob] : entries) {
        if (entryId != id)
            continue;
        // A blob that fails to open does not end the search; a later entry with the same id is
        // still tried.
        if (auto plain = gcmOpen(*key, blob, associatedData(kind, kOverflowMarker, id)))
            return plain;
    }
    setError(error, QStringLiteral("the password is not in %1 or cannot be opened")
                        .arg(overflowPath()));
    return std::nullopt;
}

// Chooses what to write for a password on save. It takes no lock itself, because open and seal
// each do and the mutex is not recursive.
std::optional<QByteArray> PasswordVault::fieldForSave(const QByteArray &plain,
                                                      const QByteArray &stored, Kind kind,
                                                      QString *error)
{
    if (!stored.isEmpty() && isSealed(stored)) {
        const auto opened = open(stored, kind);
        // An unchanged password keeps its old field; sealing it again would change the bytes and,
        // for a long one, add another overflow entry.
        if (opened && *opened == plain)
            return stored;
        // An empty password beside a field that cannot be opened, for example because the key is
        // missing, does not count as a deletion: the sealed field is kept. If the field does open,
        // an empty password clears it through seal.
        if (!opened && plain.isEmpty())
            return stored;
    }
    return seal(plain, kind, error);
}

} // namespace qv::store
