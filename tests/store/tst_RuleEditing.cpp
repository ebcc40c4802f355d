/*
 * Checks the functions that edit a rule in memory: ticking items, judging whether a rule is
 * complete, splitting and joining list fields, importing entries from text files and converting
 * colours. Most tests start from one of two rules, the blank one or fullRule(), change one thing
 * and compare the outcome. Ticks and parameters are tied together: unticking an item resets its
 * parameters, and completeness looks at the parameters of ticked items. List fields and colours
 * are stored as bytes, so their helpers are tested in both directions.
 */
#include "store/RuleEditing.h"

#include "core/Cp1251.h"

#include <QTemporaryDir>
#include <QTest>

using namespace qv::store;

// Lets the enum be used as the type of a QTest data column.
Q_DECLARE_METATYPE(RuleCompleteness)

namespace {

// Every item is ticked and its parameters differ from their cleared values, so that a reset which
// is forgotten, or which hits a neighbouring field, shows up in a comparison.
TRule fullRule()
{
    TRule rule = blankRule();
    // Item numbers run from 1 to the count inclusive, one above the array index.
    for (int c = 1; c <= TRule::kConditionCount; ++c)
        setConditionTicked(rule, c, true);
    for (int a = 1; a <= TRule::kActionCount; ++a)
        setActionTicked(rule, a, true);
    rule.FromAddresses = "a@example.org\r\n";
    rule.FromNegate = rule.FromAny = 1;
    rule.ToAddresses = "b@example.org\r\n";
    rule.ToNegate = rule.ToAny = 1;
    rule.SubjectWords = "offer\r\n";
    rule.SubjectNegate = rule.SubjectAny = 1;
    rule.TextWords = "money\r\n";
    rule.TextNegate = rule.TextAny = 1;
    rule.Account = "box";
    rule.SizeKB = 10;
    rule.Extensions = ".exe\r\n";
    rule.ExtNegate = rule.ExtAny = 1;
    rule.Reserved = 1;
    // 0 is a real category; the value for none is 255. HeaderEquals below is 0 for the same
    // reason, since its cleared value is 1.
    rule.Category = 0;
    rule.HeaderName = "X-Mailer";
    rule.HeaderText = "bulk";
    rule.HeaderEquals = 0;
    // AddSenderFlag and Reserved2 are not assigned here because ticking actions 2 and 4 has
    // already set them.
    rule.MarkChosen = rule.MarkAsSpam = 1;
    rule.ReplyMessage = "away";
    rule.ReplyTo = 1;
    rule.Colour = "255";
    return rule;
}

} // namespace

