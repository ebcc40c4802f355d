// The analyzer base rollback window over a recovery journal holding base
// copies of existing and removed mailboxes: the rows, restoring a copy (with
// its word counts), the default base, the refusals while mail waits, the
// copy interval for all accounts, the options window's button opening it,
// and a screenshot under Xvfb.

#include "ModalAnswers.h"
#include "TmainTestSupport.h"
#include "support/TempDataDir.h"
#include "support/XvfbRun.h"

#include "classify/AnalyzerBase.h"
#include "classify/StatisticalBase.h"
#include "core/RecoveryJournal.h"
#include "store/AccountList.h"
#include "ui/TfrmBackUPc.h"
#include "ui/TfrmOptions.h"
#include "ui/Tmain.h"

#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace qv;
using namespace Qt::StringLiterals;

namespace {

// Only the name and the three rollback fields vary between test accounts. The name is passed as
// raw Windows-1251 bytes, which is why the Cyrillic mailbox appears as an escaped byte string
// further down.
store::TAccount account(const QByteArray &name, quint16 every, quint16 count, const QByteArray &date)
{
    store::TAccount a;
    a.Name = name;
    a.Server = "pop.example.org";
    a.UserName = "user";
    a.BackUpEvery = every;
    a.AnalisCount = count;
    a.BackUpDate = date;
    return a;
}

// Small but real files of both analyzer kinds; the text tells one from another.
QByteArray wordLists(const QByteArray &word)
{
    // Restored files are compared with a fresh call of this helper for the same word, so the
    // serialized form has to be the same for the same input.
    classify::AnalyzerBase base;
    base.SpamWords = {word};
    return classify::serializeAnalyzerBase(base);
}

QByteArray wordCounts(const QByteArray &token)
{
    // One message and one token make a counts file that is not empty, and the token tells a stored
    // copy from the file that replaced it.
    classify::StatisticalBase base;
    base.spamMessages = 1;
    base.tokens.insert(token, {1, 0});
    return classify::serializeStatisticalBase(base);
}

} // namespace

// Drives the rollback window against real files in a temporary data directory. Most tests start
// with buildJournal, which leaves good copies in the journal and worse files on disk, so a restore
// shows as a change of file content. They then select a row, press a button, and check the message
// boxes, the files and whether the window stayed open. The helpers find controls by object name,
// so those names are part of what is tested.
class tst_TfrmBackUPc : public QObject
{
    Q_OBJECT

private:
    // Has to exist before any journal or account call, because those take paths relative to the
    // data directory and are given no directory of their own.
    std::unique_ptr<test::TempDataDir> m_dir;
    std::unique_ptr<store::AccountList> m_accounts;
    std::unique_ptr<ui::TfrmBackUPc> m_window;
    // Read through a lambda that captures the test object, so a test may change it after the
    // window has been built.
    bool m_mailWaiting = false;

