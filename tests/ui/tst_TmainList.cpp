// The main window's message list: re-marking by click and Space, sorting,
// the search strip, row colours and the virus text, and a screenshot.

#include "TmainTestSupport.h"
#include "support/TempDataDir.h"

#include "check/MailBoxList.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "store/AccountList.h"
#include "store/WhiteList.h"
#include "ui/MailBoxTree.h"
#include "ui/MessageGrid.h"
#include "ui/MessageListPresenter.h"
#include "ui/Tmain.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

using namespace qv;
using namespace qv::classify;

// Drives a real main window over a temporary data folder that holds two accounts. Before a test
// runs, init() saves the accounts and builds the window from them. The test then usually puts
// ready-made entries into a mailbox with fill(), picks that mailbox in the tree, clicks or types
// as a user would, and reads the outcome back through the grid's model. Rows are positions in the
// sorted and filtered list, not in the mailbox, so helpers go through the model to reach an entry.
// Settings are changed on the window's own object and are expected to reach the list at once.
class tst_TmainList : public QObject
{
    Q_OBJECT

private:
    // Declared before the window so that it is destroyed after it, since members go in reverse
    // order. cleanup() keeps the same order by hand.
    std::unique_ptr<test::TempDataDir> m_dir;
    std::unique_ptr<ui::Tmain> m_main;

    // Writes the accounts to disk through a list of its own. The window finds them there when it
    // is built, so this has to run first.
    void prepareAccounts(const QList<QByteArray> &names)
    {
        store::AccountList list;
        for (const QByteArray &name : names) {
            store::TAccount a;
            a.Name = name;
            a.Server = "127.0.0.1";
            // A loopback address, so a connection made for these accounts would not leave the
            // machine.
            a.Port = 1;
            a.UserName = "user";
            a.Password = "secret";
            QCOMPARE(list.add(a), store::AccountList::Result::Ok);
        }
        QVERIFY(list.save());
    }

    // Appends straight to the mailbox, with no mail check involved. All entries get the same text
    // and the same {1, "uid"}, so tests tell rows apart by subject or probability. The change is
    // announced once, after the last entry, so the list never has to follow a half-filled batch.
    void fill(int box, const QList<check::MessageEntry> &entries)
    {
        for (const check::MessageEntry &e : entries)
            m_main->mailboxes().at(box).append(e, "text", {1, "uid"});
        m_main->mailboxes().notifyChanged(box);
    }

    ui::MessageGrid *grid() const { return m_main->grid(); }
    ui::MessageListModel *model() const { return m_main->grid()->listModel(); }

    QByteArray shownField(int row, int field) const
    {
        const check::MessageEntry *e = model()->entryForRow(row);
        return e ? e->value(field) : QByteArray("<none>");
    }

    // Finds the column by its type, because its position depends on which columns the settings
    // show; a hidden one gives -1 and stops here. visualRect() answers in viewport coordinates,
    // hence the click goes to the viewport and not to the grid itself.
    void clickCell(int row, int type)
    {
        const int column = model()->columnOfType(type);
        QVERIFY(column >= 0);
        const QRect cell = grid()->visualRect(model()->index(row, column));
        QVERIFY(cell.isValid());
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
    }

    // The marks as three digits in the order spam, delete, white list: "110" is a spam row marked
    // for deletion and not white-listed.
    QByteArray marksOf(int row) const
    {
        return shownField(row, kSpamMark) + shownField(row, kDeleteMark) + shownField(row, kWhiteListMark);
    }

    // Searches below the list's own menu, submenus included, so an item of the same name elsewhere
    // in the window is not taken. Null when the menu or the item is absent.
    QAction *listAction(const char *name) const
    {
        auto *menu = m_main->findChild<QMenu *>(QStringLiteral("pmList"));
        return menu ? menu->findChild<QAction *>(QString::fromLatin1(name)) : nullptr;
    }

