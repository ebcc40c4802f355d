#include "ui/TfrmRule.h"

namespace qv::ui {

TfrmRule::TfrmRule(const store::TRule &rule, bool editing, const QList<QByteArray> &accountNames,
                   QWidget *parent)
    : QDialog(parent), m_accountNames(accountNames)
{
    setRule(rule, editing);
}

TfrmRule::~TfrmRule() = default;

void TfrmRule::setRule(const store::TRule &rule, bool editing)
{
    Q_UNUSED(editing);
    m_rule = rule;
}

void TfrmRule::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
}

} // namespace qv::ui
