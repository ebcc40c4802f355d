/*
 * Tests the rules command of the command-line program: list, add, remove and enable, working on a
 * rules.dat file in a temporary data directory. A test usually places a binary fixture there, runs
 * commands as separate processes, and then checks the state through the JSON listing or the raw
 * bytes of the file. Since nothing but the directory links one command to the next, a change seen
 * by a later command must have been saved. Refused commands are also checked for leaving rules.dat
 * untouched.
 */
#include "support/CliRunner.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

using Run = qv::test::CliRun;
using qv::test::runCli;

// Takes args by value, so putting the command name in front does not alter the caller's list.
Run rules(const qv::test::TempDataDir &dir, QStringList args)
{
    args.prepend(QStringLiteral("rules"));
    return runCli(dir, args);
}

// Returns the rules as JSON objects in file order, so the array position is the index that remove
// and enable take. Output that does not parse gives an empty array; the warning then tells a
// failed command from an empty list.
QJsonArray listJson(const qv::test::TempDataDir &dir)
{
    const Run r = runCli(dir, {QStringLiteral("--json"), QStringLiteral("rules"), QStringLiteral("list")});
    if (r.exitCode != 0)
        qWarning("rules list failed: %s", r.err.constData());
    return QJsonDocument::fromJson(r.out).array();
}

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(QUORVEX_SOURCE_DIR "/tests/store/data/rules/") + QLatin1String(name));
    // Stops the whole run, so a fixture that cannot be opened is never mistaken for an empty rules
    // file.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// Writes a rule description into the data directory and returns its path for add --file. The QFile
// closes when the function returns, so the content is flushed before a child process opens it.
QString writeJson(const qv::test::TempDataDir &dir, const QString &name, const QJsonObject &object)
{
    const QString path = dir.path() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(QJsonDocument(object).toJson());
    return path;
}

QJsonArray strings(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

} // namespace

class tst_cli_rules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listEmpty();
    void listJsonHasEveryField();
    void addFromListOutputRebuildsTheFileByteForByte();
    void addTakesNewRuleValuesForMissingFields();
    void addRefuses_data();
    void addRefuses();
    void cyrillicLimitCountsStoredBytes();
    void removeAndEnable();
    void damagedFileIsReportedAndNotOverwritten();
};

