/*
 * Drives the mailbox list window, its properties dialog and the certificate prompt the way a user
 * would, then checks the widgets, the account records and the files left on disk. The tests work
 * in a temporary data directory, and those that open the list window hand it an AccountList which
 * it changes in place. Because a modal window blocks the call that opens it, a test first queues
 * its answers on a ModalDriver, whose timer keeps firing inside the nested event loop, then makes
 * the call, and finally runs VERIFY_DRIVER to see that the windows came as expected. Saved results
 * are read back through a fresh AccountList, so that the file is checked and not just memory. The
 * connection tests share one Dovecot server, started once before the first test.
 */
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/RecoveryJournal.h"
#include "mail/TrustedCertificates.h"
#include "store/AccountList.h"
#include "support/DovecotServer.h"
#include "support/TempDataDir.h"
#include "ui/CertificateTrustPrompt.h"
#include "ui/TfrmAccPropertys.h"
#include "ui/TfrmAccounts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>

using qv::core::fromCp1251;
using qv::core::msg;
using qv::core::toCp1251;
using qv::mail::TransportSecurity;
using qv::mail::TrustedCertificates;
using qv::store::AccountList;
using qv::store::TAccount;
using qv::test::TempDataDir;
using qv::ui::CertificateTrustPrompt;
using qv::ui::TfrmAccounts;
using qv::ui::TfrmAccPropertys;

namespace {

// What a message box showed.
struct SeenBox
{
    QString objectName;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // NoButton also stands for a box that has no default button at all.
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Plays the user in front of the modal windows the code under test opens.
// Each step waits until a modal window it recognises is on top, acts on it
// and is done. Actions that close a window are queued, so that a step
// returns before the nested event loop of the next window starts. A modal
// window no step expects is recorded and closed; so is everything when no
// step has made progress for a while, so a wrong expectation fails the test
// instead of hanging it.
class ModalDriver : public QObject
{
public:
    using Step = std::function<bool(QWidget *top)>;

    // The timer needs a running event loop, so nothing happens until the test opens a modal window
    // or waits. Create the driver and queue its steps before the call that blocks.
    ModalDriver()
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
        m_timer.start();
        m_progress.start();
    }

    // Steps run strictly in the order they were added. A step that returns false is tried again at
    // the next poll, so it must not change anything before it has recognised its window.
    void then(Step step) { m_steps.append(std::move(step)); }

    // Fills the properties dialog with `fill` and presses Apply (or Cancel).
    void properties(std::function<void(TfrmAccPropertys *)> fill, bool apply = true)
    {
        // The captures are copies because the step runs long after properties() has returned.
        then([fill, apply](QWidget *top) {
            auto *dialog = qobject_cast<TfrmAccPropertys *>(top);
            // The dialog is disabled while the filter wizard runs. Waiting for it to be enabled
            // again lets addWithoutBase queue its second Apply in advance.
            if (!dialog || !dialog->isEnabled())
                return false;
            // A failing QCOMPARE inside `fill` returns from `fill` alone; the step still presses
            // its button, so the dialog closes and the test can end with the failure recorded.
            fill(dialog);
            auto *button = dialog->findChild<QPushButton *>(
                apply ? QStringLiteral("btnApply") : QStringLiteral("btnCancel"));
            // A direct click would open the next window from inside poll(), before this step had
            // been taken off the list. If the button is disabled the click does nothing, and the
            // dialog left on top is then reported by a later poll.
            QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
            return true;
        });
    }

    // Answers the next message box with `button`.
    void answer(QMessageBox::StandardButton button)
    {
        then([this, button](QWidget *top) {
            auto *box = qobject_cast<QMessageBox *>(top);
            if (!box)
                return false;
            // The box is described before it is clicked, since it may no longer exist by the time
            // the test looks at the result.
            seen.append(describe(box));
            QAbstractButton *b = box->button(button);
            // Pressing some other button closes the box and keeps the test from hanging; the entry
            // in `failures` still makes VERIFY_DRIVER fail.
            if (!b) {
                failures.append(QStringLiteral("no button %1 in \"%2\"").arg(int(button)).arg(box->text()));
                b = box->buttons().value(0);
            }
            QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
            return true;
        });
    }

    // This is also true after poll() has given up, because giving up clears the steps. It means
    // success only together with empty `unexpected` and `failures`, which is why VERIFY_DRIVER
    // checks all three.
    bool done() const { return m_steps.isEmpty(); }

    // Filled by answer() alone, in the order the boxes came. A box handled by a step passed to
    // then() does not show up here.
    QList<SeenBox> seen;
    // Holds the text of a message box, or the object name of another window, that poll() closed on
    // its own.
    QStringList unexpected;
    // Holds what went wrong while a step was waiting or acting, such as a box without the wanted
    // button.
    QStringList failures;

private:
    static SeenBox describe(QMessageBox *box)
    {
        SeenBox s;
        s.objectName = box->objectName();
        s.caption = box->windowTitle();
        s.text = box->text();
        s.icon = box->icon();
        // defaultButton() is null when the box has none, so it is tested before being turned into
        // a standard button.
        s.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton())
                                               : QMessageBox::NoButton;
        return s;
    }

    // Looks at the topmost modal window and either lets the first step act on it, leaves it alone
    // for now, or records and closes it. At most one step is used up per call.
    void poll()
    {
        QWidget *top = QApplication::activeModalWidget();
        // Time without a modal window still counts towards the limit below, since m_progress is
        // not restarted here.
        if (!top || !top->isVisible())
            return;
        // The window just acted on may still be on top until the queued
        // action has run.
        if (top == m_lastActed && m_sinceAction.isValid() && m_sinceAction.elapsed() < 300)
            return;
        // The step is tried before the time limit is looked at. A box that first appears after 40
        // seconds is therefore still answered if it is the one the step waits for.
        if (!m_steps.isEmpty() && m_steps.first()(top)) {
            m_steps.removeFirst();
            m_lastActed = top;
            m_sinceAction.start();
            m_progress.start();
            return;
        }
        // With no steps left a modal window is unexpected at once. With steps left it is tolerated
        // until 30 seconds have passed since the last finished step, as the awaited window may
        // still follow.
        if (m_steps.isEmpty() || m_progress.elapsed() > 30000) {
            if (auto *box = qobject_cast<QMessageBox *>(top))
                unexpected.append(box->text());
            else
                unexpected.append(top->objectName());
            // The count has to be taken before the list is cleared below.
            if (!m_steps.isEmpty())
                failures.append(QStringLiteral("no progress; %1 step(s) left").arg(m_steps.size()));
            // Dropping the remaining steps means that further windows are closed as soon as they
            // are seen, without another 30 seconds of waiting for each.
            m_steps.clear();
            if (auto *dialog = qobject_cast<QDialog *>(top))
                QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
            // Starts the 300 ms pause for this window too, so it is not recorded a second time
            // before the queued reject has run.
            m_lastActed = top;
            m_sinceAction.start();
        }
    }

    QTimer m_timer;
    QList<Step> m_steps;
    // A QPointer becomes null when the window is deleted, so a new window that happens to get the
    // same address is not mistaken for the old one.
    QPointer<QWidget> m_lastActed;
    QElapsedTimer m_sinceAction;
    // Restarted on construction and after each finished step; poll() measures its 30 seconds from
    // here.
    QElapsedTimer m_progress;
};

