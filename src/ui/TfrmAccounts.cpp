/*
 * Shows the accounts of an AccountList as rows of a tree and lets the user add, edit, delete,
 * clear and test them. Row number and account index are the same number throughout, so a selected
 * row is passed straight to the account list. User changes go to that list, and its signals come
 * back to rewrite the rows. A connection test runs on a worker thread: testAccount calls
 * startTest, the thread's finished signal leads to testDone, and testDone may start one second run
 * after the user trusts a certificate. A non-null m_testThread marks a running test and blocks the
 * other actions.
 */
#include "ui/TfrmAccounts.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/TLogSession.h"
#include "mail/TrustedCertificates.h"
#include "store/AccountList.h"
#include "ui/CertificateTrustPrompt.h"
#include "ui/DialogParts.h"
#include "ui/HelpViewer.h"
#include "ui/TfrmAccPropertys.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace qv::ui {
namespace {

using store::AccountList;
using store::TAccount;

// Shows a message box and returns once the user has closed it, so callers can rely on the text
// having been seen before they go on.
void tell(QWidget *parent, QMessageBox::Icon icon, const QString &caption, const QString &text,
          const QString &details = {})
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    // Without this test an empty detail would be passed on; with it the box gets its details
    // section just when there is something to show.
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &text)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter in the list could
    // then press one of them, such as Delete.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// One run of the connection test. The worker thread writes `result` and
// `refusedFingerprint`; the user-interface thread reads them only after the
// thread has finished.
struct TfrmAccounts::TestState
{
    // A copy taken when the test starts, so the worker does not read the account list, which
    // belongs to the user-interface thread.
    TAccount account;
    store::ConnectionTestResult result;
    // SHA-256 (hex) of a server certificate that did not verify and is not
    // among the trusted ones; empty when none was refused.
    QByteArray refusedFingerprint;
};

TfrmAccounts::TfrmAccounts(AccountList &accounts, QWidget *parent)
    : QDialog(parent)
    , m_accounts(accounts)
{
    setObjectName(QStringLiteral("TfrmAccounts"));
    setWindowTitle(QStringLiteral("Почтовые ящики"));
    // The widgets must exist before fillRows, which writes to the tree and sets the buttons.
    build();
    fillRows();

    connect(&m_accounts, &AccountList::listReset, this, &TfrmAccounts::fillRows);
    connect(&m_accounts, &AccountList::accountInserted, this, [this](int index) {
        auto *item = new QTreeWidgetItem;
        // Inserting at the account's own index keeps row and account numbers equal. The tree takes
        // ownership of the item here.
        m_list->insertTopLevelItem(index, item);
        setRowTexts(item, index, QStringLiteral("-"));
        updateButtons();
    });
    connect(&m_accounts, &AccountList::accountRemoved, this, [this](int index) {
        // takeTopLevelItem only detaches the item and hands over ownership, so it must be deleted
        // here.
        delete m_list->takeTopLevelItem(index);
        updateButtons();
    });
    connect(&m_accounts, &AccountList::accountChanged, this, [this](int index) {
        // topLevelItem gives null for an index without a row, and such a change is skipped.
        if (QTreeWidgetItem *item = m_list->topLevelItem(index))
            setRowTexts(item, index, QStringLiteral("  -  "));
    });
}

TfrmAccounts::~TfrmAccounts()
{
    // Destroying a QThread that is still running aborts the program, so the worker is waited for
    // first. testDone will no longer be called for this object, so the wait cursor set by
    // startTest is taken back here.
    if (m_testThread) {
        m_testThread->wait();
        delete m_testThread;
        QApplication::restoreOverrideCursor();
    }
}

void TfrmAccounts::build()
{
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("listAccounts"));
    m_list->setColumnCount(4);
    m_list->setHeaderLabels({QStringLiteral("Имя"), QStringLiteral("POP3 cервер"),
                             QStringLiteral("SMTP-сервер"), QStringLiteral("IMAP Сервер")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(QHeaderView::Stretch);

    m_btnAdd = makeButton(this, "btnAdd", QStringLiteral("&Добавить"));
    m_btnEdit = makeButton(this, "btnEdit", QStringLiteral("&Изменить"));
    m_btnDelete = makeButton(this, "btnDelete", QStringLiteral("&Удалить"));
    m_btnClear = makeButton(this, "btnClear", QStringLiteral("&Очистить"));
    m_btnTest = makeButton(this, "btnTest", QStringLiteral("&Проверить"));
    m_btnHelp = makeButton(this, "btnHelp", QStringLiteral("Помощь"));
    m_btnClose = makeButton(this, "btnClose", QStringLiteral("Закрыть"));

    auto *buttons = new QVBoxLayout;
    for (QPushButton *b : {m_btnAdd, m_btnEdit, m_btnDelete, m_btnClear, m_btnTest})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(m_btnHelp);
    buttons->addWidget(m_btnClose);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(640, 320);

    // The row is looked up at the moment of the click. With nothing selected it is -1, which the
    // called methods refuse.
    connect(m_btnAdd, &QPushButton::clicked, this, [this] { addAccount(); });
    connect(m_btnEdit, &QPushButton::clicked, this, [this] { editAccount(currentRow()); });
    connect(m_btnDelete, &QPushButton::clicked, this, [this] { deleteAccount(currentRow()); });
    connect(m_btnClear, &QPushButton::clicked, this, [this] { clearAccount(currentRow()); });
    connect(m_btnTest, &QPushButton::clicked, this, [this] { testAccount(currentRow()); });
    connect(m_btnHelp, &QPushButton::clicked, this, [] { openHelpTopic(QStringLiteral("5.1")); });
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::accept);
    // A double click does not depend on the Edit button being enabled, so during a test it is
    // editAccount's own check that turns it away.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { editAccount(m_list->indexOfTopLevelItem(item)); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &TfrmAccounts::updateButtons);
}