    // Journal copies of "Почта" (an account) and "gone" (removed since),
    // then the live bases learn on: they differ from their copies.
    void buildJournal()
    {
        // Order matters throughout: the account list is saved and the good files written, then
        // StoreCopy puts their present content into the journal, and only then are the live files
        // overwritten. The window comes last and fills its rows from what is there when it is
        // shown.
        m_dir = std::make_unique<test::TempDataDir>();
        m_accounts = std::make_unique<store::AccountList>();
        // Adding makes a new account; its rollback fields are set after.
        const QList<store::TAccount> wanted{account("\xcf\xee\xf7\xf2\xe0", 10, 4, "14.12.2026 09:30:00"),
                                            account("work", 10, 0, "default")};
        for (int i = 0; i < wanted.size(); ++i) {
            // The list starts empty, so the account added in round i sits at index i and update
            // can address it by the loop counter.
            QCOMPARE(m_accounts->add(wanted[i]), store::AccountList::Result::Ok);
            QCOMPARE(m_accounts->update(i, wanted[i]), store::AccountList::Result::Ok);
        }
        QVERIFY(m_accounts->save());
        m_dir->write(u"db/Почта.sdb"_s, wordLists("copy of mail base"));
        m_dir->write(u"db/Почта.swc"_s, wordCounts("copy of mail counts"));
        m_dir->write(u"db/gone.sdb"_s, wordLists("copy of gone base"));
        // This file is not put in the journal. It is what the default button copies over a
        // mailbox's base.
        m_dir->write(u"default.sdb"_s, wordLists("the shipped base"));
        // The journal takes a backslash path with the mailbox name in Windows-1251, while the test
        // directory takes a Unicode path with forward slashes. Both spellings here mean the same
        // file.
        QVERIFY(core::StoreCopy("db\\\xcf\xee\xf7\xf2\xe0.sdb"));
        QVERIFY(core::StoreCopy("db\\\xcf\xee\xf7\xf2\xe0.swc"));
        // This mailbox has no account and no counts file, so its row can come from the journal
        // alone.
        QVERIFY(core::StoreCopy("db\\gone.sdb"));
        QVERIFY(core::StoreCopy("accounts.dat"));
        m_dir->write(u"db/Почта.sdb"_s, wordLists("badly learned mail base"));
        m_dir->write(u"db/Почта.swc"_s, wordCounts("badly learned counts"));
        m_dir->write(u"db/gone.sdb"_s, wordLists("badly learned gone base"));
        // One test object serves all test functions and data rows, so a value left true by
        // refusedWhileMailWaits has to be cleared here.
        m_mailWaiting = false;
        m_window = std::make_unique<ui::TfrmBackUPc>(*m_accounts, [this] { return m_mailWaiting; });
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    QTreeWidget *list() const { return m_window->findChild<QTreeWidget *>(u"lvBases"_s); }
    QSpinBox *every() const { return m_window->findChild<QSpinBox *>(u"seBackUpEvery"_s); }
    // A click on a disabled button does nothing in Qt, so pressing one here passes silently and
    // the test sees no effect.
    void press(const QString &name) { m_window->findChild<QPushButton *>(name)->click(); }
    // Rows after buildJournal are 0 for "Почта", 1 for "work" and 2 for "gone".
    void select(int row) { list()->setCurrentItem(list()->topLevelItem(row)); }

private Q_SLOTS:
    void cleanup()
    {
        // Runs after each test function and each data row. The window works on the account list it
        // was given, so it goes first, and the directory goes last because the others belong to
        // files inside it.
        m_window.reset();
        m_accounts.reset();
        m_dir.reset();
    }

    void listsCopiesOfExistingAndRemovedMailboxes()
    {
        buildJournal();
        QCOMPARE(m_window->windowTitle(), u"Восстановление базы анализатора"_s);
        QTreeWidget *rows = list();
        QCOMPARE(rows->headerItem()->text(0), u"Почтовый ящик"_s);
        QCOMPARE(rows->headerItem()->text(1), u"ДАТА"_s);
        QCOMPARE(rows->headerItem()->text(2), u"Кол."_s);
        // Every account in account order, "work" without a copy, then the
        // copy of the removed mailbox; the counts file and accounts.dat in
        // the journal are not rows.
        const QStringList expected{u"Почта|14.12.2026 09:30:00|4"_s, u"work|-|-"_s, u"gone|-|-"_s};
        // Each row is joined into one string, so a mismatch shows the whole row. "gone" has a copy
        // but no account to take a date and count from, so it shows the same dashes as "work",
        // which has no copy.
        QStringList shown;
        for (int i = 0; i < rows->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *row = rows->topLevelItem(i);
            shown << row->text(0) + u'|' + row->text(1) + u'|' + row->text(2);
        }
        QCOMPARE(shown, expected);
        // Both accounts were built with an interval of 10. The upper limit of 65535 is the largest
        // value the 16-bit BackUpEvery field can hold, and the lower limit keeps zero out.
        QCOMPARE(every()->value(), 10);
        QCOMPARE(every()->minimum(), 1);
        QCOMPARE(every()->maximum(), 65535);
    }

    void restoresTheStoredCopy_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QByteArray>("copy");
        // Row 1 is left out of the table because "work" has no stored copy to bring back.
        QTest::newRow("existing mailbox") << 0 << u"db/Почта.sdb"_s << wordLists("copy of mail base");
        QTest::newRow("removed mailbox") << 2 << u"db/gone.sdb"_s << wordLists("copy of gone base");
    }

