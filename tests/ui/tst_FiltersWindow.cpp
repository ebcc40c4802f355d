// The filters window ("Фильтры") and the add-address dialog, driven through
// their controls: white list round trip (with an address a check adds while
// the window is open), the slider marks, the rules page, the virus page, and
// screenshots of every page under Xvfb.

#include "ModalAnswers.h"
#include "TmainTestSupport.h"
#include "archive/ArchiveCalibration.h"
#include "classify/RuleEvaluation.h"
#include "classify/StatisticalBase.h"
#include "classify/VirusBase.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/OleDate.h"
#include "core/Settings.h"
#include "store/AccountList.h"
#include "store/RuleList.h"
#include "store/WhiteList.h"
#include "core/Registry.h"
#include "support/HttpFileServer.h"
#include "support/TempDataDir.h"
#include "support/XvfbRun.h"
#include "ui/MessageGrid.h"
#include "ui/ProbabilityBand.h"
#include "ui/TfrmAddAddress.h"
#include "ui/TfrmLoadVir.h"
#include "ui/TfrmRule.h"
#include "ui/TfrmTools.h"
#include "ui/Tmain.h"
#include "ui/VirusPage.h"
#include "ui/WhiteListPage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QThread>
#include <QToolButton>
#include <QtTest>

using namespace qv;
using namespace Qt::StringLiterals;
using test::ModalAnswers;
using ui::FilePurpose;
using ui::ProbabilityBand;
using ui::TfrmTools;

namespace {

// Looks a control up by type and object name together, through the whole widget tree below
// `window`. A miss of either gives null after a warning. The callers use the result at once, so
// the warning in the log names the control that was not matched.
template <typename T>
T *control(const QWidget &window, const QString &name)
{
    T *widget = window.findChild<T *>(name);
    if (!widget)
        qWarning() << "no control" << name;
    return widget;
}

// Rows come back in display order, so comparing them checks the page's sorting as well as its
// contents.
QStringList rowsOf(const QListWidget *list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows.append(list->item(i)->text());
    return rows;
}

// What the main window lends the filters window, with real saves.
struct Owner {
    store::WhiteList whiteList;
    store::RuleList rules;
    core::Settings settings;
    int whiteListSaves = 0;
    int rulesSaves = 0;
    int settingsSaves = 0;

    // Lends raw pointers to the members and callbacks that capture `this`. The Owner must
    // therefore stay at its address and outlive the window; the tests declare it before the
    // TfrmTools so that it is destroyed after it.
    ui::FiltersContext context()
    {
        ui::FiltersContext c;
        c.whiteList = &whiteList;
        c.rules = &rules;
        c.settings = &settings;
        // The order matters to the calibration tests: "Work" comes first and is the mailbox the
        // page has selected on opening, while "Home" has to be chosen.
        c.accountNames = [] { return QList<QByteArray>{"Work", "Home"}; };
        // The three save callbacks count calls before saving for real. The counters therefore tell
        // how often the window asked for a save, and the files in the data folder tell what was
        // written.
        c.saveWhiteList = [this] {
            ++whiteListSaves;
            whiteList.save();
        };
        c.saveRules = [this] {
            ++rulesSaves;
            rules.SaveRules();
        };
        c.saveSettings = [this] {
            ++settingsSaves;
            settings.save();
        };
        return c;
    }
};

// Fills the add-address dialog: exact or wildcard text, then ОК.
ModalAnswers::Answer addAddress(const QString &text, bool wildcard = false)
{
    // Captures by value because the answer runs later, from inside the dialog's modal loop, when
    // the arguments of addAddress() are long gone.
    return [text, wildcard](QWidget *w) {
        auto *dialog = qobject_cast<ui::TfrmAddAddress *>(w);
        if (!dialog) {
            qWarning() << "not the add-address dialog:" << w;
            return;
        }
        // The radio button has to come first: the wildcard field is disabled until it is chosen
        // and would take no typing.
        if (wildcard)
            QTest::mouseClick(control<QRadioButton>(*dialog, u"rbWildcard"_s), Qt::LeftButton);
        QTest::keyClicks(control<QLineEdit>(*dialog, wildcard ? u"edWildcard"_s : u"edExact"_s), text);
        QTest::mouseClick(control<QPushButton>(*dialog, u"btnOK"_s), Qt::LeftButton);
        // If ОК was disabled, the click did nothing and the modal loop would go on waiting.
        // Rejecting the dialog lets the waiting test continue and fail on its own comparisons
        // instead of hanging.
        if (dialog->isVisible()) {
            qWarning() << "ОК did not close the add-address dialog";
            dialog->reject();
        }
    };
}

// Presses the mark, moves the mouse in four steps by the distance to
// `target` and releases it; positions are given relative to the mark where
// it was grabbed, as the mouse would deliver them while the mark moves.
void dragTo(QWidget *mark, int target, const ProbabilityBand &band)
{
    const QPoint grab(4, 4);
    // A mark that is not the band's first is taken to be the second, so `mark` must be one of the
    // two marks of this very band.
    const int current = mark == band.firstMark() ? band.firstOffset() : band.secondOffset();
    // Taken once, before the press: the moves below are worked out from where the mark stood at
    // the start, whatever it does meanwhile.
    const int startX = mark->x();
    const int dx = target - current;
    QTest::mousePress(mark, Qt::LeftButton, {}, grab);
    // Mouse positions are local to the mark, so its present x is subtracted each time. From 250 to
    // 104, dx is -146 and the steps lie at -36, -73, -109 and -146. If the mark followed the first
    // step, the second is sent at 4 - 73 + 36 = -33.
    for (int i = 1; i <= 4; ++i)
        QTest::mouseMove(mark, QPoint(startX + grab.x() + dx * i / 4 - mark->x(), grab.y()));
    // Worked out afresh after the last move. A mark that reached the target is released at the
    // grab point itself, x = 4; one stopped by the band's edge is released outside itself, as with
    // a real mouse that ran on.
    QTest::mouseRelease(mark, Qt::LeftButton, {}, QPoint(startX + grab.x() + dx - mark->x(), grab.y()));
}

// The statistical counts of `mailbox` (60 spam and 400 good messages learnt:
// lopsided) and an archive of `spam` messages marked spam and `good` marked
// not spam whose words the counts know.
void writeCalibrationFixture(const QByteArray &mailbox, int spam, int good)
{
    // 400 good messages against 60 spam is a ratio of 6.67, enough for the page to call the
    // learning one-sided; its text gives the ratio as 6.
    classify::StatisticalBase counts;
    counts.spamMessages = 60;
    counts.hamMessages = 400;
    // Each spam word is counted in all 60 spam messages and in no good one, and the words below
    // the other way round. The two kinds of archived mail thus share no known body word and can be
    // told apart completely.
    for (const char *word : {"pills", "casino", "jackpot"})
        counts.tokens.insert(word, {60, 0});
    for (const char *word : {"agenda", "meeting", "minutes"})
        counts.tokens.insert(word, {0, 400});
    // SaveStatisticalBase() returns an error text, empty on success. A failing QVERIFY here marks
    // the test failed but returns only from this helper, so the caller still runs on.
    QVERIFY(classify::SaveStatisticalBase(classify::statisticalBaseFile(mailbox), counts).isEmpty());
    QList<archive::ArchiveItem> items;
    // The first `spam` items are the spam ones. With 4 and 6, items 0 to 3 are marked "1" and 4 to
    // 9 "0"; with 0 and 3 there is no spam at all.
    for (int i = 0; i < spam + good; ++i) {
        const bool isSpam = i < spam;
        // Created with its full number of fields so that the marks can be set by index; fields not
        // set here stay empty.
        QList<QByteArray> entry(classify::kEntryFieldCount);
        entry[classify::kSpamMark] = isSpam ? "1" : "0";
        entry[classify::kSubject] = "archived";
        const QByteArray text = isSpam ? "From: deals@spam.example\r\nSubject: Win\r\n\r\npills casino jackpot\r\n"
                                       : "From: boss@work.example\r\nSubject: Agenda\r\n\r\nmeeting agenda minutes\r\n";
        items.append(archive::BuildArchiveEntry(entry, text));
    }
    // This appends to the live archive of the current data folder, so a second call would add to
    // the first. Each caller creates its TempDataDir beforehand, which keeps the counts in the
    // page's texts exact.
    QVERIFY(archive::AppendToArchive(archive::liveArchiveBase(), items));
}

// Tells a picture from a blank one: true as soon as a sampled pixel differs from the top left one.
// Only every third pixel in each direction is looked at, so a lone detail one or two pixels wide
// can be missed. A null image, such as a file that did not load, counts as blank.
bool drawnSomething(const QImage &image)
{
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

} // namespace

// QtTest runs the private slots in the order they are declared, and a slot ending in `_data`
// supplies the rows for the test of the same name. The tests share no members: each builds its own
// windows, and those that need files or settings begin with their own TempDataDir. The last two
// belong together, as screenshots() starts screenshotsUnderX() in a child process.
class tst_FiltersWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addAddressOkRules_data();
    void addAddressOkRules();
    void addAddressStartsAfreshAndTests();
    void whiteListRoundTrip();
    void whiteListQuestionsAndContacts();
    void labels_data();
    void labels();
    void marksDraggedTogetherAndPast();
    void calibrationOffer_data();
    void calibrationOffer();
    void calibrationNeedsBothKinds();
    void rulesPage();
    void virusPage();
    void keepsPageAndOpensHelp();
    void mainWindowCommand();
    void screenshots();
    void screenshotsUnderX();
};

