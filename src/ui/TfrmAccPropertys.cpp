/*
 * Builds and runs the mailbox dialog: receiving server, optional outgoing server and, for a new
 * mailbox, a standard base. resetForAdd() or fillForEdit() loads the widgets, and the enabled
 * state of the name field and of the standard-base box then tells the other methods whether a
 * mailbox is being added or edited. Changes lead to updateApply(), which guards the Apply button.
 * apply() accepts the dialog, asks first when there is no base, or requests a filter wizard and
 * waits for endFilterWizard(). properties() and chosenStandardBase() read the result back from the
 * widgets.
 */
#include "ui/TfrmAccPropertys.h"

#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "store/AccountList.h"
#include "store/StandardBases.h"
#include "ui/Cp1251Validator.h"
#include "ui/HelpViewer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <QValidator>

#include <optional>

namespace qv::ui {
namespace {

using mail::TransportSecurity;
using store::TAccount;

// Accepts 1 to 65535. Empty text, 0 and 70000 give nullopt, which updateApply() takes as not ready
// and properties() stores as 0.
std::optional<quint16> portOf(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

bool isBlank(const QLineEdit *edit)
{
    return edit->text().trimmed().isEmpty();
}

// STARTTLS shares the port of the unprotected protocol, because such a connection starts in plain
// text and is upgraded. IMAP gives 993 with Tls, but kDefaultImapPort with StartTls.
quint16 standardPort(bool imap, TransportSecurity security)
{
    if (security == TransportSecurity::Tls)
        return imap ? 993 : 995;
    return imap ? TAccount::kDefaultImapPort : TAccount::kDefaultPop3Port;
}

quint16 standardSmtpPort(TransportSecurity security)
{
    switch (security) {
    case TransportSecurity::Tls:
        return 465;
    case TransportSecurity::StartTls:
        return 587; // message submission (RFC 6409)
    case TransportSecurity::None:
        break;
    }
    return TAccount::kDefaultSmtpPort;
}

// The enum value travels as item data, so securityOf() does not depend on the order of the
// entries. The first entry must stay None, though: selectSecurity() falls back to index 0 for a
// value it does not find.
void fillSecurity(QComboBox *box)
{
    box->addItem(QStringLiteral("Нет"), int(TransportSecurity::None));
    box->addItem(QStringLiteral("SSL/TLS"), int(TransportSecurity::Tls));
    box->addItem(QStringLiteral("STARTTLS"), int(TransportSecurity::StartTls));
}

TransportSecurity securityOf(const QComboBox *box)
{
    return TransportSecurity(box->currentData().toInt());
}

void selectSecurity(QComboBox *box, TransportSecurity security)
{
    const int index = box->findData(int(security));
    box->setCurrentIndex(index < 0 ? 0 : index);
}

QLineEdit *makeEdit(QWidget *parent, const char *name, int maxLength, QValidator *validator)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    // Windows-1251 uses one byte per character, so a limit in characters also bounds the encoded
    // bytes.
    edit->setMaxLength(maxLength);
    edit->setValidator(validator);
    return edit;
}

// The buddy gives an ampersand in the text its effect: Alt with that letter moves the focus to the
// field.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, QWidget *buddy)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setBuddy(buddy);
    return label;
}

QPushButton *makeShowPasswordButton(QWidget *parent, const char *name, QLineEdit *password)
{
    auto *button = new QPushButton(QStringLiteral("Показать пароль"), parent);
    button->setObjectName(QLatin1String(name));
    button->setCheckable(true);
    // Push buttons in a QDialog are auto-default, so without this Enter could toggle the password
    // instead of pressing Apply.
    button->setAutoDefault(false);
    password->setEchoMode(QLineEdit::Password);
    QObject::connect(button, &QPushButton::toggled, password, [password](bool shown) {
        password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    return button;
}

// Enough for 65535; larger five-digit numbers can still be typed and are refused by portOf().
constexpr int kMaxPortDigits = 5;

} // namespace

// build() must come first, since resetForAdd() writes to the widgets it creates. A new dialog is
// thereby ready for adding a mailbox.
TfrmAccPropertys::TfrmAccPropertys(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TfrmAccPropertys"));
    setWindowTitle(QStringLiteral("Свойства почтового ящика"));
    build();
    resetForAdd();
}

// Creates the widgets first and connects them last: the slots reach across both server groups and
// would otherwise run while some widgets do not exist yet.
void TfrmAccPropertys::build()
{
    auto *text = new Cp1251Validator({}, this);
    // The characters AccountList refuses go to the validator of the name field alone; servers,
    // users and passwords share the one without them.
    QString refusedInName;
    for (const char c : store::AccountList::kRefusedNameChars)
        refusedInName.append(QLatin1Char(c));
    auto *nameText = new Cp1251Validator(refusedInName, this);
    // The pattern also matches empty text, so the port can be cleared while typing; updateApply()
    // keeps Apply disabled until a usable number is there.
    auto *digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);

    m_edMail = makeEdit(this, "edMail", TAccount::kNameWidth, nameText);
    m_lbMail = makeLabel(this, "lbMail", QStringLiteral("&Почтовый ящик:"), m_edMail);
    m_chUseDef = new QCheckBox(QStringLiteral("Добавить стандартную обученную базу анализатора"), this);
    m_chUseDef->setObjectName(QStringLiteral("chUseDef"));
    m_cbDefBase = new QComboBox(this);
    m_cbDefBase->setObjectName(QStringLiteral("cbDefBase"));

    auto *top = new QGridLayout;
    top->addWidget(m_lbMail, 0, 0);
    top->addWidget(m_edMail, 0, 1);
    top->addWidget(m_chUseDef, 1, 0, 1, 2);
    top->addWidget(m_cbDefBase, 2, 1);

    // Receiving server.
    auto *gbPOP3 = new QGroupBox(this);
    gbPOP3->setObjectName(QStringLiteral("gbPOP3"));
    // Both radio buttons have gbPOP3 as their parent, which makes Qt keep one of them checked at a
    // time; properties() therefore needs to look at m_IMAPChk alone.
    m_POPChk = new QRadioButton(QStringLiteral("POP3"), gbPOP3);
    m_POPChk->setObjectName(QStringLiteral("POPChk"));
    m_IMAPChk = new QRadioButton(QStringLiteral("IMAP"), gbPOP3);
    m_IMAPChk->setObjectName(QStringLiteral("IMAPChk"));
    m_edPOP3 = makeEdit(gbPOP3, "edPOP3", TAccount::kServerWidth, text);
    m_edPop3Port = makeEdit(gbPOP3, "edPop3Port", kMaxPortDigits, digits);
    m_cbSecurity = new QComboBox(gbPOP3);
    m_cbSecurity->setObjectName(QStringLiteral("cbSecurity"));
    fillSecurity(m_cbSecurity);
    m_edPOP3User = makeEdit(gbPOP3, "edPOP3User", TAccount::kUserWidth, text);
    m_edPOP3Pwd = makeEdit(gbPOP3, "edPOP3Pwd", TAccount::kPasswordWidth, text);
    m_btnShowPwd = makeShowPasswordButton(gbPOP3, "btnShowPwd", m_edPOP3Pwd);

    auto *protocol = new QHBoxLayout;
    protocol->addWidget(m_POPChk);
    protocol->addWidget(m_IMAPChk);
    protocol->addStretch();
    auto *receiving = new QGridLayout(gbPOP3);
    receiving->addLayout(protocol, 0, 0, 1, 4);
    receiving->addWidget(makeLabel(gbPOP3, "lbPOP3", QStringLiteral("Почтовый &сервер:"), m_edPOP3), 1, 0);
    receiving->addWidget(m_edPOP3, 1, 1);
    receiving->addWidget(makeLabel(gbPOP3, "lbPop3Port", QStringLiteral("Порт:"), m_edPop3Port), 1, 2);
    receiving->addWidget(m_edPop3Port, 1, 3);
    receiving->addWidget(makeLabel(gbPOP3, "lbSecurity", QStringLiteral("&Защита:"), m_cbSecurity), 2, 0);
    receiving->addWidget(m_cbSecurity, 2, 1);
    receiving->addWidget(makeLabel(gbPOP3, "lbPOP3User", QStringLiteral("П&ользователь:"), m_edPOP3User), 3, 0);
    receiving->addWidget(m_edPOP3User, 3, 1);
    receiving->addWidget(makeLabel(gbPOP3, "lbPOP3Pwd", QStringLiteral("П&ароль:"), m_edPOP3Pwd), 4, 0);
    receiving->addWidget(m_edPOP3Pwd, 4, 1);
    receiving->addWidget(m_btnShowPwd, 4, 2, 1, 2);

    // Outgoing server.
    m_chUseSMTP = new QCheckBox(QStringLiteral("Отправление почты"), this);
    m_chUseSMTP->setObjectName(QStringLiteral("chUseSMTP"));
    m_gbSMTP = new QGroupBox(this);
    m_gbSMTP->setObjectName(QStringLiteral("gbSMTP"));
    m_edSMTP = makeEdit(m_gbSMTP, "edSMTP", TAccount::kServerWidth, text);
    m_edSMTPPort = makeEdit(m_gbSMTP, "edSMTPPort", kMaxPortDigits, digits);
    m_cbSMTPSecurity = new QComboBox(m_gbSMTP);
    m_cbSMTPSecurity->setObjectName(QStringLiteral("cbSMTPSecurity"));
    fillSecurity(m_cbSMTPSecurity);
    m_chSMTPAuthDup = new QCheckBox(QStringLiteral("Параметры &авторизации как в POP3 "), m_gbSMTP);
    m_chSMTPAuthDup->setObjectName(QStringLiteral("chSMTPAuthDup"));
    m_edSMTPUser = makeEdit(m_gbSMTP, "edSMTPUser", TAccount::kUserWidth, text);
    m_lbSMTPUser = makeLabel(m_gbSMTP, "lbSMTPUser", QStringLiteral("Пользователь:"), m_edSMTPUser);
    m_edSMTPPwd = makeEdit(m_gbSMTP, "edSMTPPwd", TAccount::kPasswordWidth, text);
    m_lbSMTPPwd = makeLabel(m_gbSMTP, "lbSMTPPwd", QStringLiteral("Пароль:"), m_edSMTPPwd);
    m_btnShowSMTPPwd = makeShowPasswordButton(m_gbSMTP, "btnShowSMTPPwd", m_edSMTPPwd);

    auto *sending = new QGridLayout(m_gbSMTP);
    sending->addWidget(makeLabel(m_gbSMTP, "lbSMTP", QStringLiteral("&SMTP сервер:"), m_edSMTP), 0, 0);
    sending->addWidget(m_edSMTP, 0, 1);
    sending->addWidget(makeLabel(m_gbSMTP, "lbSMTPPort", QStringLiteral("Порт:"), m_edSMTPPort), 0, 2);
    sending->addWidget(m_edSMTPPort, 0, 3);
    sending->addWidget(makeLabel(m_gbSMTP, "lbSMTPSecurity", QStringLiteral("Защита:"), m_cbSMTPSecurity), 1, 0);
    sending->addWidget(m_cbSMTPSecurity, 1, 1);
    sending->addWidget(m_chSMTPAuthDup, 2, 0, 1, 4);
    sending->addWidget(m_lbSMTPUser, 3, 0);
    sending->addWidget(m_edSMTPUser, 3, 1);
    sending->addWidget(m_lbSMTPPwd, 4, 0);
    sending->addWidget(m_edSMTPPwd, 4, 1);
    sending->addWidget(m_btnShowSMTPPwd, 4, 2, 1, 2);

    m_btnApply = new QPushButton(QStringLiteral("При&менить"), this);
    m_btnApply->setObjectName(QStringLiteral("btnApply"));
    // Enter in a field presses Apply; Help and Cancel give up auto-default so that they do not
    // take over that role when focused.
    m_btnApply->setDefault(true);
    m_btnHelp = new QPushButton(QStringLiteral("Помощь"), this);
    m_btnHelp->setObjectName(QStringLiteral("btnHelp"));
    m_btnHelp->setAutoDefault(false);
    m_btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    m_btnCancel->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnApply);
    buttons->addWidget(m_btnHelp);
    buttons->addWidget(m_btnCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(gbPOP3);
    layout->addWidget(m_chUseSMTP);
    layout->addWidget(m_gbSMTP);
    layout->addLayout(buttons);

    // These are the text fields updateApply() judges. The SMTP user and password are absent
    // because it does not look at them.
    for (QLineEdit *edit : {m_edMail, m_edPOP3, m_edPop3Port, m_edPOP3User, m_edPOP3Pwd, m_edSMTP,
                            m_edSMTPPort})
        connect(edit, &QLineEdit::textChanged, this, &TfrmAccPropertys::updateApply);
    // toggled also fires when code changes the box, so resetForAdd() and fillForEdit() can run
    // these slots halfway through; both therefore update the state once more at their end.
    connect(m_chUseSMTP, &QCheckBox::toggled, this, [this] {
        updateSmtpEnabling();
        updateApply();
    });
    connect(m_chSMTPAuthDup, &QCheckBox::toggled, this, &TfrmAccPropertys::updateSmtpEnabling);
    connect(m_chUseDef, &QCheckBox::toggled, m_cbDefBase, &QWidget::setEnabled);
    // Only the user's choice moves the port: filling the dialog from a record
    // must keep the record's port.
    connect(m_POPChk, &QRadioButton::clicked, this, [this] { protocolChosen(false); });
    connect(m_IMAPChk, &QRadioButton::clicked, this, [this] { protocolChosen(true); });
    // activated, unlike currentIndexChanged, is not emitted by selectSecurity(), so loading a
    // record leaves its port alone.
    connect(m_cbSecurity, &QComboBox::activated, this, &TfrmAccPropertys::securityChosen);
    connect(m_cbSMTPSecurity, &QComboBox::activated, this, &TfrmAccPropertys::smtpSecurityChosen);
    connect(m_btnApply, &QPushButton::clicked, this, &TfrmAccPropertys::apply);
    connect(m_btnHelp, &QPushButton::clicked, this, [] { openHelpTopic(QStringLiteral("5.2")); });
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Each entry carries its file from DataDir as item data, which chosenStandardBase() returns. With
// no standard bases the box stays without a selection and that result is empty.
void TfrmAccPropertys::fillStandardBases()
{
    m_cbDefBase->clear();
    for (const store::StandardBase &base : store::standardBases())
        m_cbDefBase->addItem(base.displayName, core::DataDir::file(base.fileName));
    m_cbDefBase->setCurrentIndex(0);
}

// Undoes what fillForEdit() sets, including the disabled name and base controls, so the same
// dialog can be used for adding after an edit.
void TfrmAccPropertys::resetForAdd()
{
    m_inWizard = false;
    setEnabled(true);
    fillStandardBases();
    m_lbMail->setEnabled(true);
    m_edMail->setEnabled(true);
    m_edMail->clear();
    m_chUseDef->setEnabled(true);
    m_chUseDef->setChecked(false);
    // setChecked(false) emits nothing when the box was already clear, so the list is disabled here
    // explicitly.
    m_cbDefBase->setEnabled(false);
    m_edPOP3->clear();
    m_edPOP3User->clear();
    m_edPOP3Pwd->clear();
    m_POPChk->setChecked(true);
    selectSecurity(m_cbSecurity, TransportSecurity::None);
    // The port matches POP3 without protection as set above, so securityChosen() recognises it as
    // a standard one and may replace it.
    m_edPop3Port->setText(QString::number(TAccount::kDefaultPop3Port));
    m_chUseSMTP->setChecked(false);
    m_edSMTP->clear();
    selectSecurity(m_cbSMTPSecurity, TransportSecurity::None);
    m_edSMTPPort->setText(QString::number(TAccount::kDefaultSmtpPort));
    m_chSMTPAuthDup->setChecked(true);
    m_edSMTPUser->clear();
    m_edSMTPPwd->clear();
    m_btnShowPwd->setChecked(false);
    m_btnShowSMTPPwd->setChecked(false);
    updateSmtpEnabling();
    updateApply();
}

// The name is fixed while editing. Its disabled field makes updateApply() skip the name check and
// showEvent() focus the server field, and the disabled m_chUseDef is what apply() reads as
// editing.
void TfrmAccPropertys::fillForEdit(const TAccount &account)
{
    m_inWizard = false;
    setEnabled(true);
    m_edMail->setText(core::fromCp1251(account.Name));
    m_lbMail->setEnabled(false);
    m_edMail->setEnabled(false);
    m_chUseDef->setChecked(false);
    m_chUseDef->setEnabled(false);
    m_cbDefBase->setEnabled(false);
    m_edPOP3->setText(core::fromCp1251(account.Server));
    (account.IMAP ? m_IMAPChk : m_POPChk)->setChecked(true);
    selectSecurity(m_cbSecurity, account.Security);
    m_edPop3Port->setText(QString::number(account.Port));
    m_edPOP3User->setText(core::fromCp1251(account.UserName));
    m_edPOP3Pwd->setText(core::fromCp1251(account.Password));
    m_chUseSMTP->setChecked(account.UseSMTP != 0);
    m_edSMTP->setText(core::fromCp1251(account.SMTPServer));
    selectSecurity(m_cbSMTPSecurity, account.SMTPSecurity);
    // A stored SMTP port of 0 is shown as the standard one for the record's protection, for
    // example 587 with StartTls. The receiving port has no such replacement: 0 is shown as 0 and
    // keeps Apply disabled.
    m_edSMTPPort->setText(QString::number(account.SMTPPort ? account.SMTPPort
                                                           : standardSmtpPort(account.SMTPSecurity)));
    m_chSMTPAuthDup->setChecked(account.SMTPAuthAsPOP3 != 0);
    m_edSMTPUser->setText(core::fromCp1251(account.SMTPUserName));
    m_edSMTPPwd->setText(core::fromCp1251(account.SMTPPassword));
    m_btnShowPwd->setChecked(false);
    m_btnShowSMTPPwd->setChecked(false);
    updateSmtpEnabling();
    updateApply();
}

// Mailbox name and servers are trimmed, while users and passwords go in unchanged, since a blank
// can be part of a password.
TAccount TfrmAccPropertys::properties() const
{
    TAccount a;
    a.Name = core::toCp1251(m_edMail->text().trimmed());
    a.Server = core::toCp1251(m_edPOP3->text().trimmed());
    a.Port = portOf(m_edPop3Port->text()).value_or(0);
    a.UserName = core::toCp1251(m_edPOP3User->text());
    a.Password = core::toCp1251(m_edPOP3Pwd->text());
    a.IMAP = m_IMAPChk->isChecked() ? 1 : 0;
    a.Security = securityOf(m_cbSecurity);
    a.UseSMTP = m_chUseSMTP->isChecked() ? 1 : 0;
    a.SMTPServer = core::toCp1251(m_edSMTP->text().trimmed());
    // With sending switched off a missing port does not block Apply and is stored as 0;
    // fillForEdit() later shows the standard port in its place.
    a.SMTPPort = portOf(m_edSMTPPort->text()).value_or(0);
    a.SMTPSecurity = securityOf(m_cbSMTPSecurity);
    a.SMTPAuthAsPOP3 = m_chSMTPAuthDup->isChecked() ? 1 : 0;
    a.SMTPUserName = core::toCp1251(m_edSMTPUser->text());
    a.SMTPPassword = core::toCp1251(m_edSMTPPwd->text());
    return a;
}

// Empty means no standard base: the box is clear, or disabled because a mailbox is being edited.
// The box also reads as disabled while the filter wizard runs, but apply() takes that path only
// with the box clear, so the answer is the same.
QString TfrmAccPropertys::chosenStandardBase() const
{
    if (!m_chUseDef->isEnabled() || !m_chUseDef->isChecked())
        return {};
    return m_cbDefBase->currentData().toString();
}

// The function is not called here but each time apply() needs the answer; an empty one counts as
// no filters.
void TfrmAccPropertys::setFiltersPresent(std::function<bool()> filtersPresent)
{
    m_filtersPresent = std::move(filtersPresent);
}

bool TfrmAccPropertys::applyEnabled() const
{
    return m_btnApply->isEnabled();
}

void TfrmAccPropertys::updateApply()
{
    // isBlank() trims, so a user name or password of blanks alone counts as missing although
    // properties() would keep the blanks.
    bool ok = !isBlank(m_edMail) && !isBlank(m_edPOP3) && !isBlank(m_edPOP3User)
              && !isBlank(m_edPOP3Pwd) && portOf(m_edPop3Port->text()).has_value();
    // A new name must also make a usable file name ("." and ".." do not).
    if (ok && m_edMail->isEnabled())
        ok = store::AccountList::nameProblem(core::toCp1251(m_edMail->text().trimmed())).isEmpty();
    // The outgoing fields count only while sending is on. An SMTP login is not demanded, even when
    // it is set apart from the receiving one.
    if (ok && m_chUseSMTP->isChecked())
        ok = !isBlank(m_edSMTP) && portOf(m_edSMTPPort->text()).has_value();
    m_btnApply->setEnabled(ok);
}

// Disabling the group disables all its children; the login fields additionally need the "as in
// POP3" box to be clear. The texts stay in place either way, and properties() still returns them.
void TfrmAccPropertys::updateSmtpEnabling()
{
    const bool smtp = m_chUseSMTP->isChecked();
    m_gbSMTP->setEnabled(smtp);
    const bool ownLogin = smtp && !m_chSMTPAuthDup->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{m_lbSMTPUser, m_edSMTPUser, m_lbSMTPPwd,
                                                       m_edSMTPPwd, m_btnShowSMTPPwd})
        w->setEnabled(ownLogin);
}

// Replaces the port even when the user typed it, unlike securityChosen(), because the old number
// belongs to the other protocol. Choosing IMAP with SSL/TLS sets 993.
void TfrmAccPropertys::protocolChosen(bool imap)
{
    m_edPop3Port->setText(QString::number(standardPort(imap, securityOf(m_cbSecurity))));
}

void TfrmAccPropertys::securityChosen()
{
    // A port the user typed stays; a standard one follows the choice.
    const auto port = portOf(m_edPop3Port->text());
    const bool imap = m_IMAPChk->isChecked();
    // With POP3 and 995 in the field, choosing STARTTLS brings back kDefaultPop3Port, while 10995
    // stays. Only the ports of the chosen protocol count as standard, so 993 under POP3 is kept as
    // typed.
    if (!port || *port == standardPort(imap, TransportSecurity::None)
        || *port == standardPort(imap, TransportSecurity::Tls))
        m_edPop3Port->setText(QString::number(standardPort(imap, securityOf(m_cbSecurity))));
}

void TfrmAccPropertys::smtpSecurityChosen()
{
    const auto port = portOf(m_edSMTPPort->text());
    // STARTTLS has a port of its own for SMTP, so three are compared: 465 becomes 587 when
    // STARTTLS is chosen, while 10465 stays. An empty or unusable port is always replaced.
    if (!port || *port == standardSmtpPort(TransportSecurity::None)
        || *port == standardSmtpPort(TransportSecurity::Tls)
        || *port == standardSmtpPort(TransportSecurity::StartTls))
        m_edSMTPPort->setText(QString::number(standardSmtpPort(securityOf(m_cbSMTPSecurity))));
}

void TfrmAccPropertys::apply()
{
    // The button state is worked out afresh from the fields, and m_inWizard stops a second pass
    // while the wizard is running.
    updateApply();
    if (!applyEnabled() || m_inWizard)
        return;
    // Must be read before setEnabled(false) below, which makes isEnabled() false for a mailbox
    // being added as well.
    const bool editing = !m_chUseDef->isEnabled();
    const bool useDef = m_chUseDef->isChecked();
    const bool baseExists = QFileInfo::exists(store::AccountList::baseFile(properties().Name));
    // The user is asked only when there is neither a base file under this name nor a ticked
    // standard base. Yes goes on without one; No leaves the dialog open when adding, so that a
    // base can still be chosen.
    if (!baseExists && !useDef) {
        QMessageBox question(QMessageBox::Question, windowTitle(),
                             QStringLiteral("Вы не добавяли стандартную базу анализатора!\r\n Вам "
                                            "придётся обучать программу самостоятельно "),
                             QMessageBox::Yes | QMessageBox::No, this);
        if (question.exec() == QMessageBox::Yes) {
            const bool filters = m_filtersPresent && m_filtersPresent();
            // The wizard is requested only when adding, with no filters present and a receiver
            // connected. Without a receiver nothing would answer the signal, and the dialog would
            // stay disabled.
            if (filters || editing
                || !isSignalConnected(QMetaMethod::fromSignal(&TfrmAccPropertys::filterWizardRequested))) {
                accept();
                return;
            }
            // Flag and disabling come before the signal: a directly connected receiver may call
            // endFilterWizard() during the emit, and setting them afterwards would lock the dialog
            // again.
            m_inWizard = true;
            setEnabled(false);
            Q_EMIT filterWizardRequested();
            return;
        }
        // Editing closes whatever the answer: the mailbox already exists.
        if (editing)
            accept();
        return;
    }
    // A standard base is chosen, or the mailbox is being edited, or (adding)
    // its base file is already there: the new mailbox keeps that base.
    accept();
}

// A finished wizard accepts the dialog; one that was broken off gives it back with its entries
// unchanged. A call with no wizard pending does nothing, also after resetForAdd() or fillForEdit()
// has cleared the flag.
void TfrmAccPropertys::endFilterWizard(bool finished)
{
    if (!m_inWizard)
        return;
    m_inWizard = false;
    setEnabled(true);
    if (finished)
        accept();
}

// The focus is set on each showing, to the first text field the user can change: the name when
// adding, the receiving server when editing.
void TfrmAccPropertys::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    (m_edMail->isEnabled() ? m_edMail : m_edPOP3)->setFocus();
}

} // namespace qv::ui