// No rules.dat is written first: a new data directory counts as an empty list, not as an error.
void tst_cli_rules::listEmpty()
{
    qv::test::TempDataDir dir;
    Run r = rules(dir, {QStringLiteral("list")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(listJson(dir), QJsonArray());
}

void tst_cli_rules::listJsonHasEveryField()
{
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("rules.dat"), fixture("three_rules.dat"));
    const QJsonArray all = listJson(dir);
    QCOMPARE(all.size(), 3);
    const QJsonObject a = all.at(0).toObject();
    // Guards the fields that are not looked up below, and the zero checks too: toInt() gives 0 for
    // an absent key, so a dropped field could otherwise pass as 0.
    QCOMPARE(a.size(), 34);
    QCOMPARE(a.value(QStringLiteral("Name")).toString(), QStringLiteral("Банк"));
    QCOMPARE(a.value(QStringLiteral("Enabled")).toInt(), 1);
    QCOMPARE(a.value(QStringLiteral("AnyCondition")).toInt(), 0);
    QCOMPARE(a.value(QStringLiteral("FromAddresses")).toArray(),
             strings({QStringLiteral("*@bank.example"), QStringLiteral("news@bank.example")}));
    QCOMPARE(a.value(QStringLiteral("FromNegate")).toInt(), 1);
    QCOMPARE(a.value(QStringLiteral("FromAny")).toInt(), 1);
    QCOMPARE(a.value(QStringLiteral("ToAddresses")).toArray(), strings({QStringLiteral("me@example.ru")}));
    QCOMPARE(a.value(QStringLiteral("ToAny")).toInt(), 1);
    QCOMPARE(a.value(QStringLiteral("SubjectWords")).toArray(),
             strings({QStringLiteral("выписка"), QStringLiteral("statement")}));
    QCOMPARE(a.value(QStringLiteral("SubjectNegate")).toInt(), 1);
    QCOMPARE(a.value(QStringLiteral("TextWords")).toArray(), QJsonArray());
    QCOMPARE(a.value(QStringLiteral("Account")).toString(), QStringLiteral("Почта"));
    QCOMPARE(a.value(QStringLiteral("SizeKB")).toInt(), 150);
    QCOMPARE(a.value(QStringLiteral("Extensions")).toArray(), strings({QStringLiteral(".exe"), QStringLiteral(".scr")}));
    QCOMPARE(a.value(QStringLiteral("ExtNegate")).toInt(), 1);
    QCOMPARE(a.value(QStringLiteral("ExtAny")).toInt(), 1);
    QCOMPARE(a.value(QStringLiteral("Reserved")).toInt(), 7);
    QCOMPARE(a.value(QStringLiteral("Category")).toInt(), 2);
    QCOMPARE(a.value(QStringLiteral("MarkChosen")).toInt(), 1);
    QCOMPARE(a.value(QStringLiteral("MarkAsSpam")).toInt(), 0);
    QCOMPARE(a.value(QStringLiteral("AddSenderFlag")).toInt(), 1);
    // The line break inside the reply must come through as CR LF, not be reduced to a bare LF.
    QCOMPARE(a.value(QStringLiteral("ReplyMessage")).toString(), QStringLiteral("Thank you.\r\nBye"));
    QCOMPARE(a.value(QStringLiteral("ReplyTo")).toInt(), 1);
    QCOMPARE(a.value(QStringLiteral("Reserved2")).toInt(), 9);
    QCOMPARE(a.value(QStringLiteral("HeaderName")).toString(), QStringLiteral("X-Mailer"));
    QCOMPARE(a.value(QStringLiteral("HeaderText")).toString(), QStringLiteral("Bulk 1.0"));
    QCOMPARE(a.value(QStringLiteral("HeaderEquals")).toInt(), 0);
    QCOMPARE(a.value(QStringLiteral("Colour")).toString(), QStringLiteral("255"));
    // The extra parentheses keep the commas inside the braces from being read as macro argument
    // separators.
    QCOMPARE(a.value(QStringLiteral("Conditions")).toArray(), (QJsonArray{1, 1, 1, 0, 1, 1, 1, 0, 1, 1}));
    QCOMPARE(a.value(QStringLiteral("Actions")).toArray(), (QJsonArray{1, 0, 1, 0, 1}));
    // The second rule covers the values that are easy to lose: a negative size, which must keep
    // its sign, and an empty name.
    QCOMPARE(all.at(1).toObject().value(QStringLiteral("SizeKB")).toInt(), -1);
    QCOMPARE(all.at(1).toObject().value(QStringLiteral("Name")).toString(), QString());

    const Run text = rules(dir, {QStringLiteral("list")});
    // One line per rule: index, on or off, and name, separated by tabs. The unnamed rule still
    // keeps its second tab, so the column count stays the same.
    QCOMPARE(text.out, QStringLiteral("0\ton\tБанк\n1\toff\t\n2\ton\tThird\n").toUtf8());
}

// Feeds the JSON listing of one directory into add in another, empty one. A field that the listing
// dropped or add misread would generally show up as a difference in the bytes, including fields
// with no visible meaning such as Reserved.
void tst_cli_rules::addFromListOutputRebuildsTheFileByteForByte()
{
    qv::test::TempDataDir source;
    source.write(QStringLiteral("rules.dat"), fixture("three_rules.dat"));
    const QJsonArray all = listJson(source);
    QCOMPARE(all.size(), 3);

    qv::test::TempDataDir dir;
    for (int i = 0; i < all.size(); ++i) {
        const QString path = writeJson(dir, QStringLiteral("r%1.json").arg(i), all.at(i).toObject());
        const Run r = rules(dir, {QStringLiteral("add"), QStringLiteral("--file"), path});
        QCOMPARE(r.exitCode, 0);
        // Add reports the index of the new rule, counted from 0, so rules are appended in the
        // order given.
        QCOMPARE(r.out, "added " + QByteArray::number(i) + "\n");
    }
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), fixture("three_rules.dat"));
}

