#pragma once

#include "store/TRule.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace qv::store {

// One run of a description line and how it is drawn.
struct DescriptionRun {
    QString text;
    bool green = false;  // a "~" run: a condition's lead-in
    bool maroon = false; // a "$" run: an action
    bool link = false;   // a "#" run: opens the dialog of its line's item
    int linkIndex = -1;  // which link of its line (0, 1) a link run is part of
    bool operator==(const DescriptionRun &) const = default;
};

// What a link of the description opens.
struct RuleLink {
    enum class Kind { None, JoiningWord, Condition, Action };
    Kind kind = Kind::None;
    int number = 0; // condition 1..10 or action 1..5
    bool operator==(const RuleLink &) const = default;
};

// The description of a rule, as the rule editor and the filters window show
// it: the title line, one line per ticked condition (the later ones led by
// the joining word "и"/"или", itself a link), then one line per ticked
// action, built from the catalogue templates txt_rules1..10 and
// txt_acts1..5 in the current language.
//
// The templates' markup ("~" green, "$" maroon, "#" link) is applied to the
// templates only: the parameters shown in a link (list entries, account,
// header, reply text) are the user's text and are never read as markup, and
// their line breaks and other control characters show as spaces, so each
// item keeps exactly one line.
class RuleDescription
{
public:
    // The longest parameter list or reply text shown before it is cut and
    // "..." appended.
    static constexpr int kParameterLength = 25;

    explicit RuleDescription(const TRule &rule);

    // Line 0 is the title.
    const QList<QList<DescriptionRun>> &lines() const { return m_lines; }
    // The text as shown, lines separated by "\n".
    QString plainText() const;
    // Rich text for a QTextBrowser: green and maroon runs coloured, each link
    // an anchor whose href names its line (see lineOfLink).
    QString toHtml() const;

    // The line and the text of the link whose href (from toHtml) is `href`;
    // line -1 for an address that names no link of this description.
    struct LinkPlace {
        int line = -1;
        QString text;
    };
    LinkPlace linkOf(const QUrl &href) const;
    // What the link with text `linkText` on line `line` of `rule`'s
    // description opens: the joining word when the trimmed text is "и" or
    // "или"; otherwise line k (1 ≤ k ≤ ticked conditions) is the k-th ticked
    // condition and the lines after them the ticked actions, in list order.
    static RuleLink linkAt(const TRule &rule, int line, QStringView linkText);

    // The check-list texts: the templates without their markup.
    static QString conditionItemText(int condition);
    static QString actionItemText(int action);

    // The parameter shown for a list of `entries` joined by "или" (any) or
    // "и": the entries in single quotes, cut after kParameterLength
    // characters with "...".
    static QString listParameter(const QList<QByteArray> &entries, bool any);

private:
    QList<QList<DescriptionRun>> m_lines;
};

} // namespace qv::store
