/*
 * Checks how the list of rules is kept in memory and in rules.dat. Files made independently of the
 * writer serve as reference: loading them must give the rules of threeRules(), and saving those
 * must give the same bytes. Further tests spoil, cut or remove the file and expect the recovery
 * journal's copy, or, without one, the records that are still whole. The rest covers the size
 * limit for texts, the index checks of the list and the lock that makes writers wait while a
 * reader goes through the rules.
 */
#include "core/Catalogue.h"
#include "core/CheckTrailer.h"
#include "core/Cp1251.h"
#include "core/RecoveryJournal.h"
#include "core/TLogSession.h"
#include "store/RuleList.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QTest>
#include <QThread>

#include <atomic>

using qv::store::RuleList;
using qv::store::TRule;

namespace {

// A missing fixture aborts the run, because an empty array would make the later comparisons fail
// with misleading messages.
QByteArray fixture(const char *name)
{
    // The macro has to be a string literal, as it is joined with the folder name at compile time.
    QFile file(QStringLiteral(QUORVEX_TEST_DATA "/rules/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// The three rules of three_rules.dat, as make_fixtures.py lays them out.
QList<TRule> threeRules()
{
    // Fills almost every field, including Cyrillic text, a line break inside the reply and
    // parameters beside unticked items.
    TRule a;
    a.Name = qv::core::toCp1251(QStringLiteral("Банк"));
    a.Enabled = 1;
    a.AnyCondition = 0;
    a.FromAddresses = "*@bank.example\r\nnews@bank.example\r\n";
    a.FromNegate = 1;
    a.FromAny = 1;
    a.ToAddresses = "me@example.ru\r\n";
    a.ToNegate = 0;
    a.ToAny = 1;
    a.SubjectWords = qv::core::toCp1251(QStringLiteral("выписка\r\nstatement\r\n"));
    a.SubjectNegate = 1;
    a.SubjectAny = 0;
    a.Account = qv::core::toCp1251(QStringLiteral("Почта"));
    a.SizeKB = 150;
    a.Extensions = ".exe\r\n.scr\r\n";
    a.ExtNegate = 1;
    a.ExtAny = 1;
    a.Reserved = 7;
    a.Category = 2;
    a.MarkChosen = 1;
    a.MarkAsSpam = 0;
    // Set although action 2 is unticked below. Loading and saving must keep such a field as it is
    // and not work it out from the ticks.
    a.AddSenderFlag = 1;
    a.ReplyMessage = "Thank you.\r\nBye";
    a.ReplyTo = 1;
    a.Reserved2 = 9;
    a.HeaderName = "X-Mailer";
    a.HeaderText = "Bulk 1.0";
    a.HeaderEquals = 0;
    a.Colour = "255";
    a.Conditions = {1, 1, 1, 0, 1, 1, 1, 0, 1, 1};
    a.Actions = {1, 0, 1, 0, 1};

    TRule b;
    // An empty name must survive as well, next to many fields left at their defaults.
    b.Name = "";
    b.Enabled = 0;
    b.AnyCondition = 1;
    b.ToNegate = 1;
    b.SubjectAny = 1;
    b.TextWords = "viagra\r\ncasino*\r\n";
    b.TextAny = 1;
    // A negative size shows that the field is read as a signed number.
    b.SizeKB = -1;
    b.Category = 255;
    b.MarkChosen = 1;
    b.MarkAsSpam = 1;
    b.HeaderEquals = 1;
    b.Conditions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    b.Actions = {1, 0, 0, 1, 0};

    TRule c;
    c.Name = "Third";
    c.Enabled = 1;
    c.FromAddresses = "a@b.c\r\n";
    // Four different bytes, so a wrong byte order would change the value.
    c.SizeKB = 0x12345678;
    c.Reserved = 255;
    c.Category = 0;
    c.AddSenderFlag = 1;
    // Together with the 255 above, this checks that byte fields keep values above 127 and are not
    // reduced to 0 or 1.
    c.Reserved2 = 128;
    c.HeaderName = "X-Priority";
    c.HeaderText = "1";
    c.HeaderEquals = 1;
    c.Colour = "16711680";
    c.Conditions = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    c.Actions = {0, 1, 0, 0, 1};
    return {a, b, c};
}

} // namespace

class tst_RuleList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handBuiltFileLoadsEveryField();
    void saveMatchesHandBuiltFileByteForByte();
    void emptyListIsEmptyFile();
    void zeroOrNegativeCountReadsNothing_data();
    void zeroOrNegativeCountReadsNothing();
    void textEndsAtFirstNul();
    void cutFileKeepsCompleteRecords();
    void damagedFileIsRestoredFromJournal();
    void missingFileIsRestoredFromJournal();
    void oddLengthFileStillLoads();
    void saveRefusesOversizedTextAndWritesNothing();
    void modelOperations();
    void readViewHoldsOffWriters();
};

void tst_RuleList::handBuiltFileLoadsEveryField()
{
    // Comes first, since the calls below name rules.dat without a folder and must find it in this
    // directory.
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("rules.dat"), fixture("three_rules.dat"));
    // Proves that the fixture carries a valid check value; otherwise the load would be testing
    // recovery instead of plain reading.
    QVERIFY(qv::core::VerifyFile(QStringLiteral("rules.dat")));
    RuleList list;
    QString error;
    QCOMPARE(list.LoadRules(&error), RuleList::LoadStatus::Ok);
    QVERIFY(error.isEmpty());
    const QList<TRule> expected = threeRules();
    const QList<TRule> loaded = list.rules();
    QCOMPARE(loaded.size(), 3);
    // Compared one at a time, so a failure names the rule that differs.
    for (int i = 0; i < 3; ++i)
        QVERIFY2(loaded[i] == expected[i], qPrintable(QStringLiteral("rule %1").arg(i)));
}

void tst_RuleList::saveMatchesHandBuiltFileByteForByte()
{
    qv::test::TempDataDir dir;
    RuleList list;
    list.setRules(threeRules());
    QVERIFY(list.SaveRules());
    // The whole file is compared, check value included, so a change in the layout cannot hide
    // behind a reader that changed in the same way.
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), fixture("three_rules.dat"));
    // The journal holds the stamped file.
    const QString restored = dir.path() + QStringLiteral("/restored.dat");
    // Writes the journal's copy to another name, so it can be compared without touching rules.dat
    // itself.
    QVERIFY(qv::core::RestoreCopy("rules.dat", restored));
    QFile file(restored);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), fixture("three_rules.dat"));

    // A new list is used so that the rules can only have come from the file.
    RuleList again;
    QCOMPARE(again.LoadRules(), RuleList::LoadStatus::Ok);
    QCOMPARE(again.rules(), threeRules());
}

