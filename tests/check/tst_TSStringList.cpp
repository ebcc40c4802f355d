/*
 * Checks the index that TSStringList builds over one field of a list of message entries: how keys
 * are made, how they are ordered and how a search narrows them. Test texts are written as QString
 * and turned into CP1251 bytes, since keys are compared as bytes. build() makes the keys and a
 * sorted map of entry numbers, enterSearch() cuts that map down to the matching rows, and
 * leaveSearch() puts the full map back. The expected maps list entry numbers by position, so {2,
 * 0, 1} means that the third entry comes first.
 */
#include "check/TSStringList.h"
#include "core/Cp1251.h"

#include <QTest>

using qv::check::MessageEntry;
using qv::check::TSStringList;
using Direction = TSStringList::Direction;
using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray cp(const QString &text)
{
    return qv::core::toCp1251(text);
}

// Entries whose field 5 (Subject) is each given text; the other fields are
// filler, so a wrong field index shows up as a wrong order.
QList<MessageEntry> subjects(const QStringList &texts)
{
    QList<MessageEntry> entries;
    for (const QString &text : texts) {
        // All 13 fields start as "0", so an index built over a field other than 5 sees equal keys
        // and leaves the entries in their given order. The "other field" row relies on this: "b",
        // "a" sorted on field 0 gives {0, 1}, while field 5 would give {1, 0}.
        MessageEntry entry(13, QByteArray("0"));
        entry[5] = cp(text);
        entries.append(entry);
    }
    return entries;
}

constexpr int kSubject = 5;

} // namespace

// QTest runs each private slot as a test and takes its rows from the slot of the same name ending
// in _data. The two names must stay in step, or the QFETCH calls find no data.
class tst_TSStringList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void makeKey_data();
    void makeKey();
    void sortOrder_data();
    void sortOrder();
    void sortsLargeListLikeSelectionSort();
    void search_data();
    void search();
    void leaveSearchRestoresSortedMap();
    void searchAgainStartsFromFullMap();
    void entryAtOutsideMap();
    void shortEntryGetsEmptyKey();
};

void tst_TSStringList::makeKey_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("pad");
    QTest::addColumn<QString>("key");

    QTest::newRow("latin") << QStringLiteral("Hello, world 1") << false << QStringLiteral("HELLO, WORLD 1");
    QTest::newRow("cyrillic а..я") << QStringLiteral("абвгдежзийклмнопрстуфхцчшщъыьэюя") << false
                                   << QStringLiteral("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
    QTest::newRow("mixed") << QStringLiteral("Re: Привет Bob") << false << QStringLiteral("RE: ПРИВЕТ BOB");
    // Only codes 224-255 are folded; "ё" (184) and other letters stay.
    QTest::newRow("yo stays") << QStringLiteral("ёлка") << false << QStringLiteral("ёЛКА");
    QTest::newRow("pad one digit") << QStringLiteral("7") << true << QStringLiteral("007");
    QTest::newRow("pad two digits") << QStringLiteral("42") << true << QStringLiteral("042");
    QTest::newRow("pad three digits") << QStringLiteral("100") << true << QStringLiteral("100");
    // Padding fills up to three characters with zeros on the left, so even an empty text gets a
    // key, "000". The next row shows that letters are padded and folded alike: "ab" becomes "0AB".
    QTest::newRow("pad empty") << QString() << true << QStringLiteral("000");
    QTest::newRow("pad then upper") << QStringLiteral("ab") << true << QStringLiteral("0AB");
    QTest::newRow("no pad") << QStringLiteral("7") << false << QStringLiteral("7");
}

void tst_TSStringList::makeKey()
{
    QFETCH(QString, text);
    QFETCH(bool, pad);
    QFETCH(QString, key);
    QCOMPARE(qv::core::fromCp1251(TSStringList::makeKey(cp(text), pad)), key);
}