    // Ctrl+click toggles a row, so the old selection is cleared first; otherwise a row that was
    // already selected would drop out. For the same reason a row must not be given twice. The
    // Subject column is clicked because a click in a mark column would change the mark. The last
    // row given ends up as the current one.
    void selectRows(const QList<int> &rows)
    {
        grid()->clearSelection();
        for (const int row : rows) {
            const QRect cell = grid()->visualRect(model()->index(row, model()->columnOfType(kSubject)));
            QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
        }
    }

private Q_SLOTS:
    // Runs before each test function, and again for each data row, so marks, settings and white
    // list do not carry over from one case to the next.
    void init()
    {
        m_dir = std::make_unique<test::TempDataDir>();
        // Must come before the window is built, which takes its mailboxes from the saved accounts.
        prepareAccounts({"first", "second"});
        ui::StartOptions options;
        options.startProxies = false; // no listeners on the real mail ports
        m_main = std::make_unique<ui::Tmain>(options);
        m_main->show();
        // The clicks aim at cell rectangles, so the window has to be on screen and laid out before
        // a test starts.
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    }

    // The window goes first, while the data folder it works on still exists.
    void cleanup()
    {
        m_main.reset();
        m_dir.reset();
    }

    // A mailbox without messages still shows two rows, and entryAt() gives -1 for them. The row
    // count is therefore no message count: code that walks the rows has to allow for rows with no
    // entry.
    void emptyMailboxShowsTwoEmptyRows()
    {
        m_main->selectMailbox(0);
        QCOMPARE(model()->rowCount(), 2);
        QCOMPARE(model()->entryAt(0), -1);
        QCOMPARE(model()->columnCount(), 11);
    }

