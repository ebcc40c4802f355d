/*
 * Checks that account passwords reach the disk only in sealed form. PasswordVault turns a password
 * into a field for the account record, using a key file kept in the configuration folder, and
 * AccountList writes such fields on save and opens them on load. The first tests use the vault
 * alone: round trips, damage and the key file. The later ones save and load whole account lists,
 * also with another data directory, another key or no key at all. Each test gets its own
 * TempDataDir from init().
 */
#include "core/Bzip2.h"
#include "core/DataDir.h"
#include "core/RecoveryJournal.h"
#include "core/TLogSession.h"
#include "store/AccountList.h"
#include "store/PasswordVault.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

using qv::store::AccountList;
using qv::store::PasswordVault;
using qv::store::TAccount;
using Kind = qv::store::PasswordVault::Kind;

namespace {

TAccount account(const QByteArray &name, const QByteArray &password, const QByteArray &smtpPassword)
{
    TAccount p;
    p.Name = name;
    p.Server = "pop.example.org";
    p.Port = 110;
    p.UserName = "user";
    p.Password = password;
    p.UseSMTP = 1;
    p.SMTPServer = "smtp.example.org";
    p.SMTPPort = 25;
    p.SMTPUserName = "smtp-user";
    p.SMTPPassword = smtpPassword;
    return p;
}

// Every file under `root`, with the recovery journal's records unpacked, so
// that a compressed copy cannot hide a clear password.
QList<std::pair<QString, QByteArray>> everyFile(const QString &root)
{
    QList<std::pair<QString, QByteArray>> files;
    // Without the Hidden flag, files whose names start with a dot would be skipped, and a clear
    // password in one of them would go unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            files.append({path, f.readAll()});
    }
    for (const char *key : {"accounts.dat"}) {
        // The process id in the name keeps test runs at the same time from overwriting each
        // other's copy.
        const QString out = QDir::tempPath() + QStringLiteral("/journal-copy-%1").arg(QCoreApplication::applicationPid());
        if (qv::core::RestoreCopy(key, out)) {
            QFile f(out);
            f.open(QIODevice::ReadOnly);
            // The made-up path tells in a failure message that the content came out of the journal
            // and not from a plain file.
            files.append({QStringLiteral("log.rdb:") + QLatin1String(key), f.readAll()});
            f.close();
            QFile::remove(out);
        }
    }
    return files;
}

} // namespace

class tst_PasswordProtection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void sealOpenRoundTrip_data();
    void sealOpenRoundTrip();
    void keyFileIsPrivateAndOutsideDataDir();
    void sealedFieldsDifferAndHideLength();
    void damagedOrMisplacedFieldsDoNotOpen();
    void clearFieldsOpenAsThemselves();
    void noPasswordInClearUnderDataDir_data();
    void noPasswordInClearUnderDataDir();
    void restoredBackupStillOpens();
    void foreignKeyKeepsSealedFieldOnSave();
    void noKeyMeansNoSave();
    void looseKeyPermissionsAreTightened();

private:
    qv::test::TempDataDir *m_dir = nullptr;
};

void tst_PasswordProtection::init()
{
    // A new directory for each test means no key file is left over, which the key file test relies
    // on when it first checks that none exists.
    m_dir = new qv::test::TempDataDir;
}

void tst_PasswordProtection::cleanup()
{
    delete m_dir;
}

void tst_PasswordProtection::sealOpenRoundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("fieldSize");
    // Up to 20 bytes the field is 50 bytes long, whatever the password's length. From 21 bytes on
    // it is 17 bytes, so these two rows and the next one mark the border.
    QTest::newRow("one byte") << QByteArray("x") << 50;
    QTest::newRow("20 bytes, inline") << QByteArray(20, 'a') << 50;
    QTest::newRow("21 bytes, overflow") << QByteArray(21, 'b') << 17;
    QTest::newRow("50 bytes") << QByteArray("0123456789012345678901234567890123456789012345678\xFF") << 17;
    QTest::newRow("cyrillic") << QByteArray("\xCF\xE0\xF0\xEE\xEB\xFC") << 50;
    // The explicit length is needed: without it the constructor would stop at the NUL and keep
    // only "a".
    QTest::newRow("with NUL inside") << QByteArray("a\0b", 3) << 50;
}