// QVERIFY2 returns from the function it stands in, so use this in the test function itself, after
// the modal call has returned and while the driver is in scope. A step left over means that its
// window never came; if the driver gave up instead, the first check passes and the other two say
// why.
#define VERIFY_DRIVER(driver)                                                                      \
    do {                                                                                           \
        QVERIFY2((driver).done(), "a modal window the test expected did not appear");               \
        QVERIFY2((driver).unexpected.isEmpty(), qPrintable((driver).unexpected.join(u'|')));        \
        QVERIFY2((driver).failures.isEmpty(), qPrintable((driver).failures.join(u'|')));            \
    } while (false)

// Searches all descendants by object name. Callers use the result without testing it, so the
// warning is what names the widget when an object name in the dialog and in these tests no longer
// agree.
template<typename T>
T *child(QWidget *parent, const char *name)
{
    T *w = parent->findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning("no child %s", name);
    return w;
}

// Initialised as an aggregate, so the order of the members matters: {"Old"} sets only the name,
// and {"ПОЧТА", "other.example.org"} sets name and server, while the rest keep the defaults given
// here.
struct Fields
{
    QString name;
    QString server = QStringLiteral("pop.example.org");
    QString port = QStringLiteral("110");
    QString user = QStringLiteral("user");
    QString password = QStringLiteral("secret");
    bool imap = false;
};

void fill(TfrmAccPropertys *d, const Fields &f)
{
    // The name box is enabled only when a mailbox is being added; when one is edited, its name
    // stays as it is.
    if (child<QLineEdit>(d, "edMail")->isEnabled())
        child<QLineEdit>(d, "edMail")->setText(f.name);
    // The protocol has to be chosen before the port is set, because the click puts in that
    // protocol's usual port. With `imap` true and port "2143", the click turns 110 into 143 and
    // the setText() below then makes it 2143.
    if (f.imap)
        child<QRadioButton>(d, "IMAPChk")->click();
    child<QLineEdit>(d, "edPOP3")->setText(f.server);
    child<QLineEdit>(d, "edPop3Port")->setText(f.port);
    child<QLineEdit>(d, "edPOP3User")->setText(f.user);
    child<QLineEdit>(d, "edPOP3Pwd")->setText(f.password);
}

// Types `text` character by character as key presses that carry the
// character (QTest::keyClicks knows only Latin-1 keys).
void typeText(QWidget *widget, const QString &text)
{
    // Goes through UTF-16 units, so a character outside the basic plane would arrive as two
    // halves; the strings used here have none.
    for (const QChar c : text) {
        // QLineEdit inserts the text an event carries, so the key code can stay unknown.
        // sendEvent() delivers at once and does not take ownership, which allows events on the
        // stack and means the box is up to date on return.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one, and shows up in the
    // message of a failed comparison.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString rowText(TfrmAccounts &w, int row, int column)
{
    QTreeWidgetItem *item = child<QTreeWidget>(&w, "listAccounts")->topLevelItem(row);
    // topLevelItem() gives null for a row out of range, which becomes a visible marker instead of
    // a crash.
    return item ? item->text(column) : QStringLiteral("<no row>");
}

int rowCount(TfrmAccounts &w)
{
    return child<QTreeWidget>(&w, "listAccounts")->topLevelItemCount();
}

// Making a row current is also what enables the buttons that act on a mailbox; deleteMailbox
// checks this on btnDelete.
void selectRow(TfrmAccounts &w, int row)
{
    auto *list = child<QTreeWidget>(&w, "listAccounts");
    list->setCurrentItem(list->topLevelItem(row));
}

// accounts.dat as a fresh start-up would read it.
QList<TAccount> reloaded()
{
    // A failed load only warns and whatever was read is returned, so callers compare the number of
    // records before they look at one.
    AccountList list;
    if (!list.load())
        qWarning("accounts.dat did not load cleanly");
    return list.accounts();
}

// Text in a record is held as Windows-1251 bytes, so callers pass Cyrillic names through
// toCp1251(). The SMTP port and SMTPAuthAsPOP3 match what a freshly reset dialog shows.
TAccount record(const QByteArray &name, const QByteArray &server = "pop.example.org")
{
    TAccount a;
    a.Name = name;
    a.Server = server;
    a.Port = 110;
    a.UserName = "user";
    a.Password = "pw";
    a.SMTPPort = 25;
    a.SMTPAuthAsPOP3 = 1;
    return a;
}

// Lets the system pick a free port and releases it again, so that a connection to it finds nobody
// listening. Returns 0 if no port could be had, which the caller has to check.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    // serverPort() is 0 once the server is closed, so the number is read first.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

// QtTest runs the private slots in the order declared and pairs a test with its rows by name, so X
// and X_data have to be renamed together. Each test makes its own TempDataDir and thus does not
// depend on files left by an earlier one.
class tst_TfrmAccounts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void refusedCharactersAndLimits_data();
    void refusedCharactersAndLimits();
    void applyEnabling_data();
    void applyEnabling();
    void portFollowsProtocolAndSecurity();
    void passwordTogglesAndSmtpGroup();

    void addWithStandardBase();
    void addWithoutBase_data();
    void addWithoutBase();
    void addWhenBaseAlreadyExists();
    void addRefusesDuplicateName();
    void editMailbox();
    void deleteMailbox_data();
    void deleteMailbox();
    void clearMailbox();

    void connectionTest_data();
    void connectionTest();
    void trustPromptStoresOnlyYes();

private:
    qv::test::DovecotServer m_dovecot;
    // A server that fails to start is only remembered here. The tests that do not need it still
    // run, and the connectionTest rows that do need it fail with m_dovecotError.
    bool m_dovecotUp = false;
    QString m_dovecotError;
};

void tst_TfrmAccounts::initTestCase()
{
    // The user name and password have to match those used in connectionTest() and its rows. A
    // failure here stops the whole run, whereas the result of start() is just stored.
    QVERIFY(m_dovecot.addUser("alice", "wonder-land-7"));
    m_dovecotUp = m_dovecot.start(&m_dovecotError);
}

void tst_TfrmAccounts::cleanupTestCase()
{
    m_dovecot.stop();
}

void tst_TfrmAccounts::refusedCharactersAndLimits_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    // The nine refused characters stand between letters, so the row also shows that a refused key
    // is dropped without ending the input.
    QTest::newRow("name refuses file-name characters")
        << QStringLiteral("edMail") << QStringLiteral("a\"b*c/d:e<f>g?h\\i|j") << QStringLiteral("abcdefghij");
    QTest::newRow("name takes Cyrillic and blanks")
        << QStringLiteral("edMail") << QStringLiteral("Домашняя почта") << QStringLiteral("Домашняя почта");
    QTest::newRow("name refuses what Windows-1251 lacks")
        << QStringLiteral("edMail") << QStringLiteral("a漢b") << QStringLiteral("ab");
    // Characters arrive one at a time, so the limit drops the later ones: of 300 typed, the first
    // 255 stay.
    QTest::newRow("name at most 255") << QStringLiteral("edMail") << QString(300, u'n') << QString(255, u'n');
    QTest::newRow("server at most 100") << QStringLiteral("edPOP3") << QString(120, u's') << QString(100, u's');
    // These two characters are refused in the name, so the row shows that the name's filter is not
    // applied to the server box.
    QTest::newRow("server keeps : and /") << QStringLiteral("edPOP3") << QStringLiteral("a:b/c") << QStringLiteral("a:b/c");
    QTest::newRow("port digits only") << QStringLiteral("edPop3Port") << QStringLiteral("1a1-0 ") << QStringLiteral("110");
    // Five digits still allow numbers above 65535; that range is checked when Apply is enabled,
    // see applyEnabling.
    QTest::newRow("port at most 5") << QStringLiteral("edPop3Port") << QStringLiteral("1234567") << QStringLiteral("12345");
    QTest::newRow("user at most 50") << QStringLiteral("edPOP3User") << QString(60, u'u') << QString(50, u'u');
    QTest::newRow("password at most 50") << QStringLiteral("edPOP3Pwd") << QString(60, u'p') << QString(50, u'p');
    QTest::newRow("password keeps name characters")
        << QStringLiteral("edPOP3Pwd") << QStringLiteral("p*?|\"w") << QStringLiteral("p*?|\"w");
    // Windows-1251 has € and № but not ä, ß or ✓, so "p€äß№✓" shrinks to "p€№". A filter that
    // merely let Latin-1 through would get this row wrong.
    QTest::newRow("password refuses what Windows-1251 lacks")
        << QStringLiteral("edPOP3Pwd") << QStringLiteral("p€äß№✓") << QStringLiteral("p€№");
    QTest::newRow("smtp server at most 100") << QStringLiteral("edSMTP") << QString(101, u'm') << QString(100, u'm');
    QTest::newRow("smtp port digits only") << QStringLiteral("edSMTPPort") << QStringLiteral("x5y8z7") << QStringLiteral("587");
    QTest::newRow("smtp user at most 50") << QStringLiteral("edSMTPUser") << QString(51, u'u') << QString(50, u'u');
    QTest::newRow("smtp password at most 50") << QStringLiteral("edSMTPPwd") << QString(51, u'p') << QString(50, u'p');
}