    // Columns with a picture in the header return an empty title and give the text as the tooltip
    // instead. Subject does the reverse: it has a title and no tooltip.
    void headerPicturesCarryTheirTitlesAsHints()
    {
        for (const int type : {int(kSpamMark), int(kDeleteMark), int(kWhiteListMark), int(kAttachments),
                               int(kFoundAddress)}) {
            const int column = model()->columnOfType(type);
            QVERIFY(ui::MessageListModel::headerPicture(type) > 0);
            QCOMPARE(model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), QString());
            // The text's key is built from the column type, so each type needs a message numbered
            // like it.
            QCOMPARE(model()->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString(),
                     core::msg(QStringLiteral("ListHeaderTypeStr%1").arg(type)));
        }
        const int subject = model()->columnOfType(kSubject);
        QCOMPARE(model()->headerData(subject, Qt::Horizontal, Qt::DisplayRole).toString(), core::msg(u"ListHeaderTypeStr5"));
        QVERIFY(model()->headerData(subject, Qt::Horizontal, Qt::ToolTipRole).isNull());
        QCOMPARE(grid()->horizontalHeader()->height(), ui::MessageGrid::kHeaderHeight);
        QCOMPARE(grid()->verticalHeader()->defaultSectionSize(), ui::MessageGrid::kRowHeight);
        // A click in a column narrower than 20 pixels widens it.
        const int white = model()->columnOfType(kWhiteListMark);
        // Set to 8 pixels before the click so that the click has something to widen; the result
        // must be exactly kMinimumColumn.
        grid()->setColumnWidth(white, 8);
        fill(0, {test::makeEntry(1, QStringLiteral("a"))});
        m_main->tree()->selectIndex(0);
        const QRect cell = grid()->visualRect(model()->index(0, white));
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(grid()->columnWidth(white), ui::MessageGrid::kMinimumColumn);
    }

    // Each row gives the marks before, the clicked mark and the marks after. Setting spam clears
    // the white-list mark and, with chAIDelSpam on, sets the delete mark: "001" becomes "110".
    // Setting the white-list mark clears spam but leaves deletion alone: "110" becomes "011".
    // Clearing spam also leaves deletion alone: "110" becomes "010". The delete mark changes by
    // itself, as "111" to "101" shows.
    void remarkByClick_data()
    {
        QTest::addColumn<QByteArray>("before"); // spam, delete, white
        QTest::addColumn<bool>("deleteSpam");
        QTest::addColumn<int>("field");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("spam on a white-listed row") << QByteArray("001") << true << int(kSpamMark) << QByteArray("110");
        QTest::newRow("white list on a spam row") << QByteArray("110") << true << int(kWhiteListMark)
                                                  << QByteArray("011");
        QTest::newRow("clearing spam") << QByteArray("110") << true << int(kSpamMark) << QByteArray("010");
        QTest::newRow("spam without chAIDelSpam") << QByteArray("000") << false << int(kSpamMark)
                                                  << QByteArray("100");
        QTest::newRow("delete mark") << QByteArray("000") << true << int(kDeleteMark) << QByteArray("010");
        QTest::newRow("clearing delete") << QByteArray("111") << true << int(kDeleteMark) << QByteArray("101");
    }

    // Plays one data row on a list of two messages. The second message is there to hold the
    // current row, so that the test can see whether the click moved it.
    void remarkByClick()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, deleteSpam);
        QFETCH(int, field);
        QFETCH(QByteArray, after);
        m_main->settings().edit([deleteSpam](core::SettingsValues &v) { v.chAIDelSpam = deleteSpam; });
        // Each digit becomes a one-character string of its own. They are named variables because
        // constData() points into them while the entry is made.
        const QByteArray s(1, before[0]), d(1, before[1]), w(1, before[2]);
        fill(0, {test::makeEntry(10, QStringLiteral("a")),
                 test::makeEntry(55, QStringLiteral("b"), s.constData(), d.constData(), w.constData())});
        m_main->tree()->selectIndex(0);
        QCOMPARE(model()->rowCount(), 2);
        // The list is sorted, so the row is looked up by its subject and not assumed from the
        // order of insertion.
        const int row = shownField(0, kSubject) == "b" ? 0 : 1;
        // Makes the other row current: with two rows, 1 - row turns 0 into 1 and 1 into 0.
        grid()->setCurrentIndex(model()->index(1 - row, 4));
        clickCell(row, field);
        QCOMPARE(shownField(row, kSpamMark) + shownField(row, kDeleteMark) + shownField(row, kWhiteListMark), after);
        // Re-marking by hand must not touch the probability the message was given.
        QCOMPARE(shownField(row, kProbability), QByteArray("55"));
        // A mark cell does not move the current row, except in the first
        // visible column (the white-list column by default).
        QCOMPARE(grid()->currentIndex().row(), model()->columnOfType(field) == 0 ? row : 1 - row);
    }

    // A click outside the mark columns makes the row current and leaves its marks as they were.
    // The stored text is just "text", so the subject that appears in the header field has to come
    // from the entry.
    void clickElsewhereShowsTheMessage()
    {
        fill(0, {test::makeEntry(10, QStringLiteral("Тема для просмотра"))});
        m_main->tree()->selectIndex(0);
        clickCell(0, kSubject);
        QCOMPARE(grid()->currentIndex().row(), 0);
        QCOMPARE(shownField(0, kSpamMark), QByteArray("0"));
        auto *subject = m_main->findChild<QLineEdit *>(QStringLiteral("edHeader3"));
        QVERIFY(subject);
        QCOMPARE(subject->text(), QStringLiteral("Тема для просмотра"));
    }

    // Space acts on the current row as a click in its spam cell does, going from "001" to "110"
    // and then to "010". chAIDelSpam is not set here, so the delete mark in the first result
    // depends on that option being on by default.
    void remarkBySpace()
    {
        fill(0, {test::makeEntry(20, QStringLiteral("x"), "0", "0", "1")});
        m_main->tree()->selectIndex(0);
        grid()->setFocus();
        grid()->setCurrentIndex(model()->index(0, 4));
        QTest::keyClick(grid(), Qt::Key_Space);
        QCOMPARE(shownField(0, kSpamMark) + shownField(0, kDeleteMark) + shownField(0, kWhiteListMark),
                 QByteArray("110"));
        QTest::keyClick(grid(), Qt::Key_Space);
        QCOMPARE(shownField(0, kSpamMark) + shownField(0, kDeleteMark) + shownField(0, kWhiteListMark),
                 QByteArray("010"));

        // With the spam column hidden, Space changes nothing.
        m_main->settings().edit([](core::SettingsValues &v) {
            for (core::HeaderEntry &e : v.chListHeaders)
                if (e.type == kSpamMark)
                    e.shown = false;
        });
        // -1 stands for a column that is not shown. The settings edit alone has to bring this
        // about; nothing else refreshes the model.
        QCOMPARE(model()->columnOfType(kSpamMark), -1);
        grid()->setCurrentIndex(model()->index(0, 2));
        QTest::keyClick(grid(), Qt::Key_Space);
        QCOMPARE(shownField(0, kSpamMark), QByteArray("0"));
    }

    // The four subjects are in alphabetical order, so with the default sort rows 0 to 3 are a to
    // d. Row 2 is left out of the selection to show that the command keeps to the selected rows.
    void listMenuMarksEverySelectedRow()
    {
        m_main->settings().edit([](core::SettingsValues &v) { v.chAIDelSpam = true; });
        fill(0, {test::makeEntry(1, QStringLiteral("a"), "0", "0", "1"), test::makeEntry(2, QStringLiteral("b")),
                 test::makeEntry(3, QStringLiteral("c")), test::makeEntry(4, QStringLiteral("d"), "0", "1", "0")});
        m_main->tree()->selectIndex(0);
        grid()->setFocus();
        selectRows({0, 1, 3});
        QCOMPARE(grid()->selectionModel()->selectedRows().size(), 3);
        // The current row (and the preview) follows the last click.
        QCOMPARE(grid()->currentIndex().row(), 3);

        QAction *spam = listAction("mnuMarkSpam");
        QVERIFY(spam);
        // The menu command sets spam and does not toggle it: "001", "000" and "010" all end as
        // "110".
        spam->trigger();
        QCOMPARE(marksOf(0), QByteArray("110"));
        QCOMPARE(marksOf(1), QByteArray("110"));
        QCOMPARE(marksOf(2), QByteArray("000"));
        QCOMPARE(marksOf(3), QByteArray("110"));

        // The deletion mark toggles row by row; Ctrl+Shift+J clears spam.
        selectRows({1, 2});
        // Delete looks at each row's own mark: row 1 goes from "110" to "100", while row 2 goes
        // from "000" to "010" with the same key press.
        QTest::keyClick(grid(), Qt::Key_Delete);
        QCOMPARE(marksOf(1), QByteArray("100"));
        QCOMPARE(marksOf(2), QByteArray("010"));
        // Clears spam on the two selected rows and leaves the delete mark, so row 2 stays "010".
        // Row 0 is no longer selected and keeps "110".
        QTest::keyClick(grid(), Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(marksOf(1), QByteArray("000"));
        QCOMPARE(marksOf(2), QByteArray("010"));
        QCOMPARE(marksOf(0), QByteArray("110"));
    }

    // selectedRows() counts a row when all its columns are selected, so 3 means that whole rows
    // were taken and not single cells.
    void selectAllByKey()
    {
        fill(0, {test::makeEntry(1, QStringLiteral("a")), test::makeEntry(2, QStringLiteral("b")),
                 test::makeEntry(3, QStringLiteral("c"))});
        m_main->tree()->selectIndex(0);
        grid()->setFocus();
        QTest::keyClick(grid(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(grid()->selectionModel()->selectedRows().size(), 3);
        QVERIFY(listAction("mnuSelectAll"));
    }

    // Both commands work on all selected rows, and the selection outlives the first command, so
    // the second acts on the same two messages. Two senders and two domains make the four entries
    // expected at the end.
    void listMenuWhiteListsSenderAndDomain()
    {
        check::MessageEntry other = test::makeEntry(2, QStringLiteral("b"));
        // A quoted display name in front of the address; it must not get into the white list.
        other[kFrom] = "\"Friend\" <friend@mail.example.net>";
        fill(0, {test::makeEntry(1, QStringLiteral("a")), other});
        m_main->tree()->selectIndex(0);
        grid()->setFocus();
        selectRows({0, 1});
        QAction *sender = listAction("mnuWhiteListSender");
        QAction *domain = listAction("mnuWhiteListDomain");
        QVERIFY(sender && domain);
        QVERIFY(sender->isEnabled() && domain->isEnabled());
        sender->trigger();
        store::WhiteList &list = m_main->whiteList();
        QVERIFY(list.indexOfIgnoringCase("sender@example.org") >= 0);
        QVERIFY(list.indexOfIgnoringCase("friend@mail.example.net") >= 0);
        domain->trigger();
        QVERIFY(list.indexOfIgnoringCase("*@example.org") >= 0);
        QVERIFY(list.indexOfIgnoringCase("*@mail.example.net") >= 0);
        QCOMPARE(list.count(), 4);
        // friends.dat holds them at once.
        store::WhiteList saved;
        QVERIFY(saved.load());
        QCOMPARE(saved.count(), 4);
        QVERIFY(saved.indexOfIgnoringCase("*@mail.example.net") >= 0);
    }

    // The messages are added as b, a. Sorting down puts b in the top row and sorting up puts a
    // there, so each command has to change what the top row shows.
    void sortItemsStayInTheListMenu()
    {
        fill(0, {test::makeEntry(1, QStringLiteral("b")), test::makeEntry(2, QStringLiteral("a"))});
        m_main->tree()->selectIndex(0);
        QAction *down = listAction("mnuSortDown");
        QVERIFY(down);
        down->trigger();
        QCOMPARE(shownField(0, kSubject), QByteArray("b"));
        listAction("mnuSortUp")->trigger();
        QCOMPARE(shownField(0, kSubject), QByteArray("a"));
    }

    // Follows one sort order through the rows, the reversed direction, the sort menu and a change
    // to a shorter mailbox.
    void sortBySubjectBothWays()
    {
        fill(0, {test::makeEntry(1, QStringLiteral("delta")), test::makeEntry(2, QStringLiteral("Alpha")),
                 test::makeEntry(3, QStringLiteral("charlie")), test::makeEntry(4, QStringLiteral("Bravo")),
                 test::makeEntry(5, QStringLiteral("echo"))});
        m_main->tree()->selectIndex(0);
        // The seventh visible column (Subject with the default columns) sorts.
        QCOMPARE(m_main->sortColumn(), 6);
        QCOMPARE(m_main->visibleColumns().at(6), int(kSubject));
        QStringList order;
        for (int r = 0; r < model()->rowCount(); ++r)
            order << QString::fromLatin1(shownField(r, kSubject));
        QCOMPARE(order, QStringLiteral("Alpha Bravo charlie delta echo").split(QLatin1Char(' ')));
        // Every part of a row comes from the same entry.
        QCOMPARE(shownField(0, kProbability), QByteArray("2"));

        m_main->setSortDirection(check::TSStringList::Direction::Down);
        order.clear();
        for (int r = 0; r < model()->rowCount(); ++r)
            order << QString::fromLatin1(shownField(r, kSubject));
        QCOMPARE(order, QStringLiteral("echo delta charlie Bravo Alpha").split(QLatin1Char(' ')));

        // The sort menu offers the first eight visible columns, the chosen one checked.
        auto *sortMenu = m_main->findChild<QMenu *>(QStringLiteral("mnuSortType"));
        QVERIFY(sortMenu);
        // Eight items although eleven columns are visible by default.
        QCOMPARE(sortMenu->actions().size(), 8);
        QCOMPARE(sortMenu->actions().at(6)->text(), core::msg(u"ListHeaderTypeStr5"));
        QVERIFY(sortMenu->actions().at(6)->isChecked());

        // A mailbox with one entry, selected after the one with five.
        fill(1, {test::makeEntry(77, QStringLiteral("only one"))});
        // The row order made for five entries must be replaced here. With one left over, row 0
        // could point past the end of this mailbox.
        m_main->tree()->selectIndex(1);
        QCOMPARE(model()->rowCount(), 1);
        QCOMPARE(shownField(0, kSubject), QByteArray("only one"));
    }

    // Opening the search strip filters nothing yet, so all three rows stay. The text then narrows
    // the list while it is being typed, with no Enter, and letter case is ignored for Cyrillic
    // too.
    void searchFindsUpperCaseWithLowerCaseCyrillic()
    {
        fill(0, {test::makeEntry(1, QStringLiteral("Скидки недели")), test::makeEntry(2, QStringLiteral("ПРИВЕТ от друга")),
                 test::makeEntry(3, QStringLiteral("Отчёт"))});
        m_main->tree()->selectIndex(0);
        m_main->expandSearch();
        QVERIFY(m_main->searchExpanded());
        QCOMPARE(model()->rowCount(), 3);
        auto *edit = m_main->findChild<QLineEdit *>(QStringLiteral("edSearch"));
        QVERIFY(edit);
        // Typed key by key, as a keyboard with a Russian layout sends it.
        for (const QChar c : QStringLiteral("привет")) {
            // The letter travels as the event's text, with no key code of its own. sendEvent()
            // hands it straight to the edit and returns once it is handled, so the field needs no
            // focus and the result can be checked at once.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
        }
        QCOMPARE(edit->text(), QStringLiteral("привет"));
        QCOMPARE(model()->rowCount(), 1);
        // Fields are kept as CP1251 bytes and have to be converted before they are compared with
        // Unicode text.
        QCOMPARE(core::fromCp1251(shownField(0, kSubject)), QStringLiteral("ПРИВЕТ от друга"));

        m_main->search(QStringLiteral("нет такого"));
        // A search without a hit leaves one row that has no entry, unlike the two rows of an empty
        // mailbox.
        QCOMPARE(model()->rowCount(), 1);
        QCOMPARE(model()->entryAt(0), -1);

        // Closing the strip drops the filter as well, even though the last search matched nothing.
        m_main->collapseSearch();
        QVERIFY(!m_main->searchExpanded());
        QCOMPARE(model()->rowCount(), 3);
    }

    // Three things decide the background, in this order: a rule's colour, the deletion highlight,
    // then the probability. A colour of "d" means that no rule has set one. By probability, 30 is
    // still not spam, 31 is unsure and 70 is already spam; 101 lies outside the range and counts
    // as unsure. The deletion highlight needs both the mark and chDelHigh: without the option a
    // marked row at 90 keeps the spam colour.
    void rowColours_data()
    {
        QTest::addColumn<QByteArray>("probability");
        QTest::addColumn<QByteArray>("colour");
        QTest::addColumn<QByteArray>("deleteMark");
        QTest::addColumn<bool>("delHigh");
        QTest::addColumn<QColor>("background");
        const QColor noSpam(202, 255, 216), unsure(255, 249, 221), spam(255, 185, 185);
        QTest::newRow("30 is not spam") << QByteArray("30") << QByteArray("d") << QByteArray("0") << false << noSpam;
        QTest::newRow("31 is unsure") << QByteArray("31") << QByteArray("d") << QByteArray("0") << false << unsure;
        QTest::newRow("70 is spam") << QByteArray("70") << QByteArray("d") << QByteArray("0") << false << spam;
        QTest::newRow("0 is not spam") << QByteArray("0") << QByteArray("d") << QByteArray("0") << false << noSpam;
        QTest::newRow("outside 0-100 is unsure") << QByteArray("101") << QByteArray("d") << QByteArray("0") << false
                                                 << unsure;
        // 0x00BBGGRR: 255 is pure red.
        QTest::newRow("rule colour wins") << QByteArray("90") << QByteArray("255") << QByteArray("1") << true
                                          << QColor(255, 0, 0);
        QTest::newRow("deletion highlight") << QByteArray("90") << QByteArray("d") << QByteArray("1") << true
                                            << QColor(255, 255, 255);
        QTest::newRow("deletion without chDelHigh") << QByteArray("90") << QByteArray("d") << QByteArray("1") << false
                                                    << spam;
    }

    // rowLook() gets the entry and the settings as arguments, so the case is worked out on a local
    // settings object and the window's own settings play no part.
    void rowColours()
    {
        QFETCH(QByteArray, probability);
        QFETCH(QByteArray, colour);
        QFETCH(QByteArray, deleteMark);
        QFETCH(bool, delHigh);
        QFETCH(QColor, background);
        core::SettingsValues v;
        v.chDelHigh = delHigh;
        check::MessageEntry e = test::makeEntry(0, QStringLiteral("s"), "0", deleteMark.constData(), "0", colour);
        e[kProbability] = probability;
        QCOMPARE(ui::MessageGridDelegate::rowLook(e, v).background, background);
    }

    // The infected message is added second but sorts to the top as "alpha", so a text tied to the
    // position of insertion would land on the wrong row. The virus name takes the place of the
    // percentage, and the bar is full at 100 although the entry's probability is 40.
    void virusTextFollowsTheEntryWhenSorted()
    {
        fill(0, {test::makeEntry(5, QStringLiteral("zulu")),
                 test::makeEntry(40, QStringLiteral("alpha"), "1", "1", "0", "d", "Worm.Test"),
                 test::makeEntry(7, QStringLiteral("mike"))});
        m_main->tree()->selectIndex(0);
        const int column = model()->columnOfType(kProbability);
        QCOMPARE(model()->index(0, column).data().toString(), QStringLiteral("ВИРУС (Worm.Test)"));
        QCOMPARE(model()->index(1, column).data().toString(), QStringLiteral("7%"));
        QCOMPARE(ui::MessageGridDelegate::barValue(*model()->entryForRow(0)), 100);
    }

    // State image 2 is a ticked account and 1 an unticked one. The click unticks the first, which
    // also sets its Checked to 0; inverting then swaps the two accounts, and tickAll(true) brings
    // the second back. The caption adds the message count in brackets.
    void treeShowsCountsAndTicks()
    {
        fill(1, {test::makeEntry(5, QStringLiteral("a")), test::makeEntry(6, QStringLiteral("b"))});
        QCOMPARE(m_main->tree()->topLevelItemCount(), 2);
        QCOMPARE(m_main->tree()->stateImage(0), 2);
        const QRect state = m_main->tree()->stateImageRect(0);
        QTest::mouseClick(m_main->tree()->viewport(), Qt::LeftButton, {}, state.center());
        QCOMPARE(m_main->tree()->stateImage(0), 1);
        QCOMPARE(m_main->accounts().at(0).Checked, quint8(0));
        m_main->invertTicks();
        QCOMPARE(m_main->accounts().at(0).Checked, quint8(1));
        QCOMPARE(m_main->accounts().at(1).Checked, quint8(0));
        m_main->tickAll(true);
        QCOMPARE(m_main->accounts().at(1).Checked, quint8(1));
        QCOMPARE(ui::MailBoxTreeDelegate::caption(QStringLiteral("second"), 2), QStringLiteral("second (2)"));
    }

    // Hiding two of the eleven default columns leaves nine, with no call besides the settings
    // edit.
    void columnsFollowTheSettingsAtOnce()
    {
        QCOMPARE(model()->columnCount(), 11);
        m_main->settings().edit([](core::SettingsValues &v) {
            for (core::HeaderEntry &e : v.chListHeaders)
                if (e.type == kTo || e.type == kFoundAddress)
                    e.shown = false;
        });
        QCOMPARE(model()->columnCount(), 9);
        QCOMPARE(model()->columnOfType(kTo), -1);
    }

    // Writes main-window.png into the build folder (under Xvfb it shows the
    // real look) and checks that a spam row is painted in the spam colour.
    void screenshot()
    {
        m_main->resize(900, 420);
        fill(0, {test::makeEntry(95, QStringLiteral("Выгодное предложение"), "1", "1"),
                 test::makeEntry(12, QStringLiteral("Отчёт за неделю")),
                 test::makeEntry(50, QStringLiteral("Приглашение"), "0", "0", "0", "d", {}),
                 test::makeEntry(88, QStringLiteral("Вложение"), "1", "1", "0", "d", "Worm.Test")});
        m_main->tree()->selectIndex(0);
        // Row 3 becomes the current one; the spam message must be in another row, so that the
        // colour sampled below is not that of the current row.
        grid()->setCurrentIndex(model()->index(3, 4));
        QTest::qWait(50);
        int spamRow = -1;
        for (int r = 0; r < model()->rowCount(); ++r)
            if (shownField(r, kProbability) == "95")
                spamRow = r;
        QVERIFY(spamRow >= 0 && spamRow != 3);
        const QImage shot = m_main->grab().toImage();
        QVERIFY(!shot.isNull());
        const QString file = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("main-window.png"));
        QVERIFY(shot.save(file));
        const QRect cell = grid()->visualRect(model()->index(spamRow, model()->columnOfType(kSize)));
        // A point at half the cell's height and about 4 pixels from its left edge, clear of the
        // middle of the cell. mapTo() turns it from viewport into window coordinates, which are
        // what the grabbed picture uses.
        const QPoint inWindow = grid()->viewport()->mapTo(m_main.get(), cell.center() + QPoint(-cell.width() / 2 + 4, 0));
        // The picture is stored in device pixels: at a ratio of 2, the window point (100, 50) is
        // found at (200, 100).
        const qreal ratio = shot.devicePixelRatio();
        QCOMPARE(QColor(shot.pixel(int(inWindow.x() * ratio), int(inWindow.y() * ratio))), QColor(255, 185, 185));
    }
};

// Supplies main() with an application object and runs the private slots as tests. The .moc include
// below is needed because the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(tst_TmainList)
#include "tst_TmainList.moc"
