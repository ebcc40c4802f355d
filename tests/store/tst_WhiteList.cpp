/*
 * Exercises a list of trusted senders whose entries are Windows-1251 bytes, either exact addresses
 * or wildcard patterns. The in-memory tests cover matching, adding, removing and sorting, which do
 * not all treat letter case alike. The file tests cover loading, saving, import and export; load()
 * and save() take no path, so those tests keep a TempDataDir alive around them. The remaining ones
 * deal with changes from elsewhere: other threads, an edited copy handed back, and another program
 * saving the same file.
 */
#include "core/Cp1251.h"
#include "store/WhiteList.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <atomic>

using qv::store::WhiteList;

class tst_WhiteList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyListMatchesNothing();
    void match_data();
    void match();
    void addIgnoresCaseCyrillicIncluded_data();
    void addIgnoresCaseCyrillicIncluded();
    void addRefusesWhatCannotBeStored();
    void foldingAgreesWithUnicodeLowerCase();
    void parseLines_data();
    void parseLines();
    void saveWritesCrLfAfterEveryLine();
    void loadMissingFileGivesEmptyList();
    void loadKeepsFileEntriesAsTheyAre();
    void importAddsNewLinesOnly();
    void importUnreadableFileChangesNothing();
    void exportFileName_data();
    void exportFileName();
    void exportWritesFriendsForm();
    void removeEntry();
    void concurrentMatchAndAdd();
    void sortIgnoresCase();
    void replaceKeepingAdditions_data();
    void replaceKeepingAdditions();
    void replaceKeepsWhatAConcurrentCheckAdds();
    void saveTakesInWhatAnotherProgramSaved_data();
    void saveTakesInWhatAnotherProgramSaved();
};

void tst_WhiteList::emptyListMatchesNothing()
{
    WhiteList list;
    // An empty address is no match either, with no entries to compare it to.
    QVERIFY(!list.MatchWhiteList(""));
    QVERIFY(!list.MatchWhiteList("john@example.com"));
}

void tst_WhiteList::match_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("expected");

    QTest::newRow("domain pattern") << QByteArray("*@Example.com") << QByteArray("Anna@EXAMPLE.COM") << true;
    QTest::newRow("domain pattern other domain") << QByteArray("*@example.com") << QByteArray("anna@example.org") << false;
    QTest::newRow("exact other case") << QByteArray("John@Example.com") << QByteArray("john@example.COM") << true;
    QTest::newRow("exact not a prefix") << QByteArray("john@example.com") << QByteArray("john@example.com.ru") << false;
    QTest::newRow("exact not longer") << QByteArray("john@example.com") << QByteArray("ajohn@example.com") << false;
    QTest::newRow("? is a pattern") << QByteArray("jo?n@example.com") << QByteArray("joan@example.com") << true;
    QTest::newRow("set with star is a pattern") << QByteArray("[ab]*@x.ru") << QByteArray("bob@x.ru") << true;
    QTest::newRow("set without wildcard is text") << QByteArray("[ab]@x.ru") << QByteArray("a@x.ru") << false;
    QTest::newRow("set without wildcard literal") << QByteArray("[ab]@x.ru") << QByteArray("[AB]@x.ru") << true;
    // The star makes this a pattern, and a set without its closing bracket then matches nothing,
    // not even the text it starts with.
    QTest::newRow("unclosed set matches nothing") << QByteArray("[ab*") << QByteArray("[ab") << false;
    // Exact entries fold Latin letters only; Cyrillic must match as written.
    QTest::newRow("cyrillic exact same") << QByteArray("\xE8\xE2\xE0\xED@x.ru") << QByteArray("\xE8\xE2\xE0\xED@x.ru") << true;
    QTest::newRow("cyrillic exact other case") << QByteArray("\xE8\xE2\xE0\xED@x.ru") << QByteArray("\xC8\xC2\xC0\xCD@x.ru") << false;
}

void tst_WhiteList::match()
{
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, address);
    QFETCH(bool, expected);
    WhiteList list;
    // The entry under test comes second, so a search that stopped after the first entry would
    // fail.
    list.replaceEntries({QByteArray("someone@else.org"), entry});
    QCOMPARE(list.MatchWhiteList(address), expected);
}

