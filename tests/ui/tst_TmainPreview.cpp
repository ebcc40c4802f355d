// The main window's preview panel: it shows the message under the list's
// cursor with what decided its verdict, and follows chViewPreviewPanel, its
// menu item and its hide button; under Xvfb, a screenshot with a reason.

#include "TmainTestSupport.h"
#include "support/TempDataDir.h"
#include "support/XvfbRun.h"

#include "classify/AnalyzerBase.h"

#include "core/Settings.h"
#include "core/SettingsFile.h"
#include "store/AccountList.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"
#include "ui/MailBoxTree.h"
#include "ui/MessageGrid.h"
#include "ui/PreviewPanel.h"
#include "ui/TfrmArchive.h"
#include "ui/Tmain.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QtTest>

using namespace qv;
using namespace Qt::StringLiterals;

// Checks the preview panel of a real main window built over a temporary data folder with the
// single account "box". Messages are appended to that mailbox, announced and selected through the
// tree; a click on a row then fills the panel, and the tests read its header lines and the line
// that gives the reason for the verdict. setUpVerdicts() prepares the word lists, white list, rule
// and messages that those reasons rest on. Other tests switch the panel through the settings, the
// menu and its own button, open the archive window, and take a screenshot by running one test
// again under Xvfb.
class tst_TmainPreview : public QObject
{
    Q_OBJECT

private:
    // Has to outlive the window, so it is declared first and released last.
    std::unique_ptr<test::TempDataDir> m_dir;
    std::unique_ptr<ui::Tmain> m_main;

    // Fetched from the window on each call, since init() builds a new window for each test and a
    // stored pointer would go stale.
    ui::PreviewPanel *panel() const { return m_main->previewPanel(); }
    QAction *menuItem() const { return m_main->findChild<QAction *>(u"mnuPreviewPanel"_s); }
    QLabel *reasonLine() const { return panel()->findChild<QLabel *>(u"lbVerdictReason"_s); }

    // The mailbox's word lists, a white-listed friend, a rule for a
    // newsletter (mark as spam and white-list the sender), and one message
    // for each of them plus one the analyzer decides.
    void setUpVerdicts()
    {
        // Saved under the name "box", the account that init() creates, so that the window finds
        // this base for the mailbox. An empty result from saving means success.
        classify::AnalyzerBase base;
        base.SpamWords = {"lottery", "winner"};
        base.GoodWords = {"meeting"};
        QVERIFY(classify::SaveAnalyzerBase(store::AccountList::baseFile("box"), base).isEmpty());
        m_main->whiteList().replaceEntries({"friend@example.org"});
        store::TRule rule = store::TRule::NewRule(0);
        // Rule names are kept in CP1251; the reason line shows the name decoded.
        rule.Name = core::toCp1251(u"Рассылки");
        rule.Conditions[0] = 1;
        rule.FromAddresses = "*@news.example.com\r\n";
        rule.FromAny = 1;
        rule.Actions[0] = 1;
        rule.MarkChosen = 1;
        rule.MarkAsSpam = 1;
        rule.Actions[1] = 1;
        QVERIFY(m_main->rules().append(rule));
        // The friend's text consists of spam words on purpose: the reason must still be the white
        // list. The offer mixes two spam words, a good word and "today", which neither list knows
        // yet.
        const struct {
            const char *subject;
            QByteArray text;
        } messages[] = {
            {"friend", "From: friend@example.org\r\nSubject: friend\r\n\r\nlottery winner\r\n"},
            {"news", "From: digest@news.example.com\r\nSubject: news\r\n\r\nweekly digest\r\n"},
            {"offer", "From: deals@spam.example\r\nSubject: offer\r\n\r\nlottery winner meeting today\r\n"},
        };
        int number = 0;
        for (const auto &m : messages) {
            ++number;
            // Each message gets the same probability, 50, so the differing reasons cannot come
            // from that stored number. The running number gives each one an identity of its own.
            m_main->mailboxes().at(0).append(test::makeEntry(50, QString::fromLatin1(m.subject)), m.text,
                                             {number, QByteArray::number(number)});
        }
        m_main->mailboxes().notifyChanged(0);
        m_main->tree()->selectIndex(0);
    }

    // Clicks the row of the message with `subject`.
    void clickMessage(const QByteArray &subject)
    {
        ui::MessageGrid *grid = m_main->grid();
        ui::MessageListModel *model = grid->listModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->entryForRow(row) && model->entryForRow(row)->value(classify::kSubject) == subject) {
                const QRect cell = grid->visualRect(model->index(row, model->columnOfType(classify::kSubject)));
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
                return;
            }
        }
        QFAIL("no such message");
    }

