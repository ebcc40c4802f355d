/*
 * Checks how a rule is turned into readable text: a title line, then a line for each ticked
 * condition and action, each made of runs that may be links. The tests build a rule through the
 * editing functions, hand it to RuleDescription and compare its runs, plain text and HTML. They
 * also go the other way, from an HTML anchor to a line and link text, and from there to the item
 * to edit. Lines count from 0, the title, while condition and action numbers start at 1.
 */
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "store/RuleDescription.h"
#include "store/RuleEditing.h"

#include <QRegularExpression>
#include <QTest>

using qv::core::toCp1251;
using qv::store::DescriptionRun;
using qv::store::RuleDescription;
using qv::store::RuleLink;
using qv::store::TRule;

// Lets a whole rule travel through a QTest data column, as parameters_data() needs.
Q_DECLARE_METATYPE(TRule)

namespace {

const QString kTitle = QStringLiteral("Применить данное правило при получении сообщения");

// Numbers are 1-based. Ticking goes through the setters instead of writing the arrays, so side
// effects of a tick, such as the flag that action 2 sets, are in the rule as well.
TRule ruleWith(std::initializer_list<int> conditions, std::initializer_list<int> actions)
{
    TRule rule = qv::store::blankRule();
    for (int c : conditions)
        qv::store::setConditionTicked(rule, c, true);
    for (int a : actions)
        qv::store::setActionTicked(rule, a, true);
    return rule;
}

// The texts of the link runs of one line, joined per link.
QStringList linksOf(const QList<DescriptionRun> &line)
{
    // A link may be spread over several runs, so the runs are grouped by linkIndex: a new index
    // opens a new string, the same index extends the last one.
    QStringList links;
    // Plain runs carry -1, so the first link run, with index 0, differs from this start value and
    // opens a string before last() is used.
    int current = -1;
    for (const DescriptionRun &run : line) {
        if (!run.link)
            continue;
        if (run.linkIndex != current) {
            links.append(QString());
            current = run.linkIndex;
        }
        links.last() += run.text;
    }
    return links;
}

// Unlike linksOf(), this keeps the plain runs too, including the indent in front of a joining
// word.
QString lineText(const QList<DescriptionRun> &line)
{
    QString text;
    for (const DescriptionRun &run : line)
        text += run.text;
    return text;
}

} // namespace

class tst_RuleDescription : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyRuleShowsTheTitle();
    void conditionsJoinedByOr();
    void markupRunsOfTheTemplates();
    void parameters_data();
    void parameters();
    void listParameterIsCutAfter25Characters();
    void userTextIsNeverMarkupAndKeepsOneLine();
    void linkMapsLineToItem();
    void htmlAnchorsLeadBackToTheirLink();
    void checkListTexts();
};

void tst_RuleDescription::emptyRuleShowsTheTitle()
{
    const RuleDescription description(qv::store::blankRule());
    // The title is followed by a line break even with no items below it, whereas the last item
    // line gets none, as the longer text in conditionsJoinedByOr() shows.
    QCOMPARE(description.plainText(), kTitle + u'\n');
    QCOMPARE(description.lines().first().size(), 1);
    QVERIFY(!description.lines().first().first().link);
}

void tst_RuleDescription::conditionsJoinedByOr()
{
    TRule rule = ruleWith({1, 3}, {});
    rule.AnyCondition = 1;
    const RuleDescription description(rule);
    // One title line and two condition lines.
    QCOMPARE(description.lines().size(), 3);
    QCOMPARE(lineText(description.lines()[1]), QStringLiteral("Искать сообщения, содержащие адресатов в поле \"От:\""));
    const QList<DescriptionRun> &second = description.lines()[2];
    // The indent is a run of its own outside the link, so that only the word itself can be
    // clicked.
    QCOMPARE(second.first().text, QStringLiteral("   "));
    QVERIFY(!second.first().link);
    // The last two values are the link flag and the link index. The joining word comes first in
    // its line and so has index 0, which moves the parameter link of the same line to index 1.
    QCOMPARE(second[1], (DescriptionRun{QStringLiteral("или"), false, false, true, 0}));
    QCOMPARE(lineText(second), QStringLiteral("   или Искать сообщения, содержащие заданные слова в поле \"Тема:\""));
    QCOMPARE(linksOf(second), (QStringList{QStringLiteral("или"), QStringLiteral("заданные слова")}));

    // With 0 the conditions must all hold, so the same link now reads "и".
    rule.AnyCondition = 0;
    QCOMPARE(linksOf(RuleDescription(rule).lines()[2]).first(), QStringLiteral("и"));

    // Actions follow after the conditions, joined by a plain "и".
    qv::store::setActionTicked(rule, 2, true);
    qv::store::setActionTicked(rule, 4, true);
    const RuleDescription withActions(rule);
    QCOMPARE(withActions.plainText(),
             kTitle + u'\n' + lineText(description.lines()[1]) + QStringLiteral("\n   и ")
                 + QStringLiteral("Искать сообщения, содержащие заданные слова в поле \"Тема:\"")
                 + QStringLiteral("\nДобавить адресата в белый список\n   и Пометить для удаления"));
    // AnyCondition governs the conditions alone, so there is nothing to choose between two actions
    // and their "и" is no link.
    QVERIFY(linksOf(withActions.lines()[4]).isEmpty());
}