void tst_WhiteList::addIgnoresCaseCyrillicIncluded_data()
{
    QTest::addColumn<QByteArray>("listed");
    QTest::addColumn<QByteArray>("added");
    QTest::addColumn<bool>("appended");

    QTest::newRow("latin") << QByteArray("John@Example.com") << QByteArray("john@EXAMPLE.com") << false;
    // "иван" / "ИВАН"
    QTest::newRow("cyrillic") << QByteArray("\xE8\xE2\xE0\xED@x.ru") << QByteArray("\xC8\xC2\xC0\xCD@X.RU") << false;
    // "ёж" / "ЁЖ": the pair outside the contiguous alphabet
    QTest::newRow("yo") << QByteArray("\xB8\xE6@x.ru") << QByteArray("\xA8\xC6@x.ru") << false;
    // "ё" and "е" are different letters
    QTest::newRow("yo is not ye") << QByteArray("\xB8\xE6@x.ru") << QByteArray("\xE5\xE6@x.ru") << true;
    QTest::newRow("different") << QByteArray("a@x.ru") << QByteArray("b@x.ru") << true;
    // A trailing space makes a different entry, since nothing is trimmed.
    QTest::newRow("longer") << QByteArray("a@x.ru") << QByteArray("a@x.ru ") << true;
}

void tst_WhiteList::addIgnoresCaseCyrillicIncluded()
{
    QFETCH(QByteArray, listed);
    QFETCH(QByteArray, added);
    QFETCH(bool, appended);
    WhiteList list;
    QVERIFY(list.AddWhiteListEntry(listed));
    QCOMPARE(list.AddWhiteListEntry(added), appended);
    QCOMPARE(list.count(), appended ? 2 : 1);
    // The listed entry is the one found (and kept as it was written).
    QCOMPARE(list.indexOfIgnoringCase(added), appended ? 1 : 0);
    QCOMPARE(list.entries().first(), listed);
}

// The file holds one entry per line, so an entry with a line break would come back from load() as
// two, or with its end missing. An empty text is refused as well.
void tst_WhiteList::addRefusesWhatCannotBeStored()
{
    WhiteList list;
    QVERIFY(!list.AddWhiteListEntry(""));
    QVERIFY(!list.AddWhiteListEntry("a@x.ru\r\nb@y.ru"));
    QVERIFY(!list.AddWhiteListEntry("a@x.ru\n"));
    QCOMPARE(list.count(), 0);
    // Entries are stored exactly as entered: no trimming.
    QVERIFY(list.AddWhiteListEntry(" a@x.ru "));
    QCOMPARE(list.entries(), QList<QByteArray>{" a@x.ru "});
}

void tst_WhiteList::foldingAgreesWithUnicodeLowerCase()
{
    // The comparison folds with the code page's own table; it must agree with
    // Unicode lower-casing for every byte the code page maps.
    for (int b = 0; b < 256; ++b) {
        const QByteArray byte(1, static_cast<char>(b));
        const QString unicode = qv::core::fromCp1251(byte);
        // The replacement character marks a byte the code page leaves undefined, so there is no
        // Unicode case to compare with.
        if (unicode == QString(QChar(0xFFFD)))
            continue;
        const QByteArray viaUnicode = qv::core::toCp1251(unicode.toLower());
        // For bytes from 128 up the argument is negative where char is signed, so lowerCp1251()
        // has to cope with that when it looks the byte up.
        const QByteArray lowered(1, qv::core::lowerCp1251(static_cast<char>(b)));
        // "µ" has no lower/upper pair in Windows-1251 either way.
        QCOMPARE(lowered, viaUnicode.size() == 1 ? viaUnicode : byte);
    }
}

// CR, LF and CR LF each end one line. An end at the very end of the data does not open another
// empty line, but a last line without an end still counts.
void tst_WhiteList::parseLines_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<QByteArray>>("lines");

    QTest::newRow("empty") << QByteArray() << QList<QByteArray>{};
    QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QList<QByteArray>{"a", "b"};
    QTest::newRow("lf") << QByteArray("a\nb\n") << QList<QByteArray>{"a", "b"};
    QTest::newRow("cr") << QByteArray("a\rb\r") << QList<QByteArray>{"a", "b"};
    QTest::newRow("mixed") << QByteArray("a\rb\nc\r\nd") << QList<QByteArray>{"a", "b", "c", "d"};
    QTest::newRow("no last end") << QByteArray("a\r\nb") << QList<QByteArray>{"a", "b"};
    QTest::newRow("empty line kept") << QByteArray("a\r\n\r\nb\r\n") << QList<QByteArray>{"a", "", "b"};
    QTest::newRow("lone crlf") << QByteArray("\r\n") << QList<QByteArray>{""};
    // Only CR followed by LF is a single end. Here LF ends "a", and the CR after it ends an empty
    // line.
    QTest::newRow("lf cr is two ends") << QByteArray("a\n\rb") << QList<QByteArray>{"a", "", "b"};
    QTest::newRow("spaces kept") << QByteArray(" a \r\n") << QList<QByteArray>{" a "};
}