class tst_RuleEditing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blankRuleDefaults()
    {
        // A blank rule differs from a default TRule in two fields: no category is chosen, and the
        // header test starts as "equal".
        const TRule rule = blankRule();
        TRule expected;
        expected.Category = 255;
        expected.HeaderEquals = 1;
        QCOMPARE(rule, expected);
    }

    // Unticking clears exactly the item's own parameters.
    void untickingClearsTheParameters_data()
    {
        // True selects a condition, false an action. expectChange performs by hand, on a copy, the
        // reset that unticking should make.
        QTest::addColumn<bool>("condition");
        QTest::addColumn<int>("number");
        QTest::addColumn<std::function<void(TRule &)>>("expectChange");
        using F = std::function<void(TRule &)>;
        // The value must have exactly the type of the column, so each lambda is wrapped in F.
        QTest::newRow("cond 1") << true << 1 << F([](TRule &r) { r.FromAddresses.clear(); r.FromNegate = r.FromAny = 0; });
        QTest::newRow("cond 2") << true << 2 << F([](TRule &r) { r.ToAddresses.clear(); r.ToNegate = r.ToAny = 0; });
        QTest::newRow("cond 3") << true << 3 << F([](TRule &r) { r.SubjectWords.clear(); r.SubjectNegate = r.SubjectAny = 0; });
        QTest::newRow("cond 4") << true << 4 << F([](TRule &r) { r.TextWords.clear(); r.TextNegate = r.TextAny = 0; });
        QTest::newRow("cond 5") << true << 5 << F([](TRule &r) { r.Account.clear(); });
        QTest::newRow("cond 6") << true << 6 << F([](TRule &r) { r.SizeKB = 0; });
        QTest::newRow("cond 7") << true << 7 << F([](TRule &r) { r.Extensions.clear(); r.ExtNegate = r.ExtAny = 0; });
        QTest::newRow("cond 8") << true << 8 << F([](TRule &r) { r.Reserved = 0; });
        // Conditions 9 and 10 go back to the values of blankRule(), 255 and 1, not to zero.
        QTest::newRow("cond 9") << true << 9 << F([](TRule &r) { r.Category = 255; });
        QTest::newRow("cond 10") << true << 10 << F([](TRule &r) { r.HeaderName.clear(); r.HeaderText.clear(); r.HeaderEquals = 1; });
        // MarkAsSpam keeps its value; clearing MarkChosen is enough to undo the choice.
        QTest::newRow("act 1") << false << 1 << F([](TRule &r) { r.MarkChosen = 0; });
        QTest::newRow("act 2") << false << 2 << F([](TRule &r) { r.AddSenderFlag = 0; });
        QTest::newRow("act 3") << false << 3 << F([](TRule &r) { r.ReplyMessage.clear(); r.ReplyTo = 0; });
        QTest::newRow("act 4") << false << 4 << F([](TRule &r) { r.Reserved2 = 0; });
        QTest::newRow("act 5") << false << 5 << F([](TRule &r) { r.Colour.clear(); });
    }
    void untickingClearsTheParameters()
    {
        QFETCH(bool, condition);
        QFETCH(int, number);
        QFETCH(std::function<void(TRule &)>, expectChange);
        TRule rule = fullRule();
        // The copy is taken before the change. Comparing whole rules afterwards proves that the
        // item's own fields were reset and that the other fields were left alone.
        TRule expected = rule;
        expectChange(expected);
        if (condition) {
            // The tick itself must go too; item 1 is at index 0.
            expected.Conditions[number - 1] = 0;
            setConditionTicked(rule, number, false);
        } else {
            expected.Actions[number - 1] = 0;
            setActionTicked(rule, number, false);
        }
        QCOMPARE(rule, expected);
        // Ticking again keeps the cleared state.
        if (condition)
            setConditionTicked(rule, number, true);
        else
            setActionTicked(rule, number, true);
        // Both tick arrays are back to those of a full rule after the second tick.
        QCOMPARE(rule.Conditions, fullRule().Conditions);
        QCOMPARE(rule.Actions, fullRule().Actions);
    }

    void actionFlagsCopied()
    {
        TRule rule = blankRule();
        setActionTicked(rule, 2, true);
        setActionTicked(rule, 4, true);
        // Actions 2 and 4 have no parameter to ask for, so the tick also sets a flag field of its
        // own.
        QCOMPARE(rule.AddSenderFlag, quint8(1));
        QCOMPARE(rule.Reserved2, quint8(1));
        // Valid are 1 to 10 for conditions and 1 to 5 for actions. Numbers outside must be
        // ignored, since 0 would otherwise lead to index -1 and 11 to one past the array.
        setConditionTicked(rule, 0, true);
        setConditionTicked(rule, 11, true);
        setActionTicked(rule, 6, true);
        QCOMPARE(rule.Conditions, (std::array<quint8, 10>{}));
    }

    void completeness_data()
    {
        QTest::addColumn<TRule>("rule");
        QTest::addColumn<RuleCompleteness>("expected");
        QTest::newRow("full") << fullRule() << RuleCompleteness::Complete;
        QTest::newRow("nothing ticked") << blankRule() << RuleCompleteness::NothingTicked;
        TRule onlyCondition = blankRule();
        setConditionTicked(onlyCondition, 8, true);
        // A condition without an action does nothing, so it is reported like an empty rule.
        QTest::newRow("no action") << onlyCondition << RuleCompleteness::NothingTicked;
        TRule noParameters = onlyCondition;
        setActionTicked(noParameters, 4, true);
        // Condition 8 and action 4 take no parameters, so ticking them is sufficient.
        QTest::newRow("8 and delete need nothing") << noParameters << RuleCompleteness::Complete;
        // Starts from a complete rule and spoils one thing, so each row below fails for a single
        // reason.
        const auto missing = [](std::function<void(TRule &)> change) {
            TRule rule = fullRule();
            change(rule);
            return rule;
        };
        QTest::newRow("size 0") << missing([](TRule &r) { r.SizeKB = 0; }) << RuleCompleteness::ParameterMissing;
        QTest::newRow("empty list") << missing([](TRule &r) { r.Extensions.clear(); }) << RuleCompleteness::ParameterMissing;
        QTest::newRow("no account") << missing([](TRule &r) { r.Account.clear(); }) << RuleCompleteness::ParameterMissing;
        // 255 counts as not chosen, while the 0 in fullRule() counts as chosen.
        QTest::newRow("no category") << missing([](TRule &r) { r.Category = 255; }) << RuleCompleteness::ParameterMissing;
        QTest::newRow("no header") << missing([](TRule &r) { r.HeaderName.clear(); }) << RuleCompleteness::ParameterMissing;
        // MarkAsSpam alone does not count: 0 there is a valid choice, so MarkChosen has to say
        // that one was made.
        QTest::newRow("no mark") << missing([](TRule &r) { r.MarkChosen = 0; }) << RuleCompleteness::ParameterMissing;
        QTest::newRow("no reply") << missing([](TRule &r) { r.ReplyMessage.clear(); }) << RuleCompleteness::ParameterMissing;
        QTest::newRow("no colour") << missing([](TRule &r) { r.Colour.clear(); }) << RuleCompleteness::ParameterMissing;
        // Index 5 is condition 6, the size. Once it is unticked, a size of 0 no longer matters.
        QTest::newRow("unticked item needs nothing")
            << missing([](TRule &r) { r.Conditions[5] = 0; r.SizeKB = 0; }) << RuleCompleteness::Complete;
        // One byte over the limit is treated like a missing reply, so the user is stopped before
        // saving would fail.
        QTest::newRow("reply too long for the file")
            << missing([](TRule &r) { r.ReplyMessage = QByteArray(TRule::kMaxTextLength + 1, 'x'); })
            << RuleCompleteness::ParameterMissing;
        // The name has no part in completeness.
        QTest::newRow("empty name is fine") << missing([](TRule &r) { r.Name.clear(); }) << RuleCompleteness::Complete;
    }
    void completeness()
    {
        QFETCH(TRule, rule);
        QFETCH(RuleCompleteness, expected);
        QCOMPARE(ruleCompleteness(rule), expected);
    }

    void listEntries()
    {
        // An empty field is a list without entries, not a list with one empty entry.
        QCOMPARE(ruleListEntries(""), QList<QByteArray>{});
        QCOMPARE(ruleListEntries("a\r\nb\r\n"), (QList<QByteArray>{"a", "b"}));
        // The last entry counts even without a line end.
        QCOMPARE(ruleListEntries("word"), QList<QByteArray>{"word"});
        // A blank line between entries is kept as an empty entry here; dropping blanks is left to
        // the import.
        QCOMPARE(ruleListEntries("\r\nx\r\n"), (QList<QByteArray>{"", "x"}));
        // Each entry gets a line end, the last one included, which ruleListEntries() does not turn
        // into an extra entry.
        QCOMPARE(ruleListField({"a", "b"}), QByteArray("a\r\nb\r\n"));
        QCOMPARE(ruleListEntries(ruleListField({"x y", "z"})), (QList<QByteArray>{"x y", "z"}));
        // The characters ~, # and $ are removed and the ends trimmed, while the space inside
        // stays.
        QCOMPARE(cleanRuleEntry(QStringLiteral("  ~a#b$c d  ")), QStringLiteral("abc d"));
        // The dot is added only when it is not there yet.
        QCOMPARE(ruleExtensionEntry(QStringLiteral("exe")), QStringLiteral(".exe"));
        QCOMPARE(ruleExtensionEntry(QStringLiteral(".doc")), QStringLiteral(".doc"));
        // Condition 7 holds a list of extensions, condition 5 a single account.
        QCOMPARE(isListCondition(7), true);
        QCOMPARE(isListCondition(5), false);
    }

    void importSkipsDuplicatesAndBlankLines()
    {
        // Already in the list, so the imported "offer" is a duplicate despite its small letter.
        QStringList entries{QStringLiteral("Offer")};
        const int added = importRuleEntries(
            entries, QStringLiteral("offer\r\n  free  \n\n#win$ner~\rСКИДКА\r\nскидка\n   \n"));
        // "free" is trimmed, "#win$ner~" is cleaned to "winner" and the lone CR behind it ends the
        // line. "СКИДКА" is new, "скидка" repeats it in another case, also for Cyrillic, and blank
        // lines are skipped. That leaves three.
        QCOMPARE(added, 3);
        QCOMPARE(entries, (QStringList{QStringLiteral("Offer"), QStringLiteral("free"), QStringLiteral("winner"),
                                       QStringLiteral("СКИДКА")}));
    }

    void readTextFileInEitherEncoding()
    {
        QTemporaryDir dir;
        const QString utf8 = dir.filePath(QStringLiteral("utf8.txt"));
        const QString ansi = dir.filePath(QStringLiteral("ansi.txt"));
        QFile f(utf8);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // UTF-8 without a byte order mark and with plain LF, so the encoding has to be told from
        // the bytes themselves.
        f.write(QStringLiteral("скидка\nприз\n").toUtf8());
        f.close();
        QFile g(ansi);
        QVERIFY(g.open(QIODevice::WriteOnly));
        // In Windows-1251 the first word begins with F1 EA, which is not valid UTF-8, so the two
        // files can be told apart.
        g.write(qv::core::toCp1251(u"скидка\r\nприз\r\n"));
        // Closing writes out the buffered data before the file is read by name.
        g.close();
        for (const QString &path : {utf8, ansi}) {
            QString text;
            QVERIFY(readRuleTextFile(path, text));
            QStringList entries;
            QCOMPARE(importRuleEntries(entries, text), 2);
            // Both files must give the same entries, whatever their encoding and line ends.
            QCOMPARE(entries, (QStringList{QStringLiteral("скидка"), QStringLiteral("приз")}));
        }
        QString text, error;
        // Failure is reported by the return value, and by a message if the caller passes a place
        // for it; the calls above leave it out.
        QVERIFY(!readRuleTextFile(dir.filePath(QStringLiteral("missing.txt")), text, &error));
        QVERIFY(!error.isEmpty());
    }

    void colours()
    {
        // Red goes to the low byte and blue to the high one: 255 + 0 * 256 + 16 * 65536 is
        // 0x1000FF.
        QCOMPARE(ruleColourText(255, 0, 16), QByteArray::number(0x1000FF));
        QCOMPARE(ruleColourText(255, 255, 255), QByteArray("16777215"));
        // Start values outside 0 to 255 show that the components are really written.
        int r = -1, g = -1, b = -1;
        QVERIFY(ruleColourComponents("1052927", r, g, b)); // 0x1010FF
        QCOMPARE((QList<int>{r, g, b}), (QList<int>{0xFF, 0x10, 0x10}));
        // An empty field means no colour, and text that is no number is rejected as well.
        QVERIFY(!ruleColourComponents("", r, g, b));
        QVERIFY(!ruleColourComponents("red", r, g, b));
    }
};

// Needs no window system. The .moc file is included below because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(tst_RuleEditing)
#include "tst_RuleEditing.moc"
