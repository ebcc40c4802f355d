/*
 * These dialogs each edit one small part of a rule, with a constructor that builds the controls, a
 * load() that fills them and a save() that writes them back. Where a choice can be missing, "ОК"
 * is disabled until it is made, and save() relies on that instead of checking again. A dialog
 * object may be opened for one rule after another, so load() has to overwrite whatever the last
 * use left in the controls. The numeric ids of the button groups are the values stored in the
 * rule.
 */
#include "ui/RuleParameterChoiceDialogs.h"

#include "core/Cp1251.h"
#include "ui/Cp1251Validator.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace qv::ui {

using store::TRule;

RuleJoinDialog::RuleJoinDialog(QWidget *parent)
    : RuleParameterDialog(QStringLiteral("frmAndOr"), QStringLiteral("Или/И"), {}, parent)
{
    auto *layout = new QVBoxLayout;
    layout->addWidget(new QLabel(QStringLiteral("Применить правило, если:"), this));
    // Radio buttons with the same parent exclude one another, so these two need no QButtonGroup.
    m_rbAllConditions = radio("rbAllConditions", QStringLiteral("Сообщения отвечают всем условиям"), this);
    m_rbAnyCondition = radio("rbAnyCondition", QStringLiteral("Сообщения отвечают одному из условий"), this);
    layout->addWidget(m_rbAllConditions);
    layout->addWidget(m_rbAnyCondition);
    setContent(layout);
}

// Any value other than 1 loads as "all conditions". One button is thus checked on every opening,
// and "ОК" can stay enabled.
void RuleJoinDialog::load(const TRule &rule)
{
    (rule.AnyCondition == 1 ? m_rbAnyCondition : m_rbAllConditions)->setChecked(true);
}

void RuleJoinDialog::save(TRule &rule) const
{
    rule.AnyCondition = m_rbAnyCondition->isChecked() ? 1 : 0;
}

RuleAccountDialog::RuleAccountDialog(QWidget *parent)
    : RuleParameterDialog(QStringLiteral("frmAccount"), QStringLiteral("Выберите учетную запись"),
                          QStringLiteral("2.10"), parent)
{
    auto *layout = new QVBoxLayout;
    auto *text = new QLabel(QStringLiteral("Выберите учетную запись почты, к которой относятся данные сообщения."), this);
    text->setWordWrap(true);
    layout->addWidget(text);
    m_cbAccount = new QComboBox(this);
    m_cbAccount->setObjectName(QStringLiteral("cbAccount"));
    auto *label = new QLabel(QStringLiteral("Учетная &запись:"), this);
    label->setBuddy(m_cbAccount);
    auto *row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(m_cbAccount, 1);
    layout->addLayout(row);
    setContent(layout);
    // Index -1 means that no account is selected.
    connect(m_cbAccount, &QComboBox::currentIndexChanged, this, [this](int index) { setOkEnabled(index >= 0); });
    setOkEnabled(false);
}

void RuleAccountDialog::setAccountNames(const QList<QByteArray> &accountNames)
{
    // The combo box is rebuilt from this list in load(), so new names must be set before edit() to
    // show up.
    m_accountNames = accountNames;
}

void RuleAccountDialog::load(const TRule &rule)
{
    // Items and m_accountNames must keep the same order, because save() uses the combo box index
    // to look up the name.
    m_cbAccount->clear();
    for (const QByteArray &name : std::as_const(m_accountNames))
        m_cbAccount->addItem(core::fromCp1251(name));
    // The first addItem() on an empty combo box selects item 0 by itself. Setting the index
    // explicitly replaces that: a rule whose account is not in the list gets -1, so nothing is
    // selected and "ОК" is off, instead of the first account being taken silently.
    m_cbAccount->setCurrentIndex(int(m_accountNames.indexOf(rule.Account)));
    setOkEnabled(m_cbAccount->currentIndex() >= 0);
}

void RuleAccountDialog::save(TRule &rule) const
{
    // The original bytes come from the list rather than from the displayed text, so no conversion
    // back is needed. value() would give an empty name for index -1.
    rule.Account = m_accountNames.value(m_cbAccount->currentIndex());
}