// ---------------------------------------------------------------- add-address dialog

void tst_FiltersWindow::addAddressOkRules_data()
{
    QTest::addColumn<bool>("wildcard");
    QTest::addColumn<QString>("exact");
    // Typed only in rows with `wildcard` set, because the wildcard field is disabled otherwise.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("okEnabled");
    // Compared only in rows where ОК is enabled; elsewhere the dialog cannot be accepted and the
    // value stays empty.
    QTest::addColumn<QString>("result");
    QTest::newRow("exact empty") << false << QString() << u"*@x.ru"_s << false << QString();
    QTest::newRow("exact blanks only") << false << u"   "_s << QString() << false << QString();
    // Blanks count as nothing when ОК is enabled or disabled, yet text() hands the typed text back
    // as it is, blanks included. Trimming is left to whoever takes the result.
    QTest::newRow("exact, untrimmed result") << false << u" a@x.ru "_s << QString() << true << u" a@x.ru "_s;
    // Only the field of the chosen kind decides: a filled exact address does not enable ОК while
    // the wildcard is empty.
    QTest::newRow("wildcard empty, exact filled") << true << u"a@x.ru"_s << QString() << false << QString();
    QTest::newRow("wildcard filled") << true << QString() << u"*@x.ru"_s << true << u"*@x.ru"_s;
    QTest::newRow("wildcard blanks") << true << u"a@x.ru"_s << u"\t "_s << false << QString();
}

void tst_FiltersWindow::addAddressOkRules()
{
    QFETCH(bool, wildcard);
    QFETCH(QString, exact);
    QFETCH(QString, pattern);
    QFETCH(bool, okEnabled);
    QFETCH(QString, result);
    ui::TfrmAddAddress dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *edExact = control<QLineEdit>(dialog, u"edExact"_s);
    auto *edWildcard = control<QLineEdit>(dialog, u"edWildcard"_s);
    auto *ok = control<QPushButton>(dialog, u"btnOK"_s);
    // The opening state: exact address chosen, nothing typed, so neither ОК nor the pattern test
    // can be pressed.
    QVERIFY(!ok->isEnabled());
    QVERIFY(edExact->isEnabled());
    QVERIFY(!edWildcard->isEnabled());
    QVERIFY(!control<QPushButton>(dialog, u"btnTest"_s)->isEnabled());
    // Typed before the switch to wildcard, since choosing the wildcard disables this field. This
    // is how a row can leave text in the field that is not chosen.
    QTest::keyClicks(edExact, exact);
    if (wildcard) {
        QTest::mouseClick(control<QRadioButton>(dialog, u"rbWildcard"_s), Qt::LeftButton);
        QVERIFY(!edExact->isEnabled());
        QVERIFY(edWildcard->isEnabled());
        QVERIFY(control<QPushButton>(dialog, u"btnTest"_s)->isEnabled());
        // Focus depends on window activation, which goes through the event loop, so the comparison
        // is retried instead of made once.
        QTRY_COMPARE(QApplication::focusWidget(), edWildcard);
        QTest::keyClicks(edWildcard, pattern);
    }
    QCOMPARE(ok->isEnabled(), okEnabled);
    // Rows with a disabled ОК end here; the dialog goes away with the stack, neither accepted nor
    // rejected.
    if (okEnabled) {
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.text(), result);
    }
}

