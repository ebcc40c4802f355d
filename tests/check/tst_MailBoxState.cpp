/*
 * Covers the state a mailbox holds between a check and its processing: the marks on an entry, the
 * file of pending mail, the list that follows the accounts, and the observer that carries a task's
 * reports to another thread. Pending mail is tested by saving and loading through MailBoxList, and
 * also by decoding hand-built bytes, which must keep to the stream layout and version of the real
 * file. The observer test depends on when the main thread runs its event loop, so the order of its
 * steps matters.
 */
#include "check/MailBoxList.h"
#include "check/MessageMarks.h"
#include "check/PendingMail.h"
#include "check/QueuedCheckObserver.h"
#include "classify/RuleEvaluation.h"
#include "store/AccountList.h"

#include "support/TempDataDir.h"

#include <QDataStream>
#include <QTest>
#include <QThread>

using namespace qv;
using namespace qv::check;

namespace {

// Records the order of the calls it gets and the thread they ran on.
struct Recording : CheckTaskObserver {
    QStringList calls;
    QList<QThread *> threads;
    // Appends to both lists, so calls and threads stay matched by index. There is no lock: the
    // lists rely on every report arriving on one thread, which is what the queued observer has to
    // provide.
    void note(const QString &call)
    {
        calls << call;
        threads << QThread::currentThread();
    }
    void taskStatus(const QByteArray &, const QString &text) override { note(QStringLiteral("status ") + text); }
    void taskProgress(const QByteArray &, int done, int count) override
    {
        note(QStringLiteral("progress %1/%2").arg(done).arg(count));
    }
    void messageStored(const QByteArray &, const MessageEntry &, const QByteArray &text, const MessageOrigin &) override
    {
        note(QStringLiteral("stored ") + QString::fromLatin1(text));
    }
    void skippedChanged(const QByteArray &, qint32 skipped, qint32) override { note(QStringLiteral("skipped %1").arg(skipped)); }
    void lastSeenChanged(const QByteArray &, qint32 marker) override { note(QStringLiteral("seen %1").arg(marker)); }
    void taskEnded(const QByteArray &, const CheckTaskResult &) override { note(QStringLiteral("ended")); }
};

} // namespace