void tst_RuleDescription::markupRunsOfTheTemplates()
{
    TRule rule = ruleWith({6}, {1});
    rule.SizeKB = 50;
    rule.MarkChosen = 1;
    rule.MarkAsSpam = 1;
    const RuleDescription description(rule);
    // Whole runs are compared, so a change in where the text is split or in one style flag fails
    // here. Plain runs have index -1, and the value in parentheses belongs to the link, which
    // makes it clickable too.
    const QList<DescriptionRun> condition{
        {QStringLiteral("Искать сообщения,"), true, false, false, -1},
        {QStringLiteral(" размер которых превышает "), false, false, false, -1},
        {QStringLiteral("заданный размер (50 Kb)"), false, false, true, 0},
    };
    QCOMPARE(description.lines()[1], condition);
    // The style flag set on the plain text of an action stays set on its link.
    const QList<DescriptionRun> action{
        {QStringLiteral("Пометить как "), false, true, false, -1},
        {QStringLiteral("спам/не спам (спам)"), false, true, true, 0},
    };
    QCOMPARE(description.lines()[2], action);
}

void tst_RuleDescription::parameters_data()
{
    // QTest copies the rule into each row, so one variable can be altered and used again for the
    // next row.
    QTest::addColumn<TRule>("rule");
    QTest::addColumn<QString>("link");

    TRule words = ruleWith({3}, {});
    // List fields hold one entry per line, each ended by CR LF. SubjectAny picks the word between
    // the entries, SubjectNegate puts "не" in front of the parentheses.
    words.SubjectWords = "alpha\r\nbeta\r\n";
    words.SubjectAny = 1;
    QTest::newRow("words, any") << words << QStringLiteral("заданные слова ('alpha' или 'beta')");
    words.SubjectAny = 0;
    words.SubjectNegate = 1;
    QTest::newRow("words, all, negated") << words << QStringLiteral("заданные слова не ('alpha' и 'beta')");
    // This rule stores its word without a line end, which must still count as an entry. Actions
    // are emptied because parameters() expects one item line below the title.
    TRule codeWord = TRule::CodeWordRule("secret");
    codeWord.Actions = {};
    QTest::newRow("entry without line end") << codeWord << QStringLiteral("заданные слова ('secret')");
    TRule from = ruleWith({1}, {});
    // Rule texts are stored as Windows-1251 bytes, so the description has to decode them for
    // display.
    from.FromAddresses = toCp1251(u"иван@пример.рф\r\n");
    QTest::newRow("Cyrillic address") << from << QStringLiteral("адресатов ('иван@пример.рф')");
    TRule ext = ruleWith({7}, {});
    ext.Extensions = ".exe\r\n.scr\r\n";
    ext.ExtAny = 1;
    QTest::newRow("extensions") << ext << QStringLiteral("файлов ('.exe' или '.scr')");
    TRule account = ruleWith({5}, {});
    account.Account = toCp1251(u"Работа");
    QTest::newRow("account") << account << QStringLiteral("учетной записи (Работа)");
    // With no value set the parentheses are left out as well, instead of showing an empty pair.
    TRule noAccount = ruleWith({5}, {});
    QTest::newRow("no account yet") << noAccount << QStringLiteral("учетной записи");
    // 0 and 1 have words of their own, while 2 and the out-of-range 7 both read "не спам". The
    // words are narrow literals, hence fromUtf8() below.
    for (const auto &[category, word] : {std::pair{0, "спам"}, {1, "не уверен"}, {2, "не спам"}, {7, "не спам"}}) {
        TRule rule = ruleWith({9}, {});
        rule.Category = quint8(category);
        QTest::addRow("category %d", category) << rule << QStringLiteral("категории (%1)").arg(QString::fromUtf8(word));
    }
    TRule header = ruleWith({10}, {});
    header.HeaderName = "X-Mailer";
    header.HeaderText = "Bulk 1.0";
    // Relies on blankRule() setting HeaderEquals to 1, which shows as "="; 0 shows as "<>".
    QTest::newRow("header equal") << header << QStringLiteral("заголовке письма (X-Mailer=Bulk 1.0)");
    header.HeaderEquals = 0;
    QTest::newRow("header differs") << header << QStringLiteral("заголовке письма (X-Mailer<>Bulk 1.0)");
    TRule notSpam = ruleWith({}, {1});
    notSpam.MarkChosen = 1;
    QTest::newRow("mark not spam") << notSpam << QStringLiteral("спам/не спам (не спам)");
    TRule reply = ruleWith({}, {3});
    reply.ReplyMessage = "Short reply";
    QTest::newRow("short reply") << reply << QStringLiteral("сообщением (Short reply)");
    // "Thank you for your letter" is exactly 25 characters, so the cut falls right behind it and
    // the dots replace the rest.
    reply.ReplyMessage = "Thank you for your letter; I am away.";
    QTest::newRow("long reply cut") << reply << QStringLiteral("сообщением (Thank you for your letter...)");
    TRule colour = ruleWith({}, {5});
    // The colour is kept as decimal text with red in the lowest byte: 0x1000FF gives red FF, green
    // 00 and blue 10.
    colour.Colour = QByteArray::number(0x1000FF);
    QTest::newRow("colour") << colour << QStringLiteral("цветом (R: FF, G: 00, B: 10)");
    // Stored as 0x0CAB12. The blue part checks that a component below 0x10 is padded to two
    // digits.
    colour.Colour = qv::store::ruleColourText(0x12, 0xAB, 0x0C);
    QTest::newRow("colour from components") << colour << QStringLiteral("цветом (R: 12, G: AB, B: 0C)");
}

