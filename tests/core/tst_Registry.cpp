/*
 * Checks the versioned settings store that lives in an ini file below the config home. A Registry
 * object addresses the values of one version; without an argument it takes the key in use, which
 * settleKeyInUse picks from the versions that carry lang. That choice is static and outlives a
 * test, so it is reset before each one, while TempDataDir gives every test an empty store of its
 * own.
 */
#include "core/Registry.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QtTest>

using namespace qv;
using core::Registry;

class tst_Registry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so a key settled by one row
    // cannot leak into the next.
    void init() { Registry::resetKeyInUse(); }

    void iniPath_followsConfigHomeAtCallTime()
    {
        test::TempDataDir first;
        QCOMPARE(Registry::iniPath(), first.configHome() + QStringLiteral("/quorvex/registry.ini"));
        {
            // The inner directory takes over the config home and hands it back when the block
            // ends. The path must follow both changes, so it cannot be cached at first use.
            test::TempDataDir second;
            QCOMPARE(Registry::iniPath(), second.configHome() + QStringLiteral("/quorvex/registry.ini"));
        }
        QCOMPARE(Registry::iniPath(), first.configHome() + QStringLiteral("/quorvex/registry.ini"));
    }

    void values_roundTripInNestedGroups()
    {
        test::TempDataDir dir;
        const Registry key;
        QCOMPARE(key.version(), QStringLiteral("4.7"));
        QCOMPARE(key.keyPath(), QStringLiteral("Software\\Brondimu\\Quorvex\\demo\\4.7"));
        QVERIFY(!key.contains(QStringLiteral("SkinName")));
        key.setValue(QStringLiteral("SkinName"), QStringLiteral("Зелёный.skn"));
        key.setValue(QStringLiteral("SkinInd"), -1);
        key.setValue(QStringLiteral("zoom"), true);
        QVERIFY(key.contains(QStringLiteral("SkinName")));
        // Reads go through new Registry objects, which shows that values are shared through the
        // store and not held by the object that wrote them.
        QCOMPARE(Registry().value(QStringLiteral("SkinName")).toString(), QStringLiteral("Зелёный.skn"));
        QCOMPARE(Registry().value(QStringLiteral("SkinInd")).toInt(), -1);
        QCOMPARE(Registry().value(QStringLiteral("zoom")).toBool(), true);
        QCOMPARE(Registry().value(QStringLiteral("left"), 17).toInt(), 17);
        // Other versions' keys are separate.
        QVERIFY(!Registry(QStringLiteral("4.68")).contains(QStringLiteral("SkinName")));
        key.remove(QStringLiteral("SkinName"));
        QVERIFY(!Registry().contains(QStringLiteral("SkinName")));

        // The file is read while key is still alive, so the values must be on disk before its
        // destructor runs. Only the first path level becomes an ini section; the rest is joined to
        // the name with backslashes.
        QFile ini(Registry::iniPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        QVERIFY2(text.contains("[Software]") && text.contains("Brondimu\\Quorvex\\demo\\4.7\\SkinInd=-1"),
                 text.constData());
    }

    // Which old keys carry lang and curent_path, and what the start makes of it.
    void settleKeyInUse_data()
    {
        QTest::addColumn<QStringList>("withLang");
        QTest::addColumn<QStringList>("withPath");
        QTest::addColumn<QString>("inUse");
        QTest::addColumn<QStringList>("migrateFrom");
        const QString v47 = QStringLiteral("4.7"), v46 = QStringLiteral("4.6"),
                      v462 = QStringLiteral("4.62"), v468 = QStringLiteral("4.68");
        QTest::newRow("fresh") << QStringList{} << QStringList{} << v47 << QStringList{};
        // When 4.7 itself has lang it wins, and nothing is migrated even though 4.68 has a path.
        QTest::newRow("this version has lang") << QStringList{v47, v468} << QStringList{v468}
                                               << v47 << QStringList{};
        QTest::newRow("4.68 only") << QStringList{v468} << QStringList{v468} << v468
                                   << QStringList{QStringLiteral("/old/4.68")};
        // The later version becomes the key in use, yet the paths of both are returned, older
        // version first.
        QTest::newRow("last one wins") << QStringList{v46, v468} << QStringList{v46, v468} << v468
                                       << QStringList{QStringLiteral("/old/4.6"), QStringLiteral("/old/4.68")};
        QTest::newRow("no curent_path") << QStringList{v462} << QStringList{} << v462 << QStringList{};
        // 4.6 has a path but no lang, so its folder is left out of the result.
        QTest::newRow("path without lang ignored") << QStringList{v462} << QStringList{v46, v462} << v462
                                                   << QStringList{QStringLiteral("/old/4.62")};
    }
    void settleKeyInUse()
    {
        QFETCH(QStringList, withLang);
        QFETCH(QStringList, withPath);
        QFETCH(QString, inUse);
        QFETCH(QStringList, migrateFrom);
        test::TempDataDir dir;
        for (const QString &v : withLang)
            Registry(v).setValue(QStringLiteral("lang"), true);
        for (const QString &v : withPath)
            Registry(v).setValue(QStringLiteral("curent_path"), QStringLiteral("/old/") + v);
        QCOMPARE(Registry::settleKeyInUse(), migrateFrom);
        QCOMPARE(Registry::keyInUse(), inUse);
        QCOMPARE(Registry().version(), inUse);
        // A later run settles the same way.
        Registry::resetKeyInUse();
        QCOMPARE(Registry::settleKeyInUse(), migrateFrom);
        QCOMPARE(Registry::keyInUse(), inUse);
    }

    // The key is still chosen by its lang value; an empty curent_path only means that there is no
    // folder to migrate from.
    void emptyCurentPathIsNotMigrated()
    {
        test::TempDataDir dir;
        Registry(QStringLiteral("4.6")).setValue(QStringLiteral("lang"), true);
        Registry(QStringLiteral("4.6")).setValue(QStringLiteral("curent_path"), QString());
        QVERIFY(Registry::settleKeyInUse().isEmpty());
        QCOMPARE(Registry::keyInUse(), QStringLiteral("4.6"));
    }
};

QTEST_GUILESS_MAIN(tst_Registry)
#include "tst_Registry.moc"
