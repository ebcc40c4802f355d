#pragma once

#include "store/TRule.h"

#include <QDialog>
#include <QString>

class QButtonGroup;
class QLayout;
class QPushButton;
class QRadioButton;

namespace qv::ui {

// The common frame of the dialogs that the links of the rule editor's
// description open: the dialog's own controls above "ОК", "Отмена" and, when
// the dialog has a help topic, "Помощь". Each dialog reads its fields from
// the rule when opened and writes them back only after "ОК".
class RuleParameterDialog : public QDialog
{
    Q_OBJECT
public:
    // Shows the dialog modally over `rule`. After "ОК" the dialog's fields are
    // in `rule` and the result is true; "Отмена" leaves `rule` as it was.
    bool edit(store::TRule &rule);

protected:
    RuleParameterDialog(const QString &objectName, const QString &caption, const QString &helpTopic,
                        QWidget *parent);

    virtual void load(const store::TRule &rule) = 0;
    virtual void save(store::TRule &rule) const = 0;

    // Puts `content` above the button row; called once by the constructor of
    // the dialog.
    void setContent(QLayout *content);
    void setOkEnabled(bool enabled);
    // For a dialog that serves several items; the help button exists only
    // when the constructor was given a topic.
    void setHelpTopic(const QString &topic) { m_helpTopic = topic; }

    // A radio button with `name` as objectName.
    static QRadioButton *radio(const char *name, const QString &text, QWidget *parent);
    // Clears every button of an exclusive group (no choice made).
    static void clearChoice(QButtonGroup *group);

private:
    QPushButton *m_btnOK = nullptr;
    QString m_helpTopic;
};

} // namespace qv::ui
