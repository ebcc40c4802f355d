/*
 * Exercises the account list together with its file, the recovery journal and the per-mailbox
 * files in the db folder. Tests usually fill an AccountList through add or a prepared file, save
 * it, then load it into a second list and compare records, raw bytes and journal copies. Other
 * groups check names, the signals that keep a parallel list in step and the merge of changes made
 * by two programs. A fresh data directory and log surround every run, so no journal copy carries
 * over from one test to the next.
 */
#include "core/CheckTrailer.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/RecoveryJournal.h"
#include "core/TLogSession.h"
#include "store/AccountList.h"
#include "store/PasswordVault.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using qv::core::toCp1251;
using qv::store::AccountList;
using qv::store::TAccount;
using qv::test::TempDataDir;

namespace {

// The macro is a string literal joined to the rest at compile time. A missing fixture gives an
// empty array, which then shows up in the checks of the test that asked for it.
QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(QUORVEX_TEST_DATA "/accounts/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A complete set of properties that add accepts when the name is good. Fields not named here keep
// the defaults of TAccount, and tests change just what they are about.
TAccount properties(const QByteArray &name)
{
    TAccount p;
    p.Name = name;
    p.Server = "pop.example.org";
    p.Port = 110;
    p.UserName = "user";
    p.Password = "pw";
    p.SMTPPort = 25;
    p.SMTPAuthAsPOP3 = 1;
    return p;
}

// Reads a journal entry by restoring it to a scratch file in the data directory and deleting that
// file again. The marker text keeps "no entry" apart from an entry with empty content.
QByteArray journalCopy(const QByteArray &key)
{
    const QString target = qv::core::DataDir::file(QStringLiteral("journal-out.bin"));
    // A file left from an earlier call could otherwise be mistaken for the restored copy.
    QFile::remove(target);
    if (!qv::core::RestoreCopy(key, target))
        return QByteArray("<no copy>");
    QFile f(target);
    f.open(QIODevice::ReadOnly);
    const QByteArray content = f.readAll();
    f.close();
    QFile::remove(target);
    return content;
}

// Stands for the run-time mailbox list that must stay parallel to the
// accounts: it follows the signals only.
class Mirror : public QObject
{
public:
    // The copy starts empty and is not filled here, so a Mirror has to be attached before the list
    // gets its first account or is loaded.
    explicit Mirror(AccountList &list)
        : m_list(list)
    {
        connect(&list, &AccountList::listReset, this, [this] {
            names.clear();
            for (const TAccount &a : m_list.accounts())
                names.append(a.Name);
        });
        // The slot reads the new account from the list, which works because the signal comes after
        // the insertion and carries the final index.
        connect(&list, &AccountList::accountInserted, this,
                [this](int i) { names.insert(i, m_list.at(i).Name); });
        // The name is removed by index alone. The account is no longer needed in the list at this
        // point, and a wrong index would leave the two lists out of step.
        connect(&list, &AccountList::accountRemoved, this, [this](int i) { names.removeAt(i); });
    }
    bool inStep() const
    {
        // Comparing the sizes first keeps m_list.at(i) within range in the loop.
        if (names.size() != m_list.count())
            return false;
        for (int i = 0; i < names.size(); ++i) {
            if (names.at(i) != m_list.at(i).Name)
                return false;
        }
        return true;
    }
    QList<QByteArray> names;

private:
    // A reference, so the list has to outlive its Mirror.
    AccountList &m_list;
};

} // namespace

class tst_AccountList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void loadsHandBuiltFile();
    void saveKeepsLayoutAndStampsAndJournals();
    void changedByteIsReplacedByJournalCopy();
    void missingFileIsRestoredFromJournal();
    void oldLayoutIsConvertedAndBasesJournalled();
    void emptyListSavesEmptyFile();
    void recordsWithCheckValueZeroLoad();
    void unsafeNamesAreRenamedOnLoad_data();
    void unsafeNamesAreRenamedOnLoad();
    void renamedAccountRemovesOnlyFilesInsideDb();
    void badSizeReportsAndLogs_data();
    void badSizeReportsAndLogs();

    void addFillsNewRecord();
    void addRefusesDuplicateIgnoringCase_data();
    void addRefusesDuplicateIgnoringCase();
    void addRefusesBadNames_data();
    void addRefusesBadNames();
    void addRegistersDefaultBase();
    void addKeepsExistingBaseAndCopiesStandardBase();
    void editRefillsAndKeepsCounters();
    void removeDeletesFilesAtIndex();
    void clearDeletesFilesOnly();
    void hooksKeepParallelListInStep();
    void hooksPerOperation_data();
    void hooksPerOperation();
    void saveTakesInWhatAnotherProgramSaved_data();
    void saveTakesInWhatAnotherProgramSaved();
    void saveRefusesAFileThatCannotBeReadNow();

private:
    // Created in init and deleted in cleanup, so both pointers are valid inside a test function
    // and nowhere else.
    TempDataDir *m_dir = nullptr;
    qv::core::TLogSession *m_log = nullptr;
};

// Qt Test calls this before every test function and again for every row of a data-driven one, so
// the rows do not see each other's files.
void tst_AccountList::init()
{
    m_dir = new TempDataDir;
    m_log = new qv::core::TLogSession(m_dir->path() + QStringLiteral("/session.txt"), 1000);
    qv::core::TLogSession::setProcessLog(m_log);
}