void tst_RuleDescription::parameters()
{
    QFETCH(TRule, rule);
    QFETCH(QString, link);
    const RuleDescription description(rule);
    // Each row ticks a single item, so the title and one line are expected, with one link in it.
    QCOMPARE(description.lines().size(), 2);
    QCOMPARE(linksOf(description.lines()[1]), QStringList{link});
}

void tst_RuleDescription::listParameterIsCutAfter25Characters()
{
    const QList<QByteArray> six{"first-entry", "second-entry", "third", "fourth", "fifth", "sixth"};
    const QString shown = RuleDescription::listParameter(six, true);
    // Quotes and joining word count towards the limit: 13 for the first entry, 5 for the word with
    // its spaces, 1 for the quote and 6 for "second" make 25. The closing quote is lost in the
    // cut.
    QCOMPARE(shown, QStringLiteral("'first-entry' или 'second...")); // 25 characters, then "..."
    QCOMPARE(shown.size(), 28);
    // Exactly 25 characters stay whole.
    const QList<QByteArray> exact{"abcdefghijklmnopqrstuvw"};
    // 23 letters and two quotes make 25.
    QCOMPARE(RuleDescription::listParameter(exact, false), QStringLiteral("'abcdefghijklmnopqrstuvw'"));

    TRule rule = ruleWith({4}, {});
    rule.TextWords = qv::store::ruleListField(six);
    rule.TextAny = 1;
    // The cut applies to the value alone, so the closing parenthesis still follows the dots.
    QCOMPARE(linksOf(RuleDescription(rule).lines()[1]),
             QStringList{QStringLiteral("заданные слова ('first-entry' или 'second...)")});
}

void tst_RuleDescription::userTextIsNeverMarkupAndKeepsOneLine()
{
    TRule rule = ruleWith({10, 5}, {3});
    rule.HeaderName = "X-Tag";
    rule.HeaderText = "#1 ~offer~";
    rule.Account = "Box $1";
    rule.ReplyMessage = "Price $5\r\nsecond line";
    const RuleDescription description(rule);
    QCOMPARE(description.lines().size(), 4);
    QCOMPARE(linksOf(description.lines()[1]), QStringList{QStringLiteral("учетной записи (Box $1)")});
    QCOMPARE(linksOf(description.lines()[2]).last(), QStringLiteral("заголовке письма (X-Tag=#1 ~offer~)"));
    // The line break inside the reply becomes one space, which keeps one line per item; otherwise
    // linkAt() could not count lines to find the item.
    QCOMPARE(linksOf(description.lines()[3]), QStringList{QStringLiteral("сообщением (Price $5 second line)")});
    // The ~ pair in the header value must not switch the green style on inside the link.
    for (const DescriptionRun &run : description.lines()[2])
        QVERIFY(!run.link || !run.green);
}