    void restoresTheStoredCopy()
    {
        QFETCH(int, row);
        QFETCH(QString, base);
        QFETCH(QByteArray, copy);
        buildJournal();
        // Has to exist before the button is pressed: the message box is modal, so the click does
        // not return until something has answered it.
        test::ModalAnswers answers;
        select(row);
        press(u"btnRestore"_s);
        QCOMPARE(m_dir->read(base), copy);
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].text, u"Восстановление базы анализатора прошло успешно."_s);
        QCOMPARE(answers.boxes[0].icon, QMessageBox::Information);
        QVERIFY(!m_window->isVisible());
        // Only "Почта" had a counts copy. One press brings back the word lists and the counts
        // together, so the two files stay a matching pair.
        if (row == 0)
            QCOMPARE(m_dir->read(u"db/Почта.swc"_s), wordCounts("copy of mail counts"));
    }

    // A copy that does not read is not written back, and the window says so
    // and stays open.
    void damagedCopyIsReported()
    {
        buildJournal();
        // Puts unreadable bytes in the journal as the newest counts copy, while the word list copy
        // beside it stays good.
        QVERIFY(core::StoreContent("db\\\xcf\xee\xf7\xf2\xe0.swc", "damaged counts"));
        test::ModalAnswers answers;
        select(0);
        press(u"btnRestore"_s);
        QCOMPARE(answers.boxes.size(), 1);
        QVERIFY2(answers.boxes[0].text.startsWith(u"Error!"_s), qPrintable(answers.boxes[0].text));
        QVERIFY(m_window->isVisible());
        // The word list copy could have been restored on its own, yet neither file changes: one
        // bad half stops the whole restore, so lists and counts from different times are not
        // mixed.
        QCOMPARE(m_dir->read(u"db/Почта.sdb"_s), wordLists("badly learned mail base"));
        QCOMPARE(m_dir->read(u"db/Почта.swc"_s), wordCounts("badly learned counts"));
    }

    void restoreWithoutSelectionDoesNothing()
    {
        buildJournal();
        test::ModalAnswers answers;
        press(u"btnRestore"_s);
        // Lets the event loop run for a moment, so a box opened late would still be caught by the
        // check below.
        QTest::qWait(50);
        QVERIFY(answers.boxes.isEmpty());
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_dir->read(u"db/Почта.sdb"_s), wordLists("badly learned mail base"));
    }

    void refusedWhileMailWaits_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message");
        QTest::newRow("copy") << u"btnRestore"_s << u"Перед восстановлением необходимо завершить процесс обработки!"_s;
        QTest::newRow("default") << u"btnDefault"_s << u"Перед восстановлением необходимо завершить процесс обработки!"_s;
    }

    void refusedWhileMailWaits()
    {
        QFETCH(QString, button);
        QFETCH(QString, message);
        buildJournal();
        // Set after the window was built and shown, so the test also proves that the window asks
        // again at the time of the click.
        m_mailWaiting = true;
        test::ModalAnswers answers;
        // With a row selected, the refusal can only come from the waiting mail and not from a
        // missing selection.
        select(0);
        press(button);
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].text, message);
        QCOMPARE(m_dir->read(u"db/Почта.sdb"_s), wordLists("badly learned mail base"));
        QVERIFY(m_window->isVisible());
    }

    void backToTheDefaultBase()
    {
        buildJournal();
        test::ModalAnswers answers;
        // Nothing is selected yet, so this press asks for a mailbox. The boxes add up in the list,
        // and the second press is therefore checked at index 1.
        press(u"btnDefault"_s);
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].text,
                 u"Выберите сначала почтовый ящик, для возвращения к начальной базе анализатора."_s);
        select(2);
        press(u"btnDefault"_s);
        QCOMPARE(answers.boxes.size(), 2);
        QCOMPARE(answers.boxes[1].text, u"Восстановление базы анализатора прошло успешно."_s);
        // The removed mailbox takes the default base although it has no account, and the file of
        // the mailbox that was not selected keeps its content. Unlike a restore from a copy, this
        // leaves the window open.
        QCOMPARE(m_dir->read(u"db/gone.sdb"_s), wordLists("the shipped base"));
        QCOMPARE(m_dir->read(u"db/Почта.sdb"_s), wordLists("badly learned mail base"));
        QVERIFY(m_window->isVisible());
    }

    void intervalForAllAccounts()
    {
        buildJournal();
        // Changing the value is enough: the new interval is on disk for both accounts before the
        // apply button is pressed.
        every()->setValue(3);
        {
            // A second list loaded from disk checks the saved file, which the list in memory could
            // not prove.
            store::AccountList saved;
            QVERIFY(saved.load());
            QCOMPARE(saved.at(0).BackUpEvery, quint16(3));
            QCOMPARE(saved.at(1).BackUpEvery, quint16(3));
        }
        every()->setValue(25);
        press(u"btnApply"_s);
        QVERIFY(!m_window->isVisible());
        store::AccountList saved;
        QVERIFY(saved.load());
        QCOMPARE(saved.at(0).BackUpEvery, quint16(25));
        QCOMPARE(saved.at(1).BackUpEvery, quint16(25));
        QCOMPARE(m_accounts->at(1).BackUpEvery, quint16(25));
        // Shown again: the first account's interval and the journal anew.
        QVERIFY(core::StoreCopy("db\\\xcf\xee\xf7\xf2\xe0.sdb"));
        m_window->show();
        QCOMPARE(every()->value(), 25);
        // The journal now holds two copies of the same base, and they still give one row: two
        // accounts plus the removed mailbox make three.
        QCOMPARE(list()->topLevelItemCount(), 3);
    }

    // The accounts are still listed, none with a copy.
    void unreadableJournalShowsNoCopies()
    {
        buildJournal();
        // Hidden first because the rows are built when the window is shown. Without it the second
        // show would change nothing.
        m_window->hide();
        m_dir->write(u"log.rdb"_s, "not a journal");
        m_window->show();
        // The row of "gone" came from the journal and disappears with it. "Почта" still has a date
        // in its account, but without a readable copy the column shows a dash.
        QCOMPARE(list()->topLevelItemCount(), 2);
        for (int row = 0; row < 2; ++row)
            QCOMPARE(list()->topLevelItem(row)->text(1), u"-"_s);
    }

    // Before the journal holds any copy, every mailbox of every account is
    // listed and "По умолчанию" puts the default base in; "Восстановление"
    // has nothing to restore for such a mailbox and cannot be pressed.
    void mailboxesWithoutCopiesGoBackToTheDefault()
    {
        // Set up by hand instead of with buildJournal, because this case needs a data directory in
        // which nothing has been copied to the journal.
        m_dir = std::make_unique<test::TempDataDir>();
        m_accounts = std::make_unique<store::AccountList>();
        QCOMPARE(m_accounts->add(account("home", 10, 3, "default")), store::AccountList::Result::Ok);
        QCOMPARE(m_accounts->add(account("work", 10, 5, "default")), store::AccountList::Result::Ok);
        QVERIFY(m_accounts->save());
        m_dir->write(u"default.sdb"_s, wordLists("the shipped base"));
        m_dir->write(u"db/home.sdb"_s, wordLists("learned home base"));
        m_dir->write(u"db/work.sdb"_s, wordLists("learned work base"));
        m_dir->write(u"db/work.swc"_s, wordCounts("learned work counts"));
        m_window = std::make_unique<ui::TfrmBackUPc>(*m_accounts, [] { return false; });
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

        QTreeWidget *rows = list();
        QCOMPARE(rows->topLevelItemCount(), 2);
        QCOMPARE(rows->topLevelItem(0)->text(0), u"home"_s);
        QCOMPARE(rows->topLevelItem(1)->text(0), u"work"_s);
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(rows->topLevelItem(row)->text(1), u"-"_s);
            QCOMPARE(rows->topLevelItem(row)->text(2), u"-"_s);
        }
        select(1);
        QVERIFY(!m_window->findChild<QPushButton *>(u"btnRestore"_s)->isEnabled());
        test::ModalAnswers answers;
        press(u"btnDefault"_s);
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].text, u"Восстановление базы анализатора прошло успешно."_s);
        QCOMPARE(m_dir->read(u"db/work.sdb"_s), wordLists("the shipped base"));
        // The learned counts file is deleted along with the swap, so it cannot go on working
        // beside a default base it does not belong to.
        QVERIFY(!QFile::exists(m_dir->path() + u"/db/work.swc"_s));
        QCOMPARE(m_dir->read(u"db/home.sdb"_s), wordLists("learned home base"));
    }

    // The options window's "Откат Базы анализатора" opens this window over
    // the main window's accounts.
    void openedFromTheOptionsWindow()
    {
        buildJournal();
        // Only the files are wanted from buildJournal. The main window reads the accounts from
        // disk and opens its own rollback window.
        m_window.reset();
        ui::StartOptions start;
        start.startProxies = false;
        start.trayAvailable = [] { return true; };
        ui::Tmain main(start);
        test::ModalAnswers answers;
        QStringList rows;
        QPointer<QDialog> options;
        // The answers run in the order in which the dialogs open. The click is queued with a zero
        // timer so that this step returns before the rollback window opens on top of the options
        // window.
        answers.then([&options](QWidget *window) {
            options = qobject_cast<QDialog *>(window);
            QPushButton *rollback = window->findChild<QPushButton *>(u"btnBaseRollback"_s);
            QTimer::singleShot(0, rollback, &QPushButton::click);
        });
        answers.then([&rows, &options](QWidget *rollback) {
            QVERIFY(qobject_cast<ui::TfrmBackUPc *>(rollback));
            auto *list = rollback->findChild<QTreeWidget *>(u"lvBases"_s);
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                rows << list->topLevelItem(i)->text(0) + u' ' + list->topLevelItem(i)->text(2);
            // The inner dialog is closed first and the outer one from the event loop afterwards.
            // The click on the options button below returns once both are gone.
            static_cast<QDialog *>(rollback)->reject();
            QTimer::singleShot(0, options, &QDialog::reject);
        });
        main.findChild<QToolButton *>(u"btnOptions"_s)->click();
        QCOMPARE(rows, (QStringList{u"Почта 4"_s, u"work -"_s, u"gone -"_s}));
        main.terminateWithoutQuery();
    }

    void screenshot();
    void screenshotUnderX();
};

