/*
 * Shows the rule list as a check list and writes changes back to it at once. A row number in the
 * widget is also the index of the rule in m_context.rules, so both lists have to change together
 * and keep the same order. Creating, editing and deleting work on a copy of the rule, change the
 * rule list first, then the widget, and end with saved(). m_filling is set while the code itself
 * alters items, so that itemChanged() does not take this for a click on a check box.
 */
#include "ui/RulesPage.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "store/RuleDescription.h"
#include "store/RuleList.h"
#include "ui/DialogParts.h"
#include "ui/TfrmRule.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace qv::ui {
RulesPage::RulesPage(const FiltersContext &context, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    auto *listCaption = new QLabel(QStringLiteral("&Список используемых правил:"), this);
    m_clbRules = new QListWidget(this);
    m_clbRules->setObjectName(QStringLiteral("clbRules"));
    listCaption->setBuddy(m_clbRules);
    auto *descriptionCaption = new QLabel(QStringLiteral("Описание правила:"), this);
    m_reDescription = new QTextBrowser(this);
    m_reDescription->setObjectName(QStringLiteral("reRuleDescription"));
    // Keeps the browser from leaving the description when a link in it is clicked. Nothing is
    // connected to anchorClicked, so a click has no effect here.
    m_reDescription->setOpenLinks(false);
    m_reDescription->setMaximumHeight(110);

    QPushButton *create = makeSideButton(QStringLiteral("Созд&ать..."), "btnNewRule", this);
    m_btnEdit = makeSideButton(QStringLiteral("&Изменить..."), "btnEditRule", this);
    m_btnDelete = makeSideButton(QStringLiteral("&Удалить"), "btnDeleteRule", this);
    auto *buttons = new QVBoxLayout;
    for (QPushButton *b : {create, m_btnEdit, m_btnDelete})
        buttons->addWidget(b);
    buttons->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addWidget(m_clbRules, 1);
    row->addLayout(buttons);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(listCaption);
    layout->addLayout(row, 1);
    layout->addWidget(descriptionCaption);
    layout->addWidget(m_reDescription);

    connect(create, &QPushButton::clicked, this, &RulesPage::createRule);
    connect(m_btnEdit, &QPushButton::clicked, this, &RulesPage::editRule);
    connect(m_btnDelete, &QPushButton::clicked, this, &RulesPage::deleteRule);
    connect(m_clbRules, &QListWidget::itemChanged, this, &RulesPage::itemChanged);
    // The selection and the current row can change separately, and selectionChanged() depends on
    // both, so both signals are connected.
    connect(m_clbRules, &QListWidget::itemSelectionChanged, this, &RulesPage::selectionChanged);
    connect(m_clbRules, &QListWidget::currentRowChanged, this, &RulesPage::selectionChanged);
    connect(m_clbRules, &QListWidget::itemDoubleClicked, this, &RulesPage::editRule);
    // The description is made of the catalogue's templates.
    connect(&core::Catalogue::instance(), &core::Catalogue::languageChanged, this, &RulesPage::selectionChanged);
    fill();
}

void RulesPage::fill()
{
    m_filling = true;
    m_clbRules->clear();
    for (const store::TRule &rule : m_context.rules->rules())
        addItem(rule.Name, rule.Enabled != 0);
    m_filling = false;
    // Refilling drops the selection, so this disables the edit and delete buttons and empties the
    // description.
    selectionChanged();
}

void RulesPage::addItem(const QByteArray &name, bool enabled)
{
    // Restores the old value instead of false: within fill() the flag is already set and has to
    // stay set for the rules that follow, while createRule() comes with it unset.
    const bool wasFilling = m_filling;
    m_filling = true;
    // The constructor puts the item into the list at once, so setting its flags and check mark
    // below already emits itemChanged.
    auto *item = new QListWidgetItem(core::fromCp1251(name), m_clbRules);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(enabled ? Qt::Checked : Qt::Unchecked);
    m_filling = wasFilling;
}