void tst_RuleDescription::linkMapsLineToItem()
{
    TRule rule = ruleWith({2, 6, 9}, {1, 5});
    using Kind = RuleLink::Kind;
    QCOMPARE(RuleDescription::linkAt(rule, 1, u"адресатов"), (RuleLink{Kind::Condition, 2}));
    QCOMPARE(RuleDescription::linkAt(rule, 2, u"заданный размер"), (RuleLink{Kind::Condition, 6}));
    QCOMPARE(RuleDescription::linkAt(rule, 3, u"категории"), (RuleLink{Kind::Condition, 9}));
    QCOMPARE(RuleDescription::linkAt(rule, 4, u"спам/не спам"), (RuleLink{Kind::Action, 1}));
    QCOMPARE(RuleDescription::linkAt(rule, 5, u"цветом"), (RuleLink{Kind::Action, 5}));
    // Beyond the last item, and on the title line, the result is a default RuleLink.
    QCOMPARE(RuleDescription::linkAt(rule, 6, u"цветом"), RuleLink{});
    QCOMPARE(RuleDescription::linkAt(rule, 0, u"x"), RuleLink{});
    // Here the text decides, not the line. Surrounding spaces are ignored, and both words are
    // recognised whatever the rule currently uses. The number is 0 because the choice belongs to
    // the whole rule.
    QCOMPARE(RuleDescription::linkAt(rule, 2, u" или "), (RuleLink{Kind::JoiningWord, 0}));
    QCOMPARE(RuleDescription::linkAt(rule, 3, u"и"), (RuleLink{Kind::JoiningWord, 0}));
}

void tst_RuleDescription::htmlAnchorsLeadBackToTheirLink()
{
    TRule rule = ruleWith({1, 3}, {5});
    rule.AnyCondition = 1;
    rule.Colour = "255";
    rule.SubjectWords = "a<b>&c\r\n";
    const RuleDescription description(rule);
    const QString html = description.toHtml();
    // User text is escaped in the HTML, or a "<b>" in a word would act as a tag.
    QVERIFY(html.contains(QStringLiteral("a&lt;b&gt;&amp;c")));
    QVERIFY(html.contains(QStringLiteral("color:#008000")));
    QVERIFY(html.contains(QStringLiteral("color:#800000")));
    // Every anchor of the HTML names a link of the description, and the
    // mapping from its line gives the item.
    static const QRegularExpression anchor(QStringLiteral("<a href=\"([^\"]+)\">"));
    QStringList texts;
    QList<RuleLink> targets;
    for (const QRegularExpressionMatch &m : anchor.globalMatch(html)) {
        const RuleDescription::LinkPlace place = description.linkOf(QUrl(m.captured(1)));
        QVERIFY2(place.line > 0, qPrintable(m.captured(1)));
        texts.append(place.text);
        targets.append(RuleDescription::linkAt(rule, place.line, place.text));
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("адресатов"), QStringLiteral("или"),
                                 QStringLiteral("заданные слова ('a<b>&c')"), QStringLiteral("цветом (R: FF, G: 00, B: 00)")}));
    using Kind = RuleLink::Kind;
    QCOMPARE(targets, (QList<RuleLink>{{Kind::Condition, 1}, {Kind::JoiningWord, 0}, {Kind::Condition, 3}, {Kind::Action, 5}}));
    // A foreign address and a rule-link that fits no link of this description are both turned
    // down.
    QCOMPARE(description.linkOf(QUrl(QStringLiteral("https://example.org/"))).line, -1);
    QCOMPARE(description.linkOf(QUrl(QStringLiteral("rule-link:9-0"))).line, -1);
}

void tst_RuleDescription::checkListTexts()
{
    // These texts need no rule: they are the same wording as the description lines, without values
    // or markup.
    QCOMPARE(RuleDescription::conditionItemText(1), QStringLiteral("Искать сообщения, содержащие адресатов в поле \"От:\""));
    QCOMPARE(RuleDescription::conditionItemText(8), QStringLiteral("Искать сообщения с e-mail адресами"));
    QCOMPARE(RuleDescription::actionItemText(5), QStringLiteral("Пометить указанным цветом"));
}

QTEST_GUILESS_MAIN(tst_RuleDescription)
#include "tst_RuleDescription.moc"