// Gives just three fields and checks what add fills in for the others. The defaults are not simply
// zero: Enabled and HeaderEquals become 1 and Category becomes 255.
void tst_cli_rules::addTakesNewRuleValuesForMissingFields()
{
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("rules.dat"), fixture("three_rules.dat"));
    const QString path = writeJson(dir, QStringLiteral("r.json"),
                                   QJsonObject{{QStringLiteral("TextWords"), strings({QStringLiteral("казино")})},
                                               {QStringLiteral("Conditions"), QJsonArray{0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
                                               {QStringLiteral("Actions"), QJsonArray{0, 0, 0, 1, 0}}});
    QCOMPARE(rules(dir, {QStringLiteral("add"), QStringLiteral("--file"), path}).exitCode, 0);
    // The fixture holds rules 0 to 2, so the added one is at index 3.
    const QJsonObject added = listJson(dir).at(3).toObject();
    // The default name counts from 1: with three rules present the new one is number 4.
    QCOMPARE(added.value(QStringLiteral("Name")).toString(), QStringLiteral("Новое правило #4"));
    QCOMPARE(added.value(QStringLiteral("Enabled")).toInt(), 1);
    QCOMPARE(added.value(QStringLiteral("Category")).toInt(), 255);
    QCOMPARE(added.value(QStringLiteral("HeaderEquals")).toInt(), 1);
    QCOMPARE(added.value(QStringLiteral("SizeKB")).toInt(), 0);
    QCOMPARE(added.value(QStringLiteral("TextWords")).toArray(), strings({QStringLiteral("казино")}));
    // Stored as Windows-1251 with its CR LF line end.
    QVERIFY(dir.read(QStringLiteral("rules.dat")).contains("\x08\x00\xEA\xE0\xE7\xE8\xED\xEE\r\n"));
}

// Each row is a rule that add must refuse, with a piece of text the error has to contain, mostly
// the name of the offending field.
void tst_cli_rules::addRefuses_data()
{
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<QByteArray>("reason");
    // 65536 is one more than the longest text accepted.
    QTest::newRow("text over 65535 bytes")
        << QJsonObject{{QStringLiteral("ReplyMessage"), QString(65536, QLatin1Char('r'))}} << QByteArray("65535");
    // The limit counts the stored Windows-1251 bytes, one per letter.
    QTest::newRow("cyrillic over 65535 bytes")
        << QJsonObject{{QStringLiteral("Name"), QString(65536, QChar(0x0436))}} << QByteArray("Name");
    // The misspelt key is deliberate: an unknown field is refused instead of being ignored, so a
    // typing error cannot silently yield a default value.
    QTest::newRow("unknown field") << QJsonObject{{QStringLiteral("Nmae"), QStringLiteral("x")}} << QByteArray("Nmae");
    // The array needs its full ten entries; a short one is not padded.
    QTest::newRow("short Conditions") << QJsonObject{{QStringLiteral("Conditions"), QJsonArray{1, 0}}} << QByteArray("Conditions");
    // 255 is the largest value a byte holds, so 256 is the first one out of range.
    QTest::newRow("byte out of range") << QJsonObject{{QStringLiteral("Category"), 256}} << QByteArray("Category");
    QTest::newRow("list as string") << QJsonObject{{QStringLiteral("FromAddresses"), QStringLiteral("a@b.ru")}}
                                    << QByteArray("FromAddresses");
    // An entry with a line break inside is refused, not split into two addresses.
    QTest::newRow("multi-line list entry")
        << QJsonObject{{QStringLiteral("FromAddresses"), QJsonArray{QStringLiteral("a@b.ru\r\nc@d.ru")}}}
        << QByteArray("FromAddresses");
}

void tst_cli_rules::addRefuses()
{
    QFETCH(QJsonObject, rule);
    QFETCH(QByteArray, reason);
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("rules.dat"), fixture("three_rules.dat"));
    const Run r = rules(dir, {QStringLiteral("add"), QStringLiteral("--file"), writeJson(dir, QStringLiteral("r.json"), rule)});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(reason), r.err.constData());
    // A refusal must leave the stored rules as they were, byte for byte, and the next check
    // requires that no log.rdb appears either.
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), fixture("three_rules.dat"));
    QVERIFY(!dir.exists(QStringLiteral("log.rdb")));
}