void tst_RuleList::emptyListIsEmptyFile()
{
    qv::test::TempDataDir dir;
    RuleList list;
    QVERIFY(list.SaveRules());
    QVERIFY(dir.exists(QStringLiteral("rules.dat")));
    // With no rules, neither a count nor a check value is written: the file has zero bytes.
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), QByteArray());

    list.setRules(threeRules()); // to see the load replace it
    // An empty file is a valid empty list, not a damaged one.
    QCOMPARE(list.LoadRules(), RuleList::LoadStatus::Ok);
    QCOMPARE(list.count(), 0);
}

void tst_RuleList::zeroOrNegativeCountReadsNothing_data()
{
    QTest::addColumn<QByteArray>("count");
    // The length is given explicitly, because a constructor that looks for the end of the string
    // would stop at the first zero byte.
    QTest::newRow("zero") << QByteArray("\0\0\0\0", 4);
    // These four bytes are -1 when read as a signed number.
    QTest::newRow("negative") << QByteArray("\xFF\xFF\xFF\xFF", 4);
}

void tst_RuleList::zeroOrNegativeCountReadsNothing()
{
    QFETCH(QByteArray, count);
    // Replaces the count at the start and leaves the records behind it, so the result shows that
    // the count alone decides how much is read.
    const RuleList::Decoded decoded = RuleList::decode(count + fixture("three_rules.dat").mid(4));
    // Having nothing to read is a complete result, not an error.
    QVERIFY(decoded.complete);
    QCOMPARE(decoded.rules.size(), 0);
}

void tst_RuleList::textEndsAtFirstNul()
{
    qv::test::TempDataDir dir;
    dir.write(QStringLiteral("rules.dat"), fixture("nul_text.dat"));
    RuleList list;
    // No trailer and no journal copy: the file is read as it is, and the
    // bytes after the last record are ignored.
    QCOMPARE(list.LoadRules(), RuleList::LoadStatus::Ok);
    QCOMPARE(list.count(), 1);
    TRule rule;
    QVERIFY(list.at(0, rule));
    QCOMPARE(rule.Name, QByteArray("Before"));
    // Apart from the name this is the third rule. That the fields after the name still match shows
    // that the reader skips the whole stored text, not just the part before the NUL.
    TRule expected = threeRules().at(2);
    expected.Name = "Before";
    QCOMPARE(rule, expected);
}