void TfrmAccounts::fillRows()
{
    // This deletes the items together with the selection, hence the updateButtons call at the end.
    // Rows are then appended in account order, which makes row i stand for account i.
    m_list->clear();
    for (int i = 0; i < m_accounts.count(); ++i) {
        auto *item = new QTreeWidgetItem(m_list);
        setRowTexts(item, i, QStringLiteral("  -  "));
    }
    updateButtons();
}

// An account has one receiving server, shown in the column of its protocol, while the other column
// gets the dash. For example, an IMAP account on imap.example.ru shows the dash in column 1 and
// imap.example.ru in column 3; with POP3 the two change places.
void TfrmAccounts::setRowTexts(QTreeWidgetItem *item, int index, const QString &dash)
{
    const TAccount &a = m_accounts.at(index);
    const QString server = core::fromCp1251(a.Server);
    item->setText(0, core::fromCp1251(a.Name));
    item->setText(1, a.IMAP ? dash : server);
    item->setText(2, core::fromCp1251(a.SMTPServer));
    item->setText(3, a.IMAP ? server : dash);
}

int TfrmAccounts::currentRow() const
{
    const QList<QTreeWidgetItem *> selected = m_list->selectedItems();
    return selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.first());
}

// Must be called after each change of the selection, the rows or m_testThread, since the state is
// worked out from these. Help and Close stay usable during a test.
void TfrmAccounts::updateButtons()
{
    const bool row = currentRow() >= 0;
    const bool idle = m_testThread == nullptr;
    m_btnEdit->setEnabled(row && idle);
    m_btnDelete->setEnabled(row && idle);
    m_btnClear->setEnabled(row && idle);
    m_btnTest->setEnabled(row && idle);
    m_btnAdd->setEnabled(idle);
}

// The dialog is reused, so it still holds the previous entries when it is opened again. Call
// resetForAdd or fillForEdit before exec, as addAccount and editAccount do.
TfrmAccPropertys *TfrmAccounts::properties()
{
    if (!m_properties) {
        m_properties = new TfrmAccPropertys(this);
        m_properties->setFiltersPresent(m_filtersPresent);
    }
    return m_properties;
}

void TfrmAccounts::setFiltersPresent(std::function<bool()> filtersPresent)
{
    m_filtersPresent = std::move(filtersPresent);
    // A dialog not yet created picks the function up from m_filtersPresent in properties(); an
    // existing one has to be told now.
    if (m_properties)
        m_properties->setFiltersPresent(m_filtersPresent);
}

bool TfrmAccounts::addAccount()
{
    if (m_testThread)
        return false;
    TfrmAccPropertys *dialog = properties();
    dialog->resetForAdd();
    if (dialog->exec() != QDialog::Accepted)
        return false;
    const TAccount account = dialog->properties();
    // The name is checked before add so that a duplicate gets its own message. A negative result
    // from find means the name is free.
    if (m_accounts.find(account.Name) >= 0) {
        tell(this, QMessageBox::Warning, core::msg(u"msg_Warning"), core::msg(u"msg_Acc_Exists"));
        return false;
    }
    const AccountList::Result result = m_accounts.add(account, dialog->chosenStandardBase());
    if (result != AccountList::Result::Ok) {
        // The dialog refuses such input already; this guards the record.
        const QString why = result == AccountList::Result::BadName
                                ? AccountList::nameProblem(account.Name)
                                : QStringLiteral("the password may not begin with a control character");
        core::logText(QStringLiteral("error: add account: ") + why);
        tell(this, QMessageBox::Warning, core::msg(u"msg_AttentionHeader"), why);
        return false;
    }
    // Relies on the new account being the last one and on the accountInserted handler having
    // already made its row. With 3 accounts after adding, row 2 is selected.
    m_list->setCurrentItem(m_list->topLevelItem(m_accounts.count() - 1));
    return true;
}

bool TfrmAccounts::editAccount(int row)
{
    if (row < 0 || row >= m_accounts.count() || m_testThread)
        return false;
    TfrmAccPropertys *dialog = properties();
    dialog->fillForEdit(m_accounts.at(row));
    if (dialog->exec() != QDialog::Accepted)
        return false;
    // The list may have changed under the modal dialog only through this
    // window; still, never write into another mailbox's record.
    if (row >= m_accounts.count())
        return false;
    // The row is rewritten by the accountChanged handler, not here. A refusal by the account list
    // comes back as false, without a message.
    return m_accounts.edit(row, dialog->properties()) == AccountList::Result::Ok;
}

