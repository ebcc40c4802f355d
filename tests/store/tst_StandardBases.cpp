/*
 * Checks how the .sdb files of the data directory become a list of bases with readable names. One
 * table-driven test turns numeric Windows locale ids into a language and territory; the others
 * fill a temporary data directory and compare what standardBases() returns. That function takes no
 * path, so the TempDataDir object has to be created before the call and stay alive through it.
 */
#include "store/StandardBases.h"
#include "support/TempDataDir.h"

#include <QtTest>

using qv::store::languageNameForLcid;
using qv::store::localeFromLcid;
using qv::store::standardBases;

class tst_StandardBases : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lcidLocales_data();
    void lcidLocales();
    void listsDefaultFirstThenLocaleBases();
    void defaultAloneWhenNothingElse();
};

void tst_StandardBases::lcidLocales_data()
{
    // A value streamed into a row must have exactly the type of its column, hence the u suffix on
    // the numbers below.
    QTest::addColumn<uint>("lcid");
    QTest::addColumn<QLocale::Language>("language");
    QTest::addColumn<QLocale::Territory>("territory");
    QTest::newRow("1049") << 1049u << QLocale::Russian << QLocale::Russia;
    QTest::newRow("1033") << 1033u << QLocale::English << QLocale::UnitedStates;
    QTest::newRow("1058") << 1058u << QLocale::Ukrainian << QLocale::Ukraine;
    QTest::newRow("1059") << 1059u << QLocale::Belarusian << QLocale::Belarus;
    QTest::newRow("2057") << 2057u << QLocale::English << QLocale::UnitedKingdom;
    QTest::newRow("1031") << 1031u << QLocale::German << QLocale::Germany;
}

void tst_StandardBases::lcidLocales()
{
    QFETCH(uint, lcid);
    QFETCH(QLocale::Language, language);
    QFETCH(QLocale::Territory, territory);
    const auto locale = localeFromLcid(lcid);
    QVERIFY(locale);
    QCOMPARE(locale->language(), language);
    QCOMPARE(locale->territory(), territory);
    // Only the start is compared because a territory may follow, as in "English (United States)".
    QVERIFY(languageNameForLcid(lcid).startsWith(QLocale::languageToString(language)));
}

void tst_StandardBases::listsDefaultFirstThenLocaleBases()
{
    qv::test::TempDataDir dir;
    // The digits are read as hex: 419 means 0x419, which is 1049, Russian. abc.sdb and 12a.sdb
    // drop out because of their letters, although both would be valid hex, and 423.txt because of
    // its extension.
    for (const char *name : {"419.sdb", "409.sdb", "422.sdb", "1234.sdb", "abc.sdb", "12a.sdb",
                             "409.backup.sdb", "423.txt", "default.sdb"})
        dir.write(QString::fromLatin1(name), "x");
    dir.write(QStringLiteral("db/419.sdb"), "not in the data directory itself");
    const auto bases = standardBases();
    QStringList files;
    QStringList names;
    for (const auto &b : bases) {
        files << b.fileName;
        names << b.displayName;
    }
    // "409.backup.sdb" counts: only the text up to the first dot must be a number.
    QCOMPARE(files, (QStringList{QStringLiteral("default.sdb"), QStringLiteral("1234.sdb"),
                                 QStringLiteral("409.backup.sdb"), QStringLiteral("409.sdb"),
                                 QStringLiteral("419.sdb"), QStringLiteral("422.sdb")}));
    // The default base shows a language without a territory, unlike 419.sdb below.
    QCOMPARE(names.at(0), QStringLiteral("Russian"));
    QCOMPARE(names.at(1), QStringLiteral("1234")); // unknown locale: its hex text
    QCOMPARE(names.at(3), QStringLiteral("English (United States)"));
    QCOMPARE(names.at(4), QStringLiteral("Russian (Russia)"));
    QCOMPARE(names.at(5), QStringLiteral("Ukrainian (Ukraine)"));
}

void tst_StandardBases::defaultAloneWhenNothingElse()
{
    qv::test::TempDataDir dir;
    const auto bases = standardBases();
    // The default is listed even though no default.sdb was written here.
    QCOMPARE(bases.size(), 1);
    QCOMPARE(bases.at(0).fileName, QStringLiteral("default.sdb"));
}

QTEST_GUILESS_MAIN(tst_StandardBases)
#include "tst_StandardBases.moc"
