#include "check/CheckEnvironment.h"
#include "check/DeletionJournal.h"
#include "check/MailBoxList.h"
#include "check/MailBoxUpdater.h"
#include "check/ProcessingPass.h"
#include "check/SeenUidValidity.h"
#include "check/TCheckMailThread.h"
#include "classify/RuleEvaluation.h"
#include "core/Catalogue.h"
#include "core/Settings.h"
#include "core/TLogSession.h"
#include "mail/TIMAP2005.h"
#include "mail/TPOP2000.h"
#include "store/AccountList.h"
#include "store/WhiteList.h"

#include "support/DovecotServer.h"
#include "support/TempDataDir.h"

#include <QTest>

using namespace qv;
using namespace qv::check;

namespace {

QByteArray message(int id)
{
    return "From: Sender " + QByteArray::number(id) + " <s" + QByteArray::number(id)
        + "@example.org>\nTo: joe@example.org\nSubject: message " + QByteArray::number(id)
        + "\n\nBody of message " + QByteArray::number(id) + ".\n";
}

QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// Records what a processing pass shows and runs deletions in place.
struct PassRecorder : ProcessingObserver {
    QStringList events;
    void passStarted(int mailboxes) override { events << QStringLiteral("pass %1").arg(mailboxes); }
    void mailboxStarted(int position, int mailboxes, const QByteArray &name, int steps) override
    {
        events << QStringLiteral("(%1/%2) %3 %4").arg(position).arg(mailboxes).arg(QString::fromLatin1(name)).arg(steps);
    }
    void totalStep() override {}
    void mailboxStep(int) override {}
    void errorShown(const QString &title, const QString &text) override { events << title + QStringLiteral(": ") + text; }
};

} // namespace

class tst_CheckDovecot : public QObject
{
    Q_OBJECT

private:
    // One data directory with one account per test, a fresh Dovecot user.
    struct Fixture {
        test::TempDataDir dir;
        core::Settings settings;
        store::AccountList accounts;
        store::WhiteList whiteList;
        MailBoxList mailboxes;
        MailBoxUpdater updater{mailboxes, accounts};
        QByteArray user;
        CheckEnvironment env() { return {&settings, &accounts, &whiteList, nullptr, &mailboxes}; }
    };

    // The user's mail client, changing the mailbox between check and processing.
    static bool logInAsAnotherClient(mail::TMailClient &client, quint16 port, const QByteArray &user)
    {
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(port);
        client.setUserName(user);
        client.setPassword("secret");
        return client.Connect() && client.LogIn();
    }

    std::unique_ptr<Fixture> fixture(bool imap, int messages)
    {
        auto f = std::make_unique<Fixture>();
        // Dovecot rereads its user file only when its time stamp changes, so
        // the users are all made before it starts.
        f->user = "user" + QByteArray::number(++m_users);
        for (int i = 1; i <= messages; ++i)
            m_dovecot.deliver(f->user, message(i));
        store::TAccount account;
        account.Name = "box";
        account.Server = "127.0.0.1";
        account.Port = imap ? m_dovecot.imapPort() : m_dovecot.pop3Port();
        account.IMAP = imap ? 1 : 0;
        account.UserName = f->user;
        account.Password = "secret";
        f->accounts.add(account);
        f->mailboxes.follow(f->accounts);
        core::SettingsValues values = f->settings.values();
        values.chUseStatistic = true;
        f->settings.setValues(values);
        return f;
    }

    CheckTaskResult check(Fixture &f)
    {
        TCheckMailThread task(PrepareTask(CheckMode::Check, f.env(), 0), f.updater);
        return task.execute();
    }

    test::DovecotServer m_dovecot;
    int m_users = 0;

private Q_SLOTS:
    void initTestCase()
    {
        for (int i = 1; i <= 20; ++i)
            QVERIFY(m_dovecot.addUser("user" + QByteArray::number(i), "secret"));
        QString error;
        QVERIFY2(m_dovecot.start(&error), qPrintable(error));
    }