void tst_TfrmAccounts::refusedCharactersAndLimits()
{
    QFETCH(QString, control);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    // Declared before the dialog so that it is destroyed after it. The dialog offers the standard
    // bases found in the data directory, as addWithStandardBase shows.
    TempDataDir dir;
    TfrmAccPropertys dialog;
    dialog.resetForAdd();
    dialog.show();
    // The SMTP boxes take input only while they are enabled.
    child<QCheckBox>(&dialog, "chUseSMTP")->setChecked(true);
    // The SMTP user and password boxes stay disabled while this one is ticked, even with SMTP
    // switched on.
    child<QCheckBox>(&dialog, "chSMTPAuthDup")->setChecked(false);
    auto *edit = dialog.findChild<QLineEdit *>(control);
    QVERIFY(edit);
    // A disabled box would ignore the keys, and the comparison below would then fail for a
    // misleading reason.
    QVERIFY(edit->isEnabled());
    // The port boxes are not empty after resetForAdd(): they hold 110 and 25, which would use up
    // part of the five digits.
    edit->clear();
    typeText(edit, typed);
    QCOMPARE(edit->text(), expected);
}

void tst_TfrmAccounts::applyEnabling_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("smtp");
    QTest::addColumn<QString>("smtpServer");
    QTest::addColumn<QString>("smtpPort");
    QTest::addColumn<bool>("enabled");
    const QString n = QStringLiteral("box"), s = QStringLiteral("pop.example.org"),
                  p = QStringLiteral("110"), u = QStringLiteral("user"), w = QStringLiteral("pw"),
                  m = QStringLiteral("smtp.example.org"), mp = QStringLiteral("25"), blank = QStringLiteral("   ");
    // The bool after the password says whether SMTP is switched on, the last one whether Apply
    // must be enabled.
    QTest::newRow("all filled") << n << s << p << u << w << false << QString() << QString() << true;
    // `blank` is three spaces, so these rows show that a box with nothing but blanks counts as
    // empty.
    QTest::newRow("blank name") << blank << s << p << u << w << false << QString() << QString() << false;
    QTest::newRow("blank server") << n << blank << p << u << w << false << QString() << QString() << false;
    QTest::newRow("empty port") << n << s << QString() << u << w << false << QString() << QString() << false;
    QTest::newRow("port 0") << n << s << QStringLiteral("0") << u << w << false << QString() << QString() << false;
    QTest::newRow("port above 65535") << n << s << QStringLiteral("65536") << u << w << false << QString() << QString() << false;
    // Together with the rows for 0 and 65536 this pins both ends of the range: the largest port,
    // 65535, is still accepted.
    QTest::newRow("port 65535") << n << s << QStringLiteral("65535") << u << w << false << QString() << QString() << true;
    QTest::newRow("blank user") << n << s << p << blank << w << false << QString() << QString() << false;
    QTest::newRow("blank password") << n << s << p << u << blank << false << QString() << QString() << false;
    // The name is not blank here, yet it must still keep Apply disabled.
    QTest::newRow("name ..") << QStringLiteral("..") << s << p << u << w << false << QString() << QString() << false;
    QTest::newRow("smtp on, server blank") << n << s << p << u << w << true << blank << mp << false;
    QTest::newRow("smtp on, port empty") << n << s << p << u << w << true << m << QString() << false;
    QTest::newRow("smtp on, filled") << n << s << p << u << w << true << m << mp << true;
    // The same blank server and empty port that disable Apply with SMTP on must not matter with
    // SMTP off.
    QTest::newRow("smtp off ignores its boxes") << n << s << p << u << w << false << blank << QString() << true;
}

void tst_TfrmAccounts::applyEnabling()
{
    QFETCH(QString, name);
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, smtp);
    QFETCH(QString, smtpServer);
    QFETCH(QString, smtpPort);
    QFETCH(bool, enabled);
    TempDataDir dir;
    TfrmAccPropertys dialog;
    dialog.resetForAdd();
    auto *apply = child<QPushButton>(&dialog, "btnApply");
    QVERIFY(!apply->isEnabled()); // a fresh dialog has empty boxes
    child<QLineEdit>(&dialog, "edMail")->setText(name);
    child<QLineEdit>(&dialog, "edPOP3")->setText(server);
    child<QLineEdit>(&dialog, "edPop3Port")->setText(port);
    child<QLineEdit>(&dialog, "edPOP3User")->setText(user);
    child<QLineEdit>(&dialog, "edPOP3Pwd")->setText(password);
    child<QLineEdit>(&dialog, "edSMTP")->setText(smtpServer);
    child<QLineEdit>(&dialog, "edSMTPPort")->setText(smtpPort);
    // SMTP is switched on last, so its rows pass only if toggling the box re-evaluates Apply. In
    // the other rows this call changes nothing, and the state comes from the text changes above.
    child<QCheckBox>(&dialog, "chUseSMTP")->setChecked(smtp);
    QCOMPARE(apply->isEnabled(), enabled);
}