class tst_MailBoxState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void marks_data()
    {
        // Each digit is one mark, in the order given here: "001" with the spam mark toggled and
        // deleteSpam on becomes "110", as the white mark falls and the delete mark is set.
        QTest::addColumn<QByteArray>("before"); // SpamMark, DeleteMark, WhiteListMark
        QTest::addColumn<int>("field");
        QTest::addColumn<bool>("deleteSpam");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("spam clears white, marks delete") << QByteArray("001") << int(classify::kSpamMark) << true << QByteArray("110");
        QTest::newRow("spam without chAIDelSpam") << QByteArray("001") << int(classify::kSpamMark) << false << QByteArray("100");
        QTest::newRow("white clears spam, keeps delete") << QByteArray("110") << int(classify::kWhiteListMark) << true << QByteArray("011");
        // Toggling is not symmetric: setting spam may set the delete mark, but taking spam back
        // leaves it set, so "110" gives "010" and not "000".
        QTest::newRow("clearing spam changes nothing else") << QByteArray("110") << int(classify::kSpamMark) << true << QByteArray("010");
        QTest::newRow("delete alone") << QByteArray("000") << int(classify::kDeleteMark) << true << QByteArray("010");
        // Anything other than "0" counts as set, so "x" is switched off rather than on.
        QTest::newRow("odd value toggles to 0") << QByteArray("x00") << int(classify::kSpamMark) << true << QByteArray("000");
    }
    void marks()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, field);
        QFETCH(bool, deleteSpam);
        QFETCH(QByteArray, after);
        MessageEntry e(classify::kEntryFieldCount, QByteArray("0"));
        e[classify::kProbability] = "42";
        e[classify::kSpamMark] = before.mid(0, 1);
        e[classify::kDeleteMark] = before.mid(1, 1);
        e[classify::kWhiteListMark] = before.mid(2, 1);
        QVERIFY(ToggleMark(e, field, deleteSpam));
        QCOMPARE(e[classify::kSpamMark] + e[classify::kDeleteMark] + e[classify::kWhiteListMark], after);
        QCOMPARE(e[classify::kProbability], QByteArray("42"));
        // A column that is not a mark is refused with false.
        QVERIFY(!ToggleMark(e, classify::kSubject, deleteSpam));
    }

    void pendingMailRoundTrip()
    {
        test::TempDataDir dir;
        store::AccountList accounts;
        // The second name has bytes outside ASCII, so it must come through the file as raw bytes,
        // without a text conversion.
        for (const QByteArray &name : {QByteArray("a"), QByteArray("\xcf\xee\xf7\xf2\xe0")}) {
            store::TAccount account;
            account.Name = name;
            account.Server = "h";
            account.UserName = "u";
            accounts.add(account);
        }
        MailBoxList boxes;
        boxes.follow(accounts);
        // The length is given because the data holds a nul byte; without it the array would end
        // after the first byte. The text below needs its 13 for the same reason.
        const MessageEntry entry(classify::kEntryFieldCount, QByteArray("\xe0\x00z", 3));
        MessageOrigin origin{7, "00000007abc", "IMAP h:143 u", "1700000001"};
        // Set on the first message only, so the comparison of Origins also shows that the flag is
        // kept per message.
        origin.onlyDeletionLeft = true;
        boxes.at(1).append(entry, QByteArray("text\0with nul", 13), origin);
        boxes.at(1).append(entry, "second", {8, "8", "IMAP h:143 u", "1700000001"});
        boxes.at(1).Skipped = 6;
        QVERIFY(SavePendingMail(boxes));

        MailBoxList loaded;
        loaded.follow(accounts);
        QString error;
        QVERIFY(LoadPendingMail(loaded, &error));
        QVERIFY(error.isEmpty());
        // The first mailbox had nothing pending, and the second one's messages must not land in
        // it.
        QVERIFY(!loaded.at(0).hasEntries());
        QCOMPARE(loaded.at(1).Entries, boxes.at(1).Entries);
        QCOMPARE(loaded.at(1).Texts, boxes.at(1).Texts);
        QCOMPARE(loaded.at(1).Origins, boxes.at(1).Origins);
        QCOMPARE(loaded.at(1).Skipped, 6);

        // Nothing pending: the file goes.
        loaded.at(1).clearMessages();
        QVERIFY(SavePendingMail(loaded));
        QVERIFY(!QFile::exists(pendingMailPath()));
    }

    // Files written before the UIDVALIDITY was kept still read; their
    // messages carry none.
    void pendingMailReadsTheFirstVersion()
    {
        QByteArray data;
        QDataStream out(&data, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        // Written in this order: leading text, version 1, one mailbox, its name, the skipped
        // count, two flags, one message, two fields with their values, the text, then the origin's
        // number, id and mailbox key.
        out << QByteArray("QVPENDING") << qint32(1) << qint32(1) << QByteArray("a") << qint32(2) << false << false
            << qint32(1) << qint32(2) << QByteArray("50") << QByteArray("1") << QByteArray("text") << qint32(4)
            << QByteArray("44") << QByteArray("IMAP h:143 u");
        QList<PendingMailbox> boxes;
        QString error;
        QVERIFY2(DecodePendingMail(data, boxes, &error), qPrintable(error));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).box.Skipped, 2);
        QCOMPARE(boxes.at(0).box.Entries, QList<MessageEntry>({{"50", "1"}}));
        QCOMPARE(boxes.at(0).box.Origins, QList<MessageOrigin>({{4, "44", "IMAP h:143 u"}}));
    }

    // Counts in a damaged file are not believed beyond the bytes that follow.
    void pendingMailRefusesAbsurdCounts_data()
    {
        QTest::addColumn<QByteArray>("data");
        QByteArray header;
        QDataStream out(&header, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << QByteArray("QVPENDING") << qint32(1);
        QByteArray hugeMailboxes = header;
        // A count of 0x7fffffff with nothing after it: the decoder has to fail on the missing
        // bytes, not reserve room for that many mailboxes first.
        QDataStream(&hugeMailboxes, QIODevice::Append) << qint32(0x7fffffff);
        QByteArray hugeMessages = header;
        {
            QDataStream s(&hugeMessages, QIODevice::Append);
            s.setVersion(QDataStream::Qt_6_0);
            // One mailbox that is well formed up to its message count, so the refusal has to come
            // from the inner count.
            s << qint32(1) << QByteArray("a") << qint32(0) << false << false << qint32(0x7fffffff);
        }
        QTest::newRow("mailbox count") << hugeMailboxes;
        QTest::newRow("message count") << hugeMessages;
        // Drops half of the four-byte message count, so the stream ends inside a number.
        QTest::newRow("cut short") << hugeMessages.left(hugeMessages.size() - 2);
        QTest::newRow("later version") << QByteArray(header).replace(header.size() - 1, 1, "\x03");
    }
    void pendingMailRefusesAbsurdCounts()
    {
        QFETCH(QByteArray, data);
        QList<PendingMailbox> boxes;
        QString error;
        QVERIFY(!DecodePendingMail(data, boxes, &error));
        QVERIFY(!error.isEmpty());
        // A failed decode hands out no partly read mailboxes.
        QVERIFY(boxes.isEmpty());
    }

    void followKeepsStateOfRemainingMailboxes()
    {
        test::TempDataDir dir;
        store::AccountList accounts;
        for (const QByteArray &name : {QByteArray("a"), QByteArray("b")}) {
            store::TAccount account;
            account.Name = name;
            account.Server = "h";
            account.UserName = "u";
            accounts.add(account);
        }
        MailBoxList boxes;
        boxes.follow(accounts);
        // Put into the second mailbox on purpose: once the first account is removed it moves from
        // index 1 to 0, and its message has to move with it rather than stay with the index.
        boxes.at(1).append(MessageEntry(13), "t", {1, "x"});
        QVERIFY(accounts.remove(0) == store::AccountList::Result::Ok);
        boxes.follow(accounts);
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.at(0).Name, QByteArray("b"));
        QCOMPARE(boxes.at(0).Texts, QList<QByteArray>({"t"}));
        // The name is found whatever its case: "B" finds "b".
        QCOMPARE(boxes.find("B"), 0);
    }

    // Reports made on a task's thread arrive on the context's thread, in
    // order; none arrive once the context is gone.
    void queuedObserverDeliversInOrderOnTheOwnerThread()
    {
        Recording target;
        // Held by pointer so that the test can destroy it while a report is still waiting.
        auto context = std::make_unique<QObject>();
        QueuedCheckObserver queued(context.get(), target);
        QThread *worker = QThread::create([&] {
            queued.taskStatus("a", QStringLiteral("one"));
            queued.messageStored("a", {}, "text", {});
            queued.taskProgress("a", 1, 2);
            queued.taskEnded("a", {});
        });
        worker->start();
        // Waiting blocks this thread without running its event loop, so all four reports are still
        // queued afterwards. A direct call from the worker would already show in target.calls
        // below.
        QVERIFY(worker->wait(5000));
        delete worker;
        QVERIFY(target.calls.isEmpty());
        // Runs the event loop until the four reports have arrived or the time is up.
        QTRY_COMPARE(target.calls.size(), 4);
        QCOMPARE(target.calls, QStringList({QStringLiteral("status one"), QStringLiteral("stored text"),
                                            QStringLiteral("progress 1/2"), QStringLiteral("ended")}));
        for (QThread *thread : std::as_const(target.threads))
            QCOMPARE(thread, QThread::currentThread());

        // Queued but not yet delivered when the context goes; processing events afterwards must
        // not bring it to the target, so the count stays at 4.
        queued.taskStatus("a", QStringLiteral("late"));
        context.reset();
        QCoreApplication::processEvents();
        QCOMPARE(target.calls.size(), 4);
    }
};

// Sets up a QCoreApplication without a GUI, which the queued reports need for their event loop.
// The moc file is included after the class because the class is declared in this source file.
QTEST_GUILESS_MAIN(tst_MailBoxState)
#include "tst_MailBoxState.moc"
