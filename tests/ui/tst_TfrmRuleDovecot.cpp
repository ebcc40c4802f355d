/*
 * Drives the rule editor's controls and dialogs to make one rule, then runs a check of a private
 * Dovecot mailbox and compares the marks on the two delivered messages. The editor's rule goes
 * into the RuleList that the check environment points to, which is the only link between the two
 * halves. The mail must be delivered and the account followed before the check, and the dialog
 * answers must be queued before the links that open the dialogs are clicked. The same path runs
 * once over POP3 and once over IMAP.
 */
#include "RuleEditorTestSupport.h"

#include "check/CheckEnvironment.h"
#include "check/MailBoxList.h"
#include "check/MailBoxUpdater.h"
#include "check/TCheckMailThread.h"
#include "classify/RuleEvaluation.h"
#include "core/Settings.h"
#include "store/AccountList.h"
#include "store/RuleEditing.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"
#include "ui/RuleParameterActionDialogs.h"
#include "ui/TfrmRule.h"

#include "support/DovecotServer.h"
#include "support/TempDataDir.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

using namespace qv;
using namespace Qt::StringLiterals;
using test::ModalSteps;
using test::named;

// A rule made in the editor, through its controls, judges real mail: a check
// against a private Dovecot marks exactly the message the rule describes.
class tst_TfrmRuleDovecot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ruleMadeInTheEditorMarksAMessage_data()
    {
        QTest::addColumn<bool>("imap");
        QTest::newRow("POP3") << false;
        QTest::newRow("IMAP") << true;
    }

    void ruleMadeInTheEditorMarksAMessage()
    {
        QFETCH(bool, imap);
        test::DovecotServer dovecot;
        QVERIFY(dovecot.addUser("carol", "secret"));
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        QVERIFY(dovecot.deliver("carol", "From: Shop <deals@shop.example.com>\nTo: carol@example.org\n"
                                         "Subject: Special OFFER today\n\nBuy now.\n"));
        QVERIFY(dovecot.deliver("carol", "From: Bob <bob@example.org>\nTo: carol@example.org\n"
                                         "Subject: Lunch tomorrow\n\nSee you at noon.\n"));

        test::TempDataDir dir;
        core::Settings settings;
        store::AccountList accounts;
        store::WhiteList whiteList;
        store::RuleList rules;
        check::MailBoxList mailboxes;
        check::MailBoxUpdater updater{mailboxes, accounts};
        store::TAccount account;
        account.Name = "carol-box";
        account.Server = "127.0.0.1";
        // Port and protocol flag come from the same row and must change together, or the check
        // would speak one protocol to the other's port.
        account.Port = imap ? dovecot.imapPort() : dovecot.pop3Port();
        account.IMAP = imap ? 1 : 0;
        account.UserName = "carol";
        account.Password = "secret";
        QCOMPARE(accounts.add(account), store::AccountList::Result::Ok);
        mailboxes.follow(accounts);

        // The user makes the rule: subject holds "offer" -> spam, light red.
        ui::TfrmRule editor(store::TRule::NewRule(rules.count()), false, {account.Name}, nullptr);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        auto *description = named<QTextBrowser>(&editor, "reDescription");
        // Row 2 is the condition, rows 0 and 4 are the actions. Their three links in the
        // description are clicked below in the same order.
        test::toggleItem(named<QListWidget>(&editor, "clbConditions"), 2);
        test::toggleItem(named<QListWidget>(&editor, "clbActions"), 0);
        test::toggleItem(named<QListWidget>(&editor, "clbActions"), 4);
        ModalSteps steps;
        steps.then(ModalSteps::on(u"frmWordList"_s, [](QDialog *top) {
            auto *edit = named<QLineEdit>(top, "edEntry");
            test::typeText(edit, u"offer"_s);
            QTest::keyClick(edit, Qt::Key_Return);
            named<QPushButton>(top, "btnOK")->click();
        }));
        steps.then(ModalSteps::on(u"frmMark"_s, [](QDialog *top) {
            named<QRadioButton>(top, "rbMarkSpam")->click();
            named<QPushButton>(top, "btnOK")->click();
        }));
        QColor picked;
        steps.then(ModalSteps::on(u"frmColour"_s, [&picked](QDialog *top) {
            auto *dialog = qobject_cast<ui::RuleColourDialog *>(top);
            const QPoint swatch = test::swatchOf(dialog->palette(), QColor(0, 255, 0));
            QTest::mouseClick(named<QLabel>(top, "imgPalette"), Qt::LeftButton, {}, swatch);
            // Read while the dialog is still open: the colour expected later is the one the dialog
            // holds, not the one asked for.
            picked = dialog->chosen();
            named<QPushButton>(top, "btnOK")->click();
        }));
        // Each click opens a dialog, so the clicks must come in the order the steps were queued:
        // word list, mark, colour.
        QVERIFY(test::clickLink(description, 1, u"заданные слова"_s));
        QVERIFY(test::clickLink(description, 2, u"спам/не спам"_s));
        QVERIFY(test::clickLink(description, 3, u"цветом"_s));
        VERIFY_STEPS(steps);
        // picked starts as an invalid QColor, so this fails if the colour step never ran.
        QVERIFY(picked.isValid() && picked != QColor(Qt::white));
        QSignalSpy accepted(&editor, &QDialog::accepted);
        named<QPushButton>(&editor, "btnOK")->click();
        QCOMPARE(accepted.count(), 1);
        QVERIFY(rules.append(editor.rule()));

        check::CheckEnvironment env{&settings, &accounts, &whiteList, &rules, &mailboxes};
        check::TCheckMailThread task(check::PrepareTask(check::CheckMode::Check, env, 0), updater);
        // execute() is called directly, so the marks are in place when it returns and no thread
        // has to be awaited.
        const check::CheckTaskResult result = task.execute();
        QVERIFY2(result.loggedIn, qPrintable(result.error));
        const check::TMailBox &box = mailboxes.at(0);
        QCOMPARE(box.Entries.size(), 2);
        const QByteArray colour = store::ruleColourText(picked.red(), picked.green(), picked.blue());
        for (const check::MessageEntry &entry : box.Entries) {
            // The rule's word is "offer" and the subject has "OFFER", so the match has to ignore
            // case. That message must read 1, 100 and the picked colour; the lunch message 0,
            // something other than 100, and d.
            const bool offer = entry.value(classify::kSubject).contains("OFFER");
            QCOMPARE(entry.value(classify::kSpamMark), offer ? QByteArray("1") : QByteArray("0"));
            QCOMPARE(entry.value(classify::kProbability) == "100", offer);
            QCOMPARE(entry.value(classify::kColour), offer ? colour : QByteArray("d"));
        }
    }
};

QTEST_MAIN(tst_TfrmRuleDovecot)
#include "tst_TfrmRuleDovecot.moc"