private Q_SLOTS:
    // The account must be saved before the window is built, because the window takes its mailboxes
    // from the data folder. The proxies stay off so that no listening ports are opened.
    void init()
    {
        m_dir = std::make_unique<test::TempDataDir>();
        store::AccountList list;
        store::TAccount a;
        a.Name = "box";
        a.Server = "127.0.0.1";
        a.Port = 1;
        a.UserName = "user";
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
        // Closed before its data folder is removed.
        m_main.reset();
        m_dir.reset();
    }

    void showsTheMessageUnderTheCursor()
    {
        check::MessageEntry e = test::makeEntry(10, u"x"_s);
        // Differs from the sender in the message text, so the next checks can tell the two sources
        // apart: the panel has to show the decoded "Jürgen" from the text and not this value.
        e[classify::kFrom] = "A <a@b>";
        m_main->mailboxes().at(0).append(e, "From: =?utf-8?Q?J=C3=BCrgen?= <j@x.de>\r\nSubject: Hallo\r\n\r\nText\r\n",
                                         {1, "uid"});
        m_main->mailboxes().notifyChanged(0);
        m_main->tree()->selectIndex(0);
        ui::MessageGrid *grid = m_main->grid();
        const QRect cell = grid->visualRect(grid->listModel()->index(0, 5));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QVERIFY(panel()->hasMessage());
        QCOMPARE(panel()->headerLine(0)->text(), u"Jürgen <j@x.de>"_s);
        QCOMPARE(panel()->headerLine(2)->text(), u"Hallo"_s);
        // Another mailbox selection clears it.
        m_main->selectMailbox(-1);
        QVERIFY(!panel()->hasMessage());
        QCOMPARE(panel()->headerLine(0)->text(), QString());
    }

    // Goes through the three deciders in turn: white list, rule and word analysis. The line stays
    // hidden as long as no message is shown, and it disappears again when the mailbox is
    // deselected.
    void reasonNamesWhatDecided()
    {
        setUpVerdicts();
        QVERIFY(!reasonLine()->isVisible());
        clickMessage("friend");
        QVERIFY(reasonLine()->isVisible());
        QCOMPARE(reasonLine()->text(), u"Почему: отправитель friend@example.org в белом списке"_s);
        clickMessage("news");
        QCOMPARE(reasonLine()->text(), u"Почему: правило «Рассылки»"_s);
        // Explaining acts on nothing: the rule's white-list addition is left out.
        QCOMPARE(m_main->whiteList().entries(), QList<QByteArray>{"friend@example.org"});
        clickMessage("offer");
        // A word known from the spam list alone scores 100 and one from the good list alone scores
        // 0. "today" is in neither list and is left out.
        QCOMPARE(reasonLine()->text(), u"Почему: слова спама: lottery 100, winner 100; слова не спама: meeting 0"_s);

        // Learning rewrites the base: the next explanation reads it again.
        classify::AnalyzerBase learnt;
        learnt.SpamWords = {"lottery", "today", "winner"};
        learnt.GoodWords = {"meeting"};
        QTest::qWait(5); // a time of change of its own
        QVERIFY(classify::SaveAnalyzerBase(store::AccountList::baseFile("box"), learnt).isEmpty());
        // This row is already the current one, so a repeated click has to produce a fresh
        // explanation. "today" now counts as a spam word and comes last, as it does in the
        // message, although the base lists it before "winner".
        clickMessage("offer");
        QCOMPARE(reasonLine()->text(),
                 u"Почему: слова спама: lottery 100, winner 100, today 100; слова не спама: meeting 0"_s);
        // So do the settings: headers only leaves the analyzer no words.
        m_main->settings().edit([](core::SettingsValues &v) { v.rgWorkMode = 1; });
        clickMessage("offer");
        QCOMPARE(reasonLine()->text(), u"Почему: анализатор не нашёл знакомых слов"_s);

        m_main->selectMailbox(-1);
        QVERIFY(!reasonLine()->isVisible());
    }

    // Runs screenshotsUnderX in a second process with an X display and then checks the picture it
    // left. On an X display already, it skips itself and leaves the work to that test.
    void screenshots()
    {
        if (QGuiApplication::platformName() == u"xcb"_s)
            QSKIP("already on a display; see screenshotsUnderX");
        const QString picture = QCoreApplication::applicationDirPath() + u"/screenshot-preview-reason.png"_s;
        // Removes the picture of an earlier run, so that the size check at the end cannot pass on
        // an old file. A missing file loads as an empty image of width 0.
        QFile::remove(picture);
        const test::XvfbRun run = test::runTestFunctionUnderXvfb(u"screenshotsUnderX"_s);
        if (!run.available)
            QSKIP("xvfb-run is not installed");
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY(QImage(picture).width() >= 600);
    }

    // Needs a real X display and skips elsewhere. The window is made 900 pixels wide, which
    // satisfies the minimum of 600 that the calling test asks of the picture.
    void screenshotsUnderX()
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("needs an X display (run by the screenshots test under Xvfb)");
        m_main->resize(900, 600);
        setUpVerdicts();
        clickMessage("offer");
        // Lets the event loop run so that the new size and the filled panel are laid out before
        // the grab.
        QTest::qWait(300);
        QVERIFY(m_main->grab().toImage().save(QCoreApplication::applicationDirPath()
                                              + u"/screenshot-preview-reason.png"_s));
    }

    // CP1251 has no ü or ß, so the first entry holds question marks in their place. The list must
    // show the fields decoded from the message text instead, where =C3=BC is ü. The second message
    // has no headers in its text, so its subject can come from the entry alone.
    void messageListShowsCharactersAsSent()
    {
        check::MessageEntry lost = test::makeEntry(10, u"x"_s);
        lost[classify::kFrom] = "J?rgen M?ller <j@x.de>";
        lost[classify::kSubject] = "Gr??e";
        check::MessageEntry plain = test::makeEntry(20, u"Тема без текста"_s);
        m_main->mailboxes().at(0).append(
            lost, "From: =?utf-8?Q?J=C3=BCrgen_M=C3=BCller?= <j@x.de>\r\nSubject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\n\r\n",
            {1, "a"});
        m_main->mailboxes().at(0).append(plain, "text", {2, "b"});
        m_main->mailboxes().notifyChanged(0);
        m_main->tree()->selectIndex(0);
        ui::MessageListModel *model = m_main->grid()->listModel();
        QStringList froms, subjects;
        // Collects both columns from all rows, so the checks below do not depend on the sort
        // order.
        for (int row = 0; row < model->rowCount(); ++row) {
            froms << model->index(row, model->columnOfType(classify::kFrom)).data().toString();
            subjects << model->index(row, model->columnOfType(classify::kSubject)).data().toString();
        }
        QVERIFY2(froms.contains(u"Jürgen Müller <j@x.de>"_s), qPrintable(froms.join(u'|')));
        QVERIFY(subjects.contains(u"Grüße"_s));
        // A text that yields no fields leaves the entry's own.
        QVERIFY(subjects.contains(u"Тема без текста"_s));
    }

    // One settings edit has to move both the panel and the tick of its menu item, in either
    // direction.
    void followsTheOptionAtOnce()
    {
        QVERIFY(panel()->isVisible());
        QVERIFY(menuItem()->isChecked());
        // As Apply does: the model changes and says so.
        m_main->settings().edit([](core::SettingsValues &v) { v.chViewPreviewPanel = false; });
        QVERIFY(!panel()->isVisible());
        QVERIFY(!menuItem()->isChecked());
        m_main->settings().edit([](core::SettingsValues &v) { v.chViewPreviewPanel = true; });
        QVERIFY(panel()->isVisible());
        QVERIFY(menuItem()->isChecked());
    }

    // Here the option is changed from the window's side, through the menu item and the panel's
    // hide button; both have to write it back to the settings.
    void menuItemAndHideButtonChangeTheSavedOption()
    {
        menuItem()->trigger();
        QVERIFY(!panel()->isVisible());
        QVERIFY(!m_main->settings().values().chViewPreviewPanel);
        // A second settings object that reads from disk, which shows that the menu item saved the
        // option and did not just change it in memory.
        core::Settings reread;
        reread.load(core::KnownLanguages::anyLanguage());
        QVERIFY(!reread.values().chViewPreviewPanel);

        menuItem()->trigger();
        QVERIFY(panel()->isVisible());
        QVERIFY(m_main->settings().values().chViewPreviewPanel);

        QTest::mouseClick(panel()->findChild<QToolButton *>(u"btnHidePreviewPanel"_s), Qt::LeftButton);
        QVERIFY(!panel()->isVisible());
        QVERIFY(!menuItem()->isChecked());
        QVERIFY(!m_main->settings().values().chViewPreviewPanel);
    }

    void archiveMenuItemOpensTheArchiveWindow()
    {
        QAction *item = m_main->findChild<QAction *>(u"mnuArchive"_s);
        QVERIFY(item && item->isEnabled());
        bool shown = false;
        // Queued before the item is triggered, because trigger() does not return while the archive
        // window is open; the timer fires inside that wait, and reject() ends it. If the window
        // never appears, the check leaves the lambda early and "shown" stays false.
        QTimer::singleShot(0, m_main.get(), [&] {
            QTRY_VERIFY(m_main->archiveWindow() && m_main->archiveWindow()->isVisible());
            shown = true;
            m_main->archiveWindow()->reject();
        });
        item->trigger();
        QVERIFY(shown);
        // Taken after the window was closed: closing it must not destroy it, as the second opening
        // has to give the same object.
        ui::TfrmArchive *first = m_main->archiveWindow();
        QTimer::singleShot(0, m_main.get(), [&] { m_main->archiveWindow()->reject(); });
        item->trigger();
        QCOMPARE(m_main->archiveWindow(), first); // made once and kept
    }
};

// The tests need widgets, so main() has to create a full application object before it runs the
// slots.
QTEST_MAIN(tst_TmainPreview)
#include "tst_TmainPreview.moc"