void tst_FiltersWindow::addAddressStartsAfreshAndTests()
{
    ui::TfrmAddAddress dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(control<QRadioButton>(dialog, u"rbWildcard"_s), Qt::LeftButton);
    // The pattern and the test address differ in letter case on purpose: the match has to ignore
    // case on both sides.
    QTest::keyClicks(control<QLineEdit>(dialog, u"edWildcard"_s), u"*@Example.ru"_s);
    QTest::keyClicks(control<QLineEdit>(dialog, u"edTest"_s), u"ivan@example.RU"_s);

    // Has to exist before btnTest is clicked, because the click opens a modal box and does not
    // return until that box is closed. It also records each box's title, text and icon for the
    // comparisons below.
    ModalAnswers answers;
    QTest::mouseClick(control<QPushButton>(dialog, u"btnTest"_s), Qt::LeftButton);
    // setText() replaces the old address, where keyClicks() would type on after it.
    control<QLineEdit>(dialog, u"edTest"_s)->setText(u"ivan@example.com"_s);
    QTest::mouseClick(control<QPushButton>(dialog, u"btnTest"_s), Qt::LeftButton);
    QCOMPARE(answers.boxes.size(), 2);
    QCOMPARE(answers.boxes[0].title, core::msg(u"msg_Information"));
    QCOMPARE(answers.boxes[0].text, core::msg(u"msg_MatchOk"));
    QCOMPARE(answers.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(answers.boxes[1].text, core::msg(u"msg_MatchBad"));

    // The same dialog object is closed and shown again. Its choice and all three fields must be
    // back in their first state, or the last address would turn up when the next one is added.
    dialog.reject();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(control<QRadioButton>(dialog, u"rbExact"_s)->isChecked());
    for (const char *name : {"edExact", "edWildcard", "edTest"})
        QVERIFY2(control<QLineEdit>(dialog, QLatin1String(name))->text().isEmpty(), name);
    QTRY_COMPARE(QApplication::focusWidget(), control<QLineEdit>(dialog, u"edExact"_s));
}

// ---------------------------------------------------------------- white list page

void tst_FiltersWindow::whiteListRoundTrip()
{
    // Created first and so destroyed last: the white list and the window write into this folder as
    // long as they live.
    test::TempDataDir dir;
    Owner owner;
    // Given out of order on purpose. The store keeps this order while the page shows the addresses
    // sorted, which the comparisons before and after closing tell apart.
    owner.whiteList.replaceEntries({"b@x.ru", "Anna@x.ru", "zed@x.ru"});
    TfrmTools window(owner.context());
    const QString importFile = dir.file(u"import.txt"_s);
    // One address the list already holds in other letter case, and one new: the import must add
    // only the second and keep the listed spelling of the first.
    dir.write(u"import.txt"_s, "ANNA@X.RU\r\nnew@import.ru\r\n");
    // Has no extension. The export is read back below as friends.txt, so the page has to add the
    // ending itself.
    const QString exportChoice = dir.file(u"friends"_s);
    // Takes the place of the file dialogs. It captures the two paths by reference, so they must
    // live as long as the window may ask for a file.
    window.setFileChooser([&](FilePurpose purpose) {
        return purpose == FilePurpose::ExportWhiteList ? exportChoice : importFile;
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *list = control<QListWidget>(window, u"lbFriends"_s);
    QCOMPARE(rowsOf(list), (QStringList{u"Anna@x.ru"_s, u"b@x.ru"_s, u"zed@x.ru"_s}));
    QVERIFY(!control<QPushButton>(window, u"btnDeleteFriend"_s)->isEnabled());

    ModalAnswers answers;
    // A known address in other letter case selects the listed entry.
    answers.then(addAddress(u"ANNA@x.ru"_s));
    // The click returns only after the add-address dialog has closed, which is why the answer is
    // queued beforehand.
    QTest::mouseClick(control<QPushButton>(window, u"btnAddFriend"_s), Qt::LeftButton);
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->currentRow(), 0);
    answers.then(addAddress(u"*@friends.ru"_s, true));
    QTest::mouseClick(control<QPushButton>(window, u"btnAddFriend"_s), Qt::LeftButton);
    QCOMPARE(rowsOf(list), (QStringList{u"*@friends.ru"_s, u"Anna@x.ru"_s, u"b@x.ru"_s, u"zed@x.ru"_s}));
    // The asterisk sorts before the letters, so the new pattern lands at the top and pushes the
    // others down by one.
    QCOMPARE(list->currentRow(), 0);

    // A check white-lists a sender while the window is open.
    QThread *check = QThread::create([&] { owner.whiteList.AddWhiteListEntry("checked@y.ru"); });
    check->start();
    // Waiting here puts the addition firmly between opening and closing the window, so the outcome
    // does not depend on timing. The thread must also have finished before it is deleted.
    check->wait();
    delete check;

    list->setCurrentRow(2); // b@x.ru
    QVERIFY(control<QPushButton>(window, u"btnDeleteFriend"_s)->isEnabled());
    answers.thenPress(QMessageBox::Yes);
    QTest::mouseClick(control<QPushButton>(window, u"btnDeleteFriend"_s), Qt::LeftButton);
    QCOMPARE(answers.boxes.last().text, core::formatCatalogue(core::msg(u"msg_ConfirmDeleteMail"), {u"b@x.ru"_s}));
    QCOMPARE(answers.boxes.last().title, core::msg(u"msg_ConfirmDelete"));
    QCOMPARE(answers.boxes.last().icon, QMessageBox::Question);
    QCOMPARE(rowsOf(list), (QStringList{u"*@friends.ru"_s, u"Anna@x.ru"_s, u"zed@x.ru"_s}));

    window.whiteListPage()->importTextFile();
    QCOMPARE(rowsOf(list), (QStringList{u"*@friends.ru"_s, u"Anna@x.ru"_s, u"new@import.ru"_s, u"zed@x.ru"_s}));
    window.whiteListPage()->exportTextFile();
    QCOMPARE(dir.read(u"friends.txt"_s), QByteArray("*@friends.ru\r\nAnna@x.ru\r\nnew@import.ru\r\nzed@x.ru\r\n"));
    // All queued answers were used up, so each dialog the test expected did appear.
    QCOMPARE(answers.pending(), 0);

    // Until the window closes the white list itself is untouched (plus the
    // check's sender).
    QCOMPARE(owner.whiteList.entries(),
             (QList<QByteArray>{"b@x.ru", "Anna@x.ru", "zed@x.ru", "checked@y.ru"}));
    QTest::mouseClick(control<QPushButton>(window, u"btnClose"_s), Qt::LeftButton);
    QVERIFY(!window.isVisible());
    const QList<QByteArray> expected{"*@friends.ru", "Anna@x.ru", "checked@y.ru", "new@import.ru", "zed@x.ru"};
    QCOMPARE(owner.whiteList.entries(), expected);
    QCOMPARE(owner.whiteListSaves, 1);
    QCOMPARE(dir.read(store::WhiteList::fileName()), store::WhiteList::serialize(expected));
    // The saved list is live at once: the pattern added on the page matches, ignoring case, and
    // the deleted address no longer does.
    QVERIFY(owner.whiteList.MatchWhiteList("someone@FRIENDS.ru"));
    QVERIFY(!owner.whiteList.MatchWhiteList("b@x.ru"));

    // Showing again takes a fresh copy.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The four addresses of the page and the one the check added, which the page shows only now.
    QCOMPARE(list->count(), 5);
    window.reject();
}

void tst_FiltersWindow::whiteListQuestionsAndContacts()
{
    test::TempDataDir dir;
    Owner owner;
    owner.whiteList.replaceEntries({"a@x.ru", "b@x.ru"});
    TfrmTools window(owner.context());
    QString chosen;
    // Captures `chosen` by reference, so each step below picks its file by assigning the variable
    // before it calls the import.
    window.setFileChooser([&](FilePurpose) { return chosen; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *list = control<QListWidget>(window, u"lbFriends"_s);
    ModalAnswers answers;

    answers.thenPress(QMessageBox::No);
    QTest::mouseClick(control<QPushButton>(window, u"btnClearFriends"_s), Qt::LeftButton);
    QCOMPARE(answers.boxes.last().text, core::msg(u"msg_ConfirmClearMails"));
    QCOMPARE(list->count(), 2);
    list->setCurrentRow(0);
    answers.thenPress(QMessageBox::No);
    QTest::mouseClick(control<QPushButton>(window, u"btnDeleteFriend"_s), Qt::LeftButton);
    // Answering No must leave the list alone even with a row selected and the delete button
    // enabled.
    QCOMPARE(list->count(), 2);
    answers.thenPress(QMessageBox::Yes);
    QTest::mouseClick(control<QPushButton>(window, u"btnClearFriends"_s), Qt::LeftButton);
    QCOMPARE(list->count(), 0);

    // The address book: a vCard export.
    dir.write(u"contacts.vcf"_s, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ivan\r\nEMAIL;TYPE=work:Ivan@Work.ru\r\n"
                                 "EMAIL:ivan@home.ru\r\nEND:VCARD\r\n");
    chosen = dir.file(u"contacts.vcf"_s);
    window.whiteListPage()->importContacts();
    QCOMPARE(rowsOf(list), (QStringList{u"ivan@home.ru"_s, u"Ivan@Work.ru"_s}));
    // An address book without addresses changes nothing and says so.
    dir.write(u"empty.csv"_s, "Name,Phone\r\nIvan,123\r\n");
    chosen = dir.file(u"empty.csv"_s);
    window.whiteListPage()->importContacts();
    // Only the beginning is compared, as the box may say more after the catalogue text.
    QVERIFY(answers.boxes.last().text.startsWith(core::msg(u"msg_outlook_empty")));
    QCOMPARE(answers.boxes.last().icon, QMessageBox::Warning);
    QCOMPARE(list->count(), 2);
    // An unreadable import file: the file error, nothing changes.
    chosen = dir.file(u"missing.txt"_s);
    window.whiteListPage()->importTextFile();
    QCOMPARE(answers.boxes.last().title, core::msg(u"msg_AttentionHeader"));
    QCOMPARE(list->count(), 2);
    window.accept();
    // The two entries set at the start are gone for good: clearing the page and importing
    // afterwards replaces them once the window is accepted.
    QCOMPARE(owner.whiteList.entries(), (QList<QByteArray>{"ivan@home.ru", "Ivan@Work.ru"}));
}

// ---------------------------------------------------------------- probability page

void tst_FiltersWindow::labels_data()
{
    // The columns are offsets on the strip, and the percentage grows with the offset: 104 stands
    // for 30% and 250 for 70%. It makes no difference which mark has the smaller offset; that one
    // bounds the not-spam range.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("default") << 250 << 104 << QStringList{u"0 - 30%"_s, u"31 - 69%"_s, u"70 - 100%"_s};
    // Both marks stand at 42%, yet no percentage may belong to two ranges, so spam begins at 43%
    // and the middle range is empty.
    QTest::newRow("same place") << 150 << 150 << QStringList{u"0 - 42%"_s, u"---"_s, u"43 - 100%"_s};
    // The marks give 30% and 32%. The single value left between them is printed as "31%", not as a
    // range.
    QTest::newRow("one between") << 104 << 111 << QStringList{u"0 - 30%"_s, u"31%"_s, u"32 - 100%"_s};
    // The two ends of the strip: not spam shrinks to 0% alone and spam to 100% alone.
    QTest::newRow("edges") << -4 << 359 << QStringList{u"0%"_s, u"1 - 99%"_s, u"100%"_s};
    // With not spam reaching 100% nothing is left above it, so spam is empty too, although the
    // thresholds are kept apart elsewhere.
    QTest::newRow("both at the right edge") << 359 << 359 << QStringList{u"0 - 100%"_s, u"---"_s, u"---"_s};
}

void tst_FiltersWindow::labels()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QStringList, expected);
    // A static function of the two offsets, so the texts can be checked without a window.
    const ProbabilityBand::Labels l = ProbabilityBand::labels(first, second);
    QCOMPARE((QStringList{l.notSpam, l.unsure, l.spam}), expected);
}

void tst_FiltersWindow::marksDraggedTogetherAndPast()
{
    test::TempDataDir dir;
    Owner owner;
    int changes = 0;
    // Counts the moments the settings really change, which shows that dragging alone does not
    // touch them.
    connect(&owner.settings, &core::Settings::changed, this, [&] { ++changes; });
    TfrmTools window(owner.context());
    window.setCurrentPage(TfrmTools::ProbabilityPageIndex);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A reference into the window, used again after it is closed and reopened: closing hides the
    // window and keeps its controls.
    ProbabilityBand &band = *window.band();
    // In the default position the first mark is the spam one at 70% and the second the not-spam
    // one at 30%. The next drags reverse these roles.
    QCOMPARE(band.firstOffset(), 250);
    QCOMPARE(band.secondOffset(), 104);
    auto *notSpam = control<QLabel>(window, u"lbNotSpamRange"_s);
    auto *unsure = control<QLabel>(window, u"lbUnsureRange"_s);
    auto *spam = control<QLabel>(window, u"lbSpamRange"_s);
    QCOMPARE((QStringList{notSpam->text(), unsure->text(), spam->text()}),
             (QStringList{u"0 - 30%"_s, u"31 - 69%"_s, u"70 - 100%"_s}));

    // The first mark onto the second: nothing is unsure any more.
    dragTo(band.firstMark(), 104, band);
    QCOMPARE(band.firstOffset(), 104);
    QCOMPARE(unsure->text(), u"---"_s);
    QCOMPARE(notSpam->text(), u"0 - 30%"_s);
    QCOMPARE(spam->text(), u"31 - 100%"_s);
    // Equal offsets still give thresholds one apart, here 30 and 31. Every percentage then falls
    // on exactly one side, which is what the labels 0 - 30% and 31 - 100% say.
    const classify::Thresholds together = classify::ComputeThresholds(band.firstOffset(), band.secondOffset());
    QCOMPARE(together.high, together.low + 1);

    // Past it: the first mark is now the not-spam one.
    dragTo(band.firstMark(), 40, band);
    // The first mark is now at 12% and the second still at 30%. The resting mark has changed
    // sides, so its 30% now opens the spam range, where before it closed the not-spam one.
    QCOMPARE(band.firstOffset(), 40);
    QCOMPARE((QStringList{notSpam->text(), unsure->text(), spam->text()}),
             (QStringList{u"0 - 12%"_s, u"13 - 29%"_s, u"30 - 100%"_s}));
    // Dragged past the strip's end, the mark stops at the band's edge.
    dragTo(band.secondMark(), 900, band);
    // The target 900 merely lies far beyond the strip; the offset must be held at the band's
    // greatest value.
    QCOMPARE(band.secondOffset(), ProbabilityBand::kMaxOffset);
    QCOMPARE(spam->text(), u"100%"_s);
    QCOMPARE(changes, 0); // nothing reaches the main window before closing

    // Escape keeps the marks just as the close button does; in this window it does not discard
    // changes.
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!window.isVisible());
    // Both marks moved, but they are stored in one edit, so listeners hear of a single change.
    QCOMPARE(changes, 1);
    // The offsets are stored per mark, not by size: slider1 stays the first mark's although it is
    // now the smaller.
    QCOMPARE(owner.settings.values().slider1, 40);
    QCOMPARE(owner.settings.values().slider2, ProbabilityBand::kMaxOffset);
    QCOMPARE(owner.settingsSaves, 1);
    QVERIFY(dir.exists(u"settings.dat"_s));

    // Opening again shows the stored marks; closing unchanged saves nothing.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(band.firstOffset(), 40);
    window.accept();
    QCOMPARE(owner.settingsSaves, 1);
}

void tst_FiltersWindow::calibrationOffer_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted: the marks move") << true;
    QTest::newRow("declined: the marks stay") << false;
}