void tst_TSStringList::sortOrder_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("pad");
    // The direction travels as a plain number that sortOrder() casts back to Direction: the rows
    // with 1 expect ascending keys, those with 2 descending ones.
    QTest::addColumn<int>("direction");
    QTest::addColumn<QList<int>>("map");

    QTest::newRow("up") << QStringList{u"b"_s, u"c"_s, u"a"_s} << kSubject << false << 1 << QList<int>{2, 0, 1};
    QTest::newRow("down") << QStringList{u"b"_s, u"c"_s, u"a"_s} << kSubject << false << 2 << QList<int>{1, 0, 2};
    QTest::newRow("letter case ignored") << QStringList{u"beta"_s, u"ALPHA"_s, u"Gamma"_s} << kSubject << false
                                         << 1 << QList<int>{1, 0, 2};
    // Swapping the smallest key forward moves the first "b" behind the
    // second one: the order of a selection sort, not a stable sort.
    QTest::newRow("equal keys up") << QStringList{u"b"_s, u"B"_s, u"a"_s} << kSubject << false << 1
                                   << QList<int>{2, 1, 0};
    // The same effect downwards: "b" at entry 2 is the greatest key and changes places with entry
    // 0, which gives {2, 1, 0}. The two equal "A" keys then stay as they are, with entry 1 before
    // entry 0.
    QTest::newRow("equal keys down") << QStringList{u"a"_s, u"A"_s, u"b"_s} << kSubject << false << 2
                                     << QList<int>{2, 1, 0};
    // Only a strictly smaller key causes a swap, so a list of equal keys keeps its order.
    QTest::newRow("all equal") << QStringList{u"x"_s, u"X"_s, u"x"_s} << kSubject << false << 1
                               << QList<int>{0, 1, 2};
    // With padding the keys are "005", "010", "100" and "030", so byte order agrees with numeric
    // order. The next row sorts the same texts without padding and gets "10", "100", "30", "5",
    // because the first differing character decides.
    QTest::newRow("percent padded") << QStringList{u"5"_s, u"10"_s, u"100"_s, u"30"_s} << kSubject << true << 1
                                    << QList<int>{0, 1, 3, 2};
    QTest::newRow("percent as text") << QStringList{u"5"_s, u"10"_s, u"100"_s, u"30"_s} << kSubject << false
                                     << 1 << QList<int>{1, 2, 3, 0};
    // Cyrillic sorts after Latin (bytes above 127 compare unsigned).
    QTest::newRow("cyrillic after latin") << QStringList{u"яблоко"_s, u"Zebra"_s, u"Арбуз"_s} << kSubject
                                          << false << 1 << QList<int>{1, 2, 0};
    QTest::newRow("prefix first") << QStringList{u"abc"_s, u"ab"_s, u""_s} << kSubject << false << 1
                                  << QList<int>{2, 1, 0};
    QTest::newRow("one entry") << QStringList{u"only"_s} << kSubject << false << 2 << QList<int>{0};
    QTest::newRow("empty") << QStringList{} << kSubject << false << 1 << QList<int>{};
    QTest::newRow("other field") << QStringList{u"b"_s, u"a"_s} << 0 << false << 1 << QList<int>{0, 1};
}

void tst_TSStringList::sortOrder()
{
    QFETCH(QStringList, texts);
    QFETCH(int, field);
    QFETCH(bool, pad);
    QFETCH(int, direction);
    QFETCH(QList<int>, map);

    TSStringList index;
    index.build(subjects(texts), field, pad, Direction(direction));
    QCOMPARE(index.map(), map);
    QCOMPARE(index.count(), map.size());
    // entryAt() and positionOf() must be inverses of each other over the whole map. With the map
    // {2, 0, 1}, entryAt(0) is 2 and positionOf(2) is 0.
    for (int position = 0; position < map.size(); ++position) {
        QCOMPARE(index.entryAt(position), map.at(position));
        QCOMPARE(index.positionOf(map.at(position)), position);
    }
}

// The rank shortcut must give exactly the order of the plain selection sort
// over the byte keys, ties included.
void tst_TSStringList::sortsLargeListLikeSelectionSort()
{
    QStringList texts;
    // A fixed seed and wrapping 32-bit arithmetic give the same 400 texts on every run, so a
    // failure can be repeated.
    quint32 seed = 12345;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The number lies between 0 and 36, and both forms of the letter fold to the same key. At
        // most 37 different keys are spread over 400 entries, so ties are plentiful and the order
        // within them is really tested.
        texts.append(QString::number((seed >> 16) % 37) + (i % 3 == 0 ? u"я"_s : u"Я"_s));
    }
    const QList<MessageEntry> entries = subjects(texts);
    for (Direction direction : {Direction::Up, Direction::Down}) {
        QList<QByteArray> keys;
        for (const MessageEntry &entry : entries)
            keys.append(TSStringList::makeKey(entry.at(kSubject), false));
        QList<int> expected(keys.size());
        for (int i = 0; i < expected.size(); ++i)
            expected[i] = i;
        // The reference sort. Each round looks for the best key in the rest of the list and swaps
        // it into place i. The last place needs no round, as only one entry is left for it.
        for (int i = 0; i + 1 < expected.size(); ++i) {
            int best = i;
            for (int j = i + 1; j < expected.size(); ++j) {
                const QByteArray &a = keys.at(expected.at(j));
                const QByteArray &b = keys.at(expected.at(best));
                // The comparison must stay strict: among equal keys the first one found wins.
                // Accepting equal keys here would pick the last one and give a different order of
                // ties.
                if (direction == Direction::Up ? a < b : a > b)
                    best = j;
            }
            std::swap(expected[i], expected[best]);
        }
        TSStringList index;
        index.build(entries, kSubject, false, direction);
        QCOMPARE(index.map(), expected);
    }
}