void tst_WhiteList::parseLines()
{
    QFETCH(QByteArray, data);
    QFETCH(QList<QByteArray>, lines);
    QCOMPARE(WhiteList::parseLines(data), lines);
}

void tst_WhiteList::saveWritesCrLfAfterEveryLine()
{
    qv::test::TempDataDir dir;
    WhiteList list;
    // Saving an empty list still creates the file, with no bytes in it.
    QVERIFY(list.save());
    QVERIFY(dir.exists(QStringLiteral("friends.dat")));
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray());

    list.replaceEntries({"*@example.com", "\xE8\xE2\xE0\xED@x.ru", "b@y.org"});
    QVERIFY(list.save());
    QCOMPARE(dir.read(QStringLiteral("friends.dat")),
             QByteArray("*@example.com\r\n\xE8\xE2\xE0\xED@x.ru\r\nb@y.org\r\n"));

    WhiteList again;
    QVERIFY(again.load());
    // Entries must come back byte for byte, the Cyrillic ones included, as no conversion takes
    // place on the way.
    QCOMPARE(again.entries(), list.entries());
}

// A missing file is a valid start, not an error: load() succeeds, sets no message and drops what
// the list held before.
void tst_WhiteList::loadMissingFileGivesEmptyList()
{
    qv::test::TempDataDir dir;
    WhiteList list;
    list.replaceEntries({"stale@x.ru"});
    QString error;
    QVERIFY(list.load(&error));
    QCOMPARE(list.count(), 0);
    QVERIFY(error.isEmpty());
}

void tst_WhiteList::loadKeepsFileEntriesAsTheyAre()
{
    qv::test::TempDataDir dir;
    // Duplicates, an empty line and other line ends: the file is the user's.
    dir.write(QStringLiteral("friends.dat"), "A@x.ru\na@x.ru\r\rlast@x.ru");
    WhiteList list;
    QVERIFY(list.load());
    // load() does not apply the checks of AddWhiteListEntry(), so entries that differ only in case
    // and empty ones stay. Saving changes nothing but the line ends.
    QCOMPARE(list.entries(), (QList<QByteArray>{"A@x.ru", "a@x.ru", "", "last@x.ru"}));
    QVERIFY(list.save());
    QCOMPARE(dir.read(QStringLiteral("friends.dat")), QByteArray("A@x.ru\r\na@x.ru\r\n\r\nlast@x.ru\r\n"));
}

void tst_WhiteList::importAddsNewLinesOnly()
{
    qv::test::TempDataDir dir;
    const QString source = dir.path() + QStringLiteral("/import.txt");
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("new@x.ru\r\nOLD@X.RU\n\nnew2@x.ru\rNEW@x.ru\r\n  spaced@x.ru\r\n");
    // Closing writes out what is still buffered; the import opens the file separately and must see
    // all of it.
    file.close();

    WhiteList list;
    list.replaceEntries({"old@x.ru"});
    QString error;
    QCOMPARE(list.importTextFile(source, &error), 3);
    QCOMPARE(list.entries(),
             (QList<QByteArray>{"old@x.ru", "new@x.ru", "new2@x.ru", "  spaced@x.ru"}));
}

void tst_WhiteList::importUnreadableFileChangesNothing()
{
    qv::test::TempDataDir dir;
    WhiteList list;
    list.replaceEntries({"old@x.ru"});
    QString error;
    // -1 stands for a file that could not be read, as opposed to a count of added lines, and comes
    // with a message.
    QCOMPARE(list.importTextFile(dir.path() + QStringLiteral("/missing.txt"), &error), -1);
    QVERIFY(!error.isEmpty());
    QCOMPARE(list.entries(), QList<QByteArray>{"old@x.ru"});
}