void tst_PasswordProtection::sealOpenRoundTrip()
{
    QFETCH(QByteArray, plain);
    QFETCH(int, fieldSize);
    QString error;
    const auto field = PasswordVault::seal(plain, Kind::Password, &error);
    QVERIFY2(field, qPrintable(error));
    QCOMPARE(field->size(), fieldSize);
    QVERIFY(field->size() <= TAccount::kPasswordWidth);
    QVERIFY(PasswordVault::isSealed(*field));
    // Random ciphertext holds any given 1-3 bytes often enough by chance;
    // longer passwords must not show.
    if (plain.size() >= 4)
        QVERIFY(!field->contains(plain));
    const auto opened = PasswordVault::open(*field, Kind::Password, &error);
    QVERIFY2(opened, qPrintable(error));
    QCOMPARE(*opened, plain);
}

void tst_PasswordProtection::keyFileIsPrivateAndOutsideDataDir()
{
    // Asking for the path does not create the key; the first seal() does.
    QVERIFY(!QFile::exists(PasswordVault::keyPath()));
    QVERIFY(PasswordVault::seal("pw", Kind::Password));
    QCOMPARE(PasswordVault::keyPath(), m_dir->configHome() + QStringLiteral("/quorvex/secret.key"));
    QFile key(PasswordVault::keyPath());
    QVERIFY(key.open(QIODevice::ReadOnly));
    QCOMPARE(key.size(), 32);
    // Qt reports the current user's rights in separate User bits besides the Owner bits. Those two
    // are masked out, and what is left must be exactly read and write for the owner, so any group
    // or other bit fails.
    QCOMPARE(key.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(!PasswordVault::keyPath().startsWith(qv::core::DataDir::path()));
    // A second seal uses the same key.
    const QByteArray before = key.readAll();
    QVERIFY(PasswordVault::seal("other", Kind::Password));
    QFile again(PasswordVault::keyPath());
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), before);
}

void tst_PasswordProtection::sealedFieldsDifferAndHideLength()
{
    const auto a = PasswordVault::seal("same", Kind::Password);
    const auto b = PasswordVault::seal("same", Kind::Password);
    // With 4 and 16 bytes, both passwords are below the 20-byte limit and get fields of the same
    // size.
    const auto c = PasswordVault::seal("a-much-longer-pw", Kind::Password);
    QVERIFY(a && b && c);
    QVERIFY(*a != *b);          // fresh nonce every time
    QCOMPARE(a->size(), c->size()); // inline fields do not tell the length
}

void tst_PasswordProtection::damagedOrMisplacedFieldsDoNotOpen()
{
    const auto field = PasswordVault::seal("secret", Kind::Password);
    QVERIFY(field);
    // Tries bytes 1, 8, 15 and so on up to 43 of the 50-byte field. Byte 0 is left alone, because
    // a field that is no longer recognised as sealed opens as itself, and changing that byte need
    // not give a failure.
    for (int i = 1; i < field->size(); i += 7) {
        QByteArray damaged = *field;
        // Flipping one bit always gives a different byte, so each round really damages the field.
        damaged[i] = char(damaged.at(i) ^ 0x01);
        QVERIFY2(!PasswordVault::open(damaged, Kind::Password), qPrintable(QString::number(i)));
    }
    // A receiving-server password moved into the SMTP field does not open.
    QVERIFY(!PasswordVault::open(*field, Kind::SmtpPassword));

    // 40 bytes are too many for an inline field, so this one takes the overflow form, and the
    // changed byte must make open() fail with an error text.
    const auto overflow = PasswordVault::seal(QByteArray(40, 'o'), Kind::SmtpPassword);
    QVERIFY(overflow);
    QByteArray unknownId = *overflow;
    unknownId[5] = char(unknownId.at(5) ^ 0x40);
    QString error;
    QVERIFY(!PasswordVault::open(unknownId, Kind::SmtpPassword, &error));
    QVERIFY(!error.isEmpty());
}