void tst_RuleList::cutFileKeepsCompleteRecords()
{
    qv::test::TempDataDir dir;
    qv::core::TLogSession log(dir.file(QStringLiteral("log.txt")), 1000);
    // LoadRules() takes no log argument, so the log is registered for the whole process.
    qv::core::TLogSession::setProcessLog(&log);
    dir.write(QStringLiteral("rules.dat"), fixture("cut_second.dat"));
    RuleList list;
    QString error;
    // There is no journal copy in this new directory, so the damage cannot be repaired and is
    // reported.
    QCOMPARE(list.LoadRules(&error), RuleList::LoadStatus::Damaged);
    // Unregistered before log goes out of scope, or the process would keep a pointer to a
    // destroyed object.
    qv::core::TLogSession::setProcessLog(nullptr);
    // The first record is whole and is kept; the second is cut, so reading ends there.
    QCOMPARE(list.rules(), QList<TRule>{threeRules().at(0)});
    QCOMPARE(error, qv::core::msg(u"msg_FileRulesBad"));
    // Fixes the wording too, as the line above would also pass if the catalogue text changed.
    QCOMPARE(error, QStringLiteral("Ошибка загрузки файла с правилами. Файл поврежден."));
    const QByteArray logText = dir.read(QStringLiteral("log.txt"));
    QVERIFY2(logText.contains("] - error: load rules\r\n"), logText.constData());
}

void tst_RuleList::damagedFileIsRestoredFromJournal()
{
    qv::test::TempDataDir dir;
    RuleList list;
    list.setRules(threeRules());
    // Saving also puts a copy in the journal, which the recovery below depends on.
    QVERIFY(list.SaveRules());
    // Damage one byte: the check value fails and the journal's copy returns.
    QByteArray bytes = dir.read(QStringLiteral("rules.dat"));
    // XOR with a non-zero value is certain to change the byte, whatever it was.
    bytes[10] = static_cast<char>(bytes[10] ^ 0x20);
    dir.write(QStringLiteral("rules.dat"), bytes);
    // Makes sure the damage is noticed; without this the test could pass with no recovery at all.
    QVERIFY(!qv::core::VerifyFile(QStringLiteral("rules.dat")));

    RuleList loaded;
    QCOMPARE(loaded.LoadRules(), RuleList::LoadStatus::Ok);
    QCOMPARE(loaded.rules(), threeRules());
    // Recovery repairs the file on disk, not just the list in memory.
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), fixture("three_rules.dat"));
}

void tst_RuleList::missingFileIsRestoredFromJournal()
{
    qv::test::TempDataDir dir;
    RuleList list;
    list.setRules(threeRules());
    QVERIFY(list.SaveRules());
    // The journal stays in place; rules.dat alone is removed.
    QVERIFY(QFile::remove(dir.file(QStringLiteral("rules.dat"))));
    RuleList loaded;
    QCOMPARE(loaded.LoadRules(), RuleList::LoadStatus::Ok);
    QCOMPARE(loaded.count(), 3);

    // Neither file nor journal: an empty list, no error.
    qv::test::TempDataDir fresh;
    QString error;
    QCOMPARE(loaded.LoadRules(&error), RuleList::LoadStatus::Ok);
    // The list held three rules until now, so 0 shows that loading replaced them.
    QCOMPARE(loaded.count(), 0);
    QVERIFY(error.isEmpty());
}

void tst_RuleList::oddLengthFileStillLoads()
{
    qv::test::TempDataDir dir;
    TRule rule = TRule::NewRule(0);
    rule.Name = "odds"; // 4 + 61 + 4 bytes: an odd length
    RuleList list;
    list.setRules({rule});
    QVERIFY(list.SaveRules());
    QByteArray bytes = dir.read(QStringLiteral("rules.dat"));
    // Guards the premise of the test: if the layout changed and the length became even, this line
    // would say so.
    QCOMPARE(bytes.size() % 2, 1);
    RuleList loaded;
    QCOMPARE(loaded.LoadRules(), RuleList::LoadStatus::Ok);
    QCOMPARE(loaded.rules(), QList<TRule>{rule});
}