RuleSizeDialog::RuleSizeDialog(QWidget *parent)
    : RuleParameterDialog(QStringLiteral("frmSize"), QStringLiteral("Выбор размера письма"), {}, parent)
{
    auto *layout = new QVBoxLayout;
    auto *text = new QLabel(QStringLiteral("Выберите размер письма в Кбайтах, при котором следует применять правило:"), this);
    text->setWordWrap(true);
    layout->addWidget(text);
    m_seSize = new QSpinBox(this);
    m_seSize->setObjectName(QStringLiteral("seSize"));
    m_seSize->setRange(0, kMaxSizeKB);
    auto *label = new QLabel(QStringLiteral("&Размер:"), this);
    label->setBuddy(m_seSize);
    auto *row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(m_seSize);
    row->addWidget(new QLabel(QStringLiteral("Кб"), this));
    row->addStretch();
    layout->addLayout(row);
    setContent(layout);
}

void RuleSizeDialog::load(const TRule &rule)
{
    // The spin box clamps to its range: a stored 200000 shows as 102400, and that is what "ОК"
    // then saves.
    m_seSize->setValue(rule.SizeKB);
    // With the number selected, typing replaces it at once.
    m_seSize->selectAll();
}

void RuleSizeDialog::save(TRule &rule) const
{
    rule.SizeKB = m_seSize->value();
}

RuleCategoryDialog::RuleCategoryDialog(QWidget *parent)
    : RuleParameterDialog(QStringLiteral("frmCategory"), QStringLiteral("Выберите категорию письма"), {}, parent)
{
    auto *group = new QGroupBox(QStringLiteral(" Выберите определенную для письма категорию  "), this);
    group->setObjectName(QStringLiteral("gbCategory"));
    auto *inner = new QVBoxLayout(group);
    m_choice = new QButtonGroup(this);
    const char *names[] = {"rbSpam", "rbUnsure", "rbNotSpam"};
    const QString texts[] = {QStringLiteral("&спам"), QStringLiteral("&не уверен"), QStringLiteral("н&е спам")};
    // The index becomes the button's id and so the value of rule.Category: 0 spam, 1 unsure, 2 not
    // spam. Reordering the arrays would change the meaning of stored rules.
    for (int i = 0; i < 3; ++i) {
        QRadioButton *button = radio(names[i], texts[i], group);
        m_choice->addButton(button, i);
        inner->addWidget(button);
    }
    auto *layout = new QVBoxLayout;
    layout->addWidget(group);
    setContent(layout);
    // The signal comes for the button switched off as well as for the one switched on, so the
    // group is asked for its state instead of using the arguments.
    connect(m_choice, &QButtonGroup::idToggled, this, [this] { setOkEnabled(m_choice->checkedId() >= 0); });
}

void RuleCategoryDialog::load(const TRule &rule)
{
    // button() returns null for a category without a button; the choice left from an earlier rule
    // must then be cleared.
    if (QAbstractButton *button = m_choice->button(rule.Category))
        button->setChecked(true);
    else
        clearChoice(m_choice);
    // Needed besides the signal: checking a button that is already checked emits nothing.
    setOkEnabled(m_choice->checkedId() >= 0);
}

void RuleCategoryDialog::save(TRule &rule) const
{
    // Without a choice checkedId() is -1, which would become 255 here; the disabled "ОК" prevents
    // that.
    rule.Category = quint8(m_choice->checkedId());
}

