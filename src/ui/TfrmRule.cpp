/*
 * Edits one rule held in m_rule, shown both as ticks in two lists and as a text with links. A tick
 * or a link dialog changes m_rule first, then the description is generated again from it, so the
 * text is output only. The name goes into m_rule while it is typed. Code that fills the lists
 * raises m_filling, since Qt reports such changes through the same signal as a user's click. OK
 * closes the window only when the completeness check passes.
 */
#include "ui/TfrmRule.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "store/RuleEditing.h"
#include "ui/Cp1251Validator.h"
#include "ui/HelpViewer.h"
#include "ui/RuleParameterDialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace qv::ui {

using core::msg;
using store::RuleDescription;
using store::TRule;

namespace {

QListWidget *checkList(const char *name, QWidget *parent)
{
    auto *list = new QListWidget(parent);
    list->setObjectName(QLatin1String(name));
    return list;
}

// Creates missing items but reuses those already there, so a second call after a language change
// swaps the texts and leaves the ticks as they were. The text functions count from 1 while rows
// count from 0: row 0 shows text(1).
void fillCheckList(QListWidget *list, int count, QString (*text)(int))
{
    for (int i = 0; i < count; ++i) {
        QListWidgetItem *item = list->item(i);
        if (!item) {
            item = new QListWidgetItem(list);
            item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setCheckState(Qt::Unchecked);
        }
        item->setText(text(i + 1));
    }
}

} // namespace

TfrmRule::TfrmRule(const TRule &rule, bool editing, const QList<QByteArray> &accountNames, QWidget *parent)
    : QDialog(parent)
    , m_description(rule)
    , m_dialogs(std::make_unique<RuleParameterDialogs>(this))
{
    setObjectName(QStringLiteral("frmRule"));
    setWindowTitle(QStringLiteral("Создание правила"));
    m_dialogs->setAccountNames(accountNames);
    // The order matters: setRule ticks items by row, so the lists must exist and be full by then.
    build();
    fillLists();
    connect(&core::Catalogue::instance(), &core::Catalogue::languageChanged, this, [this] {
        fillLists();
        rebuildDescription();
    });
    setRule(rule, editing);
}

TfrmRule::~TfrmRule() = default;