void tst_PasswordProtection::clearFieldsOpenAsThemselves()
{
    // Values that are not sealed pass through open() unchanged, so account data with clear
    // passwords can still be read. The empty password takes this path too.
    for (const QByteArray &plain : {QByteArray("old-clear"), QByteArray(), QByteArray(50, 'z')}) {
        QVERIFY(!PasswordVault::isSealed(plain));
        const auto opened = PasswordVault::open(plain, Kind::Password);
        QVERIFY(opened);
        QCOMPARE(*opened, plain);
    }
    // Sealing refuses what could later be mistaken for a sealed field.
    QVERIFY(!PasswordVault::seal(QByteArray("\x01rest"), Kind::Password));
    QVERIFY(!PasswordVault::seal(QByteArray("\x02rest"), Kind::Password));
}

void tst_PasswordProtection::noPasswordInClearUnderDataDir_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("smtpPassword");
    // The short pair has 13 and 10 bytes and stays inline; the long pair has 31 and 37 and
    // overflows. Both storage forms are searched this way.
    QTest::newRow("short") << QByteArray("Hunter2-short") << QByteArray("SmtpShort9");
    QTest::newRow("long") << QByteArray("Correct-Horse-Battery-Staple-42") << QByteArray("Smtp-Password-Long-Enough-To-Overflow");
}

void tst_PasswordProtection::noPasswordInClearUnderDataDir()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, smtpPassword);
    // The log lies inside the data directory on purpose: the search below then also finds a
    // password that was written to the log.
    qv::core::TLogSession log(qv::core::DataDir::file(QStringLiteral("log.txt")), 1000);
    qv::core::TLogSession::setProcessLog(&log);
    AccountList list;
    QCOMPARE(list.add(account("Box", password, smtpPassword)), AccountList::Result::Ok);
    QVERIFY(list.save());
    // The second save starts with accounts.dat already in place, so a copy kept of the earlier
    // file is searched as well.
    QVERIFY(list.save());
    AccountList loaded;
    QVERIFY(loaded.load());
    QCOMPARE(loaded.at(0).Password, password);
    QCOMPARE(loaded.at(0).SMTPPassword, smtpPassword);
    qv::core::TLogSession::setProcessLog(nullptr);

    const auto files = everyFile(qv::core::DataDir::path());
    QVERIFY(files.size() >= 3); // accounts.dat, log.rdb, its unpacked copy
    for (const auto &[path, content] : files) {
        QVERIFY2(!content.contains(password), qPrintable(path));
        QVERIFY2(!content.contains(smtpPassword), qPrintable(path));
    }
}