void tst_AccountList::cleanup()
{
    // The order matters: the process log is cleared before its object is deleted, and the log is
    // closed before the folder that holds its file goes away.
    qv::core::TLogSession::setProcessLog(nullptr);
    delete m_log;
    delete m_dir;
}

void tst_AccountList::loadsHandBuiltFile()
{
    m_dir->write(QStringLiteral("accounts.dat"), fixture("accounts708.dat"));
    AccountList list;
    QSignalSpy reset(&list, &AccountList::listReset);
    QVERIFY(list.load());
    // A load announces the whole list once instead of reporting one insertion per account.
    QCOMPARE(reset.count(), 1);
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.at(0).Name, toCp1251(u"Почта"));
    QCOMPARE(list.at(0).Password, QByteArray("secret1"));
    QCOMPARE(list.at(0).SMTPPassword, QByteArray("smtppw"));
    QCOMPARE(list.at(1).Name, QByteArray("Work"));
    QCOMPARE(list.at(1).Security, qv::mail::TransportSecurity::Tls);
    // The flag records that the file held readable passwords. The accounts themselves look the
    // same as after loading sealed ones.
    QVERIFY(list.hadClearPasswords());
}

void tst_AccountList::saveKeepsLayoutAndStampsAndJournals()
{
    const QByteArray original = fixture("accounts708.dat");
    m_dir->write(QStringLiteral("accounts.dat"), original);
    AccountList list;
    QVERIFY(list.load());
    QVERIFY(list.save());

    const QByteArray saved = m_dir->read(QStringLiteral("accounts.dat"));
    QCOMPARE(saved.size(), original.size());
    QVERIFY(qv::core::VerifyFile(QStringLiteral("accounts.dat")));
    // Every byte outside the two password fields is as built by hand.
    for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < 708; ++i) {
            // A password field is 51 bytes, a length byte and room for 50 characters: 411 to 461
            // for the first and 656 to 706 for the second. Both offsets count from the start of a
            // 708-byte record.
            const bool password = (i >= 411 && i < 462) || (i >= 656 && i < 707);
            if (!password && saved.at(r * 708 + i) != original.at(r * 708 + i))
                QFAIL(qPrintable(QStringLiteral("record %1 differs at byte %2").arg(r).arg(i)));
        }
    }
    // The second record has no passwords: its fields are unchanged.
    QCOMPARE(saved.mid(708 + 411, 51), original.mid(708 + 411, 51));
    // The first record's passwords are sealed, not in clear.
    QVERIFY(!saved.contains("secret1"));
    QVERIFY(!saved.contains("smtppw"));
    // Byte 411 holds the length and the sealed text starts at 412. The cast keeps a length above
    // 127 from turning negative where char is signed.
    QVERIFY(qv::store::PasswordVault::isSealed(saved.mid(412, uchar(saved.at(411)))));
    // The journal gets the file in its final form, with sealed passwords and stamp, so a restored
    // copy verifies without further work.
    QCOMPARE(journalCopy("accounts.dat"), saved);

    AccountList again;
    QVERIFY(again.load());
    // The passwords read back are in clear in memory, but the file no longer holds them that way,
    // so the flag stays off.
    QVERIFY(!again.hadClearPasswords());
    QCOMPARE(again.at(0).Password, QByteArray("secret1"));
    QCOMPARE(again.at(0).SMTPPassword, QByteArray("smtppw"));

    // Saving again without a change writes the same bytes: sealed fields are
    // reused, the file does not churn.
    QVERIFY(again.save());
    // Sealing gives different bytes each time, so equality here shows that the sealed form read
    // from the file was kept and written again.
    QCOMPARE(m_dir->read(QStringLiteral("accounts.dat")), saved);
}

void tst_AccountList::changedByteIsReplacedByJournalCopy()
{
    AccountList list;
    QCOMPARE(list.add(properties("One")), AccountList::Result::Ok);
    QCOMPARE(list.add(properties("Two")), AccountList::Result::Ok);
    QVERIFY(list.save());
    const QByteArray good = m_dir->read(QStringLiteral("accounts.dat"));
    QByteArray damaged = good;
    // Byte 257 is the length of the server name and 258 its first letter, so "pop.example.org"
    // becomes "Xop.example.org". The record still has a valid form and nothing but the check value
    // gives the change away.
    damaged[257 + 1] = 'X'; // first letter of the first server
    m_dir->write(QStringLiteral("accounts.dat"), damaged);
    QVERIFY(!qv::core::VerifyFile(QStringLiteral("accounts.dat")));

    AccountList loaded;
    QVERIFY(loaded.load());
    QCOMPARE(loaded.count(), 2);
    QCOMPARE(loaded.at(0).Server, QByteArray("pop.example.org"));
    // The repair is not limited to memory: loading also puts the good bytes back on disk.
    QCOMPARE(m_dir->read(QStringLiteral("accounts.dat")), good);
}