// The suggestion is only offered, with a warning that its figures come from
// the mail the analyzer learnt from; the marks move on the user's word alone.
void tst_FiltersWindow::calibrationOffer()
{
    QFETCH(bool, accept);
    test::TempDataDir dir;
    writeCalibrationFixture("Home", 4, 6);
    Owner owner;
    // Mode 1 is the one the offer text names as the statistical analyzer. It is set before the
    // expected figures are computed, because they depend on the settings. This edit goes past the
    // save callback and so does not count in settingsSaves.
    owner.settings.edit([](core::SettingsValues &v) { v.rgAnalyzerMode = 1; });
    // Computed from the same archive and settings that the page will use, so the test checks how
    // the page presents and applies a suggestion without fixing its figures here.
    const archive::ArchiveCalibration expected = archive::CalibrateFromArchive("Home", owner.settings.values());
    QVERIFY(expected.hasSuggestion());
    // Had the suggestion equalled the default 30 and 70, accepting would move nothing and the two
    // rows of this test could not be told apart.
    QVERIFY(expected.suggested.low != 30 && expected.suggested.high != 70);

    TfrmTools window(owner.context());
    window.setCurrentPage(TfrmTools::ProbabilityPageIndex);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *mailbox = control<QComboBox>(window, u"cbCalibrationMailbox"_s);
    QCOMPARE(mailbox->count(), 2);
    // The fixture was written for "Home", the second account, so it has to be chosen before
    // calibrating.
    mailbox->setCurrentIndex(mailbox->findText(u"Home"_s));
    auto *acceptButton = control<QPushButton>(window, u"btnCalibrationAccept"_s);
    auto *declineButton = control<QPushButton>(window, u"btnCalibrationDecline"_s);
    QVERIFY(!acceptButton->isVisible() && !declineButton->isVisible());
    QTest::mouseClick(control<QPushButton>(window, u"btnCalibrate"_s), Qt::LeftButton);

    // Offered, not yet placed.
    const ProbabilityBand &band = *window.band();
    QCOMPARE(band.firstOffset(), 250);
    QCOMPARE(band.secondOffset(), 104);
    QVERIFY(acceptButton->isVisible() && declineButton->isVisible());
    auto *label = control<QLabel>(window, u"lbCalibration"_s);
    // Formatted through the default locale like the page's own text, since the decimal sign
    // depends on where the test runs.
    const QString caught = QLocale().toString(100.0, 'f', 1);
    const QString none = QLocale().toString(0.0, 'f', 1);
    // The figures come from the fixture: 4 spam and 6 good messages archived, 60 and 400 learnt.
    // %4 stands in three places and one argument fills them all, since both kinds are sorted
    // without a doubt or a mistake.
    const QString offer =
        u"По архиву (спам 4, не спам 6; статистический анализатор) предлагается: не спам до %1%, спам от %2%.\n"
        "На этих письмах: спама поймано %3%, не уверен %4%; хороших писем в спам %4%, не уверен %4%.\n"
        "Эти цифры завышены: анализатор проверен на тех же письмах, на которых учился. "
        "На новой почте ошибок будет больше.\n"
        "Изучено писем: спам 60, не спам 400. Обучение однобоко: хороших писем в 6 раз больше, чем спама."_s
            .arg(expected.suggested.low)
            .arg(expected.suggested.high)
            .arg(caught, none);
    QCOMPARE(label->text(), offer);

    QTest::mouseClick(accept ? acceptButton : declineButton, Qt::LeftButton);
    QVERIFY(!acceptButton->isVisible() && !declineButton->isVisible());
    if (accept) {
        // The first mark takes the upper threshold and the second the lower, as in the default
        // layout.
        QCOMPARE(band.firstOffset(), classify::SliderForThreshold(expected.suggested.high));
        QCOMPARE(band.secondOffset(), classify::SliderForThreshold(expected.suggested.low));
        // Turns the placed offsets back into percentages. SliderForThreshold() must pick offsets
        // that give exactly the suggested values, or the analyzer would work with other limits
        // than the user agreed to.
        const classify::Thresholds placed = classify::ComputeThresholds(band.firstOffset(), band.secondOffset());
        QCOMPARE(placed.low, expected.suggested.low);
        QCOMPARE(placed.high, expected.suggested.high);
        QCOMPARE(control<QLabel>(window, u"lbSpamRange"_s)->text(), u"%1 - 100%"_s.arg(placed.high));
        // The answer is added below the offer, which stays readable after the buttons have gone.
        QCOMPARE(label->text(), offer + u"\nМетки поставлены."_s);
    } else {
        QCOMPARE(band.firstOffset(), 250);
        QCOMPARE(band.secondOffset(), 104);
        QCOMPARE(label->text(), offer + u"\nМетки оставлены на месте."_s);
    }

    // Closing keeps the marks as after a drag; declined, there is nothing to keep.
    window.accept();
    // Holds for both rows: after accepting, the suggested offsets were stored; after declining,
    // band and settings both still have the defaults, and no save was asked for.
    QCOMPARE(owner.settings.values().slider1, band.firstOffset());
    QCOMPARE(owner.settings.values().slider2, band.secondOffset());
    QCOMPARE(owner.settingsSaves, accept ? 1 : 0);
}