void tst_TfrmAccounts::portFollowsProtocolAndSecurity()
{
    TempDataDir dir;
    TfrmAccPropertys dialog;
    dialog.resetForAdd();
    dialog.show();
    auto *port = child<QLineEdit>(&dialog, "edPop3Port");
    auto *security = child<QComboBox>(&dialog, "cbSecurity");
    QCOMPARE(port->text(), QStringLiteral("110"));
    child<QRadioButton>(&dialog, "IMAPChk")->click();
    QCOMPARE(port->text(), QStringLiteral("143"));
    child<QRadioButton>(&dialog, "POPChk")->click();
    QCOMPARE(port->text(), QStringLiteral("110"));

    // findData() looks the entry up by its value, so the test does not depend on the order of the
    // list.
    security->setCurrentIndex(security->findData(int(TransportSecurity::Tls)));
    // setCurrentIndex() does not emit activated(), which Qt sends only when the user picks an
    // entry, so the test sends it itself.
    Q_EMIT security->activated(security->currentIndex());
    QCOMPARE(port->text(), QStringLiteral("995"));
    child<QRadioButton>(&dialog, "IMAPChk")->click();
    // Protocol and security together decide the port: 110 and 143 without encryption, 995 and 993
    // with TLS.
    QCOMPARE(port->text(), QStringLiteral("993"));
    // A port the user typed stays when the security changes.
    port->setText(QStringLiteral("2993"));
    // 2993 is none of the usual ports, so it has to survive. setText() emits textChanged but not
    // textEdited, so this passes only if the dialog does not depend on textEdited to notice the
    // user's port.
    security->setCurrentIndex(security->findData(int(TransportSecurity::StartTls)));
    Q_EMIT security->activated(security->currentIndex());
    QCOMPARE(port->text(), QStringLiteral("2993"));

    auto *smtpPort = child<QLineEdit>(&dialog, "edSMTPPort");
    auto *smtpSecurity = child<QComboBox>(&dialog, "cbSMTPSecurity");
    QCOMPARE(smtpPort->text(), QStringLiteral("25"));
    smtpSecurity->setCurrentIndex(smtpSecurity->findData(int(TransportSecurity::Tls)));
    // The SMTP port follows its own security list, from 25 to 465, independently of the incoming
    // server's port.
    Q_EMIT smtpSecurity->activated(smtpSecurity->currentIndex());
    QCOMPARE(smtpPort->text(), QStringLiteral("465"));

    // Reads the widgets back into a record, which shows that what is displayed is also what would
    // be stored.
    const TAccount a = dialog.properties();
    QCOMPARE(a.IMAP, quint8(1));
    QCOMPARE(a.Port, quint16(2993));
    QCOMPARE(a.Security, TransportSecurity::StartTls);
    QCOMPARE(a.SMTPSecurity, TransportSecurity::Tls);
    QCOMPARE(a.SMTPPort, quint16(465));

    // Filling from a record keeps the record's port whatever the protocol.
    TAccount stored = record("x");
    stored.IMAP = 1;
    stored.Port = 1143;
    // IMAP is already selected and the port box still holds 2993, so 1143 can come only from the
    // record and must not be replaced by 143.
    dialog.fillForEdit(stored);
    QCOMPARE(port->text(), QStringLiteral("1143"));
    QVERIFY(child<QRadioButton>(&dialog, "IMAPChk")->isChecked());
}

void tst_TfrmAccounts::passwordTogglesAndSmtpGroup()
{
    TempDataDir dir;
    TfrmAccPropertys dialog;
    dialog.resetForAdd();
    dialog.show();
    auto *pwd = child<QLineEdit>(&dialog, "edPOP3Pwd");
    auto *smtpPwd = child<QLineEdit>(&dialog, "edSMTPPwd");
    auto *show = child<QPushButton>(&dialog, "btnShowPwd");
    auto *showSmtp = child<QPushButton>(&dialog, "btnShowSMTPPwd");
    QCOMPARE(show->text(), QStringLiteral("Показать пароль"));
    QCOMPARE(pwd->echoMode(), QLineEdit::Password);
    QCOMPARE(smtpPwd->echoMode(), QLineEdit::Password);
    // Each button unmasks its own box: the SMTP password stays hidden while the other one is
    // shown.
    show->click();
    QCOMPARE(pwd->echoMode(), QLineEdit::Normal);
    QCOMPARE(smtpPwd->echoMode(), QLineEdit::Password);
    show->click();
    QCOMPARE(pwd->echoMode(), QLineEdit::Password);

    auto *useSmtp = child<QCheckBox>(&dialog, "chUseSMTP");
    auto *authDup = child<QCheckBox>(&dialog, "chSMTPAuthDup");
    auto *smtp = child<QLineEdit>(&dialog, "edSMTP");
    auto *smtpUser = child<QLineEdit>(&dialog, "edSMTPUser");
    QVERIFY(!useSmtp->isChecked());
    QVERIFY(authDup->isChecked());
    QVERIFY(!smtp->isEnabled());
    // Enabling has two levels. This box switches on the SMTP server and the "same login" box, but
    // the SMTP user and password also need that second box to be unticked.
    useSmtp->click();
    QVERIFY(smtp->isEnabled());
    QVERIFY(authDup->isEnabled());
    QVERIFY(!smtpUser->isEnabled());
    QVERIFY(!smtpPwd->isEnabled());
    authDup->click();
    QVERIFY(smtpUser->isEnabled());
    QVERIFY(smtpPwd->isEnabled());
    showSmtp->click();
    QCOMPARE(smtpPwd->echoMode(), QLineEdit::Normal);
    // authDup is still unticked here, so it is switching SMTP off that has to disable the user box
    // again.
    useSmtp->click();
    QVERIFY(!smtpUser->isEnabled());

    // A new mailbox starts masked again.
    show->click();
    // Both passwords are visible at this point, the SMTP one since the click on showSmtp, so the
    // reset has to mask each of them.
    dialog.resetForAdd();
    QCOMPARE(pwd->echoMode(), QLineEdit::Password);
    QCOMPARE(smtpPwd->echoMode(), QLineEdit::Password);

    // The standard base list follows chUseDef.
    auto *useDef = child<QCheckBox>(&dialog, "chUseDef");
    auto *bases = child<QComboBox>(&dialog, "cbDefBase");
    QVERIFY(!bases->isEnabled());
    useDef->click();
    QVERIFY(bases->isEnabled());
    // No base file was written to the data directory in this test, yet the list still offers this
    // entry.
    QCOMPARE(bases->currentText(), QStringLiteral("Russian"));
}