void tst_AccountList::missingFileIsRestoredFromJournal()
{
    AccountList list;
    QCOMPARE(list.add(properties("One")), AccountList::Result::Ok);
    QVERIFY(list.save());
    // The list was saved once, so the journal has a copy that the next load can fall back on.
    QFile::remove(m_dir->file(QStringLiteral("accounts.dat")));
    AccountList loaded;
    QVERIFY(loaded.load());
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(loaded.at(0).Name, QByteArray("One"));
    QCOMPARE(loaded.at(0).Password, QByteArray("pw"));
}

void tst_AccountList::oldLayoutIsConvertedAndBasesJournalled()
{
    m_dir->write(QStringLiteral("accounts.dat"), fixture("accounts670.dat"));
    const QByteArray name = toCp1251(u"Почта");
    // On disk the base carries the UTF-8 form of the name.
    m_dir->write(QStringLiteral("db/Почта.sdb"), "base of the first mailbox");
    AccountList list;
    QVERIFY(list.load());
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.at(0).Name, name);
    // The 670-byte records are filled up to the current layout while loading, and these are values
    // the conversion supplies.
    QCOMPARE(list.at(0).BackUpEvery, 10);
    QCOMPARE(list.at(0).BackUpDate, QByteArray("-"));
    QCOMPARE(list.at(1).IMAP, 0);
    // Journal keys use a backslash and the Windows-1251 name, while the file on disk has a slash
    // and a Unicode name. The conversion has to translate between the two to find the base.
    QCOMPARE(journalCopy(QByteArray("db\\") + name + ".sdb"), QByteArray("base of the first mailbox"));
    QVERIFY(list.hadClearPasswords());

    QVERIFY(list.save());
    const QByteArray saved = m_dir->read(QStringLiteral("accounts.dat"));
    // Two records and a two-byte trailer make 2 * 708 + 2 = 1418 bytes, so the old file has been
    // rewritten in the new layout.
    QCOMPARE(saved.size() % 708, 2);
    QCOMPARE(saved.size() / 708, 2);
    QVERIFY(qv::core::VerifyFile(QStringLiteral("accounts.dat")));
    QVERIFY(!saved.contains("secret1"));
    AccountList again;
    QVERIFY(again.load());
    QCOMPARE(again.at(0).Password, QByteArray("secret1"));
    QCOMPARE(again.at(0).SMTPServer, QByteArray("smtp.example.org"));
    QCOMPARE(again.at(1).SMTPPort, 465);
}

void tst_AccountList::emptyListSavesEmptyFile()
{
    AccountList list;
    QVERIFY(list.save());
    QVERIFY(m_dir->exists(QStringLiteral("accounts.dat")));
    // Without records there is no trailer either. An empty file is a valid empty list, and loading
    // it succeeds.
    QCOMPARE(m_dir->read(QStringLiteral("accounts.dat")).size(), 0);
    AccountList loaded;
    QVERIFY(loaded.load());
    QCOMPARE(loaded.count(), 0);
}

void tst_AccountList::recordsWithCheckValueZeroLoad()
{
    // Stamping adds no trailer when the records' check value is 0: the file
    // is then 708 x N bytes, and it is still the program's own good file.
    AccountList list;
    TAccount p = properties("Zero");
    p.Password.clear(); // sealing is randomised; a record without one is fixed
    QCOMPARE(list.add(p), AccountList::Result::Ok);
    TAccount a = list.at(0);
    // Tries the 65536 values from 0 to 0xFFFF in this one field until the record's check value
    // comes out as 0. If none did, the comparison after the loop would fail, so the test cannot
    // pass on the wrong record.
    for (a.LastSeen = 0; a.LastSeen <= 0xFFFF; ++a.LastSeen) {
        if (qv::core::CheckValue(a.encode()) == 0)
            break;
    }
    QCOMPARE(qv::core::CheckValue(a.encode()), quint16(0));
    // The counter has to go in through update, because add resets LastSeen to 0 and the check
    // value would change with it.
    QCOMPARE(list.update(0, a), AccountList::Result::Ok);
    QVERIFY(list.save());
    // The size is exactly one record, with no two bytes behind it.
    QCOMPARE(m_dir->read(QStringLiteral("accounts.dat")).size(), 708);
    QVERIFY(qv::core::VerifyFile(QStringLiteral("accounts.dat")));

    AccountList loaded;
    QString message;
    QVERIFY(loaded.load(&message));
    QCOMPARE(message, QString());
    // The missing trailer must not be taken for damage, which would send the load to the journal
    // or to an error.
    QVERIFY(!loaded.fileDamaged());
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(loaded.at(0).Name, QByteArray("Zero"));
    QCOMPARE(loaded.at(0).LastSeen, a.LastSeen);
}

void tst_AccountList::unsafeNamesAreRenamedOnLoad_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("renamed");
    // Each slash becomes one underscore while the dots stay: without separators they no longer
    // lead out of a folder.
    QTest::newRow("parent folder") << QByteArray("../../outside") << QByteArray(".._.._outside");
    QTest::newRow("slash") << QByteArray("a/b") << QByteArray("a_b");
    QTest::newRow("backslash") << QByteArray("..\\x") << QByteArray(".._x");
    // A name made of dots alone has no separator to replace, so here the dots themselves are
    // turned into underscores.
    QTest::newRow("dot") << QByteArray(".") << QByteArray("_");
    QTest::newRow("dot dot") << QByteArray("..") << QByteArray("__");
    QTest::newRow("control character") << QByteArray("a\nb") << QByteArray("a_b");
    QTest::newRow("empty") << QByteArray() << QByteArray("_");
    // Replacing the slash gives "Box_", which equals the second account's "box_" when case is
    // ignored, so a number is added.
    QTest::newRow("taken by the next account") << QByteArray("Box/") << QByteArray("Box_ (2)");
}