    void checkFindsExactlyTheNewMessages_data()
    {
        QTest::addColumn<bool>("imap");
        QTest::newRow("POP3") << false;
        QTest::newRow("IMAP") << true;
    }
    void checkFindsExactlyTheNewMessages()
    {
        QFETCH(bool, imap);
        auto f = fixture(imap, 3);
        CheckTaskResult result = check(*f);
        QVERIFY2(result.loggedIn, qPrintable(result.error));
        QCOMPARE(result.messageCount, 3);
        const TMailBox &box = f->mailboxes.at(0);
        QCOMPARE(box.Entries.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(box.Texts.at(i), crlf(message(i + 1)));
            QCOMPARE(box.Entries.at(i).value(classify::kSubject), "message " + QByteArray::number(i + 1));
            QCOMPARE(box.Entries.at(i).value(classify::kProbability), QByteArray("50")); // no base yet
            QCOMPARE(box.Origins.at(i).number, i + 1);
            QVERIFY(!box.Origins.at(i).uniqueId.isEmpty());
        }
        QCOMPARE(box.Skipped, 0);
        // Dovecot's unique ids start with the UID, so the marker is the UID.
        QCOMPARE(f->accounts.at(0).LastSeen, 3);
        const stats::TStatDay day = box.DayStat->record();
        QCOMPARE(day.SpamCount + day.GoodCount + day.UnknownCount + day.WhiteCount, 3);

        // Everything was seen: the next check finds nothing.
        f->mailboxes.at(0).clearMessages();
        result = check(*f);
        QCOMPARE(result.nothingNew, true);
        QCOMPARE(f->mailboxes.at(0).Entries.size(), 0);
        QCOMPARE(f->mailboxes.at(0).Skipped, 3);

        // One more message: only it is fetched.
        m_dovecot.deliver(f->user, message(4));
        result = check(*f);
        QCOMPARE(result.stored, 1);
        QCOMPARE(f->mailboxes.at(0).Entries.size(), 1);
        QCOMPARE(f->mailboxes.at(0).Texts.at(0), crlf(message(4)));
        QCOMPARE(f->mailboxes.at(0).Skipped, 3);
        QCOMPARE(f->mailboxes.at(0).Origins.at(0).number, 4);
        QCOMPARE(f->accounts.at(0).LastSeen, 4);
    }

    void skippingStartsAtTheFirstMessageAboveLastSeen()
    {
        auto f = fixture(false, 5);
        store::TAccount account = f->accounts.at(0);
        account.LastSeen = 3;
        f->accounts.update(0, account);
        check(*f);
        const TMailBox &box = f->mailboxes.at(0);
        QCOMPARE(box.Skipped, 3);
        QCOMPARE(box.Entries.size(), 2);
        QCOMPARE(box.Texts.at(0), crlf(message(4)));
        QCOMPARE(f->accounts.at(0).LastSeen, 5);
    }

    // After the server renumbers a mailbox, the last seen UID belongs to the
    // old numbers: skipping up to it would pass over new mail for good.
    void renumberedMailboxIsCheckedFromTheStart()
    {
        auto f = fixture(true, 3);
        check(*f);
        QCOMPARE(f->accounts.at(0).LastSeen, 3);
        const QByteArray source = MessageSource(true, "127.0.0.1", m_dovecot.imapPort(), f->user);
        const QByteArray validity = SeenUidValidity::read(source);
        QVERIFY(!validity.isEmpty());

        // LastSeen 100 taken under another UIDVALIDITY.
        QVERIFY(SeenUidValidity::write(source, validity + "7"));
        store::TAccount account = f->accounts.at(0);
        account.LastSeen = 100;
        f->accounts.update(0, account);
        f->mailboxes.at(0).clearMessages();
        check(*f);
        QCOMPARE(f->mailboxes.at(0).Entries.size(), 3);
        QCOMPARE(f->mailboxes.at(0).Skipped, 0);
        QCOMPARE(f->accounts.at(0).LastSeen, 3);
        QCOMPARE(SeenUidValidity::read(source), validity);
        // LastSeen 3 is not in accounts.dat yet: a crash now must find the
        // old UIDVALIDITY on disk, or the next check would skip up to the
        // old LastSeen 100 under the new numbers.
        const QByteArray line = source.toHex() + '\t';
        QVERIFY(f->dir.read(QStringLiteral("seen-uidvalidity.dat")).contains(line + validity + "7\n"));
        // Once accounts.dat has LastSeen 3, its UIDVALIDITY follows.
        QVERIFY(SeenUidValidity::writeNoted());
        QVERIFY(f->dir.read(QStringLiteral("seen-uidvalidity.dat")).contains(line + validity + "\n"));

        // The numbers are trusted again: nothing new next time.
        f->mailboxes.at(0).clearMessages();
        QVERIFY(check(*f).nothingNew);
    }

