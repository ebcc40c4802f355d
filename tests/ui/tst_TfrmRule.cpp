/*
 * Drives the rule editor window through its real widgets and checks the texts it shows and the
 * TRule it hands back. A typical test ticks items in the condition or action list, queues steps in
 * a ModalSteps object, then clicks a link in the description, which opens a parameter dialog for
 * those steps to answer. VERIFY_STEPS comes after the click and before the rule is read. Tests
 * build their own editor and share no state. Pictures are taken separately, by a child process
 * running on an X display.
 */
#include "FileDialogAnswer.h"
#include "RuleEditorTestSupport.h"
#include "support/XvfbRun.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "store/RuleEditing.h"
#include "store/TRule.h"
#include "ui/ColourPanel.h"
#include "ui/RuleParameterActionDialogs.h"
#include "ui/RuleParameterListDialogs.h"
#include "ui/TfrmRule.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>

using namespace qv;
using namespace Qt::StringLiterals;
using store::TRule;
using test::ModalSteps;
using test::named;
using ui::TfrmRule;

namespace {

const QString kTitle = u"Применить данное правило при получении сообщения"_s;

// Works for the editor as well as its dialogs, since both name their OK button btnOK.
QPushButton *okOf(QWidget *dialog)
{
    return named<QPushButton>(dialog, "btnOK");
}

// A step for the word-list dialog: adds `entries` by typing them, picks the
// choices and presses OK.
ModalSteps::Step typeWords(QStringList entries, bool negate, bool any)
{
    // Captures by copy: the step runs after typeWords has returned, when references to its
    // parameters would dangle. False tells the caller that this dialog is not the one the step is
    // for.
    return [=](QDialog *top) {
        if (top->objectName() != u"frmWordList"_s)
            return false;
        auto *edit = named<QLineEdit>(top, "edEntry");
        for (const QString &entry : entries) {
            test::typeText(edit, entry);
            QTest::keyClick(edit, Qt::Key_Return);
        }
        // Both pairs of buttons are set explicitly, so the outcome does not hang on what the
        // dialog was preset to. For example, negate false with any true picks rbAll and rbOr.
        named<QRadioButton>(top, negate ? "rbNot" : "rbAll")->click();
        named<QRadioButton>(top, any ? "rbOr" : "rbAnd")->click();
        okOf(top)->click();
        return true;
    };
}

// Builds a step that waits for the named dialog, lets `fill` work on it and presses OK. A failed
// QVERIFY inside `fill` returns from `fill` alone, so OK is still clicked and the dialog does not
// stay open.
ModalSteps::Step pressOk(const char *dialogName, std::function<void(QDialog *)> fill = {})
{
    // `fill` is copied into the step because it is called later. It may be empty, and calling an
    // empty std::function throws, hence the test before the call.
    return ModalSteps::on(QLatin1String(dialogName), [fill](QDialog *top) {
        if (fill)
            fill(top);
        okOf(top)->click();
    });
}

// The argument is one less than the number in the default name: 2 gives "#3", as newAndEditedRule
// checks.
TRule newRule()
{
    return TRule::NewRule(2);
}

// Tells a painted picture from a blank one by looking for a sampled pixel that differs from the
// top left one. It looks at every third pixel in both directions, so in a row 10 wide it reads x =
// 0, 3, 6 and 9; a detail thinner than that can be missed.
bool drawnSomething(const QImage &image)
{
    // Must come before the pixel read, because a null image has no pixel at 0, 0. It also turns a
    // picture file that could not be loaded into a plain "no".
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

// QtTest finds the tests through the private slots. A slot ending in _data is not a test itself:
// it fills the rows for the slot of the same name without the suffix, which then runs once per
// row, so the two names must be kept in step.
class tst_TfrmRule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newAndEditedRule();
    void conditionsJoinedByOrThroughTheDialogs();
    void importedListIsCutAfter25Characters();
    void untickingClearsTheList();
    void colourShownAndPicked();
    void okChecks();
    void wordListDialogEnabling();
    void enterAddsAndKeepsTheDialogOpen_data();
    void enterAddsAndKeepsTheDialogOpen();
    void extensionDialog();
    void smallDialogsEnabling_data();
    void smallDialogsEnabling();
    void replyDialogLoadsAFile();
    void screenshots();
    void screenshotsUnderX();
};

void tst_TfrmRule::newAndEditedRule()
{
    // The second argument tells an existing rule from a new one. With false the name can be edited
    // and has the focus; with true, further down, the name is disabled and the focus starts in the
    // condition list.
    TfrmRule editor(newRule(), false, {}, nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QCOMPARE(editor.windowTitle(), u"Создание правила"_s);
    auto *name = named<QLineEdit>(&editor, "edName");
    QCOMPARE(name->text(), u"Новое правило #3"_s);
    QVERIFY(name->isEnabled());
    // Focus arrives through the event loop, so this check retries instead of looking once.
    QTRY_VERIFY(name->hasFocus());
    auto *conditions = named<QListWidget>(&editor, "clbConditions");
    auto *actions = named<QListWidget>(&editor, "clbActions");
    QCOMPARE(conditions->count(), 10);
    QCOMPARE(actions->count(), 5);
    // List rows count from 0 while rules number their conditions from 1: row 2 is condition 3.
    QCOMPARE(conditions->item(2)->text(), u"Искать сообщения, содержащие заданные слова в поле \"Тема:\""_s);
    QCOMPARE(actions->item(0)->text(), u"Пометить как спам/не спам"_s);
    QCOMPARE(test::descriptionLines(named<QTextBrowser>(&editor, "reDescription")).first(), kTitle);
    // The name is copied into the rule as typed.
    name->selectAll();
    // The old name is selected first, so typing replaces it instead of adding to it. The rule
    // keeps its text as Windows-1251 bytes, hence the conversion in the comparison.
    test::typeText(name, u"Скидки"_s);
    QCOMPARE(editor.rule().Name, core::toCp1251(u"Скидки"));

    TRule existing = TRule::CodeWordRule("secret");
    TfrmRule edit(existing, true, {}, nullptr);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QVERIFY(!named<QLineEdit>(&edit, "edName")->isEnabled());
    QVERIFY(!named<QLabel>(&edit, "lblName")->isEnabled());
    QTRY_VERIFY(named<QListWidget>(&edit, "clbConditions")->hasFocus());
    QCOMPARE(named<QListWidget>(&edit, "clbConditions")->item(2)->checkState(), Qt::Checked);
    QCOMPARE(named<QListWidget>(&edit, "clbConditions")->item(0)->checkState(), Qt::Unchecked);
    QCOMPARE(named<QListWidget>(&edit, "clbActions")->item(0)->checkState(), Qt::Checked);
    const QStringList lines = test::descriptionLines(named<QTextBrowser>(&edit, "reDescription"));
    // Ticked conditions come before ticked actions in the description. value() yields an empty
    // string for a missing line, so a short description fails the comparison instead of stopping
    // the program on a bad index.
    QCOMPARE(lines.value(1), u"Искать сообщения, содержащие заданные слова ('secret') в поле \"Тема:\""_s);
    QCOMPARE(lines.value(2), u"Пометить как спам/не спам (не спам)"_s);
    // Untouched, the editor gives the rule back as it came.
    QCOMPARE(edit.rule(), existing);
}

void tst_TfrmRule::conditionsJoinedByOrThroughTheDialogs()
{
    TfrmRule editor(newRule(), false, {}, nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    auto *conditions = named<QListWidget>(&editor, "clbConditions");
    auto *description = named<QTextBrowser>(&editor, "reDescription");
    test::toggleItem(conditions, 0);
    test::toggleItem(conditions, 2);
    QCOMPARE(editor.rule().Conditions[0], quint8(1));
    QCOMPARE(editor.rule().Conditions[2], quint8(1));

    ModalSteps steps;
    // Has to be queued before the click that opens the dialog. The words are joined by "or" and
    // not negated.
    steps.then(typeWords({u"alpha"_s, u"beta"_s}, false, true));
    QVERIFY(test::clickLink(description, 2, u"заданные слова"_s));
    VERIFY_STEPS(steps);
    // A list is stored as one byte string in which each entry ends in CR LF, the last one
    // included.
    QCOMPARE(editor.rule().SubjectWords, QByteArray("alpha\r\nbeta\r\n"));
    QCOMPARE(editor.rule().SubjectAny, quint8(1));

    steps.then(typeWords({u"  ~boss#@example.org$ "_s}, true, false));
    QVERIFY(test::clickLink(description, 1, u"адресатов"_s));
    VERIFY_STEPS(steps);
    QCOMPARE(editor.rule().FromAddresses, QByteArray("boss@example.org\r\n"));
    QCOMPARE(editor.rule().FromNegate, quint8(1));

    // The joining word opens "Или/И", preset to "all".
    steps.then([](QDialog *top) {
        if (top->objectName() != u"frmAndOr"_s)
            return false;
        if (!named<QRadioButton>(top, "rbAllConditions")->isChecked())
            return false;
        named<QRadioButton>(top, "rbAnyCondition")->click();
        okOf(top)->click();
        return true;
    });
    QVERIFY(test::clickLink(description, 2, u"и"_s));
    VERIFY_STEPS(steps);
    QCOMPARE(editor.rule().AnyCondition, quint8(1));

    const QStringList lines = test::descriptionLines(description);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], kTitle);
    QCOMPARE(lines[1], u"Искать сообщения, содержащие адресатов не ('boss@example.org') в поле \"От:\""_s);
    // The two "или" have different sources: the leading one comes from AnyCondition, which joins
    // conditions, and the one between the words from SubjectAny, which joins the entries of this
    // list.
    QCOMPARE(lines[2], u"   или Искать сообщения, содержащие заданные слова ('alpha' или 'beta') в поле \"Тема:\""_s);

    // Reopened, the list dialog shows the rule's list again: the entries
    // after the first row, joined by the chosen word.
    steps.then([](QDialog *top) {
        auto *list = named<QListWidget>(top, "lbList");
        if (!list || !top->isVisible())
            return false;
        QStringList rows;
        for (int i = 0; i < list->count(); ++i)
            rows.append(list->item(i)->text());
        // Row 0 is a heading and not an entry. The first entry stands alone and the joining word
        // starts at the second, so two words make three rows.
        if (rows != QStringList{u"Искать сообщения, содержащие в поле"_s, u"'alpha'"_s, u"или 'beta'"_s})
            return false;
        top->reject();
        return true;
    });
    QVERIFY(test::clickLink(description, 2, u"заданные слова"_s));
    VERIFY_STEPS(steps);
}

void tst_TfrmRule::importedListIsCutAfter25Characters()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"words.txt"_s);
    QFile file(path);
    // The file is closed before the dialog reads it, so that the buffered text is on disk by then.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("unsubscribe\nlimited-offer\n\nwinner\nWINNER\nmillions\nlottery\npharmacy\n");
    file.close();

    TfrmRule editor(newRule(), false, {}, nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    // Row 3 is condition 4, whose words go to TextWords.
    test::toggleItem(named<QListWidget>(&editor, "clbConditions"), 3);
    ModalSteps steps;
    steps.then(ModalSteps::on(u"frmWordList"_s, [](QDialog *top) {
        named<QRadioButton>(top, "rbOr")->click();
        // The click is posted, not made directly, so that this step can return before the file
        // dialog opens. That dialog is then met by the next step.
        QMetaObject::invokeMethod(named<QPushButton>(top, "btnImport"), &QPushButton::click, Qt::QueuedConnection);
    }));
    // The file dialog is recognised by its type, not by an object name.
    steps.then([path](QDialog *top) {
        auto *chooser = qobject_cast<QFileDialog *>(top);
        if (!chooser)
            return false;
        return test::chooseFile(chooser, path);
    });
    // Meets the same word-list dialog a second time, after the file dialog has closed. It presses
    // OK only once the imported rows are in the list.
    steps.then([](QDialog *top) {
        if (top->objectName() != u"frmWordList"_s)
            return false;
        auto *list = named<QListWidget>(top, "lbList");
        if (list->count() != 7) // the first row and six words: the blank line and "WINNER" are left out
            return false;
        okOf(top)->click();
        return true;
    });
    QVERIFY(test::clickLink(named<QTextBrowser>(&editor, "reDescription"), 1, u"заданные слова"_s));
    VERIFY_STEPS(steps);
    // The source file had bare LF line ends; the stored list has CR LF. Of "winner" and "WINNER"
    // the first spelling is kept, so duplicates are matched without regard to case.
    QCOMPARE(editor.rule().TextWords, QByteArray("unsubscribe\r\nlimited-offer\r\nwinner\r\nmillions\r\nlottery\r\npharmacy\r\n"));
    // The cut at 25 counts quotes and joining words too: 'unsubscribe' takes 13, the blank, "или"
    // and another blank bring it to 18, and 'limite with its opening quote takes the last 7. Then
    // come the three dots, with no closing quote.
    QCOMPARE(test::descriptionLines(named<QTextBrowser>(&editor, "reDescription")).value(1),
             u"Искать сообщения, содержащие заданные слова ('unsubscribe' или 'limite...)"_s);
}