void tst_AccountList::unsafeNamesAreRenamedOnLoad()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, renamed);
    TAccount unsafe = properties("");
    unsafe.Password.clear();
    unsafe.Name = name;
    TAccount next = unsafe;
    next.Name = "box_";
    // The records are encoded directly because add would refuse such names.
    m_dir->write(QStringLiteral("accounts.dat"), unsafe.encode() + next.encode());
    // With a proper stamp the file counts as undamaged, so the names are the only thing left for
    // the load to correct.
    QVERIFY(qv::core::StampFile(QStringLiteral("accounts.dat")));

    AccountList list;
    QVERIFY(list.load());
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.at(0).Name, renamed);
    // The name that was already good stays as it is, even though its account comes later in the
    // file.
    QCOMPARE(list.at(1).Name, QByteArray("box_"));
    // An empty text means that the name passes the same rules as a newly added one.
    QCOMPARE(AccountList::nameProblem(list.at(0).Name), QString());
    // The log lies one level above the folder where read() starts, hence the "../" in front.
    QVERIFY(m_dir->read(QStringLiteral("session.txt").prepend(QStringLiteral("../")))
                .contains("warning: accounts.dat: the mailbox name"));
}

void tst_AccountList::renamedAccountRemovesOnlyFilesInsideDb()
{
    // db\..\victim.sdb would be a file of the data directory itself.
    m_dir->write(QStringLiteral("db/other.sdb"), "the analyzer folder exists");
    m_dir->write(QStringLiteral("victim.sdb"), "not a mailbox base");
    m_dir->write(QStringLiteral("victim.sta"), "not mailbox statistics");
    TAccount unsafe = properties("../victim");
    unsafe.Password.clear();
    m_dir->write(QStringLiteral("accounts.dat"), unsafe.encode());
    QVERIFY(qv::core::StampFile(QStringLiteral("accounts.dat")));

    AccountList list;
    QVERIFY(list.load());
    QCOMPARE(list.count(), 1);
    // Both calls build file names from the account's name. After the load that is ".._victim", so
    // they look inside db and leave the two files beside it alone.
    QCOMPARE(list.clear(0), AccountList::Result::Ok);
    QCOMPARE(list.remove(0), AccountList::Result::Ok);
    QCOMPARE(m_dir->read(QStringLiteral("victim.sdb")), QByteArray("not a mailbox base"));
    QCOMPARE(m_dir->read(QStringLiteral("victim.sta")), QByteArray("not mailbox statistics"));
}

void tst_AccountList::badSizeReportsAndLogs_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("one byte") << 1;
    // A bare record is accepted only when its check value is 0. This one's is not, so the absent
    // trailer counts as damage.
    QTest::newRow("record that lost its trailer") << 708;
    QTest::newRow("one record cut") << 708 + 1;
    // Two records with their trailer take 1418 bytes, and this file ends after 1417.
    QTest::newRow("two records, a byte short") << 2 * 708 + 1;
}

void tst_AccountList::badSizeReportsAndLogs()
{
    QFETCH(int, size);
    // The final argument makes leftJustified cut the fixture as well as pad it, so the result has
    // exactly the wanted size.
    m_dir->write(QStringLiteral("accounts.dat"), fixture("accounts708.dat").leftJustified(size, 'z', true));
    AccountList list;
    QString message;
    QVERIFY(!list.load(&message));
    // The message is the key of a text, not the text itself. No journal copy exists in the fresh
    // directory, so there is nothing to repair the file from.
    QCOMPARE(message, QStringLiteral("msg_FileAccountBad"));
    QCOMPARE(list.count(), 0);
    QVERIFY(m_dir->read(QStringLiteral("session.txt").prepend(QStringLiteral("../")))
                .contains("] - error: load accounts\r\n"));
}

void tst_AccountList::addFillsNewRecord()
{
    AccountList list;
    // The values are longer than their fields on purpose, so the checks below can tell refused
    // input from shortened input.
    TAccount p = properties(QByteArray(300, 'N'));
    p.Server = QByteArray(120, 's');
    p.UserName = QByteArray(70, 'u');
    p.Password = QByteArray(60, 'p');
    p.SMTPPassword = QByteArray(55, 'q');
    p.IMAP = 1;
    p.Port = 993;
    p.Security = qv::mail::TransportSecurity::Tls;
    p.Checked = 0;
    p.LastSeen = 99;
    p.BackUpEvery = 3;
    p.AnalisCount = 5;
    // A name longer than its field is refused rather than cut: the cut name
    // would silently become another mailbox's file name.
    QCOMPARE(list.add(p), AccountList::Result::BadName);
    p.Name = "Box";
    QCOMPARE(list.add(p), AccountList::Result::Ok);
    const TAccount &a = list.at(0);
    QCOMPARE(a.Checked, 1);
    // Unlike the name, these values are cut to fit: the server from 120 to 100 bytes, the user
    // name from 70 to 50 and the passwords from 60 and 55 to 50.
    QCOMPARE(a.Server.size(), 100);
    QCOMPARE(a.UserName.size(), 50);
    QCOMPARE(a.Password.size(), 50);
    QCOMPARE(a.SMTPPassword.size(), 50);
    QCOMPARE(a.IMAP, 1);
    QCOMPARE(a.Port, 993);
    QCOMPARE(a.Security, qv::mail::TransportSecurity::Tls);
    // A new mailbox starts from zero whatever the caller passed: 99 and 5 become 0, BackUpEvery
    // goes from 3 to 10 and Checked from 0 to 1.
    QCOMPARE(a.LastSeen, 0);
    QCOMPARE(a.AnalisCount, 0);
    QCOMPARE(a.BackUpEvery, 10);
    QCOMPARE(a.BackUpDate, QByteArray()); // no default.sdb
    QVERIFY(!m_dir->exists(QStringLiteral("db/Box.sdb")));
}