    void withoutSkippingEveryMessageIsFetched()
    {
        auto f = fixture(true, 3);
        core::SettingsValues values = f->settings.values();
        values.ReloadMailChk = false;
        f->settings.setValues(values);
        store::TAccount account = f->accounts.at(0);
        account.LastSeen = 100;
        f->accounts.update(0, account);
        check(*f);
        QCOMPARE(f->mailboxes.at(0).Entries.size(), 3);
        QCOMPARE(f->accounts.at(0).LastSeen, 3);
    }

    void headersOnlyStoresTheHeaders()
    {
        auto f = fixture(false, 1);
        core::SettingsValues values = f->settings.values();
        values.rgWorkMode = 1;
        f->settings.setValues(values);
        check(*f);
        const QByteArray text = f->mailboxes.at(0).Texts.value(0);
        QVERIFY(text.contains("Subject: message 1"));
        QVERIFY(!text.contains("Body of message"));
    }

    void emptyMailboxAndRefusedLogin()
    {
        auto f = fixture(false, 0);
        CheckTaskResult result = check(*f);
        QVERIFY(result.loggedIn);
        QCOMPARE(result.messageCount, 0);
        QVERIFY(!f->mailboxes.at(0).hasEntries());

        QStringList statuses;
        connect(&f->updater, &MailBoxUpdater::statusChanged, this,
                [&](const QByteArray &, const QString &text) { statuses << text; });
        store::TAccount account = f->accounts.at(0);
        account.Password = "wrong";
        f->accounts.update(0, account);
        result = check(*f);
        QVERIFY(!result.loggedIn);
        QCOMPARE(statuses, QStringList({core::msg(u"msg_status_login"), core::msg(u"msg_status_logout")}));
    }

    // The user marks messages 2 and 3; before processing another client
    // removes message 1 and new mail arrives. Exactly 2 and 3 go.
    void processingDeletesExactlyTheMarkedMessages_data()
    {
        checkFindsExactlyTheNewMessages_data();
    }
    void processingDeletesExactlyTheMarkedMessages()
    {
        QFETCH(bool, imap);
        auto f = fixture(imap, 4);
        check(*f);
        TMailBox &box = f->mailboxes.at(0);
        QCOMPARE(box.Entries.size(), 4);
        for (int i : {1, 2})
            box.Entries[i][classify::kDeleteMark] = "1";

        mail::TPOP2000 other;
        QVERIFY(logInAsAnotherClient(other, m_dovecot.pop3Port(), f->user));
        QVERIFY(other.DeleteMessage(1));
        QVERIFY(other.LogOut());
        m_dovecot.deliver(f->user, message(5));

        PassRecorder recorder;
        ProcessingPass(f->env(), recorder, f->updater).run();
        QCOMPARE(recorder.events.value(1), QStringLiteral("(1/1) box 12"));
        QVERIFY(!f->mailboxes.at(0).hasEntries());
        const QList<QByteArray> left = m_dovecot.messages(f->user);
        QCOMPARE(left.size(), 2);
        QVERIFY(left.at(0).contains("Subject: message 4"));
        QVERIFY(left.at(1).contains("Subject: message 5"));
        // The base learned the four messages; the account counted the pass.
        QVERIFY(QFile::exists(store::AccountList::baseFile("box")));
        QCOMPARE(f->accounts.at(0).AnalisCount, quint16(1));
    }

