// The main window's preview panel: it shows the message under the list's
// cursor and follows chViewPreviewPanel, its menu item and its hide button.

#include "TmainTestSupport.h"
#include "support/TempDataDir.h"

#include "core/Settings.h"
#include "core/SettingsFile.h"
#include "store/AccountList.h"
#include "ui/MailBoxTree.h"
#include "ui/MessageGrid.h"
#include "ui/PreviewPanel.h"
#include "ui/TfrmArchive.h"
#include "ui/Tmain.h"

#include <QAction>
#include <QLineEdit>
#include <QToolButton>
#include <QtTest>

using namespace qv;
using namespace Qt::StringLiterals;

class tst_TmainPreview : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TempDataDir> m_dir;
    std::unique_ptr<ui::Tmain> m_main;

    ui::PreviewPanel *panel() const { return m_main->previewPanel(); }
    QAction *menuItem() const { return m_main->findChild<QAction *>(u"mnuPreviewPanel"_s); }

private Q_SLOTS:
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
        m_main.reset();
        m_dir.reset();
    }

    void showsTheMessageUnderTheCursor()
    {
        check::MessageEntry e = test::makeEntry(10, u"x"_s);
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
        for (int row = 0; row < model->rowCount(); ++row) {
            froms << model->index(row, model->columnOfType(classify::kFrom)).data().toString();
            subjects << model->index(row, model->columnOfType(classify::kSubject)).data().toString();
        }
        QVERIFY2(froms.contains(u"Jürgen Müller <j@x.de>"_s), qPrintable(froms.join(u'|')));
        QVERIFY(subjects.contains(u"Grüße"_s));
        // A text that yields no fields leaves the entry's own.
        QVERIFY(subjects.contains(u"Тема без текста"_s));
    }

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

    void menuItemAndHideButtonChangeTheSavedOption()
    {
        menuItem()->trigger();
        QVERIFY(!panel()->isVisible());
        QVERIFY(!m_main->settings().values().chViewPreviewPanel);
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
        QTimer::singleShot(0, m_main.get(), [&] {
            QTRY_VERIFY(m_main->archiveWindow() && m_main->archiveWindow()->isVisible());
            shown = true;
            m_main->archiveWindow()->reject();
        });
        item->trigger();
        QVERIFY(shown);
        ui::TfrmArchive *first = m_main->archiveWindow();
        QTimer::singleShot(0, m_main.get(), [&] { m_main->archiveWindow()->reject(); });
        item->trigger();
        QCOMPARE(m_main->archiveWindow(), first); // made once and kept
    }
};

QTEST_MAIN(tst_TmainPreview)
#include "tst_TmainPreview.moc"