void tst_AccountList::addRefusesDuplicateIgnoringCase_data()
{
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QByteArray>("added");
    QTest::newRow("latin") << QByteArray("Home") << QByteArray("hOME");
    QTest::newRow("cyrillic") << toCp1251(u"Почта") << toCp1251(u"ПОЧТА");
    // In Windows-1251 these two letters lie outside the block of the other Russian letters and at
    // a different distance from each other, so folding case by a fixed offset would miss them.
    QTest::newRow("yo") << toCp1251(u"Ёлка") << toCp1251(u"ёлка");
}

void tst_AccountList::addRefusesDuplicateIgnoringCase()
{
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, added);
    AccountList list;
    QSignalSpy inserted(&list, &AccountList::accountInserted);
    QCOMPARE(list.add(properties(existing)), AccountList::Result::Ok);
    QCOMPARE(list.add(properties(added)), AccountList::Result::Exists);
    QCOMPARE(list.count(), 1);
    // A refused add sends no signal. One sent by mistake would give a listener an account that the
    // list does not have.
    QCOMPARE(inserted.count(), 1);
    // The search ignores case in the same way and returns the index of the existing account.
    QCOMPARE(list.find(added), 0);
}

void tst_AccountList::addRefusesBadNames_data()
{
    QTest::addColumn<QByteArray>("name");
    // The view ends before the literal's terminating zero, so exactly the nine listed characters
    // are tried, each in the middle of an otherwise good name.
    for (const char c : QByteArrayView("\"*/:<>?\\|"))
        QTest::addRow("char %c", c) << (QByteArray("a") + c + "b");
    QTest::newRow("empty") << QByteArray();
    // Spaces alone are no name, although a space inside one is allowed, as in "Box_ (2)".
    QTest::newRow("blank") << QByteArray("   ");
    QTest::newRow("dot") << QByteArray(".");
    QTest::newRow("dot dot") << QByteArray("..");
    QTest::newRow("tab") << QByteArray("a\tb");
}

void tst_AccountList::addRefusesBadNames()
{
    QFETCH(QByteArray, name);
    AccountList list;
    QCOMPARE(list.add(properties(name)), AccountList::Result::BadName);
    QCOMPARE(list.count(), 0);
}

void tst_AccountList::addRegistersDefaultBase()
{
    m_dir->write(QStringLiteral("default.sdb"), "standard base");
    AccountList list;
    const QByteArray name = toCp1251(u"Ящик");
    QCOMPARE(list.add(properties(name)), AccountList::Result::Ok);
    // This text marks the backup as coming from default.sdb. Without that file the field stays
    // empty, as addFillsNewRecord shows.
    QCOMPARE(list.at(0).BackUpDate, QByteArray("default"));
    QCOMPARE(journalCopy(QByteArray("db\\") + name + ".sdb"), QByteArray("standard base"));
    // Only the journal copy remains; the mailbox starts without a base file.
    QVERIFY(!m_dir->exists(QStringLiteral("db/Ящик.sdb")));
}

void tst_AccountList::addKeepsExistingBaseAndCopiesStandardBase()
{
    // Three files with different contents, so the checks can tell which one ended up in the
    // journal and which one in the db folder.
    m_dir->write(QStringLiteral("default.sdb"), "standard base");
    m_dir->write(QStringLiteral("db/Box.sdb"), "trained earlier");
    m_dir->write(QStringLiteral("409.sdb"), "english base");
    AccountList list;
    QCOMPARE(list.add(properties("Box"), m_dir->file(QStringLiteral("409.sdb"))), AccountList::Result::Ok);
    QCOMPARE(list.at(0).BackUpDate, QByteArray("default"));
    // A base already present is what goes into the journal, not default.sdb. The file given as
    // second argument then takes its place in db, and the earlier training can still be restored.
    QCOMPARE(journalCopy("db\\Box.sdb"), QByteArray("trained earlier"));
    QCOMPARE(m_dir->read(QStringLiteral("db/Box.sdb")), QByteArray("english base"));
}