void tst_cli_rules::cyrillicLimitCountsStoredBytes()
{
    // 65535 letters "ж" are 131070 bytes of UTF-8 but 65535 stored bytes.
    qv::test::TempDataDir dir;
    // Exactly at the limit, one letter fewer than the refused Cyrillic row in addRefuses_data. A
    // check that counted UTF-8 bytes would wrongly refuse it.
    const QString name(65535, QChar(0x0436));
    const Run r = rules(dir, {QStringLiteral("add"), QStringLiteral("--file"),
                              writeJson(dir, QStringLiteral("r.json"), QJsonObject{{QStringLiteral("Name"), name}})});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(listJson(dir).at(0).toObject().value(QStringLiteral("Name")).toString(), name);
}

void tst_cli_rules::removeAndEnable()
{
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("rules.dat"), fixture("three_rules.dat"));
    // In the fixture rule 1 starts off and rule 0 starts on, so both calls really change a flag.
    QCOMPARE(rules(dir, {QStringLiteral("enable"), QStringLiteral("1"), QStringLiteral("on")}).exitCode, 0);
    QCOMPARE(rules(dir, {QStringLiteral("enable"), QStringLiteral("0"), QStringLiteral("off")}).exitCode, 0);
    QJsonArray all = listJson(dir);
    QCOMPARE(all.at(0).toObject().value(QStringLiteral("Enabled")).toInt(), 0);
    QCOMPARE(all.at(1).toObject().value(QStringLiteral("Enabled")).toInt(), 1);

    QCOMPARE(rules(dir, {QStringLiteral("remove"), QStringLiteral("1")}).exitCode, 0);
    all = listJson(dir);
    QCOMPARE(all.size(), 2);
    // Later rules move up after a removal: Third was at index 2 and is now at 1.
    QCOMPARE(all.at(1).toObject().value(QStringLiteral("Name")).toString(), QStringLiteral("Third"));

    // Two rules remain, at 0 and 1, so index 2 is well formed but out of range and gives exit code
    // 1. The arguments below that cannot be understood give 2.
    Run r = rules(dir, {QStringLiteral("remove"), QStringLiteral("2")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(!r.err.isEmpty());
    QCOMPARE(rules(dir, {QStringLiteral("remove"), QStringLiteral("x")}).exitCode, 2);
    QCOMPARE(rules(dir, {QStringLiteral("enable"), QStringLiteral("0"), QStringLiteral("maybe")}).exitCode, 2);

    // The same index works twice because the remaining rule moves to 0 after the first removal.
    QCOMPARE(rules(dir, {QStringLiteral("remove"), QStringLiteral("0")}).exitCode, 0);
    QCOMPARE(rules(dir, {QStringLiteral("remove"), QStringLiteral("0")}).exitCode, 0);
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), QByteArray());
}

// With a file damaged after its first rule, list still prints what could be read but exits with 1
// and reports the damage.
void tst_cli_rules::damagedFileIsReportedAndNotOverwritten()
{
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("rules.dat"), fixture("cut_second.dat"));
    Run r = rules(dir, {QStringLiteral("list")});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QStringLiteral("0\ton\tБанк\n").toUtf8());
    QCOMPARE(QString::fromUtf8(r.err).trimmed(), QStringLiteral("Ошибка загрузки файла с правилами. Файл поврежден."));

    // Rule 0 itself was readable, yet the change is refused: saving just the rules that were read
    // would discard the rest of the file.
    r = rules(dir, {QStringLiteral("enable"), QStringLiteral("0"), QStringLiteral("off")});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), fixture("cut_second.dat"));
}

// Runs without a GUI application object, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_cli_rules)
#include "tst_cli_rules.moc"