void TfrmRule::build()
{
    m_edName = new QLineEdit(this);
    m_edName->setObjectName(QStringLiteral("edName"));
    // Windows-1251 takes one byte per character, so a limit in characters is also the byte limit
    // of the stored name.
    m_edName->setMaxLength(int(TRule::kMaxTextLength));
    m_edName->setValidator(new Cp1251Validator({}, this));
    m_lblName = new QLabel(QStringLiteral("&Название правила:"), this);
    m_lblName->setObjectName(QStringLiteral("lblName"));
    m_lblName->setBuddy(m_edName);
    // textEdited fires for typing only, unlike textChanged, so the setText in setRule does not
    // write the name back into the record.
    connect(m_edName, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_rule.Name = core::toCp1251(text); });

    m_clbConditions = checkList("clbConditions", this);
    auto *conditionsLabel = new QLabel(QStringLiteral("Выберите &условия для правила:"), this);
    conditionsLabel->setBuddy(m_clbConditions);
    m_clbActions = checkList("clbActions", this);
    auto *actionsLabel = new QLabel(QStringLiteral("Выберите &действия для данного правила:"), this);
    actionsLabel->setBuddy(m_clbActions);
    for (QListWidget *list : {m_clbConditions, m_clbActions})
        connect(list, &QListWidget::itemChanged, this, &TfrmRule::itemChanged);

    m_reDescription = new QTextBrowser(this);
    m_reDescription->setObjectName(QStringLiteral("reDescription"));
    // Without this the browser would try to load a clicked link as a new document in place of the
    // description; anchorClicked is emitted either way.
    m_reDescription->setOpenLinks(false);
    m_reDescription->setLineWrapMode(QTextEdit::WidgetWidth);
    connect(m_reDescription, &QTextBrowser::anchorClicked, this, &TfrmRule::linkClicked);
    auto *descriptionLabel = new QLabel(
        QStringLiteral("Описание правила (щелкните подчеркнутое значение, чтобы изменить его):"), this);
    descriptionLabel->setWordWrap(true);

    auto *ok = new QPushButton(QStringLiteral("ОК"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &TfrmRule::tryAccept);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *help = new QPushButton(QStringLiteral("Помощь"), this);
    help->setObjectName(QStringLiteral("btnHelp"));
    connect(help, &QPushButton::clicked, this, [] { openHelpTopic(QStringLiteral("2.6")); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_lblName);
    layout->addWidget(m_edName);
    layout->addWidget(conditionsLabel);
    layout->addWidget(m_clbConditions, 3);
    layout->addWidget(actionsLabel);
    layout->addWidget(m_clbActions, 2);
    layout->addWidget(descriptionLabel);
    layout->addWidget(m_reDescription, 3);
    layout->addLayout(buttons);
    resize(560, 640);
}

void TfrmRule::fillLists()
{
    m_filling = true;
    fillCheckList(m_clbConditions, TRule::kConditionCount, &RuleDescription::conditionItemText);
    fillCheckList(m_clbActions, TRule::kActionCount, &RuleDescription::actionItemText);
    m_filling = false;
}

void TfrmRule::setRule(const TRule &rule, bool editing)
{
    m_rule = rule;
    m_edName->setText(core::fromCp1251(rule.Name));
    m_edName->setEnabled(!editing);
    m_lblName->setEnabled(!editing);
    showTicks();
    rebuildDescription();
}

void TfrmRule::showTicks()
{
    m_filling = true;
    for (int i = 0; i < TRule::kConditionCount; ++i)
        m_clbConditions->item(i)->setCheckState(m_rule.Conditions[i] != 0 ? Qt::Checked : Qt::Unchecked);
    for (int i = 0; i < TRule::kActionCount; ++i)
        m_clbActions->item(i)->setCheckState(m_rule.Actions[i] != 0 ? Qt::Checked : Qt::Unchecked);
    for (QListWidget *list : {m_clbConditions, m_clbActions}) {
        list->clearSelection();
        list->setCurrentRow(-1);
    }
    m_filling = false;
}

void TfrmRule::itemChanged(QListWidgetItem *item)
{
    if (m_filling)
        return;
    const bool ticked = item->checkState() == Qt::Checked;
    // Both lists share this slot, so the item's own list tells conditions from actions. The
    // editing functions number from 1: ticking row 4 of the conditions sets condition 5.
    if (item->listWidget() == m_clbConditions)
        store::setConditionTicked(m_rule, m_clbConditions->row(item) + 1, ticked);
    else
        store::setActionTicked(m_rule, m_clbActions->row(item) + 1, ticked);
    rebuildDescription();
}

void TfrmRule::linkClicked(const QUrl &link)
{
    // The link is resolved through m_description, which produced the HTML on display, while the
    // value to edit is looked up in m_rule. A negative line means that the link leads to no place
    // in the rule.
    const RuleDescription::LinkPlace place = m_description.linkOf(link);
    if (place.line < 0)
        return;
    m_dialogs->edit(RuleDescription::linkAt(m_rule, place.line, place.text), m_rule);
    rebuildDescription();
}

void TfrmRule::rebuildDescription()
{
    // Object and HTML are replaced together; if only one were, a click could resolve to a place of
    // the previous text.
    m_description = RuleDescription(m_rule);
    m_reDescription->setHtml(m_description.toHtml());
}

void TfrmRule::tryAccept()
{
    // No return here: a name of spaces only gets the focus and a beep, then the rule is still
    // checked and may be accepted. trimmed() serves this test alone; m_rule.Name keeps its spaces.
    if (m_edName->text().trimmed().isEmpty()) {
        m_edName->setFocus();
        QApplication::beep();
    }
    QString problem;
    switch (store::ruleCompleteness(m_rule)) {
    case store::RuleCompleteness::Complete:
        accept();
        return;
    case store::RuleCompleteness::NothingTicked:
        problem = msg(u"msg_no_cond");
        break;
    case store::RuleCompleteness::ParameterMissing:
        problem = msg(u"msg_empty_cond");
        break;
    }
    QMessageBox box(QMessageBox::Warning, msg(u"msg_AttentionHeader"), problem, QMessageBox::Ok, this);
    box.exec();
}

void TfrmRule::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A disabled widget cannot take the focus, so with a fixed name the first list gets it.
    if (m_edName->isEnabled())
        m_edName->setFocus();
    else
        m_clbConditions->setFocus();
    rebuildDescription();
}

} // namespace qv::ui