void tst_TfrmAccounts::addWithStandardBase()
{
    TempDataDir dir;
    // The two files differ in content so that the checks below can tell which one was used for
    // what.
    dir.write(QStringLiteral("default.sdb"), "standard base bytes");
    dir.write(QStringLiteral("409.sdb"), "english base bytes");
    AccountList accounts;
    // The window works on the caller's list and does not copy it, so `accounts` is declared first
    // and outlives it.
    TfrmAccounts w(accounts);
    w.show();
    ModalDriver driver;
    driver.properties([](TfrmAccPropertys *d) {
        QCOMPARE(d->focusWidget(), child<QLineEdit>(d, "edMail"));
        fill(d, {QStringLiteral("Домашняя"), QStringLiteral("mail.example.org"), QStringLiteral("110"),
                 QStringLiteral("ivan"), QStringLiteral("пароль-1")});
        // With a standard base chosen no question is asked. None is queued either, so a box that
        // came up would be reported as unexpected.
        child<QCheckBox>(d, "chUseDef")->click();
        auto *bases = child<QComboBox>(d, "cbDefBase");
        QCOMPARE(bases->count(), 2);
        // The entry that is not selected by default is picked, to prove that the choice is
        // respected.
        bases->setCurrentIndex(1); // 409.sdb
        child<QCheckBox>(d, "chUseSMTP")->click();
        child<QLineEdit>(d, "edSMTP")->setText(QStringLiteral("smtp.example.org"));
        // This box starts ticked, so the click unticks it and thereby enables the separate SMTP
        // login.
        child<QCheckBox>(d, "chSMTPAuthDup")->click();
        child<QLineEdit>(d, "edSMTPUser")->setText(QStringLiteral("ivan-out"));
        child<QLineEdit>(d, "edSMTPPwd")->setText(QStringLiteral("out-pw"));
        auto *sec = child<QComboBox>(d, "cbSMTPSecurity");
        // activated() is not sent here, so the SMTP port is left alone; the stored record is
        // expected to hold 25.
        sec->setCurrentIndex(sec->findData(int(TransportSecurity::StartTls)));
    });
    // Blocks until the dialog is closed; the queued step runs during this call.
    QVERIFY(w.addAccount());
    VERIFY_DRIVER(driver);

    QCOMPARE(accounts.count(), 1);
    QCOMPARE(rowCount(w), 1);
    QCOMPARE(rowText(w, 0, 0), QStringLiteral("Домашняя"));
    QCOMPARE(rowText(w, 0, 1), QStringLiteral("mail.example.org"));
    // Column 1 shows the POP3 server, 2 the SMTP server and 3 the IMAP server, with a dash where
    // there is none.
    QCOMPARE(rowText(w, 0, 2), QStringLiteral("smtp.example.org"));
    // A row added through the dialog has a bare dash, while rows built by the constructor have
    // blanks around it, as in addRefusesDuplicateName.
    QCOMPARE(rowText(w, 0, 3), QStringLiteral("-"));

    const QByteArray name = toCp1251(u"Домашняя");
    QCOMPARE(readFile(AccountList::baseFile(name)), QByteArray("english base bytes"));
    // default.sdb is registered as the first snapshot of the new base.
    const QString restored = dir.file(QStringLiteral("restored.sdb"));
    // The journal knows the base by its relative name with a backslash, here "db\" plus the
    // Windows-1251 name plus ".sdb", and not by the path that baseFile() returns.
    QVERIFY(qv::core::RestoreCopy(QByteArray("db\\") + name + ".sdb", restored));
    // The snapshot comes from default.sdb although the base itself was copied from 409.sdb.
    QCOMPARE(readFile(restored), QByteArray("standard base bytes"));

    QVERIFY(accounts.save());
    // One record plus two bytes. An empty list gives a file of size 0, see deleteMailbox, so those
    // two bytes are written only when there is a record.
    QCOMPARE(QFileInfo(dir.file(QStringLiteral("accounts.dat"))).size(), qint64(TAccount::kRecordSize + 2));
    // The password must not appear in the file as plain bytes, yet it has to come back unchanged
    // below.
    QVERIFY(!readFile(dir.file(QStringLiteral("accounts.dat"))).contains(toCp1251(u"пароль-1")));
    const QList<TAccount> back = reloaded();
    QCOMPARE(back.size(), 1);
    const TAccount &a = back.first();
    QCOMPARE(a.Name, name);
    QCOMPARE(a.Checked, quint8(1));
    QCOMPARE(a.Server, QByteArray("mail.example.org"));
    QCOMPARE(a.Port, quint16(110));
    QCOMPARE(a.UserName, QByteArray("ivan"));
    QCOMPARE(a.Password, toCp1251(u"пароль-1"));
    QCOMPARE(a.IMAP, quint8(0));
    QCOMPARE(a.BackUpEvery, quint16(10));
    // "default" goes with the snapshot registered from default.sdb; without that file the field
    // stays empty, see addWithoutBase.
    QCOMPARE(a.BackUpDate, QByteArray("default"));
    QCOMPARE(a.UseSMTP, quint8(1));
    QCOMPARE(a.SMTPServer, QByteArray("smtp.example.org"));
    QCOMPARE(a.SMTPPort, quint16(25));
    QCOMPARE(a.SMTPAuthAsPOP3, quint8(0));
    QCOMPARE(a.SMTPUserName, QByteArray("ivan-out"));
    QCOMPARE(a.SMTPPassword, QByteArray("out-pw"));
    QCOMPARE(a.SMTPSecurity, TransportSecurity::StartTls);
}

void tst_TfrmAccounts::addWithoutBase_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("filtersPresent");
    QTest::addColumn<bool>("wizard");
    QTest::addColumn<bool>("added");
    QTest::newRow("No keeps the dialog open") << false << false << false << false;
    QTest::newRow("Yes with filters") << true << true << false << true;
    // Nothing is connected to filterWizardRequested in this row, so the dialog must finish by
    // itself and not wait for a wizard to report back.
    QTest::newRow("Yes, no filters, no wizard yet") << true << false << false << true;
    QTest::newRow("Yes, no filters, wizard cancelled then finished") << true << false << true << true;
}

void tst_TfrmAccounts::addWithoutBase()
{
    QFETCH(bool, yes);
    QFETCH(bool, filtersPresent);
    QFETCH(bool, wizard);
    QFETCH(bool, added);
    TempDataDir dir;
    AccountList accounts;
    TfrmAccounts w(accounts);
    w.setFiltersPresent([filtersPresent] { return filtersPresent; });
    w.show();

    int wizardRuns = 0;
    bool disabledDuringWizard = false;
    if (wizard) {
        // addAccount() opens this same dialog object, so the signal can be connected beforehand.
        TfrmAccPropertys *p = w.properties();
        connect(p, &TfrmAccPropertys::filterWizardRequested, p, [&wizardRuns, &disabledDuringWizard, p] {
            ++wizardRuns;
            // Written on each run, so after two runs it tells about the second one.
            disabledDuringWizard = !p->isEnabled() && p->isVisible();
            // First run: the user cancels the wizard; second run: finishes it.
            const bool finished = wizardRuns > 1;
            // Deferred so that endFilterWizard() comes after the signal handler has returned, as
            // it would from a wizard that runs for a while.
            QTimer::singleShot(0, p, [p, finished] { p->endFilterWizard(finished); });
        });
    }

    const Fields f{QStringLiteral("Работа")};
    ModalDriver driver;
    driver.properties([f](TfrmAccPropertys *d) { fill(d, f); });
    driver.answer(yes ? QMessageBox::Yes : QMessageBox::No);
    // After No the dialog is still on screen, and addAccount() returns only when it is closed,
    // hence the extra Cancel.
    if (!yes) {
        driver.properties([](TfrmAccPropertys *) {}, false); // still open: Cancel
    } else if (wizard) {
        // The cancelled wizard gives the dialog back; Apply again.
        driver.properties([](TfrmAccPropertys *) {});
        // The second Apply asks the same question again, so the wizard row sees two boxes; only
        // the first is checked below.
        driver.answer(QMessageBox::Yes);
    }
    QCOMPARE(w.addAccount(), added);
    VERIFY_DRIVER(driver);

    QVERIFY(!driver.seen.isEmpty());
    const SeenBox &q = driver.seen.first();
    QCOMPARE(q.caption, QStringLiteral("Свойства почтового ящика"));
    // Compared character by character, including the line break and the blank at the end.
    QCOMPARE(q.text, QStringLiteral("Вы не добавяли стандартную базу анализатора!\r\n Вам придётся "
                                    "обучать программу самостоятельно "));
    QCOMPARE(q.icon, QMessageBox::Question);
    QCOMPARE(wizardRuns, wizard ? 2 : 0);
    QCOMPARE(disabledDuringWizard, wizard);
    QCOMPARE(accounts.count(), added ? 1 : 0);
    QCOMPARE(rowCount(w), added ? 1 : 0);
    // No standard base was chosen and there was no default.sdb.
    QVERIFY(!QFileInfo::exists(AccountList::baseFile(toCp1251(f.name))));
    if (added) {
        // Empty because there was no default.sdb to register as a snapshot.
        QCOMPARE(accounts.at(0).BackUpDate, QByteArray());
        QCOMPARE(accounts.at(0).Password, QByteArray("secret"));
    }
}