void tst_AccountList::editRefillsAndKeepsCounters()
{
    AccountList list;
    QCOMPARE(list.add(properties("Box")), AccountList::Result::Ok);
    TAccount counters = list.at(0);
    // These values differ from what add sets, so the checks below show which of them edit keeps
    // and which it sets again.
    counters.LastSeen = 1234;
    counters.AnalisCount = 7;
    counters.BackUpEvery = 30;
    counters.BackUpDate = "01.01.2026 10:00:00";
    QCOMPARE(list.update(0, counters), AccountList::Result::Ok);
    // Switched off first, since the value 1 expected after the edit would otherwise prove nothing.
    QCOMPARE(list.setChecked(0, false), AccountList::Result::Ok);

    // The spy is attached after the preparation, so it sees the edit's signal but not those of
    // update and setChecked.
    QSignalSpy changed(&list, &AccountList::accountChanged);
    TAccount p = properties("Renamed");
    p.Server = "imap.example.org";
    p.IMAP = 1;
    p.Port = 143;
    p.Password = "new";
    p.SMTPSecurity = qv::mail::TransportSecurity::StartTls;
    QCOMPARE(list.edit(0, p), AccountList::Result::Ok);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 0);
    const TAccount &a = list.at(0);
    // The name is also the name of the mailbox's files, so edit ignores the one it is given and
    // still reports success.
    QCOMPARE(a.Name, QByteArray("Box")); // a mailbox's name cannot change
    QCOMPARE(a.Checked, 1);
    // An edit sets Checked and BackUpEvery anew, the latter from 30 back to 10, but leaves the
    // counters and the backup date alone.
    QCOMPARE(a.BackUpEvery, 10);
    QCOMPARE(a.LastSeen, 1234);
    QCOMPARE(a.AnalisCount, 7);
    QCOMPARE(a.BackUpDate, QByteArray("01.01.2026 10:00:00"));
    QCOMPARE(a.Server, QByteArray("imap.example.org"));
    QCOMPARE(a.IMAP, 1);
    QCOMPARE(a.Password, QByteArray("new"));
    QCOMPARE(a.SMTPSecurity, qv::mail::TransportSecurity::StartTls);
    // With one account the only valid index is 0.
    QCOMPARE(list.edit(1, p), AccountList::Result::NoSuchIndex);
}

void tst_AccountList::removeDeletesFilesAtIndex()
{
    AccountList list;
    for (const char *n : {"A", "B", "C"})
        QCOMPARE(list.add(properties(n)), AccountList::Result::Ok);
    for (const char *n : {"A", "B", "C"}) {
        m_dir->write(QStringLiteral("db/%1.sdb").arg(QLatin1String(n)), "x");
        m_dir->write(QStringLiteral("db/%1.sta").arg(QLatin1String(n)), "x");
        m_dir->write(QStringLiteral("db/%1.swc").arg(QLatin1String(n)), "x");
    }
    QSignalSpy removed(&list, &AccountList::accountRemoved);
    // Removing the middle one shows that files are chosen by the account at the index, and that C
    // then moves from index 2 to 1.
    QCOMPARE(list.remove(1), AccountList::Result::Ok);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toInt(), 1);
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.at(0).Name, QByteArray("A"));
    QCOMPARE(list.at(1).Name, QByteArray("C"));
    QVERIFY(!m_dir->exists(QStringLiteral("db/B.sdb")));
    QVERIFY(!m_dir->exists(QStringLiteral("db/B.sta")));
    QVERIFY(!m_dir->exists(QStringLiteral("db/B.swc")));
    QVERIFY(m_dir->exists(QStringLiteral("db/A.sdb")));
    QVERIFY(m_dir->exists(QStringLiteral("db/A.swc")));
    QVERIFY(m_dir->exists(QStringLiteral("db/C.sta")));
    // Index 2 was valid until the removal. The refusal must not send a second signal.
    QCOMPARE(list.remove(2), AccountList::Result::NoSuchIndex);
    QCOMPARE(removed.count(), 1);
}

void tst_AccountList::clearDeletesFilesOnly()
{
    AccountList list;
    const QByteArray name = toCp1251(u"Почта");
    QCOMPARE(list.add(properties(name)), AccountList::Result::Ok);
    m_dir->write(QStringLiteral("db/Почта.sdb"), "x");
    m_dir->write(QStringLiteral("db/Почта.sta"), "x");
    m_dir->write(QStringLiteral("db/Почта.swc"), "x");
    QSignalSpy removed(&list, &AccountList::accountRemoved);
    // Clearing throws away what the mailbox has learned and counted. The account stays in the
    // list, so no removal may be announced.
    QCOMPARE(list.clear(0), AccountList::Result::Ok);
    QVERIFY(!m_dir->exists(QStringLiteral("db/Почта.sdb")));
    QVERIFY(!m_dir->exists(QStringLiteral("db/Почта.sta")));
    QVERIFY(!m_dir->exists(QStringLiteral("db/Почта.swc")));
    QCOMPARE(list.count(), 1);
    QCOMPARE(removed.count(), 0);
}

