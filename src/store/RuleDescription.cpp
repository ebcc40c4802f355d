/*
 * Turns a rule into lines of styled text runs, renders those runs as plain text or HTML, and maps
 * a clicked anchor back to an item of the rule. The constructor does the building once: it walks
 * the ticked flags, fetches a template for each and lets a LineBuilder apply the markup. The text,
 * HTML and linkOf functions read the stored lines, while linkAt recomputes the layout from a rule,
 * so it must be handed the rule the description was built from. A click is resolved in two steps:
 * linkOf gives line and text, linkAt their meaning.
 */
#include "store/RuleDescription.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "store/RuleEditing.h"

namespace qv::store {
namespace {

using core::msg;

// Written into each anchor by htmlOf and tested by linkOf. It has to stay lower case, because QUrl
// returns schemes in lower case.
const QString kLinkScheme = QStringLiteral("rule-link");

QString conditionTemplate(int condition)
{
    return msg(QStringLiteral("txt_rules%1").arg(condition));
}

QString actionTemplate(int action)
{
    return msg(QStringLiteral("txt_acts%1").arg(action));
}

// A link's text has lost its marks in appendTemplate, so linkAt must strip them from a template
// before comparing the two.
QString withoutMarkup(QString text)
{
    text.remove(u'~');
    text.remove(u'#');
    text.remove(u'$');
    return text;
}

// The user's text as one line of the description.
QString oneLine(QByteArrayView text)
{
    QString line = core::fromCp1251(text);
    // The pair is replaced first, so that a CR LF becomes one space; the loop below would make two
    // of it.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar &c : line) {
        if (c.unicode() < 0x20)
            c = u' ';
    }
    return line;
}

// The limit does not count the dots: 25 characters stay whole, 26 become the first 25 plus "...",
// 28 in all.
QString cut(const QString &text)
{
    if (text.size() <= RuleDescription::kParameterLength)
        return text;
    return text.left(RuleDescription::kParameterLength) + QStringLiteral("...");
}

// Zero padded to two digits: 10 gives "0A", 255 gives "FF".
QString hexComponent(int value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QChar(u'0')).toUpper();
}

// Builds one line from literal texts and marked-up templates.
class LineBuilder
{
public:
    // Text in the style of the last run is merged into it, so a run ends only where the style or
    // the link changes. Empty text adds no run.
    void appendText(const QString &text)
    {
        if (text.isEmpty())
            return;
        DescriptionRun run{text, m_green, m_maroon, m_link, m_link ? m_linkIndex : -1};
        if (!m_runs.isEmpty()) {
            // The link number takes part in the comparison so that two touching links, as in
            // "#a##b#", stay separate runs and get separate anchors.
            DescriptionRun &last = m_runs.last();
            if (last.green == run.green && last.maroon == run.maroon && last.link == run.link
                && last.linkIndex == run.linkIndex) {
                last.text += text;
                return;
            }
        }
        m_runs.append(std::move(run));
    }

    // Appends `markup` with its "~", "$" and "#" pairs applied; `parameter`
    // goes in as plain text just before the second "#" (inside the link).
    void appendTemplate(QStringView markup, const QString &parameter = {})
    {
        // m_linkIndex is deliberately left out of this reset. It counts through the whole line, so
        // after a joining word with one link (0) the condition's first link is 1.
        m_green = m_maroon = m_link = false;
        int hashes = 0;
        QString pending;
        // Must run before a style flag changes, because appendText stamps the text with the flags
        // of that moment.
        const auto flush = [&] {
            appendText(pending);
            pending.clear();
        };
        for (const QChar c : markup) {
            if (c == u'~') {
                flush();
                m_green = !m_green;
            } else if (c == u'$') {
                flush();
                m_maroon = !m_maroon;
            } else if (c == u'#') {
                flush();
                // m_link is still true at the second "#", so the parameter merges into the link:
                // "#address#" with " ('a')" becomes one link, "address ('a')". It bypasses this
                // loop, which is why marks in it stay plain characters. A template with fewer than
                // two "#" shows no parameter.
                if (++hashes == 2)
                    appendText(parameter);
                // m_link still holds the old state here, so the number moves on at an opening mark
                // only.
                if (!m_link)
                    ++m_linkIndex;
                m_link = !m_link;
            } else {
                pending += c;
            }
        }
        flush();
        // A mark left open by the template must not style the text appended after it.
        m_green = m_maroon = m_link = false;
    }

    QList<DescriptionRun> take() { return std::move(m_runs); }

private:
    QList<DescriptionRun> m_runs;
    bool m_green = false;
    bool m_maroon = false;
    bool m_link = false;
    int m_linkIndex = -1;
};