void tst_TfrmAccounts::addWhenBaseAlreadyExists()
{
    TempDataDir dir;
    AccountList accounts;
    const QByteArray name = "Old";
    // The temporary directory does not yet have the folder for bases, and open() would not create
    // it.
    QDir().mkpath(qv::core::DataDir::analyzerDir());
    QFile base(AccountList::baseFile(name));
    QVERIFY(base.open(QIODevice::WriteOnly));
    base.write("trained before");
    // Closed so that the content has reached the file before the window looks for it.
    base.close();

    TfrmAccounts w(accounts);
    ModalDriver driver;
    // chUseDef stays unchecked: the mailbox takes its existing base, and no
    // question is asked.
    driver.properties([](TfrmAccPropertys *d) { fill(d, {QStringLiteral("Old")}); });
    QVERIFY(w.addAccount());
    VERIFY_DRIVER(driver);
    QVERIFY(driver.seen.isEmpty());
    QCOMPARE(accounts.count(), 1);
    // Adding the mailbox must leave a trained base untouched.
    QCOMPARE(readFile(AccountList::baseFile(name)), QByteArray("trained before"));
}

void tst_TfrmAccounts::addRefusesDuplicateName()
{
    TempDataDir dir;
    AccountList accounts;
    QCOMPARE(accounts.add(record(toCp1251(u"Почта"))), AccountList::Result::Ok);
    TfrmAccounts w(accounts);
    QCOMPARE(rowText(w, 0, 3), QStringLiteral("  -  "));
    ModalDriver driver;
    driver.properties([](TfrmAccPropertys *d) {
        // The names differ only in case and only in Cyrillic letters, so an ASCII-only comparison
        // would miss the duplicate.
        fill(d, {QStringLiteral("ПОЧТА"), QStringLiteral("other.example.org")});
        child<QCheckBox>(d, "chUseDef")->click();
    });
    // No step follows this one. After the warning addAccount() has to return by itself, as a
    // dialog that came up again would be reported as unexpected.
    driver.answer(QMessageBox::Ok);
    QVERIFY(!w.addAccount());
    VERIFY_DRIVER(driver);
    QCOMPARE(driver.seen.size(), 1);
    QCOMPARE(driver.seen.first().caption, msg(u"msg_Warning"));
    QCOMPARE(driver.seen.first().text, msg(u"msg_Acc_Exists"));
    QCOMPARE(driver.seen.first().icon, QMessageBox::Warning);
    QCOMPARE(accounts.count(), 1);
    // The existing record must not have been overwritten with the refused one.
    QCOMPARE(accounts.at(0).Server, QByteArray("pop.example.org"));
    QCOMPARE(rowCount(w), 1);
}

void tst_TfrmAccounts::editMailbox()
{
    TempDataDir dir;
    {
        // A list of its own writes the file, so that the window below works on records that were
        // really loaded from disk.
        AccountList setup;
        QCOMPARE(setup.add(record("first")), AccountList::Result::Ok);
        QCOMPARE(setup.add(record("second", "pop.second.org")), AccountList::Result::Ok);
        TAccount seen = setup.at(1);
        // These two values and the cleared tick are set to something recognisable, so that the
        // checks at the end can show what an edit keeps and what it changes.
        seen.LastSeen = 4242;
        seen.AnalisCount = 3;
        QCOMPARE(setup.update(1, seen), AccountList::Result::Ok);
        QCOMPARE(setup.setChecked(1, false), AccountList::Result::Ok);
        QVERIFY(setup.save());
    }
    AccountList accounts;
    QVERIFY(accounts.load());
    TfrmAccounts w(accounts);
    w.show();
    QCOMPARE(rowCount(w), 2);
    QCOMPARE(rowText(w, 1, 1), QStringLiteral("pop.second.org"));
    QCOMPARE(rowText(w, 1, 3), QStringLiteral("  -  "));
    selectRow(w, 1);

    {
        // The block ends this driver before `cancel` is created. A driver without steps closes any
        // modal window it sees and would interfere with the next one.
        ModalDriver driver;
        driver.properties([](TfrmAccPropertys *d) {
            QVERIFY(!child<QLineEdit>(d, "edMail")->isEnabled());
            QVERIFY(!child<QLabel>(d, "lbMail")->isEnabled());
            QVERIFY(!child<QCheckBox>(d, "chUseDef")->isEnabled());
            QVERIFY(!child<QCheckBox>(d, "chUseDef")->isChecked());
            QCOMPARE(child<QLineEdit>(d, "edMail")->text(), QStringLiteral("second"));
            QCOMPARE(child<QLineEdit>(d, "edPOP3")->text(), QStringLiteral("pop.second.org"));
            QCOMPARE(child<QLineEdit>(d, "edPOP3Pwd")->text(), QStringLiteral("pw"));
            // When adding, the focus starts in the name box; that one is disabled here, so it
            // starts in the server box.
            QCOMPARE(d->focusWidget(), child<QLineEdit>(d, "edPOP3"));
            child<QRadioButton>(d, "IMAPChk")->click();
            // The record's port was 110, the usual one for POP3, so it follows the protocol.
            QCOMPARE(child<QLineEdit>(d, "edPop3Port")->text(), QStringLiteral("143"));
            child<QLineEdit>(d, "edPOP3")->setText(QStringLiteral("imap.second.org"));
            child<QLineEdit>(d, "edPOP3Pwd")->setText(QStringLiteral("new-pw"));
        });
        // No base file: the question comes, and editing closes whatever the answer.
        driver.answer(QMessageBox::No);
        // The button acts on the selected row and returns only once the dialog is closed.
        child<QPushButton>(&w, "btnEdit")->click();
        VERIFY_DRIVER(driver);
        QCOMPARE(driver.seen.size(), 1);
    }

    QCOMPARE(rowText(w, 1, 0), QStringLiteral("second"));
    // With the change to IMAP the server moves from column 1 to column 3. The text is trimmed
    // because the dash may have blanks around it.
    QCOMPARE(rowText(w, 1, 1).trimmed(), QStringLiteral("-"));
    QCOMPARE(rowText(w, 1, 3), QStringLiteral("imap.second.org"));
    QVERIFY(accounts.save());
    const QList<TAccount> back = reloaded();
    QCOMPARE(back.size(), 2);
    // The other mailbox must not be touched by the edit.
    QCOMPARE(back.at(0).Server, QByteArray("pop.example.org"));
    const TAccount &a = back.at(1);
    QCOMPARE(a.Name, QByteArray("second"));
    QCOMPARE(a.Server, QByteArray("imap.second.org"));
    QCOMPARE(a.IMAP, quint8(1));
    QCOMPARE(a.Port, quint16(143));
    QCOMPARE(a.Password, QByteArray("new-pw"));
    QCOMPARE(a.Checked, quint8(1)); // saving the properties ticks the mailbox again
    // These values were set before the edit and must not be reset when the properties are written
    // back.
    QCOMPARE(a.LastSeen, 4242);
    QCOMPARE(a.AnalisCount, quint16(3));

    // Cancel changes nothing.
    ModalDriver cancel;
    cancel.properties([](TfrmAccPropertys *d) { child<QLineEdit>(d, "edPOP3")->setText(QStringLiteral("x")); },
                      false);
    // Called directly to get at the return value, which is false after Cancel.
    QVERIFY(!w.editAccount(0));
    VERIFY_DRIVER(cancel);
    QCOMPARE(accounts.at(0).Server, QByteArray("pop.example.org"));
}