void tst_AccountList::hooksKeepParallelListInStep()
{
    AccountList list;
    Mirror mirror(list);
    QCOMPARE(list.add(properties("A")), AccountList::Result::Ok);
    QVERIFY(mirror.inStep());
    QCOMPARE(list.add(properties("B")), AccountList::Result::Ok);
    // The refused duplicate must leave the mirror alone; a stray insertion would be noticed at the
    // next inStep.
    QCOMPARE(list.add(properties("a")), AccountList::Result::Exists);
    QCOMPARE(list.add(properties("C")), AccountList::Result::Ok);
    QVERIFY(mirror.inStep());
    QCOMPARE(list.remove(0), AccountList::Result::Ok);
    QVERIFY(mirror.inStep());
    // After the first removal the list is B, C. The edit keeps the name C, and clearing touches
    // files only, so removing index 1 leaves B.
    QCOMPARE(list.edit(1, properties("x")), AccountList::Result::Ok);
    QCOMPARE(list.clear(0), AccountList::Result::Ok);
    QCOMPARE(list.remove(1), AccountList::Result::Ok);
    QVERIFY(mirror.inStep());
    QCOMPARE(mirror.names, QList<QByteArray>{"B"});
    QVERIFY(list.save());
    QCOMPARE(list.add(properties("D")), AccountList::Result::Ok);
    // D was never saved, so the load drops it. The mirror learns of this through listReset and
    // rebuilds its names from the list.
    QVERIFY(list.load()); // back to what was saved
    QVERIFY(mirror.inStep());
    QCOMPARE(mirror.names, QList<QByteArray>{"B"});
}

void tst_AccountList::hooksPerOperation_data()
{
    QTest::addColumn<QString>("operation");
    // The expected signals are written as kind and index, in the order they arrive, so an extra,
    // missing or misplaced one makes the row fail.
    QTest::addColumn<QStringList>("signals");
    const auto l = [](std::initializer_list<const char *> items) {
        QStringList list;
        for (const char *i : items)
            list << QString::fromLatin1(i);
        return list;
    };
    QTest::newRow("add") << QStringLiteral("add") << l({"inserted 3"});
    QTest::newRow("add duplicate") << QStringLiteral("add duplicate") << l({});
    QTest::newRow("add bad name") << QStringLiteral("add bad name") << l({});
    QTest::newRow("edit") << QStringLiteral("edit") << l({"changed 1"});
    QTest::newRow("check") << QStringLiteral("check") << l({"changed 2"});
    // The update writes back the unchanged first record, so a change is announced even when no
    // value differs.
    QTest::newRow("update") << QStringLiteral("update") << l({"changed 0"});
    QTest::newRow("remove") << QStringLiteral("remove") << l({"removed 1"});
    QTest::newRow("remove bad index") << QStringLiteral("remove bad index") << l({});
    QTest::newRow("clear") << QStringLiteral("clear") << l({});
    QTest::newRow("load") << QStringLiteral("load") << l({"reset"});
    QTest::newRow("save") << QStringLiteral("save") << l({});
}

void tst_AccountList::hooksPerOperation()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, signals);
    AccountList list;
    for (const char *n : {"A", "B", "C"})
        QCOMPARE(list.add(properties(n)), AccountList::Result::Ok);
    QStringList seen;
    QObject context;
    // Connected after the three additions, so only the tested operation is recorded. The context
    // object is declared last and destroyed first, which cuts the connections before the captured
    // list of strings goes.
    connect(&list, &AccountList::listReset, &context, [&] { seen << QStringLiteral("reset"); });
    connect(&list, &AccountList::accountInserted, &context,
            [&](int i) { seen << QStringLiteral("inserted %1").arg(i); });
    connect(&list, &AccountList::accountRemoved, &context,
            [&](int i) { seen << QStringLiteral("removed %1").arg(i); });
    connect(&list, &AccountList::accountChanged, &context,
            [&](int i) { seen << QStringLiteral("changed %1").arg(i); });
    if (operation == QLatin1String("add"))
        list.add(properties("D"));
    else if (operation == QLatin1String("add duplicate"))
        list.add(properties("b"));
    else if (operation == QLatin1String("add bad name"))
        list.add(properties("x|y"));
    else if (operation == QLatin1String("edit"))
        list.edit(1, properties("B"));
    else if (operation == QLatin1String("check"))
        list.setChecked(2, false);
    else if (operation == QLatin1String("update"))
        list.update(0, list.at(0));
    else if (operation == QLatin1String("remove"))
        list.remove(1);
    else if (operation == QLatin1String("remove bad index"))
        list.remove(3);
    else if (operation == QLatin1String("clear"))
        list.clear(0);
    else if (operation == QLatin1String("load"))
        list.load();
    else if (operation == QLatin1String("save"))
        QVERIFY(list.save());
    // Results of the calls above are mostly ignored because the signals alone are under test here.
    QCOMPARE(seen, signals);
}

void tst_AccountList::saveTakesInWhatAnotherProgramSaved_data()
{
    QTest::addColumn<QString>("otherChange");
    QTest::addColumn<QList<QByteArray>>("names");
    // Left empty when the other program removed the box, in which case no figures are checked for
    // it.
    QTest::addColumn<QByteArray>("boxServer");
    QTest::addColumn<int>("boxAnalisCount");
    QTest::newRow("account added") << QStringLiteral("add") << QList<QByteArray>{"box", "old", "second"}
                                   << QByteArray("pop.example.org") << 0;
    QTest::newRow("account removed") << QStringLiteral("remove old") << QList<QByteArray>{"box"}
                                     << QByteArray("pop.example.org") << 0;
    // The running list has changed this very account, yet the removal wins: saving must not bring
    // it back.
    QTest::newRow("changed account removed") << QStringLiteral("remove box") << QList<QByteArray>{"old"}
                                             << QByteArray() << 0;
    QTest::newRow("account edited") << QStringLiteral("edit") << QList<QByteArray>{"box", "old"}
                                    << QByteArray("mail.example.net") << 0;
    // The running list still holds a count of 0 from its own load and must not write that over the
    // 7.
    QTest::newRow("base learned") << QStringLiteral("learn") << QList<QByteArray>{"box", "old"}
                                  << QByteArray("pop.example.org") << 7;
}

