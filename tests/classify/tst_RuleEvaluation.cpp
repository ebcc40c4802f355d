/*
 * Checks the rule engine from its small text helpers up to EvaluateRules, which takes rules, a
 * message entry, the message itself and a context. A rule's conditions are checked first, and its
 * actions run only if they hold. Actions change the entry in place, so a later rule reads what an
 * earlier one wrote. Effects outside the entry leave through the two callbacks of the context,
 * which Recorder stores for the checks. Most condition cases watch only the deletion mark, since
 * it shows whether the rule fired.
 */
#include "classify/RuleEvaluation.h"

#include <QTest>

using namespace qv;
using classify::RuleContext;
using classify::RuleMessage;
using store::TRule;
using Tokens = QList<QByteArray>;

namespace {

// Fields are found by position, so their order here must match the index constants such as
// kProbability and kDeleteMark. Index 10 is the flag that the found-address condition reads. Sizes
// carry a blank between thousands, as in "1 000", which the size condition has to cope with.
QList<QByteArray> entryWith(const QByteArray &probability, const QByteArray &spam, const QByteArray &del,
                            const QByteArray &subject = "Subject", const QByteArray &size = "1 000")
{
    return {probability, spam, del, "from@example.com", "to@example.com", subject, "01.01.2026",
            size, "0", "", "0", "d", ""};
}

// Leaves all conditions and actions as TRule sets them up; each test switches on what it needs.
// The test rows number conditions from 1 while the array starts at 0, so condition 8 is
// Conditions[7].
TRule enabledRule()
{
    TRule rule;
    rule.Enabled = 1;
    return rule;
}

// Both lists grow over all calls made with the same recorder, so a test that expects an empty list
// takes a new one.
struct Recorder {
    QList<QByteArray> whiteListed;
    QList<QPair<QByteArray, QList<QByteArray>>> replies;

    // The callbacks capture this, so the recorder must outlive every context it hands out.
    RuleContext context(bool usesSmtp = true, bool deleteSpam = true)
    {
        RuleContext c;
        c.accountName = "Box@Example.com";
        c.accountUsesSmtp = usesSmtp;
        c.deleteSpam = deleteSpam;
        // These positions give the thresholds 30 and 70, on which the probability bands in the
        // condition rows rest.
        c.thresholds = classify::ComputeThresholds(104, 250);
        c.addToWhiteList = [this](const QByteArray &a) { whiteListed.append(a); };
        c.queueReply = [this](const QByteArray &t, const QList<QByteArray> &r) { replies.append({t, r}); };
        return c;
    }
};

} // namespace