void tst_TfrmAccounts::deleteMailbox_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes deletes") << true;
    QTest::newRow("No keeps") << false;
}

void tst_TfrmAccounts::deleteMailbox()
{
    QFETCH(bool, yes);
    TempDataDir dir;
    AccountList accounts;
    const QByteArray name = toCp1251(u"Старый ящик");
    QCOMPARE(accounts.add(record(name)), AccountList::Result::Ok);
    QVERIFY(accounts.save());
    QDir().mkpath(qv::core::DataDir::analyzerDir());
    // Both files get some content, so that their removal, or survival after No, can be seen below.
    for (const QString &path : {AccountList::baseFile(name), AccountList::statisticsFile(name)}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    TfrmAccounts w(accounts);
    w.show();
    auto *del = child<QPushButton>(&w, "btnDelete");
    QVERIFY(!del->isEnabled()); // nothing selected
    selectRow(w, 0);
    QVERIFY(del->isEnabled());
    ModalDriver driver;
    driver.answer(yes ? QMessageBox::Yes : QMessageBox::No);
    // Returns only after the question has been answered.
    del->click();
    VERIFY_DRIVER(driver);
    QCOMPARE(driver.seen.size(), 1);
    const SeenBox &q = driver.seen.first();
    QCOMPARE(q.caption, msg(u"msg_ConfirmDelete"));
    QCOMPARE(q.text, qv::core::formatCatalogue(msg(u"msg_ConfirmDeleteAcc"), {QStringLiteral("Старый ящик")}));
    QCOMPARE(q.icon, QMessageBox::Question);
    // With No as the default, pressing Enter by mistake deletes nothing.
    QCOMPARE(q.defaultButton, QMessageBox::No);

    QCOMPARE(accounts.count(), yes ? 0 : 1);
    QCOMPARE(rowCount(w), yes ? 0 : 1);
    QCOMPARE(QFileInfo::exists(AccountList::baseFile(name)), !yes);
    QCOMPARE(QFileInfo::exists(AccountList::statisticsFile(name)), !yes);
    QVERIFY(accounts.save());
    // Saving a list that has become empty has to leave a file of 0 bytes, not the old record.
    QCOMPARE(QFileInfo(dir.file(QStringLiteral("accounts.dat"))).size(),
             qint64(yes ? 0 : TAccount::kRecordSize + 2));
    QCOMPARE(reloaded().size(), yes ? 0 : 1);
}

void tst_TfrmAccounts::clearMailbox()
{
    TempDataDir dir;
    AccountList accounts;
    QCOMPARE(accounts.add(record("keep")), AccountList::Result::Ok);
    QDir().mkpath(qv::core::DataDir::analyzerDir());
    for (const QString &path : {AccountList::baseFile("keep"), AccountList::statisticsFile("keep")}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    TfrmAccounts w(accounts);
    w.show();
    selectRow(w, 0);
    ModalDriver driver;
    // The two answers belong to the two clicks below: the first must keep the files, the second
    // removes them.
    driver.answer(QMessageBox::No);
    driver.answer(QMessageBox::Yes);
    child<QPushButton>(&w, "btnClear")->click();
    QVERIFY(QFileInfo::exists(AccountList::baseFile("keep")));
    child<QPushButton>(&w, "btnClear")->click();
    VERIFY_DRIVER(driver);
    QCOMPARE(driver.seen.size(), 2);
    QCOMPARE(driver.seen.at(1).text,
             qv::core::formatCatalogue(msg(u"msg_ConfirmClearAcc"), {QStringLiteral("keep")}));
    QCOMPARE(driver.seen.at(1).caption, msg(u"msg_ConfirmDelete"));
    QCOMPARE(driver.seen.at(1).defaultButton, QMessageBox::No);
    QVERIFY(!QFileInfo::exists(AccountList::baseFile("keep")));
    QVERIFY(!QFileInfo::exists(AccountList::statisticsFile("keep")));
    // Clearing removes the base and the statistics, while the mailbox stays in the list.
    QCOMPARE(accounts.count(), 1);
    QCOMPARE(rowCount(w), 1);
}

void tst_TfrmAccounts::connectionTest_data()
{
    QTest::addColumn<QString>("target"); // pop3, imap, pop3s, closed
    // The number is cast to TransportSecurity: 0 is used without encryption, 1 for TLS from the
    // start and 2 for STARTTLS.
    QTest::addColumn<int>("security");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("trustAnswer"); // 0: no prompt expected
    // A catalogue key. It is compared with what the window's signal carries, and the box must show
    // the text found under it.
    QTest::addColumn<QString>("expected");
    const QByteArray good = "wonder-land-7";
    QTest::newRow("pop3 ok") << QStringLiteral("pop3") << 0 << good << 0 << QStringLiteral("msg_Test_OK");
    QTest::newRow("pop3 wrong password") << QStringLiteral("pop3") << 0 << QByteArray("nope") << 0 << QStringLiteral("msg_Test_BadPassword");
    QTest::newRow("imap ok") << QStringLiteral("imap") << 0 << good << 0 << QStringLiteral("msg_Test_OK");
    QTest::newRow("untrusted certificate, trusted by the user")
        << QStringLiteral("pop3s") << 1 << good << int(QMessageBox::Yes) << QStringLiteral("msg_Test_OK");
    // Refusing the certificate has to count as a failed connection, not as a wrong password.
    QTest::newRow("untrusted certificate, refused by the user")
        << QStringLiteral("pop3s") << 1 << good << int(QMessageBox::No) << QStringLiteral("msg_Test_NoConnect");
    QTest::newRow("STARTTLS, trusted by the user")
        << QStringLiteral("imap") << 2 << good << int(QMessageBox::Yes) << QStringLiteral("msg_Test_OK");
    QTest::newRow("closed port") << QStringLiteral("closed") << 0 << good << 0 << QStringLiteral("msg_Test_NoConnect");
}

void tst_TfrmAccounts::connectionTest()
{
    QFETCH(QString, target);
    QFETCH(int, security);
    QFETCH(QByteArray, password);
    QFETCH(int, trustAnswer);
    QFETCH(QString, expected);
    // The closed-port row needs no server, so it runs even if Dovecot is not available.
    if (target != QLatin1String("closed") && !m_dovecotUp)
        QFAIL(qPrintable(QStringLiteral("Dovecot did not start: ") + m_dovecotError));

    TempDataDir dir;
    AccountList accounts;
    TAccount a = record("test box", "localhost");
    a.UserName = "alice";
    a.Password = password;
    a.Security = TransportSecurity(security);
    // Only the "imap" target uses IMAP; "pop3s" and "closed" are tried with POP3.
    a.IMAP = target == QLatin1String("imap") ? 1 : 0;
    if (target == QLatin1String("pop3"))
        a.Port = m_dovecot.pop3Port();
    else if (target == QLatin1String("imap"))
        a.Port = m_dovecot.imapPort();
    else if (target == QLatin1String("pop3s"))
        a.Port = m_dovecot.pop3sPort();
    else
        a.Port = closedPort();
    // closedPort() returns 0 when it fails, which would turn the row into a different test.
    QVERIFY(a.Port != 0);
    QCOMPARE(accounts.add(a), AccountList::Result::Ok);

    TfrmAccounts w(accounts);
    w.show();
    selectRow(w, 0);
    ModalDriver driver;
    QString promptText;
    if (trustAnswer) {
        // Recognises the prompt by its object name and must come before the step below, which
        // accepts any message box. Since this step does not write to `seen`, the last entry there
        // is the result box.
        driver.then([&promptText, trustAnswer](QWidget *top) {
            auto *box = qobject_cast<QMessageBox *>(top);
            if (!box || box->objectName() != QLatin1String(CertificateTrustPrompt::kObjectName))
                return false;
            promptText = box->text();
            QMetaObject::invokeMethod(box->button(QMessageBox::StandardButton(trustAnswer)),
                                      &QAbstractButton::click, Qt::QueuedConnection);
            return true;
        });
    }
    driver.answer(QMessageBox::Ok);
    // Set up before the click so that no signal can be missed.
    QSignalSpy finished(&w, &TfrmAccounts::connectionTestFinished);
    // Unlike Edit and Delete, this button returns at once and the test goes on in the background,
    // which is why testRunning() is already true on the next line.
    child<QPushButton>(&w, "btnTest")->click();
    QVERIFY(w.testRunning());
    QVERIFY(!child<QPushButton>(&w, "btnDelete")->isEnabled());
    // This loop also runs the driver's timer, so the boxes are answered while waiting. Its 60
    // seconds are longer than the driver's 30, so a window no step knows is reported before the
    // wait gives up.
    QVERIFY(finished.wait(60000));
    VERIFY_DRIVER(driver);
    QCOMPARE(finished.first().first().toString(), expected);
    const SeenBox &result = driver.seen.last();
    QCOMPARE(result.text, msg(expected));
    const bool passed = expected == QLatin1String("msg_Test_OK");
    QCOMPARE(result.caption, msg(passed ? u"msg_Information" : u"msg_AttentionHeader"));
    // A passed test is good news, not a warning.
    QCOMPARE(result.icon, passed ? QMessageBox::Information : QMessageBox::Warning);
    QVERIFY(!w.testRunning());
    // The buttons locked during the test must come back whatever its outcome.
    QVERIFY(child<QPushButton>(&w, "btnDelete")->isEnabled());

    if (trustAnswer) {
        // Worked out from the certificate file on disk and not from the prompt, so that the two
        // can be compared.
        const QByteArray fingerprint =
            QSslCertificate::fromPath(m_dovecot.caCertificatePath()).value(0).digest(QCryptographicHash::Sha256).toHex();
        QVERIFY(!fingerprint.isEmpty());
        // displayText() spreads the fingerprint over two lines. Only the first is searched for, so
        // the check does not depend on how the prompt shows the line break.
        QVERIFY2(promptText.contains(CertificateTrustPrompt::displayText(fingerprint).section(u'\n', 0, 0)),
                 qPrintable(promptText));
        // Trust is kept per server and port, so it is looked up with the port this row used.
        QCOMPARE(TrustedCertificates::isTrusted(QStringLiteral("localhost"), a.Port, fingerprint),
                 trustAnswer == QMessageBox::Yes);
    } else {
        QVERIFY(TrustedCertificates::all().isEmpty());
    }
}

void tst_TfrmAccounts::trustPromptStoresOnlyYes()
{
    TempDataDir dir;
    // 32 bytes, the length of a SHA-256 digest, written as 64 hex digits.
    const QByteArray fp = QByteArray(32, '\xab').toHex();
    // Two lines of 16 upper-case pairs joined by colons, with no colon at the end of either line.
    QCOMPARE(CertificateTrustPrompt::displayText(fp),
             QString(QStringLiteral("AB:").repeated(15) + QStringLiteral("AB\n")
                     + QStringLiteral("AB:").repeated(15) + QStringLiteral("AB")));
    QVERIFY(CertificateTrustPrompt::displayText("12:34").isEmpty());

    {
        ModalDriver driver; // a malformed fingerprint is not offered
        // No step is queued, so a box would be reported as unexpected; ask() has to return false
        // by itself.
        QVERIFY(!CertificateTrustPrompt::ask(nullptr, QStringLiteral("mail.example.org"), 995, "zz"));
        VERIFY_DRIVER(driver);
    }
    {
        ModalDriver driver;
        driver.answer(QMessageBox::No);
        QVERIFY(!CertificateTrustPrompt::ask(nullptr, QStringLiteral("mail.example.org"), 995, fp));
        VERIFY_DRIVER(driver);
        QCOMPARE(driver.seen.first().defaultButton, QMessageBox::No);
        QCOMPARE(driver.seen.first().objectName, QString::fromLatin1(CertificateTrustPrompt::kObjectName));
        QVERIFY(TrustedCertificates::all().isEmpty());
    }
    {
        ModalDriver driver;
        driver.answer(QMessageBox::Yes);
        // Host and fingerprint are given in a different case than in the lookups below, which must
        // find the entry all the same.
        QVERIFY(CertificateTrustPrompt::ask(nullptr, QStringLiteral("Mail.Example.org"), 995, fp.toUpper()));
        VERIFY_DRIVER(driver);
        // The prompt shows the host as it was passed in, together with the port.
        QVERIFY(driver.seen.first().text.contains(QStringLiteral("Mail.Example.org:995")));
        QVERIFY(TrustedCertificates::isTrusted(QStringLiteral("mail.example.org"), 995, fp));
        // Trusting a certificate on one port must not extend to another port of the same host.
        QVERIFY(!TrustedCertificates::isTrusted(QStringLiteral("mail.example.org"), 993, fp));
    }
    {
        ModalDriver driver; // already trusted: nothing to ask
        // Depends on the entry stored by the block above, so the blocks must keep their order.
        QVERIFY(CertificateTrustPrompt::ask(nullptr, QStringLiteral("mail.example.org"), 995, fp));
        VERIFY_DRIVER(driver);
    }
    {
        // Another certificate for the same server: the prompt says so.
        const QByteArray other = QByteArray(32, '\xcd').toHex();
        ModalDriver driver;
        driver.answer(QMessageBox::No);
        QVERIFY(!CertificateTrustPrompt::ask(nullptr, QStringLiteral("mail.example.org"), 995, other));
        VERIFY_DRIVER(driver);
        QVERIFY(driver.seen.first().text.contains(QStringLiteral("другой сертификат")));
        // Refusing the new certificate leaves the trust in the earlier one as it was.
        QVERIFY(TrustedCertificates::isTrusted(QStringLiteral("mail.example.org"), 995, fp));
    }
}

QTEST_MAIN(tst_TfrmAccounts)
#include "tst_TfrmAccounts.moc"