// Plays two programs sharing one file: both load the same state, the other saves first, and the
// running list then saves a change of its own. Its save has to combine the two, so a field one
// side left alone takes the value the other side gave it.
void tst_AccountList::saveTakesInWhatAnotherProgramSaved()
{
    QFETCH(QString, otherChange);
    QFETCH(QList<QByteArray>, names);
    QFETCH(QByteArray, boxServer);
    QFETCH(int, boxAnalisCount);
    {
        AccountList first;
        QCOMPARE(first.add(properties("box")), AccountList::Result::Ok);
        QCOMPARE(first.add(properties("old")), AccountList::Result::Ok);
        QVERIFY(first.save());
    }
    // A long-running command (a check, serve) holds the list while a short
    // one changes the file.
    AccountList running;
    // Attached before the load, so the mirror is filled by listReset and then has to follow
    // whatever the save changes in the list.
    Mirror mirror(running);
    QVERIFY(running.load());
    AccountList other;
    QVERIFY(other.load());
    if (otherChange == QLatin1String("add")) {
        QCOMPARE(other.add(properties("second")), AccountList::Result::Ok);
    } else if (otherChange == QLatin1String("remove old")) {
        QCOMPARE(other.remove(other.find("old")), AccountList::Result::Ok);
    } else if (otherChange == QLatin1String("remove box")) {
        QCOMPARE(other.remove(other.find("box")), AccountList::Result::Ok);
    } else if (otherChange == QLatin1String("edit")) {
        TAccount edited = properties("box");
        edited.Server = "mail.example.net";
        QCOMPARE(other.edit(other.find("box"), edited), AccountList::Result::Ok);
    } else {
        // A copy of the whole record with one counter altered, so the update changes nothing else.
        TAccount learned = other.at(other.find("box"));
        learned.AnalisCount = 7;
        QCOMPARE(other.update(other.find("box"), learned), AccountList::Result::Ok);
    }
    QVERIFY(other.save());

    TAccount seen = running.at(running.find("box"));
    // This is the running list's only change. The running list has not seen the other's save, so
    // its record still has the old server and count.
    seen.LastSeen = 9;
    QCOMPARE(running.update(running.find("box"), seen), AccountList::Result::Ok);
    QString error;
    QVERIFY2(running.save(&error), qPrintable(error));
    // The merge adds and removes accounts inside save, and those changes have to be announced like
    // any others.
    QVERIFY(mirror.inStep());

    AccountList onDisk;
    QVERIFY(onDisk.load());
    // After saving, memory and file agree in every account, so the running list has also taken
    // over what it merged.
    QCOMPARE(onDisk.accounts(), running.accounts());
    QList<QByteArray> saved;
    for (const TAccount &a : onDisk.accounts())
        saved.append(a.Name);
    QCOMPARE(saved, names);
    const int box = onDisk.find("box");
    if (!boxServer.isEmpty()) {
        QVERIFY(box >= 0);
        // LastSeen comes from the running list, while the server or the count comes from the other
        // program. Both changes survive within one record.
        QCOMPARE(onDisk.at(box).LastSeen, 9);
        QCOMPARE(onDisk.at(box).Server, boxServer);
        QCOMPARE(int(onDisk.at(box).AnalisCount), boxAnalisCount);
        QCOMPARE(onDisk.at(box).Password, QByteArray("pw"));
    }
}

void tst_AccountList::saveRefusesAFileThatCannotBeReadNow()
{
    AccountList running;
    QCOMPARE(running.add(properties("box")), AccountList::Result::Ok);
    QVERIFY(running.save());
    // Another program left a file of no known layout (and no journal copy
    // that would stand in for it).
    const QByteArray damaged(100, 'x');
    m_dir->write(QStringLiteral("accounts.dat"), damaged);
    // Removes the journal, whose copy from the first save would otherwise replace the damaged
    // file. At 100 bytes the file is neither empty nor a whole number of records.
    QVERIFY(QFile::remove(m_dir->file(QStringLiteral("log.rdb"))));
    QCOMPARE(running.add(properties("second")), AccountList::Result::Ok);
    QString error;
    QVERIFY(!running.save(&error));
    // The save fails as a whole instead of treating the unreadable file as an empty list, which
    // would discard the other program's accounts.
    QVERIFY2(error.contains(QLatin1String("cannot be read")), qPrintable(error));
    // The file keeps its bytes, so whatever it holds can still be examined or recovered.
    QCOMPARE(m_dir->read(QStringLiteral("accounts.dat")), damaged);
}

QTEST_GUILESS_MAIN(tst_AccountList)
#include "tst_AccountList.moc"
