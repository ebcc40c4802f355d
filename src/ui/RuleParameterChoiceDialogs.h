#pragma once

#include "ui/RuleParameterDialog.h"

#include <QByteArray>
#include <QList>

class QComboBox;
class QLineEdit;
class QSpinBox;

// The small dialogs of the rule editor: one choice or one value each.
namespace qv::ui {

// "Или/И": whether one condition is enough (AnyCondition).
class RuleJoinDialog : public RuleParameterDialog
{
    Q_OBJECT
public:
    explicit RuleJoinDialog(QWidget *parent);

protected:
    void load(const store::TRule &rule) override;
    void save(store::TRule &rule) const override;

private:
    QRadioButton *m_rbAllConditions = nullptr;
    QRadioButton *m_rbAnyCondition = nullptr;
};

// Condition 5: the account among `accountNames` (TAccount::Name, in account
// order). "ОК" is enabled while an account is selected.
class RuleAccountDialog : public RuleParameterDialog
{
    Q_OBJECT
public:
    explicit RuleAccountDialog(QWidget *parent);
    void setAccountNames(const QList<QByteArray> &accountNames);

protected:
    void load(const store::TRule &rule) override;
    void save(store::TRule &rule) const override;

private:
    QList<QByteArray> m_accountNames;
    QComboBox *m_cbAccount = nullptr;
};

// Condition 6: the size in kilobytes, 0 to 102400.
class RuleSizeDialog : public RuleParameterDialog
{
    Q_OBJECT
public:
    static constexpr int kMaxSizeKB = 102400;
    explicit RuleSizeDialog(QWidget *parent);

protected:
    void load(const store::TRule &rule) override;
    void save(store::TRule &rule) const override;

private:
    QSpinBox *m_seSize = nullptr;
};

// Condition 9: the analyzer's band. "ОК" is enabled while a band is chosen.
class RuleCategoryDialog : public RuleParameterDialog
{
    Q_OBJECT
public:
    explicit RuleCategoryDialog(QWidget *parent);

protected:
    void load(const store::TRule &rule) override;
    void save(store::TRule &rule) const override;

private:
    QButtonGroup *m_choice = nullptr;
};

// Condition 10: a header field equal or not equal to a value. "ОК" is
// enabled while both name and value are filled in.
class RuleHeaderDialog : public RuleParameterDialog
{
    Q_OBJECT
public:
    static constexpr int kMaxLength = 255;
    explicit RuleHeaderDialog(QWidget *parent);

protected:
    void load(const store::TRule &rule) override;
    void save(store::TRule &rule) const override;

private:
    void updateOk();

    QComboBox *m_cbHeaderName = nullptr;
    QRadioButton *m_rbEquals = nullptr;
    QRadioButton *m_rbNotEquals = nullptr;
    QLineEdit *m_edHeaderText = nullptr;
};

// Action 1: mark as spam or as not spam. "ОК" is enabled while a choice is
// made, so the rule never marks "not spam" by default.
class RuleMarkDialog : public RuleParameterDialog
{
    Q_OBJECT
public:
    explicit RuleMarkDialog(QWidget *parent);

protected:
    void load(const store::TRule &rule) override;
    void save(store::TRule &rule) const override;

private:
    QButtonGroup *m_choice = nullptr;
};

} // namespace qv::ui
