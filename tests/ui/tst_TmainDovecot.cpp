// The main window against a private Dovecot: a check fills the tree and the
// list, the user re-marks, and processing deletes exactly the marked
// messages on the server (from the process command and from the close
// query's Yes); mail left unprocessed at the end of a run is processed in
// the next.

#include "TmainTestSupport.h"
#include "support/DovecotServer.h"
#include "support/TempDataDir.h"

#include "check/MailBoxList.h"
#include "check/PendingMail.h"
#include "check/SeenUidValidity.h"
#include "core/Cp1251.h"
#include "store/AccountList.h"
#include "ui/MailBoxTree.h"
#include "ui/MessageGrid.h"
#include "ui/Tmain.h"

#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

using namespace qv;
using namespace qv::classify;

namespace {

QByteArray message(const QByteArray &subject, const QByteArray &body)
{
    return "From: Sender <sender@example.org>\r\n"
           "To: alice@example.org\r\n"
           "Subject: " + subject + "\r\n"
           "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
           "Message-ID: <" + subject + "@example.org>\r\n"
           "\r\n" + body + "\r\n";
}

} // namespace

class tst_TmainDovecot : public QObject
{
    Q_OBJECT

private:
    test::DovecotServer m_server;
    std::unique_ptr<test::TempDataDir> m_dir;
    std::unique_ptr<ui::Tmain> m_main;
    QByteArray m_user;
    const QList<QByteArray> m_subjects{"first-letter", "second-letter", "third-letter"};

    ui::MessageListModel *model() const { return m_main->grid()->listModel(); }

    int rowOfSubject(const QByteArray &subject) const
    {
        for (int r = 0; r < model()->rowCount(); ++r) {
            const check::MessageEntry *e = model()->entryForRow(r);
            if (e && e->value(kSubject) == subject)
                return r;
        }
        return -1;
    }

    // The status line's account of the last action, and that the status
    // bar and the tray tooltip carry it.
    void expectLastAction(const QString &pattern)
    {
        auto *line = m_main->findChild<QLabel *>(QStringLiteral("lbLastAction"));
        QVERIFY(line);
        const QRegularExpression wanted(QRegularExpression::anchoredPattern(pattern));
        QVERIFY2(wanted.match(line->text()).hasMatch(), qPrintable(line->text()));
        QVERIFY(line->isVisibleTo(m_main.get()));
        QVERIFY(m_main->statusBar()->isVisibleTo(m_main.get()));
        const QStringList tip = m_main->trayIcon()->toolTip().split(QLatin1Char('\n'));
        QVERIFY2(tip.contains(line->text()), qPrintable(m_main->trayIcon()->toolTip()));
    }

    QList<QByteArray> subjectsOnServer() const
    {
        QList<QByteArray> subjects;
        for (const QByteArray &raw : m_server.messages(m_user)) {
            for (const QByteArray &subject : m_subjects)
                if (raw.contains("Subject: " + subject))
                    subjects.append(subject);
        }
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }

