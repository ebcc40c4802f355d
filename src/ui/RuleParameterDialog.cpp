/*
 * The shared frame runs the cycle of loading a rule, showing the dialog modally and saving, and
 * builds the button row. A derived constructor has to call setContent() before anything can reach
 * setOkEnabled(), since the "ОК" button is created there.
 */
#include "ui/RuleParameterDialog.h"

#include "ui/HelpViewer.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qv::ui {

RuleParameterDialog::RuleParameterDialog(const QString &objectName, const QString &caption,
                                         const QString &helpTopic, QWidget *parent)
    : QDialog(parent)
    , m_helpTopic(helpTopic)
{
    setObjectName(objectName);
    setWindowTitle(caption);
}

bool RuleParameterDialog::edit(store::TRule &rule)
{
    load(rule);
    // "Отмена", Escape and closing the window all end here, before anything is written to the
    // rule.
    if (exec() != QDialog::Accepted)
        return false;
    save(rule);
    return true;
}

void RuleParameterDialog::setContent(QLayout *content)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_btnOK = new QPushButton(QStringLiteral("ОК"), this);
    m_btnOK->setObjectName(QStringLiteral("btnOK"));
    m_btnOK->setDefault(true);
    connect(m_btnOK, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_btnOK);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    // Whether the button exists is decided here once, but the topic is read at each click.
    // setHelpTopic() can therefore change the page later, yet cannot add the button.
    if (!m_helpTopic.isEmpty()) {
        auto *help = new QPushButton(QStringLiteral("Помощь"), this);
        help->setObjectName(QStringLiteral("btnHelp"));
        help->setAutoDefault(false);
        connect(help, &QPushButton::clicked, this, [this] { openHelpTopic(m_helpTopic); });
        buttons->addWidget(help);
    }
    // Installing the layout on the dialog also gives it ownership of both nested layouts.
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(content);
    layout->addLayout(buttons);
}

void RuleParameterDialog::setOkEnabled(bool enabled)
{
    m_btnOK->setEnabled(enabled);
}

QRadioButton *RuleParameterDialog::radio(const char *name, const QString &text, QWidget *parent)
{
    auto *button = new QRadioButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

void RuleParameterDialog::clearChoice(QButtonGroup *group)
{
    // An exclusive group does not let its checked button be unchecked, so exclusiveness is lifted
    // for the loop and restored afterwards.
    group->setExclusive(false);
    for (QAbstractButton *button : group->buttons())
        button->setChecked(false);
    group->setExclusive(true);
}

} // namespace qv::ui
