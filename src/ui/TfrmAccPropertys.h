#pragma once

#include "store/TAccount.h"

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qv::ui {

// "Свойства почтового ящика": the properties of one mailbox, shown modally by
// the mailbox list's Add and Edit. The dialog only collects the fields; the
// account list (store::AccountList) applies them.
//
// Texts typed into the boxes are turned into Windows-1251 for the record, so
// every box refuses characters that code page lacks (they would silently
// become '?'), and control characters; the name box also refuses the
// characters AccountList::kRefusedNameChars, because the name becomes a file
// name.
class TfrmAccPropertys : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAccPropertys(QWidget *parent = nullptr);

    // The state for a new mailbox: empty boxes, POP3 on port 110, no SMTP
    // (port 25, authorisation as for the receiving server), passwords masked,
    // name box and chUseDef enabled, chUseDef unchecked, and the list of
    // standard bases read again from the data directory.
    void resetForAdd();
    // The state for editing `account`: its fields in the boxes, the name box
    // and its label disabled, chUseDef unchecked and disabled.
    void fillForEdit(const store::TAccount &account);

    // The fields of the boxes as a record (texts in Windows-1251; name and
    // server names trimmed). Counters are left at their defaults: the account
    // list decides them.
    store::TAccount properties() const;
    // The standard base to copy to the new mailbox: a full path when chUseDef
    // is checked, else empty.
    QString chosenStandardBase() const;

    // Whether the white list or the rule list holds anything; asked when the
    // user goes on without a standard base. Unset counts as "nothing".
    void setFiltersPresent(std::function<bool()> filtersPresent);

    bool applyEnabled() const;

public Q_SLOTS:
    // Ends the handover to the filter setup wizard: a finished wizard closes
    // this dialog with OK, a cancelled one gives it back to the user.
    void endFilterWizard(bool finished);

Q_SIGNALS:
    // The user goes on without a standard base and has no filters yet: the
    // filter setup wizard should run now, then call endFilterWizard(). While
    // it runs this dialog stays on screen but disabled (hiding a modal dialog
    // would end it). With nothing connected the dialog closes with OK at once.
    void filterWizardRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void updateApply();
    void updateSmtpEnabling();
    void protocolChosen(bool imap);
    void securityChosen();
    void smtpSecurityChosen();
    void apply();
    void fillStandardBases();

    QLabel *m_lbMail = nullptr;
    QLineEdit *m_edMail = nullptr;
    QCheckBox *m_chUseDef = nullptr;
    QComboBox *m_cbDefBase = nullptr;
    QRadioButton *m_POPChk = nullptr;
    QRadioButton *m_IMAPChk = nullptr;
    QLineEdit *m_edPOP3 = nullptr;
    QLineEdit *m_edPop3Port = nullptr;
    QComboBox *m_cbSecurity = nullptr;
    QLineEdit *m_edPOP3User = nullptr;
    QLineEdit *m_edPOP3Pwd = nullptr;
    QPushButton *m_btnShowPwd = nullptr;
    QCheckBox *m_chUseSMTP = nullptr;
    QGroupBox *m_gbSMTP = nullptr;
    QLineEdit *m_edSMTP = nullptr;
    QLineEdit *m_edSMTPPort = nullptr;
    QComboBox *m_cbSMTPSecurity = nullptr;
    QCheckBox *m_chSMTPAuthDup = nullptr;
    QLabel *m_lbSMTPUser = nullptr;
    QLineEdit *m_edSMTPUser = nullptr;
    QLabel *m_lbSMTPPwd = nullptr;
    QLineEdit *m_edSMTPPwd = nullptr;
    QPushButton *m_btnShowSMTPPwd = nullptr;
    QPushButton *m_btnApply = nullptr;
    QPushButton *m_btnHelp = nullptr;
    QPushButton *m_btnCancel = nullptr;

    std::function<bool()> m_filtersPresent;
    bool m_inWizard = false;
};

} // namespace qv::ui