// The extension is added unless ".txt", in any case, begins four or five characters before the end
// of the name.
void tst_WhiteList::exportFileName_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no extension") << QStringLiteral("/tmp/friends") << QStringLiteral("/tmp/friends.txt");
    QTest::newRow("upper TXT") << QStringLiteral("/tmp/friends.TXT") << QStringLiteral("/tmp/friends.TXT");
    QTest::newRow("lower txt") << QStringLiteral("friends.txt") << QStringLiteral("friends.txt");
    QTest::newRow("txt not at end") << QStringLiteral("list.txt.bak") << QStringLiteral("list.txt.bak.txt");
    QTest::newRow("other extension") << QStringLiteral("friends.csv") << QStringLiteral("friends.csv.txt");
    // ".TXT" starting at the length minus 5 still counts.
    QTest::newRow("near the end") << QStringLiteral("ab.txt1") << QStringLiteral("ab.txt1");
    // With 16 characters and ".txt" at index 10, the match lies before 16 - 5 = 11 and does not
    // count.
    QTest::newRow("folder with .txt") << QStringLiteral("/tmp/notes.txt/f") << QStringLiteral("/tmp/notes.txt/f.txt");
}

void tst_WhiteList::exportFileName()
{
    QFETCH(QString, chosen);
    QFETCH(QString, expected);
    QCOMPARE(WhiteList::exportFileName(chosen), expected);
}

void tst_WhiteList::exportWritesFriendsForm()
{
    qv::test::TempDataDir dir;
    WhiteList list;
    list.replaceEntries({"a@x.ru", "*@y.org"});
    QString written;
    QVERIFY(list.exportTextFile(dir.path() + QStringLiteral("/out"), &written));
    // The caller gets the name really used, which differs from the chosen one when the extension
    // was added.
    QCOMPARE(written, dir.path() + QStringLiteral("/out.txt"));
    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("a@x.ru\r\n*@y.org\r\n"));
}

// One call removes one entry. A byte-equal entry is preferred, so with two spellings in the list
// the one asked for goes and the other stays; case is ignored only if there is no such entry.
void tst_WhiteList::removeEntry()
{
    WhiteList list;
    list.replaceEntries({"A@x.ru", "a@x.ru", "b@x.ru"});
    QVERIFY(list.removeEntry("a@x.ru")); // the byte-equal one first
    QCOMPARE(list.entries(), (QList<QByteArray>{"A@x.ru", "b@x.ru"}));
    QVERIFY(list.removeEntry("B@X.RU")); // then ignoring case
    QCOMPARE(list.entries(), QList<QByteArray>{"A@x.ru"});
    QVERIFY(!list.removeEntry("c@x.ru"));
}

void tst_WhiteList::concurrentMatchAndAdd()
{
    // Readers on other threads while one thread appends: every address added
    // before a reader looks must be found, and no entry may be lost.
    WhiteList list;
    constexpr int kAdds = 2000;
    // Number of addresses whose add has already returned. Readers may ask only for addresses below
    // it.
    std::atomic<int> published{0};
    // A failed QVERIFY merely returns from the function it stands in, here a thread's lambda, so
    // the readers set a flag that the test checks after they have ended.
    std::atomic<bool> failed{false};
    QThread *writer = QThread::create([&] {
        for (int i = 0; i < kAdds; ++i) {
            list.AddWhiteListEntry(QByteArray("user") + QByteArray::number(i) + "@x.ru");
            // Must come after the add. Published earlier, a reader could look for an address not
            // yet listed and report a false failure.
            published.store(i + 1);
        }
    });
    QList<QThread *> readers;
    for (int r = 0; r < 3; ++r) {
        readers.append(QThread::create([&] {
            // Readers end only when the writer has published its last add.
            while (published.load() < kAdds) {
                const int seen = published.load();
                // A reader can run before the first add, when seen is 0 and there is no address to
                // ask for. The upper-case query also makes the lookup go through case folding.
                if (seen > 0 && !list.MatchWhiteList(QByteArray("USER") + QByteArray::number(seen - 1) + "@X.RU"))
                    failed.store(true);
            }
        }));
    }
    for (QThread *t : readers)
        t->start();
    writer->start();
    writer->wait();
    for (QThread *t : readers) {
        // A QThread must have finished before it is deleted.
        t->wait();
        delete t;
    }
    delete writer;
    QVERIFY(!failed.load());
    QCOMPARE(list.count(), kAdds);
}