void tst_FiltersWindow::calibrationNeedsBothKinds()
{
    test::TempDataDir dir;
    // Three good messages and no spam, so there is nothing to compare the good mail with and no
    // threshold can be suggested.
    writeCalibrationFixture("Work", 0, 3);
    Owner owner;
    TfrmTools window(owner.context());
    window.setCurrentPage(TfrmTools::ProbabilityPageIndex);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The first account is selected without any action, and it is the one the fixture was written
    // for.
    QCOMPARE(control<QComboBox>(window, u"cbCalibrationMailbox"_s)->currentText(), u"Work"_s);
    QTest::mouseClick(control<QPushButton>(window, u"btnCalibrate"_s), Qt::LeftButton);
    QCOMPARE(window.band()->firstOffset(), 250);
    QCOMPARE(window.band()->secondOffset(), 104);
    QVERIFY(!control<QPushButton>(window, u"btnCalibrationAccept"_s)->isVisible());
    // The line about the learnt messages appears even without a suggestion, since it comes from
    // the statistical counts and not from the archive.
    QCOMPARE(control<QLabel>(window, u"lbCalibration"_s)->text(),
             u"В архиве нет писем, помеченных как спам: подбирать не по чему, метки оставлены на месте.\n"
             "Изучено писем: спам 60, не спам 400. Обучение однобоко: хороших писем в 6 раз больше, чем спама."_s);
    window.accept();
    QCOMPARE(owner.settingsSaves, 0);
}

// ---------------------------------------------------------------- rules page