void RulesPage::itemChanged(QListWidgetItem *item)
{
    if (m_filling)
        return;
    const int row = m_clbRules->row(item);
    store::TRule rule;
    // The signal comes for other changes of an item too. When the check mark agrees with the
    // rule's flag there is nothing to store, and no save is made.
    if (!m_context.rules->at(row, rule) || (rule.Enabled != 0) == (item->checkState() == Qt::Checked))
        return;
    m_context.rules->setEnabled(row, item->checkState() == Qt::Checked);
    saved();
}

void RulesPage::selectionChanged()
{
    QListWidgetItem *item = m_clbRules->currentItem();
    // An item can be current without being selected, for example after a Ctrl-click on it.
    // editRule() and deleteRule() make the same test, so they act only when the buttons are
    // enabled.
    const bool selected = item && item->isSelected();
    m_btnEdit->setEnabled(selected);
    m_btnDelete->setEnabled(selected);
    store::TRule rule;
    if (selected && m_context.rules->at(m_clbRules->row(item), rule))
        m_reDescription->setHtml(store::RuleDescription(rule).toHtml());
    else
        m_reDescription->clear();
}

bool RulesPage::runEditor(store::TRule &rule, bool editing)
{
    const QList<QByteArray> accounts = m_context.accountNames ? m_context.accountNames() : QList<QByteArray>();
    if (!m_editor)
        m_editor = new TfrmRule(rule, editing, accounts, this);
    else
        m_editor->setRule(rule, editing);
    // `rule` is written only after acceptance; on cancel the caller's copy is as it was.
    if (m_editor->exec() != QDialog::Accepted)
        return false;
    rule = m_editor->rule();
    return true;
}

void RulesPage::createRule()
{
    store::TRule rule = store::TRule::NewRule(m_context.rules->count());
    if (!runEditor(rule, false))
        return;
    // A new rule starts switched on, whatever the editor gave back, which matches the check mark
    // set below.
    rule.Enabled = 1;
    QString error;
    // A refused rule gets no row, so rows and indexes still agree.
    if (!m_context.rules->append(rule, &error)) {
        QMessageBox::warning(this, core::msg(u"msg_AttentionHeader"), error);
        return;
    }
    addItem(rule.Name, true);
    m_clbRules->setCurrentRow(m_clbRules->count() - 1);
    saved();
}

void RulesPage::editRule()
{
    QListWidgetItem *item = m_clbRules->currentItem();
    const int row = item && item->isSelected() ? m_clbRules->row(item) : -1;
    store::TRule rule;
    // Evaluated from left to right: the editor opens only on a rule that was found, and cancelling
    // it ends the method with nothing changed.
    if (row < 0 || !m_context.rules->at(row, rule) || !runEditor(rule, true))
        return;
    QString error;
    if (!m_context.rules->replace(row, rule, &error)) {
        QMessageBox::warning(this, core::msg(u"msg_AttentionHeader"), error);
        return;
    }
    // The text and the check mark would each emit itemChanged.
    m_filling = true;
    item->setText(core::fromCp1251(rule.Name));
    item->setCheckState(rule.Enabled ? Qt::Checked : Qt::Unchecked);
    m_filling = false;
    // The row stays current, so no selection signal comes and the description would keep showing
    // the old rule.
    selectionChanged();
    saved();
}

void RulesPage::deleteRule()
{
    QListWidgetItem *item = m_clbRules->currentItem();
    const int row = item && item->isSelected() ? m_clbRules->row(item) : -1;
    store::TRule rule;
    if (row < 0 || !m_context.rules->at(row, rule))
        return;
    if (!confirmYesNo(this, core::msg(u"msg_ConfirmDelete"),
                      core::formatCatalogue(core::msg(u"msg_ConfirmDeleteRule"), {core::fromCp1251(rule.Name)})))
        return;
    m_context.rules->remove(row);
    m_filling = true;
    // takeItem() hands the item over to the caller, who must delete it. Taking it out can move the
    // current row while the two lists are out of step, so selectionChanged() runs again below,
    // once they match.
    delete m_clbRules->takeItem(row);
    m_filling = false;
    selectionChanged();
    saved();
}

void RulesPage::saved()
{
    // The callback is optional; without it the change stays in the rule list in memory.
    if (m_context.saveRules)
        m_context.saveRules();
}

} // namespace qv::ui