void tst_RuleList::saveRefusesOversizedTextAndWritesNothing()
{
    qv::test::TempDataDir dir;
    RuleList list;
    list.setRules(threeRules());
    QVERIFY(list.SaveRules());
    const QByteArray before = dir.read(QStringLiteral("rules.dat"));

    TRule big = TRule::NewRule(3);
    // One byte more than the longest text that can be saved.
    big.ReplyMessage = QByteArray(65536, 'r');
    QString error;
    QVERIFY(!list.append(big, &error));
    // The message names the field, so the user can tell which text to shorten.
    QVERIFY(error.contains(QStringLiteral("ReplyMessage")));
    // A refused rule is not added.
    QCOMPARE(list.count(), 3);

    // Even when a record got too long behind the model's back, the writer
    // refuses and the file stays as it was.
    QList<TRule> rules = threeRules();
    rules.append(big);
    // setRules() takes the oversized rule without complaint, so SaveRules() needs a check of its
    // own.
    list.setRules(rules);
    error.clear();
    QVERIFY(!list.SaveRules(&error));
    QVERIFY(error.contains(QStringLiteral("65535")));
    // The refusal comes before the file is touched, so the earlier rules are still there to load.
    QCOMPARE(dir.read(QStringLiteral("rules.dat")), before);

    TRule edge = TRule::NewRule(3);
    // Exactly at the limit: must be saved and read back in full.
    edge.ReplyMessage = QByteArray(65535, 'r');
    rules.last() = edge;
    list.setRules(rules);
    QVERIFY(list.SaveRules());
    RuleList loaded;
    QCOMPARE(loaded.LoadRules(), RuleList::LoadStatus::Ok);
    QCOMPARE(loaded.rules(), rules);
}

void tst_RuleList::modelOperations()
{
    RuleList list;
    QVERIFY(list.append(TRule::NewRule(0)));
    QVERIFY(list.append(TRule::NewRule(1)));
    // Indexes start at 0, so this is the second rule.
    QVERIFY(list.setEnabled(1, false));
    TRule rule;
    QVERIFY(list.at(1, rule));
    QCOMPARE(rule.Enabled, quint8(0));
    // Two rules are present, so 2 is just past the end. A bad index gives false and changes
    // nothing.
    QVERIFY(!list.setEnabled(2, true));
    QVERIFY(!list.remove(-1));
    QVERIFY(list.remove(0));
    QCOMPARE(list.count(), 1);
    QVERIFY(list.at(0, rule));
    // After the removal the second rule has moved to index 0. NewRule(1) numbers its name from 1,
    // hence "#2".
    QCOMPARE(qv::core::fromCp1251(rule.Name), QStringLiteral("Новое правило #2"));
    // at() filled a separate TRule, so the new name reaches the list only through replace().
    rule.Name = "renamed";
    QVERIFY(list.replace(0, rule));
    QVERIFY(!list.replace(1, rule));
    QCOMPARE(list.rules().first().Name, QByteArray("renamed"));
}

void tst_RuleList::readViewHoldsOffWriters()
{
    RuleList list;
    list.setRules(threeRules());
    // Written by one thread and read by another, so it has to be atomic.
    std::atomic<bool> removed{false};
    QThread *writer = nullptr;
    {
        // The view holds the read lock for as long as it lives, which is until the end of this
        // block.
        const auto view = list.lockForReading();
        // remove() has to wait for the lock, so the flag is set only once the rule is really gone.
        writer = QThread::create([&] {
            list.remove(0);
            removed.store(true);
        });
        writer->start();
        // The writer must wait for the whole pass.
        QThread::msleep(100);
        QVERIFY(!removed.load());
        // The reader still sees all three rules, though a removal is pending.
        QCOMPARE(view.rules().size(), 3);
    }
    // Must stand outside the block: with the view still alive, the writer would wait for the lock
    // and this thread for the writer, for ever.
    writer->wait();
    // A QThread may be deleted only after it has finished, hence the wait before it.
    delete writer;
    QVERIFY(removed.load());
    // The removal was delayed, not dropped.
    QCOMPARE(list.count(), 2);
}

QTEST_GUILESS_MAIN(tst_RuleList)
#include "tst_RuleList.moc"