// Gives the text placed inside the condition's link, with its own leading space, or an empty
// string when the parameter is not set. The list conditions share one path through ruleListFields;
// condition 8 has no parameter to show.
QString conditionParameter(const TRule &rule, int condition)
{
    if (const RuleListFields list = ruleListFields(condition); list.entries) {
        const QList<QByteArray> entries = ruleListEntries(rule.*list.entries);
        if (entries.isEmpty())
            return {};
        const QString negation = rule.*list.negate != 0 ? msg(u"txt_cond_not") + u' ' : QString();
        // listParameter cuts only what stands between the brackets, so the closing one is kept
        // even for a long list.
        return u' ' + negation + u'(' + RuleDescription::listParameter(entries, rule.*list.any != 0) + u')';
    }
    switch (condition) {
    case 5:
        if (!rule.Account.isEmpty())
            return QStringLiteral(" (") + oneLine(rule.Account) + u')';
        break;
    case 6:
        if (rule.SizeKB != 0)
            return QStringLiteral(" (%1 Kb)").arg(rule.SizeKB);
        break;
    case 9:
        // 0 and 1 have their own words; any other value except kCategoryNone shows as txt_norm.
        if (rule.Category != TRule::kCategoryNone) {
            const QString word = rule.Category == 0   ? msg(u"txt_spam")
                                 : rule.Category == 1 ? msg(u"txt_dknown")
                                                      : msg(u"txt_norm");
            return QStringLiteral(" (") + word + u')';
        }
        break;
    case 10:
        // The name decides whether anything is shown; the text may be empty. Name "X-Tag", text
        // "yes" and HeaderEquals 1 give " (X-Tag=yes)".
        if (!rule.HeaderName.isEmpty()) {
            return QStringLiteral(" (") + oneLine(rule.HeaderName)
                + (rule.HeaderEquals == 1 ? QStringLiteral("=") : QStringLiteral("<>"))
                + oneLine(rule.HeaderText) + u')';
        }
        break;
    default:
        break;
    }
    return {};
}

// The counterpart of conditionParameter for actions; 2 and 4 have no parameter to show.
QString actionParameter(const TRule &rule, int action)
{
    switch (action) {
    case 1:
        if (rule.MarkChosen == 1)
            return QStringLiteral(" (") + msg(rule.MarkAsSpam != 0 ? u"txt_spam" : u"txt_norm") + u')';
        break;
    case 3:
        if (!rule.ReplyMessage.isEmpty())
            return QStringLiteral(" (") + cut(oneLine(rule.ReplyMessage)) + u')';
        break;
    case 5:
        if (!rule.Colour.isEmpty()) {
            int red = 0, green = 0, blue = 0;
            // A colour that is no number is shown as stored. "255" gives "(R: FF, G: 00, B: 00)",
            // as red is the lowest byte.
            if (!ruleColourComponents(rule.Colour, red, green, blue))
                return QStringLiteral(" (") + oneLine(rule.Colour) + u')';
            return QStringLiteral(" (R: %1, G: %2, B: %3)")
                .arg(hexComponent(red), hexComponent(green), hexComponent(blue));
        }
        break;
    default:
        break;
    }
    return {};
}

// Flags {1, 0, 1} give {1, 3}. The constructor and linkAt both number lines from this list, which
// keeps them in step.
QList<int> tickedNumbers(const auto &flags)
{
    QList<int> numbers;
    for (int i = 0; i < int(flags.size()); ++i) {
        if (flags[i] != 0)
            numbers.append(i + 1);
    }
    return numbers;
}

QString htmlOf(const DescriptionRun &run, int line)
{
    // Escaping comes before the tags are wrapped around the text; done later, it would escape the
    // tags as well.
    QString html = run.text.toHtmlEscaped();
    if (run.green)
        html = QStringLiteral("<span style=\"color:#008000\">%1</span>").arg(html);
    else if (run.maroon)
        html = QStringLiteral("<span style=\"color:#800000\">%1</span>").arg(html);
    if (run.link)
        html = QStringLiteral("<a href=\"%1:%2-%3\">%4</a>").arg(kLinkScheme).arg(line).arg(run.linkIndex).arg(html);
    return html;
}

} // namespace