    // Another IMAP client has flagged message 4 \Deleted without expunging
    // it (the user may still undelete it there); processing 2 and 3 must
    // leave it on the server.
    void imapProcessingLeavesOthersDeletedFlagsAlone()
    {
        auto f = fixture(true, 4);
        check(*f);
        for (int i : {1, 2})
            f->mailboxes.at(0).Entries[i][classify::kDeleteMark] = "1";

        mail::TIMAP2005 other;
        QVERIFY(logInAsAnotherClient(other, m_dovecot.imapPort(), f->user));
        QVERIFY(other.DeleteMessage(4));
        other.Drop();

        PassRecorder recorder;
        ProcessingPass(f->env(), recorder, f->updater).run();
        const QList<QByteArray> left = m_dovecot.messages(f->user);
        QCOMPARE(left.size(), 2);
        QVERIFY(left.at(0).contains("Subject: message 1"));
        QVERIFY(left.at(1).contains("Subject: message 4"));
    }

    // A pass was cut off after flagging message 2 \Deleted: the journal
    // names it, the server has the flag. Still marked, the next pass
    // deletes it and counts it; unmarked since, its flag is cleared, so not
    // even another client's CLOSE removes it.
    void cutOffDeletionOnARealServer_data()
    {
        QTest::addColumn<bool>("marked");
        QTest::newRow("still marked") << true;
        QTest::newRow("unmarked since") << false;
    }
    void cutOffDeletionOnARealServer()
    {
        QFETCH(bool, marked);
        auto f = fixture(true, 2);
        check(*f);
        TMailBox &box = f->mailboxes.at(0);
        QCOMPARE(box.Entries.size(), 2);
        const MessageOrigin origin = box.Origins.at(1);
        QVERIFY(DeletionJournal::write(origin.source, {origin.uidValidity, {origin.uniqueId.toULongLong()}}));
        mail::TIMAP2005 other;
        QVERIFY(logInAsAnotherClient(other, m_dovecot.imapPort(), f->user));
        QVERIFY(other.DeleteMessage(2));
        other.Drop();
        box.Entries[1][classify::kDeleteMark] = marked ? "1" : "0";
        box.Origins[1].onlyDeletionLeft = true;

        PassRecorder recorder;
        const ProcessingSummary summary = ProcessingPass(f->env(), recorder, f->updater).run();
        QCOMPARE(summary.deleted, marked ? 1 : 0);
        QCOMPARE(summary.notDeleted, 0);
        QVERIFY(!f->mailboxes.anyHasEntries());
        QVERIFY(!QFile::exists(DeletionJournal::path()));
        QVERIFY(logInAsAnotherClient(other, m_dovecot.imapPort(), f->user));
        QVERIFY(!other.PassCommand("a0001 CLOSE\r\n", mail::KindDelete).isEmpty());
        other.Drop();
        const QList<QByteArray> left = m_dovecot.messages(f->user);
        QCOMPARE(left.size(), marked ? 1 : 2);
        QVERIFY(left.at(0).contains("Subject: message 1"));
    }

    // The message that had the last-seen marker was deleted by processing;
    // the next new message must still be found.
    void newMailAfterDeletingTheLastSeenMessage()
    {
        auto f = fixture(false, 2);
        check(*f);
        f->mailboxes.at(0).Entries[1][classify::kDeleteMark] = "1";
        PassRecorder recorder;
        ProcessingPass(f->env(), recorder, f->updater).run();
        QCOMPARE(m_dovecot.messages(f->user).size(), 1);
        m_dovecot.deliver(f->user, message(3));
        check(*f);
        QCOMPARE(f->mailboxes.at(0).Entries.size(), 1);
        QCOMPARE(f->mailboxes.at(0).Texts.value(0), crlf(message(3)));
    }
};

QTEST_GUILESS_MAIN(tst_CheckDovecot)
#include "tst_CheckDovecot.moc"