    // Checks, then leaves exactly `subject` marked for deletion by a click.
    void checkAndMark(const QByteArray &subject)
    {
        QSignalSpy finished(m_main.get(), &ui::Tmain::checkFinished);
        m_main->checkMail(ui::Tmain::Trigger::User);
        QCOMPARE(finished.count(), 1);
        expectLastAction(QStringLiteral("Проверка \\d\\d:\\d\\d: 3 новых письма"));
        check::TMailBox &box = m_main->mailboxes().at(0);
        QCOMPARE(box.Entries.size(), 3);
        QVERIFY(m_main->processIndicatorRunning());
        QVERIFY(m_main->noticeNewMail());
        QCOMPARE(m_main->tree()->selectedIndex(), 0);
        QCOMPARE(model()->rowCount(), 3);
        for (check::MessageEntry &e : box.Entries)
            e[kDeleteMark] = "0";
        const int row = rowOfSubject(subject);
        QVERIFY(row >= 0);
        const QRect cell = m_main->grid()->visualRect(model()->index(row, model()->columnOfType(kDeleteMark)));
        QTest::mouseClick(m_main->grid()->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(model()->entryForRow(row)->value(kDeleteMark), QByteArray("1"));
        int marked = 0;
        for (const check::MessageEntry &e : box.Entries)
            marked += e.value(kDeleteMark) == "1" ? 1 : 0;
        QCOMPARE(marked, 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // One mailbox user per test case, so every case starts with exactly
        // its three messages.
        QVERIFY(m_server.addUser("alice", "wonder-land-7"));
        QVERIFY(m_server.addUser("bob", "wonder-land-7"));
        QVERIFY(m_server.addUser("carol", "wonder-land-7"));
        QVERIFY(m_server.addUser("dave", "wonder-land-7"));
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    void init()
    {
        const QByteArray test(QTest::currentTestFunction());
        m_user = test.startsWith("processing") ? "alice"
            : test.startsWith("closing")       ? "bob"
            : test.startsWith("imap")          ? "dave"
                                               : "carol";
        for (const QByteArray &subject : m_subjects)
            QVERIFY(m_server.deliver(m_user, message(subject, "Hello, this is " + subject)));
        m_dir = std::make_unique<test::TempDataDir>();
        store::AccountList list;
        store::TAccount a;
        a.Name = "alice-box";
        a.Server = "127.0.0.1";
        a.Port = test.startsWith("imap") ? m_server.imapPort() : m_server.pop3Port();
        a.IMAP = test.startsWith("imap") ? 1 : 0;
        a.UserName = m_user;
        a.Password = "wonder-land-7";
        QCOMPARE(list.add(a), store::AccountList::Result::Ok);
        QVERIFY(list.save());
        ui::StartOptions options;
        options.startProxies = false;
        m_main = std::make_unique<ui::Tmain>(options);
        m_main->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    }

    void cleanup()
    {
        m_main.reset();
        m_dir.reset();
    }

    void processingDeletesExactlyTheMarkedMessage()
    {
        checkAndMark("second-letter");
        const int friendEntry = model()->entryAt(rowOfSubject("first-letter"));
        QVERIFY(friendEntry >= 0);
        m_main->mailboxes().at(0).Entries[friendEntry][kWhiteListMark] = "1";
        QSignalSpy processed(m_main.get(), &ui::Tmain::processingFinished);
        m_main->processMail(ui::Tmain::Trigger::User);
        QCOMPARE(processed.count(), 1);
        expectLastAction(QStringLiteral("Обработка \\d\\d:\\d\\d: удалено 1, в архив 3"));
        // What the pass learnt is on disk at once, not only at exit: the
        // white-listed sender and the accounts with the check's LastSeen.
        QVERIFY(m_dir->read(QStringLiteral("friends.dat")).contains("sender@example.org"));
        store::AccountList saved;
        QVERIFY(saved.load());
        QCOMPARE(saved.count(), 1);
        QVERIFY(m_main->accounts().at(0).LastSeen != 0);
        QCOMPARE(saved.at(0).LastSeen, m_main->accounts().at(0).LastSeen);
        QVERIFY(!m_main->mailboxes().anyHasEntries());
        QVERIFY(!m_main->processIndicatorRunning());
        QCOMPARE(model()->rowCount(), 2); // the empty list
        QCOMPARE(subjectsOnServer(), QList<QByteArray>({"first-letter", "third-letter"}));
        // The statistics of the day were saved after the check.
        QVERIFY(m_dir->exists(QStringLiteral("db/alice-box.sta")));

        // A second check finds nothing new.
        m_main->checkMail(ui::Tmain::Trigger::User);
        QVERIFY(!m_main->mailboxes().anyHasEntries());
        QCOMPARE(m_main->noticeText(), QStringLiteral("Нет новых писем."));
        expectLastAction(QStringLiteral("Проверка \\d\\d:\\d\\d: новых писем нет"));
    }

    void closingWithUnprocessedMailProcessesFirst()
    {
        checkAndMark("first-letter");
        test::BoxAnswerer answers({QMessageBox::Yes});
        QVERIFY(m_main->close());
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen.first().name, QStringLiteral("MailFoundBox"));
        QCOMPARE(subjectsOnServer(), QList<QByteArray>({"second-letter", "third-letter"}));
        QVERIFY(m_dir->exists(QStringLiteral("accounts.dat")));
    }

    // The check's mail is on disk as soon as the check is over, before the
    // accounts that carry its LastSeen; the close answered "No" leaves it
    // for the next run, which processes it with the marks of this one.
    void unprocessedMailIsProcessedInTheNextRun()
    {
        checkAndMark("second-letter");
        QFile pending(check::pendingMailPath());
        QVERIFY(pending.open(QIODevice::ReadOnly));
        QList<check::PendingMailbox> saved;
        QVERIFY(check::DecodePendingMail(pending.readAll(), saved));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().box.Entries.size(), 3);
        store::AccountList accounts;
        QVERIFY(accounts.load());
        QVERIFY(accounts.at(0).LastSeen != 0);
        QCOMPARE(accounts.at(0).LastSeen, m_main->accounts().at(0).LastSeen);

        {
            test::BoxAnswerer answers({QMessageBox::No});
            QVERIFY(m_main->close());
            QCOMPARE(answers.seen.size(), 1);
            QCOMPARE(answers.seen.first().name, QStringLiteral("MailFoundBox"));
        }
        m_main.reset();
        QCOMPARE(subjectsOnServer(), QList<QByteArray>({"first-letter", "second-letter", "third-letter"}));

        ui::StartOptions options;
        options.startProxies = false;
        m_main = std::make_unique<ui::Tmain>(options);
        m_main->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
        QCOMPARE(m_main->mailboxes().at(0).Entries.size(), 3);
        QVERIFY(m_main->processIndicatorRunning());
        QSignalSpy processed(m_main.get(), &ui::Tmain::processingFinished);
        m_main->processMail(ui::Tmain::Trigger::User);
        QCOMPARE(processed.count(), 1);
        QVERIFY(!m_main->mailboxes().anyHasEntries());
        QVERIFY(!QFile::exists(check::pendingMailPath()));
        QCOMPARE(subjectsOnServer(), QList<QByteArray>({"first-letter", "third-letter"}));
        // Nothing is judged twice.
        m_main->checkMail(ui::Tmain::Trigger::User);
        QVERIFY(!m_main->mailboxes().anyHasEntries());
    }

    // The mailbox numbering an IMAP check's LastSeen was taken under reaches
    // its file once accounts.dat holds that LastSeen (the next run needs it
    // to notice a renumbered mailbox).
    void imapCheckKeepsTheNumberingOfItsLastSeen()
    {
        QSignalSpy finished(m_main.get(), &ui::Tmain::checkFinished);
        m_main->checkMail(ui::Tmain::Trigger::User);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(m_main->mailboxes().at(0).Entries.size(), 3);
        store::AccountList accounts;
        QVERIFY(accounts.load());
        QVERIFY(accounts.at(0).LastSeen != 0);
        QFile seen(check::SeenUidValidity::path());
        QVERIFY2(seen.open(QIODevice::ReadOnly), qPrintable(seen.fileName()));
        const QList<QByteArray> lines = seen.readAll().split('\n');
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first().split('\t').size(), 2);
        QVERIFY(!lines.first().split('\t').at(1).trimmed().isEmpty());
    }
};

QTEST_MAIN(tst_TmainDovecot)
#include "tst_TmainDovecot.moc"