void tst_TSStringList::search_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("find");
    QTest::addColumn<QList<int>>("map");

    const QStringList mail{u"ПРИВЕТ ОТ ДРУГА"_s, u"Скидки"_s, u"Hello friend"_s, u"привет снова"_s};
    // Sorted up the map is 2 (HELLO), 0 (ПРИВЕТ ОТ), 3 (ПРИВЕТ СН), 1 (СКИДКИ).
    QTest::newRow("lower cyrillic finds upper keys") << mail << u"привет"_s << QList<int>{0, 3};
    QTest::newRow("upper finds mixed") << mail << u"СКИД"_s << QList<int>{1};
    QTest::newRow("latin lower") << mail << u"friend"_s << QList<int>{2};
    QTest::newRow("inside the text") << mail << u"нова"_s << QList<int>{3};
    QTest::newRow("empty shows all") << mail << QString() << QList<int>{2, 0, 3, 1};
    QTest::newRow("nothing") << mail << u"нет такого"_s << QList<int>{};
    // A blank is an ordinary search text, unlike the empty one. "Скидки" has no blank and drops
    // out, and the other rows keep their sorted order: 2, 0, 3.
    QTest::newRow("blank") << mail << u" "_s << QList<int>{2, 0, 3};
}

void tst_TSStringList::search()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, find);
    QFETCH(QList<int>, map);

    TSStringList index;
    index.build(subjects(texts), kSubject, false, Direction::Up);
    // Keys are upper case, so the search text has to be folded in the same way before it can
    // match; the rows with lower case texts depend on it.
    index.enterSearch(cp(find));
    // A search counts as active whatever its text, even when it is empty and shows all rows or
    // when it finds nothing.
    QVERIFY(index.searching());
    QCOMPARE(index.map(), map);
    QCOMPARE(index.isEmpty(), map.isEmpty());
}

void tst_TSStringList::leaveSearchRestoresSortedMap()
{
    TSStringList index;
    index.build(subjects({u"c"_s, u"a"_s, u"b"_s}), kSubject, false, Direction::Down);
    const QList<int> full = index.map();
    QCOMPARE(full, (QList<int>{0, 2, 1}));
    // A search without matches leaves an empty map, so even position 0 is outside it and entryAt()
    // answers -1.
    index.enterSearch("zzz");
    QCOMPARE(index.count(), 0);
    QCOMPARE(index.entryAt(0), -1);
    index.leaveSearch();
    QVERIFY(!index.searching());
    QCOMPARE(index.map(), full);
    index.leaveSearch(); // nothing to leave: unchanged
    QCOMPARE(index.map(), full);
}

void tst_TSStringList::searchAgainStartsFromFullMap()
{
    TSStringList index;
    // The sorted keys are ALPHA, ALPHABET, BETA, so the full map is {0, 2, 1}. "bet" is found
    // inside ALPHABET as well as at the start of BETA, which gives {2, 1}.
    index.build(subjects({u"alpha"_s, u"beta"_s, u"alphabet"_s}), kSubject, false, Direction::Up);
    index.enterSearch("bet");
    QCOMPARE(index.map(), (QList<int>{2, 1}));
    // A wider text after a narrower one: rows the first search dropped come back.
    index.enterSearch("a");
    QCOMPARE(index.map(), (QList<int>{0, 2, 1}));
    index.enterSearch("alpha");
    QCOMPARE(index.map(), (QList<int>{0, 2}));
    // One leaveSearch() is enough after several searches in a row: they replace one another and do
    // not stack up.
    index.leaveSearch();
    QCOMPARE(index.map(), (QList<int>{0, 2, 1}));
}

void tst_TSStringList::entryAtOutsideMap()
{
    TSStringList index;
    // An index that was never built behaves like an empty one. After build() with one entry, both
    // -1 and 1 lie just outside the valid positions, and an entry number that is not in the map
    // also gives -1.
    QCOMPARE(index.entryAt(0), -1);
    index.build(subjects({u"x"_s}), kSubject, false, Direction::Up);
    QCOMPARE(index.entryAt(-1), -1);
    QCOMPARE(index.entryAt(1), -1);
    QCOMPARE(index.positionOf(5), -1);
    index.clear();
    QCOMPARE(index.count(), 0);
    QCOMPARE(index.keyCount(), 0);
}

void tst_TSStringList::shortEntryGetsEmptyKey()
{
    QList<MessageEntry> entries = subjects({u"b"_s, u"a"_s});
    entries.append(MessageEntry{QByteArray("50")}); // malformed: one field only
    TSStringList index;
    index.build(entries, kSubject, false, Direction::Up);
    // The entry has no field 5, so its key is empty instead of the build failing. An empty key
    // sorts before all others, so going up this entry comes first.
    QCOMPARE(index.key(2), QByteArray());
    QCOMPARE(index.map(), (QList<int>{2, 1, 0}));
}

QTEST_GUILESS_MAIN(tst_TSStringList)
#include "tst_TSStringList.moc"