RuleHeaderDialog::RuleHeaderDialog(QWidget *parent)
    : RuleParameterDialog(QStringLiteral("frmHeader"), QStringLiteral("Выбор значения заголовка"), {}, parent)
{
    auto *layout = new QVBoxLayout;
    m_cbHeaderName = new QComboBox(this);
    m_cbHeaderName->setObjectName(QStringLiteral("cbHeaderName"));
    m_cbHeaderName->setEditable(true);
    // The listed names are only suggestions. By default, Enter would add the typed name to the
    // list.
    m_cbHeaderName->setInsertPolicy(QComboBox::NoInsert);
    m_cbHeaderName->addItems({QStringLiteral("X-AntiVirus"), QStringLiteral("X-Envelope-To"), QStringLiteral("X-Kaspersky"),
                              QStringLiteral("X-Mailer"), QStringLiteral("X-MSMail-Priority"), QStringLiteral("X-Priority")});
    // lineEdit() is null until the combo box is editable, so this has to follow setEditable().
    m_cbHeaderName->lineEdit()->setMaxLength(kMaxLength);
    // A header name is printable ASCII without ":" (RFC 5322 section 3.6.8).
    m_cbHeaderName->setValidator(new Cp1251Validator(QStringLiteral(": "), this));
    auto *label = new QLabel(QStringLiteral("Выполнить правило, если параметр:"), this);
    label->setBuddy(m_cbHeaderName);
    layout->addWidget(label);
    layout->addWidget(m_cbHeaderName);
    m_rbEquals = radio("rbEquals", QStringLiteral("равен значению"), this);
    m_rbNotEquals = radio("rbNotEquals", QStringLiteral("не равен значению"), this);
    layout->addWidget(m_rbEquals);
    layout->addWidget(m_rbNotEquals);
    m_edHeaderText = new QLineEdit(this);
    m_edHeaderText->setObjectName(QStringLiteral("edHeaderText"));
    m_edHeaderText->setMaxLength(kMaxLength);
    m_edHeaderText->setValidator(new Cp1251Validator({}, this));
    layout->addWidget(m_edHeaderText);
    setContent(layout);
    // Picking a name from the list also changes the edit text, so this one signal covers both ways
    // of entry.
    connect(m_cbHeaderName, &QComboBox::editTextChanged, this, &RuleHeaderDialog::updateOk);
    connect(m_edHeaderText, &QLineEdit::textChanged, this, &RuleHeaderDialog::updateOk);
}

void RuleHeaderDialog::updateOk()
{
    setOkEnabled(!m_cbHeaderName->currentText().isEmpty() && !m_edHeaderText->text().isEmpty());
}

void RuleHeaderDialog::load(const TRule &rule)
{
    // A name that is not among the suggestions is shown all the same, since this sets the edit
    // text and not the index.
    m_cbHeaderName->setEditText(core::fromCp1251(rule.HeaderName));
    (rule.HeaderEquals == 1 ? m_rbEquals : m_rbNotEquals)->setChecked(true);
    m_edHeaderText->setText(core::fromCp1251(rule.HeaderText));
    // If both texts equal the previous ones, no change signal arrives, so the button is updated
    // here.
    updateOk();
}

void RuleHeaderDialog::save(TRule &rule) const
{
    rule.HeaderName = core::toCp1251(m_cbHeaderName->currentText());
    // load() reads 1 as "equals" and any other value as "not equals".
    rule.HeaderEquals = m_rbEquals->isChecked() ? 1 : 0;
    rule.HeaderText = core::toCp1251(m_edHeaderText->text());
}

RuleMarkDialog::RuleMarkDialog(QWidget *parent)
    : RuleParameterDialog(QStringLiteral("frmMark"), QStringLiteral("Выберите тип письма"), {}, parent)
{
    auto *group = new QGroupBox(QStringLiteral(" Выберите как необходимо пометить письмо "), this);
    group->setObjectName(QStringLiteral("gbMark"));
    auto *inner = new QVBoxLayout(group);
    m_choice = new QButtonGroup(this);
    QRadioButton *spam = radio("rbMarkSpam", QStringLiteral("как &спам"), group);
    QRadioButton *notSpam = radio("rbMarkNotSpam", QStringLiteral("как &не спам"), group);
    // The ids are the values of MarkAsSpam, while the order on screen follows the layout.
    m_choice->addButton(spam, 1);
    m_choice->addButton(notSpam, 0);
    inner->addWidget(spam);
    inner->addWidget(notSpam);
    auto *layout = new QVBoxLayout;
    layout->addWidget(group);
    setContent(layout);
    connect(m_choice, &QButtonGroup::idToggled, this, [this] { setOkEnabled(m_choice->checkedId() >= 0); });
}

void RuleMarkDialog::load(const TRule &rule)
{
    // MarkAsSpam == 0 alone could mean "not spam" or "not decided yet"; MarkChosen tells them
    // apart. Both ids exist from the constructor on, so button() is not null here.
    if (rule.MarkChosen == 1)
        m_choice->button(rule.MarkAsSpam != 0 ? 1 : 0)->setChecked(true);
    else
        clearChoice(m_choice);
    setOkEnabled(m_choice->checkedId() >= 0);
}

void RuleMarkDialog::save(TRule &rule) const
{
    // "ОК" is enabled only with a button checked, so a choice has been made by now and the next
    // load() will show it.
    rule.MarkChosen = 1;
    rule.MarkAsSpam = m_choice->checkedId() == 1 ? 1 : 0;
}

} // namespace qv::ui