bool TfrmAccounts::deleteAccount(int row)
{
    if (row < 0 || row >= m_accounts.count() || m_testThread)
        return false;
    // The name is fetched before the question because the question quotes it. The row itself goes
    // away through the accountRemoved handler.
    const QString name = core::fromCp1251(m_accounts.at(row).Name);
    if (!confirmYesNo(this, core::msg(u"msg_ConfirmDelete"),
                      core::formatCatalogue(core::msg(u"msg_ConfirmDeleteAcc"), {name})))
        return false;
    return m_accounts.remove(row) == AccountList::Result::Ok;
}

bool TfrmAccounts::clearAccount(int row)
{
    if (row < 0 || row >= m_accounts.count() || m_testThread)
        return false;
    const QString name = core::fromCp1251(m_accounts.at(row).Name);
    if (!confirmYesNo(this, core::msg(u"msg_ConfirmDelete"),
                      core::formatCatalogue(core::msg(u"msg_ConfirmClearAcc"), {name})))
        return false;
    return m_accounts.clear(row) == AccountList::Result::Ok;
}

void TfrmAccounts::testAccount(int row)
{
    if (row < 0 || row >= m_accounts.count() || m_testThread)
        return;
    // Reset here and not in startTest, because startTest also begins the second run, which must
    // keep the flag set.
    m_retriedAfterTrust = false;
    startTest(m_accounts.at(row));
}

void TfrmAccounts::startTest(const TAccount &account)
{
    // Shared by the worker function and the finished handler, so it lives until both are done with
    // it.
    auto state = std::make_shared<TestState>();
    state->account = account;
    // Each override needs one matching restore, made by testDone or, if the dialog goes first, by
    // the destructor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_testThread = QThread::create([state] {
        store::ConnectionTestOptions options;
        const QString host = core::fromCp1251(state->account.Server);
        const quint16 port = state->account.Port;
        // Trusted fingerprints decide as they do for the mail clients; a
        // refused certificate is remembered so the user can be asked after
        // the test, on the user-interface thread.
        options.trustCertificate = [state, host, port](const QSslCertificate &peer,
                                                       const QList<QSslError> &) {
            // There is no certificate to take a fingerprint from. Refusing without recording one
            // means the user is not asked about it later.
            if (peer.isNull())
                return false;
            // 32 bytes of SHA-256 become 64 hex digits, the form used both for the lookup and for
            // the question.
            const QByteArray fingerprint = peer.digest(QCryptographicHash::Sha256).toHex();
            if (mail::TrustedCertificates::isTrusted(host, port, fingerprint))
                return true;
            state->refusedFingerprint = fingerprint;
            return false;
        };
        state->result = store::testConnection(state->account, options);
    });
    m_testThread->setObjectName(QStringLiteral("connection test"));
    // Connected before start, so that even a very short test is noticed. With this dialog as
    // context, the handler runs on the user-interface thread.
    connect(m_testThread, &QThread::finished, this, [this, state] { testDone(state); });
    updateButtons();
    m_testThread->start();
}

void TfrmAccounts::testDone(const std::shared_ptr<TestState> &state)
{
    // finished is emitted shortly before the thread has really ended, so wait for the end before
    // reading the state.
    m_testThread->wait();
    m_testThread->deleteLater();
    // Must be null before updateButtons, which would otherwise leave the buttons disabled, and
    // before startTest stores a new thread.
    m_testThread = nullptr;
    QApplication::restoreOverrideCursor();
    updateButtons();

    const store::ConnectionTestResult &result = state->result;
    const QString host = core::fromCp1251(state->account.Server);
    const quint16 port = state->account.Port;
    // Asks once per testAccount call. If the first run fails on an untrusted certificate and the
    // user agrees, the flag is set and the test is repeated; if that run fails too, the flag skips
    // the question and the failure is shown. A refusal by the user also falls through to the
    // result.
    if (!result.ok() && !state->refusedFingerprint.isEmpty() && !m_retriedAfterTrust) {
        if (CertificateTrustPrompt::ask(this, host, port, state->refusedFingerprint)) {
            m_retriedAfterTrust = true;
            startTest(state->account);
            // The first run ends without a result box or signal, so connectionTestFinished reports
            // just the second one.
            return;
        }
    }
    if (!result.ok()) {
        // When the test gave no detail, the catalogue name of the message is logged in its place.
        core::logText(QStringLiteral("connection test of %1 (%2:%3): %4")
                          .arg(core::fromCp1251(state->account.Name), host)
                          .arg(port)
                          .arg(result.detail.isEmpty() ? result.messageName : result.detail));
    }
    tell(this, result.ok() ? QMessageBox::Information : QMessageBox::Warning,
         core::msg(result.ok() ? u"msg_Information" : u"msg_AttentionHeader"),
         core::msg(result.messageName), result.detail);
    Q_EMIT connectionTestFinished(result.messageName);
}

} // namespace qv::ui