void tst_FiltersWindow::rulesPage()
{
    test::TempDataDir dir;
    Owner owner;
    // NewRule() gives an enabled rule, as the check mark below confirms. The fields set here make
    // it act on a subject containing the listed word; the condition flag and its word list go
    // together, as do the action flag and its marks.
    store::TRule spamRule = store::TRule::NewRule(0);
    spamRule.Name = "Spam words";
    spamRule.Conditions[2] = 1;
    spamRule.SubjectWords = "viagra\r\n";
    spamRule.Actions[0] = 1;
    spamRule.MarkChosen = 1;
    spamRule.MarkAsSpam = 1;
    QVERIFY(owner.rules.append(spamRule));
    TfrmTools window(owner.context());
    window.setCurrentPage(TfrmTools::RulesPageIndex);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *list = control<QListWidget>(window, u"clbRules"_s);
    auto *description = control<QTextBrowser>(window, u"reRuleDescription"_s);
    auto *edit = control<QPushButton>(window, u"btnEditRule"_s);
    auto *remove = control<QPushButton>(window, u"btnDeleteRule"_s);
    QCOMPARE(rowsOf(list), QStringList{u"Spam words"_s});
    QCOMPARE(list->item(0)->checkState(), Qt::Checked);
    // Editing and deleting need a selected rule, and none is selected on opening.
    QVERIFY(!edit->isEnabled());
    QVERIFY(!remove->isEnabled());
    QVERIFY(description->toPlainText().isEmpty());

    // Whether the rules change a message whose subject holds the rule's word.
    auto rulesJudge = [&] {
        // Runs the rules on a copy and compares it with the original, so any change made by a rule
        // counts, whichever field it touches.
        const check::MessageEntry original = test::makeEntry(10, u"cheap viagra"_s);
        check::MessageEntry entry = original;
        // The named view holds the rules for the whole evaluation and is released when the lambda
        // returns, before the page edits them again.
        const auto view = owner.rules.lockForReading();
        classify::EvaluateRules(view.rules(), entry, classify::RuleMessage{}, classify::RuleContext{});
        return entry != original;
    };
    QVERIFY(rulesJudge());

    // The check mark is the rule's Enabled flag, at once and on disk.
    list->item(0)->setCheckState(Qt::Unchecked);
    QVERIFY(!rulesJudge()); // the next message is judged without it
    store::TRule stored;
    QVERIFY(owner.rules.at(0, stored));
    QCOMPARE(stored.Enabled, quint8(0));
    // A second list that loads the file again, to check what was written and not just what is in
    // memory. It is reused after each change below.
    store::RuleList reread;
    QCOMPARE(reread.LoadRules(), store::RuleList::LoadStatus::Ok);
    QVERIFY(reread.at(0, stored));
    QCOMPARE(stored.Enabled, quint8(0));

    list->setCurrentRow(0);
    QVERIFY(edit->isEnabled());
    QVERIFY(remove->isEnabled());
    QVERIFY(description->toPlainText().contains(u"viagra"_s));

    // Create: the editor gets txt_NewRule with the next number; ОК appends
    // the rule enabled and checked.
    ModalAnswers answers;
    // The editor's rule is copied out while the editor is open, because the dialog is gone by the
    // time the comparisons run. The variable serves the editing step below as well.
    store::TRule shownToEditor;
    bool nameEnabled = false;
    answers.then([&](QWidget *w) {
        auto *editor = qobject_cast<ui::TfrmRule *>(w);
        QVERIFY(editor);
        shownToEditor = editor->rule();
        nameEnabled = control<QLineEdit>(*editor, u"edName"_s)->isEnabled();
        editor->accept();
    });
    QTest::mouseClick(control<QPushButton>(window, u"btnNewRule"_s), Qt::LeftButton);
    // The proposed number is the count of rules plus one: one rule exists, so it is 2. Rule names
    // are held in code page 1251, hence the conversion.
    QCOMPARE(shownToEditor.Name, core::toCp1251(core::formatCatalogue(core::msg(u"txt_NewRule"), {u"2"_s})));
    QVERIFY(nameEnabled);
    QCOMPARE(owner.rules.count(), 2);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(1)->checkState(), Qt::Checked);
    // The new rule becomes the selected one, so the edit step has to select row 0 again.
    QCOMPARE(list->currentRow(), 1);
    QVERIFY(owner.rules.at(1, stored));
    QCOMPARE(stored.Enabled, quint8(1));
    QCOMPARE(reread.LoadRules(), store::RuleList::LoadStatus::Ok);
    QCOMPARE(reread.count(), 2);

    // Edit (double click too) hands the editor a copy of the selected rule.
    answers.then([&](QWidget *w) {
        auto *editor = qobject_cast<ui::TfrmRule *>(w);
        QVERIFY(editor);
        shownToEditor = editor->rule();
        nameEnabled = control<QLineEdit>(*editor, u"edName"_s)->isEnabled();
        editor->reject();
    });
    list->setCurrentRow(0);
    const QPoint onFirst = list->visualItemRect(list->item(0)).center();
    // A press before the double click, as a real mouse delivers it. The events go to the viewport
    // because visualItemRect() gives its coordinates.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, onFirst);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onFirst);
    // Retried because the editor need not have opened and closed by the time the double click
    // returns.
    QTRY_COMPARE(answers.pending(), 0);
    QCOMPARE(shownToEditor.Name, QByteArray("Spam words"));
    QVERIFY(!nameEnabled); // an existing rule keeps its name
    QCOMPARE(shownToEditor.SubjectWords, QByteArray("viagra\r\n"));

    // Delete: No keeps the rule, Yes removes it from list and file.
    answers.thenPress(QMessageBox::No);
    QTest::mouseClick(remove, Qt::LeftButton);
    // The question names the rule, so it also proves that row 0 is still the one selected.
    QCOMPARE(answers.boxes.last().text,
             core::formatCatalogue(core::msg(u"msg_ConfirmDeleteRule"), {u"Spam words"_s}));
    QCOMPARE(answers.boxes.last().title, core::msg(u"msg_ConfirmDelete"));
    QCOMPARE(owner.rules.count(), 2);
    answers.thenPress(QMessageBox::Yes);
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(owner.rules.count(), 1);
    QCOMPARE(list->count(), 1);
    QCOMPARE(reread.LoadRules(), store::RuleList::LoadStatus::Ok);
    QCOMPARE(reread.count(), 1);
    // The rule left in the file is the one created above, so the deletion took the selected row
    // and not the last one.
    QVERIFY(reread.at(0, stored));
    QVERIFY(stored.Name.startsWith(core::toCp1251(u"Новое правило")));
    window.accept();
}

// ---------------------------------------------------------------- virus page

void tst_FiltersWindow::virusPage()
{
    test::TempDataDir dir;
    const QList<classify::TVirusDef> definitions{{"Klez.E", "", "readme.pif\r\n"}, {"Sober.A", "hi", ""}};
    // Has to be in place before the window is built: the page reads the virus base during
    // construction, and the labels are checked below before the window is ever shown.
    dir.write(u"virlist.vdb"_s, classify::SerializeVirusBase(definitions, core::toOleDate(QDate(2005, 3, 15))));
    Owner owner;
    {
        TfrmTools window(owner.context());
        window.setCurrentPage(TfrmTools::VirusPageIndex);
        QCOMPARE(control<QLabel>(window, u"lbVirCount"_s)->text(), u"2"_s);
        QCOMPARE(control<QLabel>(window, u"lbVirDate"_s)->text(), u"15.03.2005"_s);
        QCOMPARE(rowsOf(control<QListWidget>(window, u"lbVirList"_s)), (QStringList{u"Klez.E"_s, u"Sober.A"_s}));
        QCOMPARE(window.virusPage()->names(), (QList<QByteArray>{"Klez.E", "Sober.A"}));

        // "Загрузить с сервера": the update window, modal; the page is read
        // again when it closes.
        ModalAnswers answers;
        bool updateWindowShown = false;
        answers.then([&](QWidget *w) {
            auto *update = qobject_cast<ui::TfrmLoadVir *>(w);
            if (!update)
                return;
            // Set only when the right window came up; with any other window the flag stays false
            // and the check after the click fails.
            updateWindowShown = update->windowTitle() == u"Обновление вирусной базы"_s;
            QList<classify::TVirusDef> more = definitions;
            more.append({"Mydoom.B", "", "doc.zip\r\n"});
            // Stands in for a finished download: the file changes while the update window is open.
            // That window is then rejected, so the page has to read the base again however the
            // window was closed.
            dir.write(u"virlist.vdb"_s, classify::SerializeVirusBase(more, core::toOleDate(QDate(2005, 4, 1))));
            update->reject();
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(control<QPushButton>(window, u"btnLoadVir"_s), Qt::LeftButton);
        QVERIFY(updateWindowShown);
        // The click returned only after the update window had closed, so the new count and date
        // must already be there without waiting.
        QCOMPARE(control<QLabel>(window, u"lbVirCount"_s)->text(), u"3"_s);
        QCOMPARE(control<QLabel>(window, u"lbVirDate"_s)->text(), u"01.04.2005"_s);
        QCOMPARE(control<QListWidget>(window, u"lbVirList"_s)->count(), 3);
        window.reject();
    }
    struct Case {
        QByteArray bytes;
        const char16_t *message;
    };
    QByteArray wrongVersion = classify::SerializeVirusBase(definitions, 0);
    // Changes one byte after serializing, so the signature stays intact and the reader gets as far
    // as rejecting the version.
    wrongVersion[26] = 99;
    QByteArray wrongSignature = classify::SerializeVirusBase(definitions, 0);
    // Breaks the very first byte, so the file is not recognized as a virus base at all.
    wrongSignature[0] = 'X';
    for (const Case &c : {Case{wrongSignature, u"msg_bad_virdb"}, Case{wrongVersion, u"msg_bad_virdbver"}}) {
        dir.write(u"virlist.vdb"_s, c.bytes);
        // Must exist before the window: the error box opens from the window's constructor and
        // would otherwise wait there for a person.
        ModalAnswers answers;
        TfrmTools window(owner.context());
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].text, core::msg(c.message));
        QCOMPARE(answers.boxes[0].title, core::msg(u"msg_AttentionHeader"));
        QCOMPARE(answers.boxes[0].icon, QMessageBox::Critical);
        // A rejected file leaves the page empty with an unknown date; none of its definitions are
        // shown, though only one byte was altered.
        QCOMPARE(control<QListWidget>(window, u"lbVirList"_s)->count(), 0);
        QCOMPARE(control<QLabel>(window, u"lbVirDate"_s)->text(), u"???"_s);
    }
    // A base that does not exist is no error. The page shows zero and an unknown date, and no
    // answers are prepared because no box is expected.
    QFile::remove(dir.file(u"virlist.vdb"_s));
    TfrmTools window(owner.context());
    QCOMPARE(control<QLabel>(window, u"lbVirCount"_s)->text(), u"0"_s);
    QCOMPARE(control<QLabel>(window, u"lbVirDate"_s)->text(), u"???"_s);
}