// Starts the test program again under Xvfb to run screenshotUnderX, then checks the picture that
// run left behind. The old picture is removed first so that it cannot pass for a new one.
void tst_TfrmBackUPc::screenshot()
{
    if (QGuiApplication::platformName() == u"xcb"_s)
        QSKIP("already on a display; see screenshotUnderX");
    const QString picture = QCoreApplication::applicationDirPath() + u"/screenshot-base-rollback.png"_s;
    QFile::remove(picture);
    const test::XvfbRun run = test::runTestFunctionUnderXvfb(u"screenshotUnderX"_s);
    if (!run.available)
        QSKIP("xvfb-run is not installed");
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    // A missing or unreadable file gives a null image with width 0, so this check also covers a
    // picture that was not written.
    QVERIFY(QImage(picture).width() >= 300);
}

void tst_TfrmBackUPc::screenshotUnderX()
{
    // An ordinary run of all tests reaches this function too and skips it unless the program is on
    // an X display.
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("needs an X display (run by the screenshot test under Xvfb)");
    buildJournal();
    m_window->move(40, 40);
    select(0);
    QTest::qWait(300);
    // The file name has to match the one screenshot looks for, since the path is all that the two
    // runs share.
    QVERIFY(m_window->grab().toImage().save(QCoreApplication::applicationDirPath()
                                            + u"/screenshot-base-rollback.png"_s));
}

// Supplies main with a QApplication. The moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_MAIN(tst_TfrmBackUPc)
#include "tst_TfrmBackUPc.moc"
