#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qv::store {

// Protection of the account passwords at rest. The key is per user and lives
// outside the data directory, so neither accounts.dat, its copy in the
// recovery journal nor a backup of the data directory holds a password in
// clear, and a backup restored by the same user still opens.
//
// Key: 32 random bytes in $XDG_CONFIG_HOME/quorvex/secret.key (or
// ~/.config/quorvex/secret.key), created with mode 0600 on the first seal.
// The environment is read at every call.
//
// A sealed field is one of two forms, each fitting the record's 50-byte field:
//  - inline (50 bytes): 0x01, a 12-byte nonce, the AES-256-GCM ciphertext of
//    21 bytes (a length byte, the password, zero padding), the 16-byte tag.
//    Used for passwords of up to 20 bytes; all of them look alike in length.
//  - overflow (17 bytes): 0x02 and a 16-byte random id. The password is
//    sealed (AES-256-GCM, the id as associated data) in
//    $XDG_CONFIG_HOME/quorvex/secrets.dat beside the key, so it too is
//    per user and not in the data directory.
// Anything else in a password field is an old clear-text password and is
// returned as it is (the next save seals it). Clear passwords never start
// with a control byte, which sealing refuses.
class PasswordVault
{
public:
    enum class Kind : quint8 { Password = 1, SmtpPassword = 2 };

    static constexpr int kInlineSize = 50;
    static constexpr int kOverflowSize = 17;
    static constexpr int kMaxInlinePassword = 20;

    static QString configDir();
    static QString keyPath();
    static QString overflowPath();

    // True when the field is one of the sealed forms.
    static bool isSealed(QByteArrayView field);

    // The field for `plain` (empty plain gives an empty field). Creates the key
    // on first use. nullopt with `error` filled when the key cannot be read or
    // created or the overflow store cannot be written; the caller must then
    // not write the password at all.
    static std::optional<QByteArray> seal(QByteArrayView plain, Kind kind, QString *error = nullptr);

    // The clear password of a field: a sealed field opened with the key, an
    // old clear field as it is. nullopt (with `error`) when a sealed field
    // cannot be opened: no key, another user's key, damaged bytes.
    static std::optional<QByteArray> open(QByteArrayView field, Kind kind, QString *error = nullptr);

    // Seals `plain` for the record, reusing `stored` (the field as last read
    // or written) while it still opens to `plain`; keeps `stored` when it
    // cannot be opened and `plain` is empty (an unreadable password is not
    // thrown away by saving). nullopt when sealing fails.
    static std::optional<QByteArray> fieldForSave(const QByteArray &plain, const QByteArray &stored,
                                                  Kind kind, QString *error = nullptr);
};

} // namespace qv::store