// ---------------------------------------------------------------- window

void tst_FiltersWindow::keepsPageAndOpensHelp()
{
    test::TempDataDir dir;
    Owner owner;
    TfrmTools window(owner.context());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), u"Фильтры"_s);
    QCOMPARE(window.currentPage(), int(TfrmTools::WhiteListPageIndex));
    QVERIFY(control<QAbstractButton>(window, u"btnWhiteList"_s)->isChecked());
    // The page buttons exclude each other: pressing one must release the white list's.
    QTest::mouseClick(control<QAbstractButton>(window, u"btnProbability"_s), Qt::LeftButton);
    QCOMPARE(window.currentPage(), int(TfrmTools::ProbabilityPageIndex));
    QVERIFY(!control<QAbstractButton>(window, u"btnWhiteList"_s)->isChecked());
    QTest::mouseClick(control<QPushButton>(window, u"btnClose"_s), Qt::LeftButton);
    // The same window object is shown again, so the page survives closing for as long as the
    // object lives.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.currentPage(), int(TfrmTools::ProbabilityPageIndex));
    QVERIFY(control<QAbstractButton>(window, u"btnProbability"_s)->isChecked());

    // Every page has its explanation and help link.
    QStringList topics;
    // Gathers the help labels from all pages, including hidden ones, as findChildren() does not
    // look at visibility.
    for (QLabel *label : window.findChildren<QLabel *>())
        if (label->objectName().startsWith(u"lbHelp"_s))
            topics.append(label->property("helpKeyword").toString());
    // Sorted because findChildren() follows the object tree and not the numbers. Comparing the
    // full list then catches a page without a link as well as a topic used twice.
    topics.sort();
    QCOMPARE(topics, (QStringList{u"2.2"_s, u"2.3"_s, u"2.4"_s, u"2.55"_s}));
    window.reject();
}

void tst_FiltersWindow::mainWindowCommand()
{
    test::TempDataDir dir;
    {
        store::AccountList accounts;
        store::TAccount a;
        a.Name = "first";
        // The loopback address with port 1 keeps the test away from any real mail server.
        a.Server = "127.0.0.1";
        a.Port = 1;
        a.UserName = "user";
        QCOMPARE(accounts.add(a), store::AccountList::Result::Ok);
        // The account list is saved and dropped before the main window is built, which has to find
        // the account in the data folder.
        QVERIFY(accounts.save());
    }
    ui::StartOptions options;
    options.startProxies = false;
    ui::Tmain main(options);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    // At 50% this message lies between the default thresholds of 30 and 70, so it starts as unsure
    // and changes class once the upper one falls to 50 or below.
    const check::MessageEntry unsure = test::makeEntry(50, u"unsure"_s);
    main.mailboxes().at(0).append(test::makeEntry(10, u"first"_s), "text", {1, "uid1"});
    main.mailboxes().at(0).append(unsure, "text", {2, "uid2"});
    // The entries were put straight into the mailbox, so the window has to be told before the grid
    // can list them.
    main.mailboxes().notifyChanged(0);
    main.selectMailbox(0);
    ui::MessageListModel *model = main.grid()->listModel();
    // The grid decides the order of the rows, so the message is looked up by its subject.
    int row = -1;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->entryForRow(r) && model->entryForRow(r)->value(classify::kSubject) == "unsure")
            row = r;
    QVERIFY(row >= 0);
    // Makes the other of the two rows current, since the look of the current row would hide the
    // background colour being tested.
    main.grid()->setCurrentIndex(model->index(row == 0 ? 1 : 0, 0));
    const QRect cell = main.grid()->visualRect(model->index(row, model->columnOfType(classify::kSubject)));
    // Takes the pixel just inside the cell's top left corner, away from its edge lines and,
    // normally, from the text. The viewport is drawn afresh at each call, so the lambda serves
    // before and after the change.
    auto rowColour = [&] { return main.grid()->viewport()->grab().toImage().pixelColor(cell.left() + 1, cell.top() + 1); };
    // A copy and not a reference: it has to keep the old sliders for the last colour comparison.
    const core::SettingsValues before = main.settings().values();
    QCOMPARE(rowColour(), ui::MessageGridDelegate::rowLook(unsure, before).background);

    auto *command = main.findChild<QToolButton *>(u"btnFilters"_s);
    QVERIFY(command);
    QVERIFY(command->isEnabled());
    ModalAnswers answers;
    answers.then([](QWidget *w) {
        auto *window = qobject_cast<TfrmTools *>(w);
        if (!window)
            return;
        window->setCurrentPage(TfrmTools::ProbabilityPageIndex);
        // The spam mark from 70% down to 48%: 50% becomes spam.
        dragTo(window->band()->firstMark(), 170, *window->band());
        window->accept();
    });
    // Blocks until the queued answer has closed the filters window, so the new settings can be
    // read right afterwards.
    QTest::mouseClick(command, Qt::LeftButton);
    QCOMPARE(answers.pending(), 0);
    QVERIFY(main.filtersWindow());
    const core::SettingsValues after = main.settings().values();
    QCOMPARE(after.slider1, 170);
    QCOMPARE(classify::ComputeThresholds(after.slider1, after.slider2).high, 48);
    // The message itself was not touched. Its new colour follows from the new thresholds alone,
    // which shows that the open grid was redrawn.
    QCOMPARE(rowColour(), ui::MessageGridDelegate::rowLook(unsure, after).background);
    // Without this the comparison above would also pass if unsure and spam happened to look alike.
    QVERIFY(rowColour() != ui::MessageGridDelegate::rowLook(unsure, before).background);
    // Stored with the settings at once.
    core::Settings reread;
    reread.load(core::KnownLanguages::anyLanguage());
    QCOMPARE(reread.values().slider1, 170);

    // The window is kept, with its page.
    answers.then([](QWidget *w) {
        auto *window = qobject_cast<TfrmTools *>(w);
        if (window && window->currentPage() == TfrmTools::ProbabilityPageIndex)
            window->reject();
    });
    // Remembered before the second click, to prove that the command shows the same object again
    // and does not build a new one.
    TfrmTools *first = main.filtersWindow();
    QTest::mouseClick(command, Qt::LeftButton);
    QCOMPARE(answers.pending(), 0);
    QCOMPARE(main.filtersWindow(), first);
    QVERIFY(!first->isVisible());
}