void tst_PasswordProtection::restoredBackupStillOpens()
{
    AccountList list;
    // One password of 8 bytes and one of 45, so that the inline and the overflow form both have to
    // survive the move.
    QCOMPARE(list.add(account("Box", "short-pw", QByteArray(45, 's'))), AccountList::Result::Ok);
    QVERIFY(list.save());
    const QByteArray saved = m_dir->read(QStringLiteral("accounts.dat"));

    // Another data directory of the same user gets the file back, as a
    // restore from a backup does.
    QTemporaryDir other;
    const QString previous = qv::core::DataDir::path();
    // Only the data directory changes; the key stays where it was. Just accounts.dat is copied, so
    // whatever a long password needs must be in that file or outside the data directory.
    qv::core::DataDir::setPath(other.path());
    QFile f(qv::core::DataDir::file(QStringLiteral("accounts.dat")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(saved);
    f.close();
    AccountList restored;
    const bool ok = restored.load();
    // The old path is put back before the result is checked, because a failing QVERIFY leaves the
    // function at once.
    qv::core::DataDir::setPath(previous);
    QVERIFY(ok);
    QCOMPARE(restored.count(), 1);
    QCOMPARE(restored.at(0).Password, QByteArray("short-pw"));
    QCOMPARE(restored.at(0).SMTPPassword, QByteArray(45, 's'));
}

void tst_PasswordProtection::foreignKeyKeepsSealedFieldOnSave()
{
    AccountList list;
    QCOMPARE(list.add(account("Box", "mine", "")), AccountList::Result::Ok);
    QVERIFY(list.save());
    const QByteArray saved = m_dir->read(QStringLiteral("accounts.dat"));
    // Kept in memory so that the right key can be put back at the end of the test.
    const QByteArray key = m_dir->read(QStringLiteral("../config/quorvex/secret.key"));
    QCOMPARE(key.size(), 32);

    // Another user's key (or a lost one): the password cannot be opened.
    QFile::remove(PasswordVault::keyPath());
    QVERIFY(PasswordVault::seal("x", Kind::Password)); // makes a new key
    qv::core::TLogSession log(m_dir->path() + QStringLiteral("/session.txt"), 1000);
    qv::core::TLogSession::setProcessLog(&log);
    AccountList foreign;
    // load() reports failure, yet the account is there, with an empty password in place of the one
    // that could not be opened.
    QVERIFY(!foreign.load());
    qv::core::TLogSession::setProcessLog(nullptr);
    QCOMPARE(foreign.count(), 1);
    QCOMPARE(foreign.at(0).Password, QByteArray());
    QVERIFY(m_dir->read(QStringLiteral("../session.txt")).contains("error: load accounts"));

    // Saving does not throw the sealed password away...
    QVERIFY(foreign.save());
    // Equality byte for byte shows that the old field was written back as it was. Sealing again
    // would have used a fresh nonce and given other bytes.
    QCOMPARE(m_dir->read(QStringLiteral("accounts.dat")), saved);
    // ...so the right key opens it again.
    QFile k(PasswordVault::keyPath());
    QVERIFY(k.open(QIODevice::WriteOnly | QIODevice::Truncate));
    k.write(key);
    k.close();
    AccountList back;
    QVERIFY(back.load());
    QCOMPARE(back.at(0).Password, QByteArray("mine"));
}

void tst_PasswordProtection::noKeyMeansNoSave()
{
    // A configuration folder that cannot be created: the key cannot exist.
    const QString blocker = m_dir->path() + QStringLiteral("/not-a-folder");
    // A plain file stands where the folder should be, so nothing can be created below it, even by
    // root, whom missing permissions would not stop.
    QFile b(blocker);
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.close();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker));
    AccountList list;
    QCOMPARE(list.add(account("Box", "pw", "")), AccountList::Result::Ok);
    QString error;
    QVERIFY(!list.save(&error));
    QVERIFY(!error.isEmpty());
    // Without a key the save must stop before it writes the file, and not fall back to clear
    // passwords.
    QVERIFY(!m_dir->exists(QStringLiteral("accounts.dat")));
}

void tst_PasswordProtection::looseKeyPermissionsAreTightened()
{
    QVERIFY(PasswordVault::seal("pw", Kind::Password));
    // Opens the existing key to other users; the next seal() has to take that right away again.
    QFile::setPermissions(PasswordVault::keyPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QVERIFY(PasswordVault::seal("pw", Kind::Password));
    QVERIFY(!(QFile::permissions(PasswordVault::keyPath()) & QFile::ReadOther));
}

QTEST_GUILESS_MAIN(tst_PasswordProtection)
#include "tst_PasswordProtection.moc"