RuleDescription::RuleDescription(const TRule &rule)
{
    LineBuilder title;
    title.appendText(msg(u"txt_RuleTitle"));
    m_lines.append(title.take());

    const QList<int> conditions = tickedNumbers(rule.Conditions);
    for (int i = 0; i < conditions.size(); ++i) {
        LineBuilder line;
        if (i > 0) {
            line.appendText(QStringLiteral("   "));
            line.appendTemplate(msg(rule.AnyCondition == 1 ? u"txt_AndOr1" : u"txt_AndOr0"));
            line.appendText(QStringLiteral(" "));
        }
        line.appendTemplate(conditionTemplate(conditions[i]), conditionParameter(rule, conditions[i]));
        m_lines.append(line.take());
    }
    const QList<int> actions = tickedNumbers(rule.Actions);
    // With nothing ticked, one empty line follows the title; linkAt finds no item there.
    if (conditions.isEmpty() && actions.isEmpty())
        m_lines.append(QList<DescriptionRun>());
    for (int i = 0; i < actions.size(); ++i) {
        LineBuilder line;
        // Added as plain text, so between actions the joining word is no link, while between
        // conditions its template may make it one.
        if (i > 0)
            line.appendText(QStringLiteral("   ") + msg(u"txt_AndOr20") + u' ');
        line.appendTemplate(actionTemplate(actions[i]), actionParameter(rule, actions[i]));
        m_lines.append(line.take());
    }
}

QString RuleDescription::plainText() const
{
    QStringList texts;
    for (const QList<DescriptionRun> &line : m_lines) {
        QString text;
        for (const DescriptionRun &run : line)
            text += run.text;
        texts.append(text);
    }
    return texts.join(u'\n');
}

QString RuleDescription::toHtml() const
{
    QStringList lines;
    for (int i = 0; i < m_lines.size(); ++i) {
        QString html;
        for (const DescriptionRun &run : m_lines[i])
            html += htmlOf(run, i);
        lines.append(html);
    }
    // pre-wrap keeps the three leading spaces of the joined lines, which HTML would otherwise
    // collapse.
    return QStringLiteral("<div style=\"white-space:pre-wrap\">") + lines.join(QStringLiteral("<br>"))
        + QStringLiteral("</div>");
}

RuleDescription::LinkPlace RuleDescription::linkOf(const QUrl &href) const
{
    if (href.scheme() != kLinkScheme)
        return {};
    // The href has no "//", so for "rule-link:2-0" the path is "2-0".
    const QStringList parts = href.path().split(u'-');
    bool lineOk = false, indexOk = false;
    // value() gives an empty string for a part that is not there, and toInt then reports failure.
    const int line = parts.value(0).toInt(&lineOk);
    const int index = parts.value(1).toInt(&indexOk);
    if (parts.size() != 2 || !lineOk || !indexOk || line < 0 || line >= m_lines.size())
        return {};
    LinkPlace place;
    // One link can span several runs when its colour changes inside, so their texts are joined. If
    // no run has this number, line stays -1.
    for (const DescriptionRun &run : m_lines[line]) {
        if (run.link && run.linkIndex == index) {
            place.line = line;
            place.text += run.text;
        }
    }
    return place;
}

RuleLink RuleDescription::linkAt(const TRule &rule, int line, QStringView linkText)
{
    const QStringView word = linkText.trimmed();
    // Tested before the line number, because a joining word stands on the line of the item it
    // leads and would otherwise open that item.
    if (word == msg(u"txt_AndOr20") || word == msg(u"txt_AndOr21")
        || word == withoutMarkup(msg(u"txt_AndOr0")) || word == withoutMarkup(msg(u"txt_AndOr1")))
        return {RuleLink::Kind::JoiningWord, 0};
    const QList<int> conditions = tickedNumbers(rule.Conditions);
    const QList<int> actions = tickedNumbers(rule.Actions);
    if (line >= 1 && line <= conditions.size())
        return {RuleLink::Kind::Condition, conditions[line - 1]};
    const int action = line - int(conditions.size());
    if (action >= 1 && action <= actions.size())
        return {RuleLink::Kind::Action, actions[action - 1]};
    return {};
}

QString RuleDescription::conditionItemText(int condition)
{
    QString text = conditionTemplate(condition);
    text.remove(u'~');
    text.remove(u'#');
    return text;
}

QString RuleDescription::actionItemText(int action)
{
    QString text = actionTemplate(action);
    text.remove(u'$');
    text.remove(u'#');
    return text;
}

// Joins first and cuts afterwards, so the cut can fall inside an entry: a single entry of 30
// characters shows as the opening quote, 24 characters and "...".
QString RuleDescription::listParameter(const QList<QByteArray> &entries, bool any)
{
    const QString joiner = u' ' + msg(any ? u"txt_AndOr21" : u"txt_AndOr20") + u' ';
    QString text;
    for (int i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += joiner;
        text += u'\'' + oneLine(entries[i]) + u'\'';
    }
    return cut(text);
}

} // namespace qv::store