// Runs the X test below in a child process under Xvfb and checks the
// pictures it leaves in the build folder.
void tst_FiltersWindow::screenshots()
{
    // On an X display the pictures can be taken directly, and starting another run from here would
    // be pointless.
    if (QGuiApplication::platformName() == u"xcb"_s)
        QSKIP("already on a display; see screenshotsUnderX");
    const QString folder = QCoreApplication::applicationDirPath();
    // The file names have to agree with those passed to shoot() in screenshotsUnderX(); the folder
    // of the test program is what both processes have in common.
    const QStringList pictures{folder + u"/screenshot-filters-whitelist.png"_s,
                               folder + u"/screenshot-filters-rules.png"_s,
                               folder + u"/screenshot-filters-probability.png"_s,
                               folder + u"/screenshot-filters-viruses.png"_s,
                               folder + u"/screenshot-add-address.png"_s,
                               folder + u"/screenshot-virus-update.png"_s,
                               folder + u"/screenshot-virus-update-no-host.png"_s};
    // Pictures from an earlier run are removed first, or they would pass for new ones when the
    // child process writes nothing.
    for (const QString &picture : pictures)
        QFile::remove(picture);
    const test::XvfbRun run = test::runTestFunctionUnderXvfb(u"screenshotsUnderX"_s);
    // A machine without Xvfb skips the test; only a run that started and failed counts as a
    // failure.
    if (!run.available)
        QSKIP("xvfb-run is not installed");
    // Checked before the pictures, because a failed child explains missing ones better than their
    // names do.
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    for (const QString &picture : pictures)
        QVERIFY2(drawnSomething(QImage(picture)), qPrintable(picture));
}

void tst_FiltersWindow::screenshotsUnderX()
{
    // The pictures are taken from the screen itself, so the test skips itself in an ordinary run
    // on another platform.
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("needs an X display (run by the screenshots test under Xvfb)");
    const QString folder = QCoreApplication::applicationDirPath();
    QScreen *screen = QGuiApplication::primaryScreen();
    test::TempDataDir dir;
    const QList<classify::TVirusDef> definitions{
        {"I-Worm.Klez.E", "", "readme.pif\r\n"}, {"I-Worm.Sober.A", "hi", ""}, {"Email-Worm.Mydoom", "", "doc.zip\r\n"}};
    dir.write(u"virlist.vdb"_s, classify::SerializeVirusBase(definitions, core::toOleDate(QDate(2005, 3, 15))));
    Owner owner;
    // An exact address, a pattern and a Cyrillic address, so that the picture shows each kind. The
    // store holds bytes in code page 1251, hence the conversion.
    owner.whiteList.replaceEntries({"ivan.petrov@example.ru", "*@family.example.org", "anna@work.example.com",
                                    core::toCp1251(u"сергей@пример.рф")});
    store::TRule rule = store::TRule::NewRule(0);
    rule.Name = core::toCp1251(u"Рассылки в архив");
    rule.Conditions[0] = 1;
    rule.FromAddresses = "*@news.example.com\r\n*@lists.example.org\r\n";
    rule.FromAny = 1;
    rule.Actions[0] = 1;
    rule.MarkChosen = 1;
    owner.rules.append(rule);
    store::TRule second = store::TRule::NewRule(1);
    // A disabled rule gives the picture an unchecked row beside the checked one.
    second.Enabled = 0;
    owner.rules.append(second);

    TfrmTools window(owner.context());
    // A fixed place near the corner, so that the rectangle grabbed later matches where the window
    // stands.
    window.move(60, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto shoot = [&](QWidget &w, const QString &name) {
        w.repaint();
        // Gives the X server time to put the window on the screen; repaint() alone does not wait
        // for that.
        QTest::qWait(300);
        // Window 0 is the whole screen, so the picture includes the frame and anything lying on
        // top. x() and y() count from the frame's corner, which is why they are paired with the
        // frame's size and not the widget's.
        const QImage shot = screen->grabWindow(0, w.x(), w.y(), w.frameGeometry().width(),
                                               w.frameGeometry().height()).toImage();
        QVERIFY(drawnSomething(shot));
        QVERIFY(shot.save(folder + name));
    };
    control<QListWidget>(window, u"lbFriends"_s)->setCurrentRow(1);
    shoot(window, u"/screenshot-filters-whitelist.png"_s);
    QTest::mouseClick(control<QAbstractButton>(window, u"btnRules"_s), Qt::LeftButton);
    control<QListWidget>(window, u"clbRules"_s)->setCurrentRow(0);
    shoot(window, u"/screenshot-filters-rules.png"_s);
    QTest::mouseClick(control<QAbstractButton>(window, u"btnProbability"_s), Qt::LeftButton);
    // Written only now, with the window already open: the archive and the counts are read when the
    // button is pressed. Calibrating first makes the picture show an offer with its buttons.
    writeCalibrationFixture("Work", 4, 6);
    owner.settings.edit([](core::SettingsValues &v) { v.rgAnalyzerMode = 1; });
    QTest::mouseClick(control<QPushButton>(window, u"btnCalibrate"_s), Qt::LeftButton);
    shoot(window, u"/screenshot-filters-probability.png"_s);
    QTest::mouseClick(control<QAbstractButton>(window, u"btnViruses"_s), Qt::LeftButton);
    shoot(window, u"/screenshot-filters-viruses.png"_s);

    ui::TfrmAddAddress add;
    add.move(120, 120);
    add.show();
    QVERIFY(QTest::qWaitForWindowExposed(&add));
    // The pattern is chosen so that the picture shows the dialog with its wildcard field and test
    // button enabled.
    QTest::mouseClick(control<QRadioButton>(add, u"rbWildcard"_s), Qt::LeftButton);
    QTest::keyClicks(control<QLineEdit>(add, u"edWildcard"_s), u"*@example.ru"_s);
    shoot(add, u"/screenshot-add-address.png"_s);
    add.reject();

    test::HttpFileServer server;
    // A local server in this process stands in for the update host, so the pictures need no
    // network.
    QVERIFY(server.start());
    // The two lines after "ok" are the two updates the list is expected to show.
    server.setFile(u"/spmregfrm00/virupd.php"_s, "ok\r\n01-04-2005 12-20480\r\n16-03-2005 3-1536\r\n");
    core::Registry().setValue(u"update_host"_s, server.baseUrl());
    ui::TfrmLoadVir update;
    update.move(120, 120);
    update.show();
    QVERIFY(QTest::qWaitForWindowExposed(&update));
    QTest::mouseClick(control<QPushButton>(update, u"btnGetList"_s), Qt::LeftButton);
    // The answer arrives through the event loop, which also drives the local server, so the rows
    // are waited for and not read straight after the click.
    QTRY_COMPARE(control<QTreeWidget>(update, u"lvUpdates"_s)->topLevelItemCount(), 2);
    shoot(update, u"/screenshot-virus-update.png"_s);
    update.reject();

    core::Registry().setValue(u"update_host"_s, QString());
    update.show();
    QVERIFY(QTest::qWaitForWindowExposed(&update));
    // The parent test only checks that each picture is not one flat colour; how the windows look
    // is left to the eye.
    shoot(update, u"/screenshot-virus-update-no-host.png"_s);
}

// Supplies main() with a QApplication and QtTest's command line, which allows a single test
// function to be run by name. The moc file is included below because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_MAIN(tst_FiltersWindow)
#include "tst_FiltersWindow.moc"