class tst_RuleEvaluation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Positions run from 0 to 359 and come out as percentages from 1 to 100, the smaller position
    // giving the low threshold whichever argument it is.
    void thresholds_data()
    {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::newRow("defaults") << 104 << 250 << 30 << 70;
        QTest::newRow("either order") << 250 << 104 << 30 << 70;
        // Low and high must not coincide: two equal positions give 42 and 43, so the high
        // threshold still lies one above the low one.
        QTest::newRow("equal positions") << 148 << 148 << 42 << 43;
        QTest::newRow("ends") << 0 << 359 << 1 << 100;
    }
    void thresholds()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, low);
        QFETCH(int, high);
        QCOMPARE(classify::ComputeThresholds(a, b), (classify::Thresholds{low, high}));
    }

    // An address counts only with an acceptable character in front of it. A blank will do; the
    // start of the text or a dollar sign will not.
    void findsEmailAddress_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("found");
        QTest::newRow("at the very start") << QByteArray("john@example.com wrote") << false;
        QTest::newRow("one space in front") << QByteArray(" john@example.com wrote") << true;
        QTest::newRow("after dollar") << QByteArray("pay $john@example.com") << false;
        // The cid: reference settles the answer: the ordinary address after it no longer makes the
        // result true.
        QTest::newRow("cid reference first") << QByteArray("<img src=\"cid:part1@example.com\"> mail real@example.org") << false;
        QTest::newRow("CID is case-sensitive") << QByteArray("src=CID:part1@example.com") << true;
        QTest::newRow("no dot in domain") << QByteArray("write to me@localhost") << false;
        QTest::newRow("none") << QByteArray("no address here") << false;
        QTest::newRow("cid: counts only right before") << QByteArray("cid:x a@b.cc") << true;
    }
    void findsEmailAddress()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, found);
        QCOMPARE(classify::FindsEmailAddress(text), found);
    }

    // Collecting addresses follows another rule than FindsEmailAddress: one at the very start of
    // the text is taken. The comma and the semicolon end an address, and "c@d" is left out because
    // its domain has no dot.
    void findEmailAddresses()
    {
        QCOMPARE(classify::FindEmailAddresses("a@b.cc, x y.z@mail.example.org;c@d"),
                 (QList<QByteArray>{"a@b.cc", "y.z@mail.example.org"}));
    }

    // Blanks and control characters separate without leaving empty tokens, so "\r\n" is one break.
    // A comma always delimits, even with nothing beside it: "a, ,b" gives three tokens with an
    // empty one in the middle, and the blank adds no fourth.
    void tokens_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Tokens>("tokens");
        QTest::newRow("comma and space") << QByteArray("Your bank,account") << Tokens{"Your", "bank", "account"};
        QTest::newRow("control separators") << QByteArray("a\tb\r\nc") << Tokens{"a", "b", "c"};
        QTest::newRow("leading comma") << QByteArray(",a") << Tokens{"", "a"};
        QTest::newRow("double comma") << QByteArray("a, ,b") << Tokens{"a", "", "b"};
        QTest::newRow("trailing comma") << QByteArray("a,") << Tokens{"a", ""};
        // The explicit length of 7 is needed: built from the bare literal, the array would end at
        // the NUL and the row would not show that the function stops there.
        QTest::newRow("up to the first NUL") << QByteArray("a b\0c d", 7) << Tokens{"a", "b"};
        QTest::newRow("empty") << QByteArray() << Tokens{};
    }
    void tokens()
    {
        QFETCH(QByteArray, text);
        QFETCH(Tokens, tokens);
        QCOMPARE(classify::RuleTokens(text), tokens);
    }

    // Latin letters are raised as usual, and the Cyrillic bytes from \xe0 to \xff move down by
    // 0x20, so \xff becomes \xdf.
    void upperCase()
    {
        // ё and Ё stay; other Cyrillic small letters move to the capitals.
        QCOMPARE(classify::RuleUpperCase("abc \xe0\xff\xb8\xa8"), QByteArray("ABC \xc0\xdf\xb8\xa8"));
    }

    // The two flags select four modes. 0/0 wants every entry matched by some item, 0/1 at least
    // one entry matched, 1/0 no entry matched, and 1/1 at least one entry without a match. With
    // "bank" and "loan" against the items below, only "bank" is matched, so 0/0 is false while 1/1
    // is true.
    void listCondition_data()
    {
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<Tokens>("items");
        QTest::addColumn<bool>("negate");
        QTest::addColumn<bool>("any");
        QTest::addColumn<bool>("value");
        const Tokens items{"Your", "bank", "account"};
        QTest::newRow("all present") << QByteArray("bank\r\naccount\r\n") << items << false << false << true;
        QTest::newRow("not all present") << QByteArray("bank\r\nloan\r\n") << items << false << false << false;
        QTest::newRow("some present") << QByteArray("loan\r\nBANK\r\n") << items << false << true << true;
        QTest::newRow("none present") << QByteArray("loan\r\n") << items << true << false << true;
        QTest::newRow("some absent") << QByteArray("bank\r\nloan\r\n") << items << true << true << true;
        // By logic alone "none present" would hold when there are no items, but the condition is
        // false then. A rule on recipients or attachments therefore does not fire just because a
        // message has none.
        QTest::newRow("no items, negated") << QByteArray("bank\r\n") << Tokens{} << true << false << false;
        // With no entries, the two modes that speak of all entries are true and the two that need
        // some entry are false, whatever the items are.
        QTest::newRow("empty list, 0/0") << QByteArray() << items << false << false << true;
        QTest::newRow("empty list, 0/1") << QByteArray() << items << false << true << false;
        QTest::newRow("empty list, 1/0") << QByteArray() << items << true << false << true;
        QTest::newRow("empty list, 1/1") << QByteArray() << items << true << true << false;
        QTest::newRow("whole token only") << QByteArray("bank\r\n") << Tokens{"bankaccount"} << false << false << false;
        // The same item fails against plain "bank" in the row above: an entry must cover the whole
        // token unless it carries a mask character.
        QTest::newRow("mask") << QByteArray("bank*\r\n") << Tokens{"bankaccount"} << false << false << true;
        QTest::newRow("cyrillic small entry, capital item")
            << QByteArray("\xe1\xe0\xed\xea\r\n") << Tokens{"\xc1\xc0\xcd\xca"} << false << false << true;
        // The small letter in the entry matches the capital in the first item, so list matching
        // folds the case of this letter although RuleUpperCase leaves it alone. The second item
        // does not help, as the next row shows.
        QTest::newRow("yo matches only itself")
            << QByteArray("\xb8\xe6\r\n") << Tokens{"\xa8\xc6", "\xe5\xe6"} << false << false << true;
        QTest::newRow("e is not yo") << QByteArray("\xb8\xe6\r\n") << Tokens{"\xe5\xe6"} << false << false << false;
        // The bracket is never closed. Such an entry counts as unmatched and does not fall back to
        // a literal comparison.
        QTest::newRow("invalid mask matches nothing") << QByteArray("[ab\r\n") << Tokens{"a"} << false << true << false;
    }
    void listCondition()
    {
        QFETCH(QByteArray, entries);
        QFETCH(Tokens, items);
        QFETCH(bool, negate);
        QFETCH(bool, any);
        QFETCH(bool, value);
        QCOMPARE(classify::ListCondition(entries, items, negate, any), value);
    }

    // Entries stand one per line, are compared without regard to case and may be masks. An empty
    // list finds nobody.
    void findSender()
    {
        QVERIFY(classify::FindSender("Friend@Example.com\r\n", "friend@example.COM"));
        QVERIFY(classify::FindSender("nobody@x.org\r\n*@example.com\r\n", "Boss@EXAMPLE.com"));
        QVERIFY(!classify::FindSender("nobody@x.org\r\n", "boss@example.com"));
        QVERIFY(!classify::FindSender("", "boss@example.com"));
    }

    // The second rule asks for the spam band, but the entry starts at probability 10. It can fire
    // only because the first rule has already raised the value to 100 in the same call.
    void laterRulesSeeEarlierChanges()
    {
        TRule markSpam = enabledRule();
        markSpam.Conditions[2] = 1;
        markSpam.SubjectWords = "offer\r\n";
        markSpam.SubjectAny = 1;
        markSpam.Actions[0] = 1;
        markSpam.MarkChosen = 1;
        markSpam.MarkAsSpam = 1;
        TRule colourSpam = enabledRule();
        // Category 0 is the spam band, at the top of the scale above the unsure band.
        colourSpam.Conditions[8] = 1;
        colourSpam.Category = 0;
        colourSpam.Actions[4] = 1;
        colourSpam.Colour = "255";

        auto entry = entryWith("10", "0", "0", "Special offer");
        Recorder recorder;
        QVERIFY(classify::EvaluateRules({markSpam, colourSpam}, entry, {}, recorder.context()).isEmpty());
        QCOMPARE(entry[classify::kProbability], QByteArray("100"));
        QCOMPARE(entry[classify::kSpamMark], QByteArray("1"));
        // Neither rule sets Actions[3], the action that marks for deletion. The mark comes along
        // with the spam verdict because the context has deleteSpam switched on.
        QCOMPARE(entry[classify::kDeleteMark], QByteArray("1"));
        QCOMPARE(entry[classify::kColour], QByteArray("255"));
    }

    // Conditions are checked in order and the first false one ends the rule. This matters for cost
    // as well as result, since a header lookup is made only when the decision still depends on it.
    void conditionShortCircuits()
    {
        TRule rule = enabledRule();
        rule.Conditions[0] = 1;
        rule.FromAddresses = "other@example.com\r\n";
        rule.Conditions[9] = 1; // would record a header lookup if evaluated
        rule.HeaderName = "X-Test";
        rule.Actions[3] = 1;
        int headerLookups = 0;
        RuleMessage message;
        message.senderAddress = "from@example.com";
        // The counter is captured by reference, so it keeps counting over both evaluations below.
        message.headerValue = [&](QByteArrayView) -> std::optional<QByteArray> {
            ++headerLookups;
            return QByteArray("x");
        };
        auto entry = entryWith("50", "0", "0");
        Recorder recorder;
        classify::EvaluateRules({rule}, entry, message, recorder.context());
        QCOMPARE(headerLookups, 0);
        QCOMPARE(entry[classify::kDeleteMark], QByteArray("0"));

        rule.FromNegate = 1; // not listed: condition 1 true, condition 10 decides
        rule.HeaderEquals = 1;
        rule.HeaderText = "X";
        classify::EvaluateRules({rule}, entry, message, recorder.context());
        // The total is 1, so the second run made exactly one lookup. The header value "x" equals
        // the text "X" because case is ignored.
        QCOMPARE(headerLookups, 1);
        QCOMPARE(entry[classify::kDeleteMark], QByteArray("1"));
    }

    // Each row names one condition and a rule filled in for it; conditions() switches the
    // condition on. Rows keep their own copy of the rule, so changing category or header between
    // rows does not affect those already added.
    void conditions_data()
    {
        QTest::addColumn<int>("condition");
        QTest::addColumn<TRule>("rule");
        QTest::addColumn<QList<QByteArray>>("entry");
        QTest::addColumn<bool>("fires");

        TRule size = enabledRule();
        size.SizeKB = 1;
        // The limit is strict and counts 1024 bytes to the KB: 1025 is over 1 KB, and 1024 in the
        // next row is not. The blank inside the number must not cut it short at 1.
        QTest::newRow("size 1 025 > 1 KB") << 6 << size << entryWith("0", "0", "0", "s", "1 025") << true;
        QTest::newRow("size 1 024 is not") << 6 << size << entryWith("0", "0", "0", "s", "1 024") << false;

        TRule account = enabledRule();
        account.Account = "box@example.COM";
        QTest::newRow("account ignoring case") << 5 << account << entryWith("0", "0", "0") << true;

        TRule noTo = enabledRule();
        noTo.ToAddresses = "x@y.zz\r\n";
        noTo.ToNegate = 1;
        QTest::newRow("no recipients, none-present mode") << 2 << noTo << entryWith("0", "0", "0") << false;

        TRule found = enabledRule();
        QTest::newRow("found address") << 8 << found << [] { auto e = entryWith("0", "0", "0"); e[10] = "1"; return e; }() << true;

        TRule category = enabledRule();
        // Category 1 is the band between the thresholds 30 and 70. Its low end is exclusive: 50
        // belongs to it, while 30 already belongs to category 2.
        category.Category = 1;
        QTest::newRow("unsure band") << 9 << category << entryWith("50", "0", "0") << true;
        QTest::newRow("low end is not unsure") << 9 << category << entryWith("30", "0", "0") << false;
        category.Category = 2;
        QTest::newRow("not spam band") << 9 << category << entryWith("30", "0", "0") << true;
        category.Category = TRule::kCategoryNone;
        // With this as its only condition the rule does not fire, though the same probability
        // satisfies category 2.
        QTest::newRow("no band keeps the result") << 9 << category << entryWith("30", "0", "0") << false;

        TRule extension = enabledRule();
        // Decided by "photo.PIF" in conditions(), so case is ignored. The other attachment has a
        // dot only in its folder name.
        extension.Extensions = ".pif\r\n";
        extension.ExtAny = 1;
        QTest::newRow("extension") << 7 << extension << entryWith("0", "0", "0") << true;

        TRule header = enabledRule();
        header.HeaderName = "x-mailer";
        header.HeaderText = "the bat";
        header.HeaderEquals = 1;
        QTest::newRow("header equal ignoring case") << 10 << header << entryWith("0", "0", "0") << true;
        header.HeaderName = "X-Absent";
        // The lookup returns nullopt for this name. An absent header makes the comparison false;
        // it is not treated as empty text.
        QTest::newRow("absent header") << 10 << header << entryWith("0", "0", "0") << false;
    }
    // The deletion mark is "0" in all rows to begin with and only Actions[3] is on, so the mark
    // tells directly whether the rule fired.
    void conditions()
    {
        QFETCH(int, condition);
        QFETCH(TRule, rule);
        QFETCH(QList<QByteArray>, entry);
        QFETCH(bool, fires);
        rule.Conditions[condition - 1] = 1;
        rule.Actions[3] = 1; // mark for deletion when it fires
        RuleMessage message;
        message.attachmentNames = {"C:\\dir.x\\readme", "photo.PIF"};
        message.headerValue = [](QByteArrayView name) -> std::optional<QByteArray> {
            if (QByteArray(name.data(), name.size()).toLower() == "x-mailer")
                return QByteArray("The Bat");
            return std::nullopt;
        };
        Recorder recorder;
        classify::EvaluateRules({rule}, entry, message, recorder.context());
        QCOMPARE(entry[classify::kDeleteMark] == "1", fires);
    }

    // Marking is not symmetrical. A spam verdict can set the deletion mark, but a not-spam verdict
    // resets only the spam mark and the probability. A mark that is already there stays, so the
    // message would still be deleted.
    void notSpamKeepsDeletionMark()
    {
        TRule rule = enabledRule();
        rule.Conditions[7] = 1;
        rule.Actions[0] = 1;
        rule.MarkChosen = 1;
        rule.MarkAsSpam = 0;
        auto entry = entryWith("90", "1", "1");
        entry[classify::kFoundAddress] = "1";
        Recorder recorder;
        classify::EvaluateRules({rule}, entry, {}, recorder.context());
        QCOMPARE(entry[classify::kSpamMark], QByteArray("0"));
        QCOMPARE(entry[classify::kProbability], QByteArray("0"));
        QCOMPARE(entry[classify::kDeleteMark], QByteArray("1"));
    }

    // The two actions use different addresses: the white list gets the sender, while ReplyTo = 1
    // sends the reply to the addresses found in the text. Both of those go into one queued reply,
    // not one each.
    void whiteListAndReplyActions()
    {
        TRule rule = enabledRule();
        rule.Conditions[7] = 1;
        rule.Actions[1] = 1;
        rule.Actions[2] = 1;
        rule.ReplyMessage = "Thanks";
        rule.ReplyTo = 1;
        RuleMessage message;
        message.senderAddress = "sender@example.com";
        message.judgedText = "write to a@b.cc or c@d.ee";
        auto entry = entryWith("0", "0", "0");
        entry[classify::kFoundAddress] = "1";

        Recorder recorder;
        classify::EvaluateRules({rule}, entry, message, recorder.context());
        QCOMPARE(recorder.whiteListed, QList<QByteArray>{"sender@example.com"});
        QCOMPARE(recorder.replies.size(), 1);
        QCOMPARE(recorder.replies[0].first, QByteArray("Thanks"));
        QCOMPARE(recorder.replies[0].second, (QList<QByteArray>{"a@b.cc", "c@d.ee"}));

        // The account does not use SMTP here, so the reply action is passed over without being
        // queued.
        Recorder noSmtp;
        classify::EvaluateRules({rule}, entry, message, noSmtp.context(false));
        QVERIFY(noSmtp.replies.isEmpty());

        // The conditions still hold; Enabled alone keeps the actions from running.
        rule.Enabled = 0;
        Recorder disabled;
        classify::EvaluateRules({rule}, entry, message, disabled.context());
        QVERIFY(disabled.whiteListed.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_RuleEvaluation)
#include "tst_RuleEvaluation.moc"