void tst_WhiteList::sortIgnoresCase()
{
    // As raw bytes the capital Я (0xDF) comes before the small б (0xE1). Only with case folded,
    // where Я becomes 0xFF, does б sort first as expected below.
    const QByteArray ya = qv::core::toCp1251(u"Яков@x.ru"), be = qv::core::toCp1251(u"борис@x.ru");
    WhiteList list;
    list.replaceEntries({"c@x.ru", ya, "B@x.ru", be, "a@x.ru", "b@x.ru"});
    list.sortIgnoringCase();
    QCOMPARE(list.entries(), (QList<QByteArray>{"a@x.ru", "B@x.ru", "b@x.ru", "c@x.ru", be, ya}));
}

// An edited copy replaces the list without losing what was added meanwhile. Entries in live but
// not in taken are additions; those the copy does not hold yet, ignoring case, are put into it.
// With taken {a, d}, live {a, d, b} and copy {a}, d was known and so counts as deleted, while b is
// new and stays: {a, b}, one kept.
void tst_WhiteList::replaceKeepingAdditions_data()
{
    using Lines = QList<QByteArray>;
    QTest::addColumn<Lines>("taken");   // the list when the copy was taken
    QTest::addColumn<Lines>("live");    // the list when the copy comes back
    QTest::addColumn<Lines>("copy");    // the edited copy
    QTest::addColumn<Lines>("expected");
    // The expected return value: how many additions were put into the copy, not how many were
    // found.
    QTest::addColumn<int>("kept");
    QTest::newRow("nothing added meanwhile")
        << Lines{"b@x.ru", "a@x.ru"} << Lines{"b@x.ru", "a@x.ru"} << Lines{"a@x.ru", "c@x.ru"}
        << Lines{"a@x.ru", "c@x.ru"} << 0;
    QTest::newRow("an addition is kept, in sorted place")
        << Lines{"a@x.ru"} << Lines{"a@x.ru", "b@x.ru"} << Lines{"a@x.ru", "c@x.ru"}
        << Lines{"a@x.ru", "b@x.ru", "c@x.ru"} << 1;
    QTest::newRow("a deletion in the copy stays deleted")
        << Lines{"a@x.ru", "d@x.ru"} << Lines{"a@x.ru", "d@x.ru", "b@x.ru"} << Lines{"a@x.ru"}
        << Lines{"a@x.ru", "b@x.ru"} << 1;
    QTest::newRow("cleared copy keeps the addition only")
        << Lines{"a@x.ru"} << Lines{"a@x.ru", "z@x.ru"} << Lines{} << Lines{"z@x.ru"} << 1;
    // The address is already in the copy, so nothing is kept and the spelling of the copy stays.
    QTest::newRow("addition the copy holds already, other case")
        << Lines{} << Lines{"New@x.ru"} << Lines{"new@x.ru"} << Lines{"new@x.ru"} << 0;
}

void tst_WhiteList::replaceKeepingAdditions()
{
    QFETCH(QList<QByteArray>, taken);
    QFETCH(QList<QByteArray>, live);
    QFETCH(QList<QByteArray>, copy);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(int, kept);
    WhiteList list;
    list.replaceEntries(live);
    QCOMPARE(list.replaceKeepingAdditions(taken, copy), kept);
    QCOMPARE(list.entries(), expected);
    // Matching must follow the new entries at once. toUpper() changes only Latin letters, which is
    // the folding exact entries allow.
    QVERIFY(list.MatchWhiteList(expected.isEmpty() ? "nobody" : expected.first().toUpper()) == !expected.isEmpty());
}