// Ticks the same condition on, off and on again. The parameter has to be gone from the rule, not
// merely hidden while the condition is unticked.
void tst_TfrmRule::untickingClearsTheList()
{
    TfrmRule editor(newRule(), false, {}, nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    auto *conditions = named<QListWidget>(&editor, "clbConditions");
    auto *description = named<QTextBrowser>(&editor, "reDescription");
    test::toggleItem(conditions, 0);
    ModalSteps steps;
    steps.then(typeWords({u"a@example.org"_s}, false, false));
    QVERIFY(test::clickLink(description, 1, u"адресатов"_s));
    VERIFY_STEPS(steps);
    QCOMPARE(test::descriptionLines(description).value(1), u"Искать сообщения, содержащие адресатов ('a@example.org') в поле \"От:\""_s);
    test::toggleItem(conditions, 0);
    // With nothing ticked the description is the heading followed by one empty line, not the
    // heading alone.
    QCOMPARE(test::descriptionLines(description), (QStringList{kTitle, QString()}));
    test::toggleItem(conditions, 0);
    QCOMPARE(test::descriptionLines(description).value(1), u"Искать сообщения, содержащие адресатов в поле \"От:\""_s);
    QVERIFY(editor.rule().FromAddresses.isEmpty());
}

void tst_TfrmRule::colourShownAndPicked()
{
    TRule rule = newRule();
    store::setConditionTicked(rule, 8, true);
    store::setActionTicked(rule, 5, true);
    rule.Colour = store::ruleColourText(255, 0, 16);
    TfrmRule editor(rule, true, {}, nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    auto *description = named<QTextBrowser>(&editor, "reDescription");
    QCOMPARE(test::descriptionLines(description).value(2), u"Пометить указанным цветом (R: FF, G: 00, B: 10)"_s);

    ModalSteps steps;
    steps.then(pressOk("frmColour", [](QDialog *top) {
        // The typed pointer is needed for chosen() and palette(), which a plain QDialog does not
        // have.
        auto *dialog = qobject_cast<ui::RuleColourDialog *>(top);
        QVERIFY(dialog);
        // Opened on the rule's colour.
        QCOMPARE(named<ui::ColourPanel>(top, "pnlColour")->colour(), QColor(255, 0, 16));
        auto *palette = named<QLabel>(top, "imgPalette");
        // The background between the swatches is no colour.
        QTest::mouseClick(palette, Qt::LeftButton, {}, QPoint(0, 0));
        QCOMPARE(dialog->chosen(), QColor(255, 0, 16));
        const QPoint blue = test::swatchOf(dialog->palette(), QColor(0, 0, 255));
        // Stops before the click if no point for blue was found, since a click at a negative
        // position would test nothing.
        QVERIFY(blue.x() >= 0);
        QTest::mouseClick(palette, Qt::LeftButton, {}, blue);
        QCOMPARE(named<ui::ColourPanel>(top, "pnlColour")->colour(), QColor(0, 0, 255));
    }));
    QVERIFY(test::clickLink(description, 2, u"цветом"_s));
    VERIFY_STEPS(steps);
    // The colour is stored as decimal text with blue in the high byte and red in the low one. Pure
    // blue is therefore 0xFF0000, written as 16711680, although the same hex digits mean red in
    // HTML notation.
    QCOMPARE(editor.rule().Colour, QByteArray::number(0xFF0000));
    QCOMPARE(test::descriptionLines(description).value(2), u"Пометить указанным цветом (R: 00, G: 00, B: FF)"_s);
}

void tst_TfrmRule::okChecks()
{
    TfrmRule editor(newRule(), false, {}, nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    auto *ok = named<QPushButton>(&editor, "btnOK");
    auto *conditions = named<QListWidget>(&editor, "clbConditions");
    auto *actions = named<QListWidget>(&editor, "clbActions");
    auto *name = named<QLineEdit>(&editor, "edName");

    ModalSteps steps;
    // `boxes` keeps the message boxes of the whole test in order, so the later checks read entries
    // 1 and 2, and the final size of 3 shows that no further box appeared.
    steps.answerBox();
    ok->click();
    VERIFY_STEPS(steps);
    // A refused OK must leave the editor open, so that the user can complete the rule.
    QVERIFY(editor.isVisible());
    QCOMPARE(steps.boxes.value(0).caption, u"Ошибка"_s);
    QCOMPARE(steps.boxes.value(0).text, core::msg(u"msg_no_cond"));
    QCOMPARE(steps.boxes.value(0).icon, QMessageBox::Warning);

    // A condition without an action is still "no conditions and actions".
    test::toggleItem(conditions, 5);
    steps.answerBox();
    ok->click();
    VERIFY_STEPS(steps);
    QCOMPARE(steps.boxes.value(1).text, core::msg(u"msg_no_cond"));

    // Condition 6 with size 0 lacks its parameter.
    test::toggleItem(actions, 3);
    steps.answerBox();
    ok->click();
    VERIFY_STEPS(steps);
    QCOMPARE(steps.boxes.value(2).text, core::msg(u"msg_empty_cond"));
    QVERIFY(editor.isVisible());

    steps.then(pressOk("frmSize", [](QDialog *top) {
        auto *size = named<QSpinBox>(top, "seSize");
        QCOMPARE(size->maximum(), 102400);
        // The number is typed over the selected old value instead of being set in code, so it
        // takes the same path as a user's input.
        size->setFocus();
        size->selectAll();
        test::typeText(size, u"150"_s);
    }));
    QVERIFY(test::clickLink(named<QTextBrowser>(&editor, "reDescription"), 1, u"заданный размер"_s));
    VERIFY_STEPS(steps);
    QCOMPARE(editor.rule().SizeKB, 150);

    // An empty name: the cursor goes to the name field (after a beep) and the
    // rule is accepted all the same.
    name->setFocus();
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    // Moves the focus away from the name first; otherwise the later focus check would pass even if
    // OK had not moved it.
    conditions->setFocus();
    QSignalSpy accepted(&editor, &QDialog::accepted);
    ok->click();
    QCOMPARE(accepted.count(), 1);
    // Asks the editor which child has its focus instead of calling hasFocus(), because the window
    // is closing and need not be active any more.
    QCOMPARE(editor.focusWidget(), name);
    QVERIFY(steps.boxes.size() == 3);
    QTRY_VERIFY(!editor.isVisible());
    QVERIFY(editor.rule().Name.isEmpty());
    QCOMPARE(editor.result(), int(QDialog::Accepted));
}

// Follows the enabled state of the buttons through an edit that ends in Cancel. OK and Add depend
// on different things: OK on the list holding an entry, Add on the field holding more than blanks.
void tst_TfrmRule::wordListDialogEnabling()
{
    TfrmRule editor(newRule(), false, {}, nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    test::toggleItem(named<QListWidget>(&editor, "clbConditions"), 1);
    ModalSteps steps;
    steps.then(ModalSteps::on(u"frmWordList"_s, [](QDialog *top) {
        // A failed check returns from this lambda at once and would skip a click placed at the
        // end. The checks can still work on the widgets after Cancel, as they exist while the step
        // runs.
        named<QPushButton>(top, "btnCancel")->click(); // closed whatever the checks below say
        QCOMPARE(top->windowTitle(), u"Выбор адресатов"_s);
        QCOMPARE(named<QRadioButton>(top, "rbNot")->text(), core::msg(u"txt_rbNot_addr"));
        auto *edit = named<QLineEdit>(top, "edEntry");
        auto *add = named<QPushButton>(top, "btnAdd");
        auto *remove = named<QPushButton>(top, "btnDelete");
        auto *list = named<QListWidget>(top, "lbList");
        QVERIFY(!okOf(top)->isEnabled());
        QVERIFY(!add->isEnabled());
        test::typeText(edit, u"   "_s);
        QVERIFY(!add->isEnabled());
        // Removes the blanks typed before, so that the next entry starts from an empty field.
        edit->clear();
        test::typeText(edit, u"x@example.org"_s);
        QVERIFY(add->isEnabled());
        add->click();
        // Adding empties the field and puts the cursor back into it, ready for the next entry.
        QVERIFY(edit->text().isEmpty());
        QCOMPARE(top->focusWidget(), edit);
        QVERIFY(okOf(top)->isEnabled());
        test::typeText(edit, u"y@example.org"_s);
        add->click();
        // Three rows are the heading and two entries. The joining word is "и" because the choice
        // of rbAnd or rbOr has not been touched.
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(2)->text(), u"и 'y@example.org'"_s);
        named<QRadioButton>(top, "rbNot")->click();
        QCOMPARE(list->item(0)->text(), u"Искать сообщения, не содержащие в поле"_s);
        // The heading is a row of the list like the others, so it can be selected, but it must not
        // be removable.
        list->setCurrentRow(0);
        QVERIFY(!remove->isEnabled());
        list->setCurrentRow(1);
        QVERIFY(remove->isEnabled());
        // The second click works without a new selection, because after a removal an entry is
        // still current. Two removals take the list from 3 rows to 1, the heading, which counts as
        // empty for OK.
        remove->click();
        remove->click();
        QCOMPARE(list->count(), 1);
        QVERIFY(!okOf(top)->isEnabled());
        QVERIFY(!remove->isEnabled());
    }));
    QVERIFY(test::clickLink(named<QTextBrowser>(&editor, "reDescription"), 1, u"адресатов"_s));
    VERIFY_STEPS(steps);
    // Cancel changed nothing.
    QVERIFY(editor.rule().ToAddresses.isEmpty());
    // "Not" was chosen in the dialog before the last checks, so this shows that the choices are
    // dropped along with the entries.
    QCOMPARE(editor.rule().ToNegate, quint8(0));
}

// Enter in the entry field adds the entry and nothing else, however many
// are typed; only OK closes the dialog.
void tst_TfrmRule::enterAddsAndKeepsTheDialogOpen_data()
{
    // "condition" is a row of the list, counted from 0. The "number" column of
    // smallDialogsEnabling_data counts from 1 instead.
    QTest::addColumn<int>("condition");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("saved");
    QTest::newRow("words") << 3 << u"заданные слова"_s << u"frmWordList"_s << u"edEntry"_s
                           << QStringList{u"скидка"_s, u"распродажа"_s}
                           << QStringList{u"'скидка'"_s, u"и 'распродажа'"_s} << u"скидка\r\nраспродажа\r\n"_s;
    // The extensions are typed without a dot and listed and saved with one: "док" becomes ".док".
    // Cyrillic text also covers the conversion to Windows-1251.
    QTest::newRow("extensions") << 6 << u"файлов"_s << u"frmExtensions"_s << u"cbExtension"_s
                                << QStringList{u"док"_s, u"архив"_s}
                                << QStringList{u"'.док'"_s, u"и '.архив'"_s} << u".док\r\n.архив\r\n"_s;
}

void tst_TfrmRule::enterAddsAndKeepsTheDialogOpen()
{
    QFETCH(int, condition);
    QFETCH(QString, link);
    QFETCH(QString, dialog);
    QFETCH(QString, field);
    QFETCH(QStringList, typed);
    QFETCH(QStringList, listed);
    QFETCH(QString, saved);
    TfrmRule editor(newRule(), false, {}, nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    test::toggleItem(named<QListWidget>(&editor, "clbConditions"), condition);
    // Set inside the step once all the typing is done. The step returns early if Enter closed the
    // dialog, and this flag is what then makes the test fail.
    bool stayedOpen = false;
    ModalSteps steps;
    steps.then(ModalSteps::on(dialog, [&](QDialog *top) {
        // Looked up as a plain QWidget because the field is a line edit in one dialog and a combo
        // box in the other. The temporary from toLatin1() lives until the call ends, so the
        // pointer into it stays valid long enough.
        auto *entry = named<QWidget>(top, field.toLatin1().constData());
        entry->setFocus();
        for (const QString &word : typed) {
            test::typeText(entry, word);
            QTest::keyClick(entry, Qt::Key_Return);
            if (!top->isVisible()) {
                top->reject(); // closed by Enter: nothing is kept
                return;
            }
        }
        stayedOpen = true;
        auto *list = named<QListWidget>(top, "lbList");
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(1)->text(), listed.value(0));
        QCOMPARE(list->item(2)->text(), listed.value(1));
        okOf(top)->click();
        QVERIFY(!top->isVisible());
    }));
    QVERIFY(test::clickLink(named<QTextBrowser>(&editor, "reDescription"), 1, link));
    VERIFY_STEPS(steps);
    QVERIFY(stayedOpen);
    // One condition is ticked, so one of the two lists is empty and their sum is the other. This
    // lets both data rows share the check.
    QCOMPARE(editor.rule().TextWords + editor.rule().Extensions, core::toCp1251(saved));
}

void tst_TfrmRule::extensionDialog()
{
    TfrmRule editor(newRule(), false, {}, nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    test::toggleItem(named<QListWidget>(&editor, "clbConditions"), 6);
    ModalSteps steps;
    steps.then(pressOk("frmExtensions", [](QDialog *top) {
        auto *combo = named<QComboBox>(top, "cbExtension");
        auto *add = named<QPushButton>(top, "btnAdd");
        // The system's registered extensions, without their dots.
        QVERIFY(combo->findText(u"pdf"_s) >= 0);
        QVERIFY(combo->findText(u".pdf"_s) < 0);
        QVERIFY(!okOf(top)->isEnabled());
        QVERIFY(!add->isEnabled());
        combo->setFocus();
        test::typeText(combo, u"pdf"_s);
        // The label follows the typing, before Add is pressed, and shows the dot that the user
        // left out.
        QCOMPARE(named<QLabel>(top, "lbExtension")->text(), u"<b>.pdf</b>"_s);
        QVERIFY(!named<QLabel>(top, "lbTypeName")->text().isEmpty());
        QVERIFY(!named<QLabel>(top, "imgType")->pixmap().isNull());
        add->click();
        // Typed with its dot this time: the dot must not be doubled, so "pdf" and ".exe" end up in
        // the same form.
        test::typeText(combo, u".exe"_s);
        QTest::keyClick(combo, Qt::Key_Return);
        // At most nine characters.
        test::typeText(combo, u"abcdefghijkl"_s);
        QCOMPARE(combo->currentText(), u"abcdefghi"_s);
        // Chosen after the entries were added, so the row already in the list has to change its
        // joining word too.
        named<QRadioButton>(top, "rbOr")->click();
        auto *list = named<QListWidget>(top, "lbList");
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(1)->text(), u"'.pdf'"_s);
        QCOMPARE(list->item(2)->text(), u"или '.exe'"_s);
    }));
    QVERIFY(test::clickLink(named<QTextBrowser>(&editor, "reDescription"), 1, u"файлов"_s));
    VERIFY_STEPS(steps);
    // The text still standing in the entry field, "abcdefghi", is not saved: OK takes what is in
    // the list and does not add a pending entry.
    QCOMPARE(editor.rule().Extensions, QByteArray(".pdf\r\n.exe\r\n"));
    QCOMPARE(editor.rule().ExtAny, quint8(1));
    QCOMPARE(test::descriptionLines(named<QTextBrowser>(&editor, "reDescription")).value(1),
             u"Искать сообщения с вложением файлов ('.pdf' или '.exe')"_s);
}

// Each small dialog: what OK needs, and what it writes into the rule.
void tst_TfrmRule::smallDialogsEnabling_data()
{
    // "condition" tells which list "number" belongs to, and "number" counts from 1. "step" carries
    // the checks made inside the dialog, and "shown" is the description line expected afterwards.
    QTest::addColumn<bool>("condition");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("link");
    QTest::addColumn<ModalSteps::Step>("step");
    QTest::addColumn<QString>("shown");

    // The two accounts are those smallDialogsEnabling passes to the editor. None is preset, so OK
    // waits for a choice; index 1 is the second, "Работа".
    QTest::newRow("account") << true << 5 << u"учетной записи"_s << pressOk("frmAccount", [](QDialog *top) {
        auto *combo = named<QComboBox>(top, "cbAccount");
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->currentIndex(), -1);
        QVERIFY(!okOf(top)->isEnabled());
        combo->setCurrentIndex(1);
        QVERIFY(okOf(top)->isEnabled());
    }) << u"Искать сообщения, полученные с учетной записи (Работа)"_s;
    QTest::newRow("category") << true << 9 << u"категории"_s << pressOk("frmCategory", [](QDialog *top) {
        QVERIFY(!okOf(top)->isEnabled());
        named<QRadioButton>(top, "rbUnsure")->click();
        QVERIFY(okOf(top)->isEnabled());
    }) << u"Искать сообщения относящиеся к категории (не уверен)"_s;
    // OK needs a header name and a text together. The name is emptied again while the text stays,
    // to show that the text alone is not enough, and then typed by hand, since the combo box also
    // takes names that are not picked from its list.
    QTest::newRow("header") << true << 10 << u"заголовке"_s << pressOk("frmHeader", [](QDialog *top) {
        auto *name = named<QComboBox>(top, "cbHeaderName");
        auto *value = named<QLineEdit>(top, "edHeaderText");
        QCOMPARE(name->count(), 6);
        QVERIFY(named<QRadioButton>(top, "rbEquals")->isChecked());
        QVERIFY(!okOf(top)->isEnabled());
        name->setCurrentIndex(name->findText(u"X-Mailer"_s));
        QVERIFY(!okOf(top)->isEnabled());
        test::typeText(value, u"BulkMailer"_s);
        QVERIFY(okOf(top)->isEnabled());
        name->setEditText({});
        QVERIFY(!okOf(top)->isEnabled());
        name->setFocus();
        test::typeText(name, u"X-Spam-Flag"_s);
        QVERIFY(okOf(top)->isEnabled());
        named<QRadioButton>(top, "rbNotEquals")->click();
    }) << u"Искать сообщения у которых в заголовке письма (X-Spam-Flag<>BulkMailer)"_s;
    // OK is enabled from the start here. A size of 0 is turned down later, by the editor's own OK,
    // as okChecks shows.
    QTest::newRow("size") << true << 6 << u"заданный"_s << pressOk("frmSize", [](QDialog *top) {
        QVERIFY(okOf(top)->isEnabled());
        named<QSpinBox>(top, "seSize")->setValue(2048);
    }) << u"Искать сообщения, размер которых превышает заданный размер (2048 Kb)"_s;
    // Neither answer is preset. The rule records separately that a choice was made, in MarkChosen,
    // so that "not spam" can be told from "not chosen yet".
    QTest::newRow("mark") << false << 1 << u"спам"_s << pressOk("frmMark", [](QDialog *top) {
        QVERIFY(!okOf(top)->isEnabled());
        named<QRadioButton>(top, "rbMarkSpam")->click();
        QVERIFY(okOf(top)->isEnabled());
    }) << u"Пометить как спам/не спам (спам)"_s;
    // OK depends on the text alone, as the recipient already has a preset, rbFrom. Choosing
    // rbFound is what makes ReplyTo 1 in the rule.
    QTest::newRow("reply") << false << 3 << u"сообщением"_s << pressOk("frmReply", [](QDialog *top) {
        auto *text = named<QPlainTextEdit>(top, "memReply");
        QVERIFY(!okOf(top)->isEnabled());
        QVERIFY(named<QRadioButton>(top, "rbFrom")->isChecked());
        QVERIFY(top->minimumSize().width() >= 340 && top->minimumSize().height() >= 230);
        text->setFocus();
        test::typeText(text, u"Я в отпуске"_s);
        QVERIFY(okOf(top)->isEnabled());
        named<QRadioButton>(top, "rbFound")->click();
    }) << u"Ответить заданным сообщением (Я в отпуске)"_s;
}

void tst_TfrmRule::smallDialogsEnabling()
{
    QFETCH(bool, condition);
    QFETCH(int, number);
    QFETCH(QString, link);
    QFETCH(ModalSteps::Step, step);
    QFETCH(QString, shown);
    // Account names are passed as Windows-1251 bytes, the form in which the chosen one is stored
    // in the rule.
    TfrmRule editor(newRule(), false, {"Home", core::toCp1251(u"Работа")}, nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    test::toggleItem(named<QListWidget>(&editor, condition ? "clbConditions" : "clbActions"), number - 1);
    ModalSteps steps;
    steps.then(step);
    QVERIFY(test::clickLink(named<QTextBrowser>(&editor, "reDescription"), 1, link));
    VERIFY_STEPS(steps);
    QCOMPARE(test::descriptionLines(named<QTextBrowser>(&editor, "reDescription")).value(1), shown);
    const TRule rule = editor.rule();
    // The number alone is not enough to pick the check, because conditions and actions are both
    // numbered from 1.
    if (condition && number == 5)
        QCOMPARE(rule.Account, core::toCp1251(u"Работа"));
    if (!condition && number == 3) {
        QCOMPARE(rule.ReplyMessage, core::toCp1251(u"Я в отпуске"));
        QCOMPARE(rule.ReplyTo, quint8(1));
    }
    if (!condition && number == 1)
        QCOMPARE((std::pair{rule.MarkChosen, rule.MarkAsSpam}), (std::pair<quint8, quint8>{1, 1}));
    if (condition && number == 10)
        QCOMPARE(rule.HeaderEquals, quint8(0));
}

void tst_TfrmRule::replyDialogLoadsAFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"reply.txt"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written in Windows-1251 with a line break in the middle. With the break shown as a blank,
    // the greeting takes 13 characters and " Я в отпуске" the other 12, so the description is cut
    // at 25 right after that word.
    file.write(core::toCp1251(u"Здравствуйте!\r\nЯ в отпуске до понедельника.\r\n"));
    file.close();

    TRule rule = newRule();
    store::setActionTicked(rule, 3, true);
    rule.ReplyMessage = "old";
    TfrmRule editor(rule, false, {}, nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    ModalSteps steps;
    steps.then(ModalSteps::on(u"frmReply"_s, [](QDialog *top) {
        // Posted before the comparison, so a mismatch there does not stop the steps that follow.
        // The comparison still sees the old text, because the click runs after this step has
        // returned.
        QMetaObject::invokeMethod(named<QPushButton>(top, "btnLoad"), &QPushButton::click, Qt::QueuedConnection);
        QCOMPARE(named<QPlainTextEdit>(top, "memReply")->toPlainText(), u"old"_s);
    }));
    steps.then([path](QDialog *top) {
        auto *chooser = qobject_cast<QFileDialog *>(top);
        if (!chooser)
            return false;
        return test::chooseFile(chooser, path);
    });
    // The reply dialog is met again once the file dialog has closed, and OK then takes over the
    // loaded text.
    steps.then(pressOk("frmReply"));
    QVERIFY(test::clickLink(named<QTextBrowser>(&editor, "reDescription"), 1, u"сообщением"_s));
    VERIFY_STEPS(steps);
    // The loaded text replaces "old" instead of being added to it. The edit field hands out its
    // line breaks as plain LF, so the CR LF pairs must be restored on the way into the rule.
    QCOMPARE(editor.rule().ReplyMessage, core::toCp1251(u"Здравствуйте!\r\nЯ в отпуске до понедельника.\r\n"));
    // The reply's line break shows as a space: the item keeps its one line.
    QCOMPARE(test::descriptionLines(named<QTextBrowser>(&editor, "reDescription")).value(1),
             u"Ответить заданным сообщением (Здравствуйте! Я в отпуске...)"_s);
}

// Runs the X test below in a child process under Xvfb and checks the
// pictures it leaves in the build folder.
void tst_TfrmRule::screenshots()
{
    // The child process runs on xcb, so this check also keeps it from starting a child of its own.
    if (QGuiApplication::platformName() == u"xcb"_s)
        QSKIP("already on a display; see screenshotsUnderX");
    const QString folder = QCoreApplication::applicationDirPath();
    const QStringList pictures{folder + u"/screenshot-rule-editor.png"_s, folder + u"/screenshot-rule-words.png"_s,
                               folder + u"/screenshot-rule-extensions.png"_s, folder + u"/screenshot-rule-colour.png"_s};
    // Removes pictures of an earlier run, which would otherwise pass the check below even if the
    // child drew nothing.
    for (const QString &picture : pictures)
        QFile::remove(picture);
    const test::XvfbRun run = test::runTestFunctionUnderXvfb(u"screenshotsUnderX"_s);
    if (!run.available)
        QSKIP("xvfb-run is not installed");
    // Checked before the pictures, so that a failing child is reported with its own message and
    // not as a missing file.
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    for (const QString &picture : pictures)
        QVERIFY2(drawnSomething(QImage(picture)), qPrintable(picture));
}

void tst_TfrmRule::screenshotsUnderX()
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("needs an X display (run by the screenshots test under Xvfb)");
    const QString folder = QCoreApplication::applicationDirPath();
    QScreen *screen = QGuiApplication::primaryScreen();
    // Grabs from the screen, not from the widget: window 0 stands for the whole screen, and the
    // position and frame size cut out the window with its border. Whatever covers the window at
    // that moment is in the picture too. The wait gives it time to be moved and painted, and a
    // blank picture is not saved.
    const auto shoot = [&](QWidget *window, const QString &name) {
        QTest::qWait(300);
        const QImage shot = screen->grabWindow(0, window->x(), window->y(), window->frameGeometry().width(),
                                               window->frameGeometry().height()).toImage();
        return drawnSomething(shot) && shot.save(folder + u'/' + name);
    };

    TRule rule = TRule::NewRule(4);
    rule.Name = core::toCp1251(u"Рассылки со скидками");
    for (int c : {1, 3, 7})
        store::setConditionTicked(rule, c, true);
    for (int a : {1, 4, 5})
        store::setActionTicked(rule, a, true);
    rule.AnyCondition = 1;
    rule.FromAddresses = "*@promo.example.com\r\n";
    rule.SubjectWords = core::toCp1251(u"скидка\r\nраспродажа\r\nакция\r\n");
    rule.SubjectAny = 1;
    rule.Extensions = ".exe\r\n.scr\r\n";
    rule.ExtAny = 1;
    rule.MarkChosen = rule.MarkAsSpam = 1;
    rule.Colour = store::ruleColourText(255, 200, 200);
    TfrmRule editor(rule, true, {"Home"}, nullptr);
    // A fixed place near the left edge, so that the dialogs can be moved to the right of it for
    // their own pictures.
    editor.move(40, 40);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QVERIFY(shoot(&editor, u"screenshot-rule-editor.png"_s));

    // A step's return value only says whether it dealt with the dialog, so the success of each
    // picture is kept in a flag and checked at the end. One bad picture then does not keep the
    // later ones from being taken.
    bool wordsShot = false, extensionsShot = false;
    ModalSteps steps;
    steps.then([&](QDialog *top) {
        if (top->objectName() != u"frmWordList"_s)
            return false;
        top->move(520, 40);
        wordsShot = shoot(top, u"screenshot-rule-words.png"_s);
        // Closed without OK, so the rule stays as set up for the next picture.
        top->reject();
        return true;
    });
    QVERIFY(test::clickLink(named<QTextBrowser>(&editor, "reDescription"), 2, u"заданные слова"_s));
    VERIFY_STEPS(steps);
    steps.then([&](QDialog *top) {
        if (top->objectName() != u"frmExtensions"_s)
            return false;
        top->move(520, 40);
        auto *combo = named<QComboBox>(top, "cbExtension");
        combo->setFocus();
        // Typed so that the picture shows the dialog with an extension in it and the labels for
        // its type filled in.
        test::typeText(combo, u"pdf"_s);
        extensionsShot = shoot(top, u"screenshot-rule-extensions.png"_s);
        top->reject();
        return true;
    });
    QVERIFY(test::clickLink(named<QTextBrowser>(&editor, "reDescription"), 3, u"файлов"_s));
    VERIFY_STEPS(steps);
    bool colourShot = false;
    steps.then(ModalSteps::on(u"frmColour"_s, [&](QDialog *top) {
        top->move(620, 40);
        colourShot = shoot(top, u"screenshot-rule-colour.png"_s);
        top->reject();
    }));
    QVERIFY(test::clickLink(named<QTextBrowser>(&editor, "reDescription"), 6, u"цветом"_s));
    VERIFY_STEPS(steps);
    QVERIFY(wordsShot);
    QVERIFY(extensionsShot);
    QVERIFY(colourShot);
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// code has to be included here, after the class.
QTEST_MAIN(tst_TfrmRule)
#include "tst_TfrmRule.moc"