void tst_WhiteList::replaceKeepsWhatAConcurrentCheckAdds()
{
    // A check adds senders while the copy is handed back: each one is either
    // in the list before the replacement (and kept by it) or added after.
    WhiteList list;
    list.replaceEntries({"friend@x.ru"});
    // Taken before the thread starts and reused in each round. Senders kept in an earlier round
    // are still not in it, so they count as additions again and survive the next replacement too.
    const QList<QByteArray> taken = list.entries();
    constexpr int kAdds = 500;
    QThread *check = QThread::create([&] {
        for (int i = 0; i < kAdds; ++i)
            list.AddWhiteListEntry(QByteArray("sender") + QByteArray::number(i) + "@y.ru");
    });
    check->start();
    for (int round = 0; round < 20; ++round)
        list.replaceKeepingAdditions(taken, {"friend@x.ru", "mine@x.ru"});
    check->wait();
    delete check;
    // Senders added after the last round have not been through a replacement yet; this one, with
    // the thread finished, covers them.
    list.replaceKeepingAdditions(taken, {"friend@x.ru", "mine@x.ru"});
    // The 500 senders plus the two entries of the copy, so nothing was lost and nothing was listed
    // twice.
    QCOMPARE(list.count(), kAdds + 2);
    for (int i = 0; i < kAdds; ++i)
        QVERIFY(list.MatchWhiteList(QByteArray("sender") + QByteArray::number(i) + "@y.ru"));
}

// save() merges with the file: entries another program added since the load are appended after our
// own, and entries it removed are dropped here too.
void tst_WhiteList::saveTakesInWhatAnotherProgramSaved_data()
{
    QTest::addColumn<QList<QByteArray>>("otherAdds");
    QTest::addColumn<QList<QByteArray>>("otherRemoves");
    QTest::addColumn<QList<QByteArray>>("saved");
    QTest::newRow("nothing") << QList<QByteArray>{} << QList<QByteArray>{}
                             << QList<QByteArray>{"old@x.ru", "keep@x.ru", "friend@x.ru"};
    QTest::newRow("added") << QList<QByteArray>{"new@x.ru"} << QList<QByteArray>{}
                           << QList<QByteArray>{"old@x.ru", "keep@x.ru", "friend@x.ru", "new@x.ru"};
    // The removal is asked for in another case than the stored entry, and the entry is dropped
    // from the running list all the same.
    QTest::newRow("removed") << QList<QByteArray>{} << QList<QByteArray>{"OLD@x.ru"}
                             << QList<QByteArray>{"keep@x.ru", "friend@x.ru"};
    QTest::newRow("both") << QList<QByteArray>{"new@x.ru"} << QList<QByteArray>{"old@x.ru"}
                          << QList<QByteArray>{"keep@x.ru", "friend@x.ru", "new@x.ru"};
    // Both sides add the same address in different case. It is listed once, in the spelling of the
    // list being saved.
    QTest::newRow("added here and there") << QList<QByteArray>{"FRIEND@x.ru"} << QList<QByteArray>{}
                                          << QList<QByteArray>{"old@x.ru", "keep@x.ru", "friend@x.ru"};
}

void tst_WhiteList::saveTakesInWhatAnotherProgramSaved()
{
    QFETCH(QList<QByteArray>, otherAdds);
    QFETCH(QList<QByteArray>, otherRemoves);
    QFETCH(QList<QByteArray>, saved);
    qv::test::TempDataDir dir;
    dir.write(WhiteList::fileName(), "old@x.ru\r\nkeep@x.ru\r\n");
    // A long-running command (a check, serve) holds the list while a short
    // one changes the file.
    WhiteList running;
    // Both lists have to be loaded before either one changes the file. What was loaded here is
    // what lets save() tell an entry removed elsewhere from one that was just added.
    QVERIFY(running.load());
    WhiteList other;
    QVERIFY(other.load());
    for (const QByteArray &text : otherAdds)
        QVERIFY(other.AddWhiteListEntry(text));
    for (const QByteArray &text : otherRemoves)
        QVERIFY(other.removeEntry(text));
    // Written before the running list saves, so the file no longer matches what that list loaded.
    QVERIFY(other.save());

    QVERIFY(running.AddWhiteListEntry("friend@x.ru"));
    QString error;
    QVERIFY2(running.save(&error), qPrintable(error));
    // The merge changes the list in memory as well as the file, and both must agree afterwards.
    QCOMPARE(running.entries(), saved);
    WhiteList onDisk;
    QVERIFY(onDisk.load());
    QCOMPARE(onDisk.entries(), saved);
    // Saved again with nothing new elsewhere: nothing taken back in.
    QVERIFY(running.removeEntry("keep@x.ru"));
    QVERIFY(running.save());
    QVERIFY(onDisk.load());
    QCOMPARE(onDisk.entries().contains("keep@x.ru"), false);
}

QTEST_GUILESS_MAIN(tst_WhiteList)
#include "tst_WhiteList.moc"
