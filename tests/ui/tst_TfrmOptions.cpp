/*
 * Drives the options window through its real controls and checks what Apply, Cancel and the page
 * defaults do to the settings model, settings.dat, the registry, autostart and the language. Each
 * test sets up a temporary data directory first, then a Settings model and a window over it, and
 * lets readSettings() fill the controls. Edits are made by clicks and keys; fileValues() then
 * decodes settings.dat from disk, so the file is checked apart from the model. Modal windows would
 * block a test, so a ModalAnswerer must exist before the action that opens one.
 */
#include "core/AnalyzerModeFile.h"
#include "core/Autostart.h"
#include "core/Catalogue.h"
#include "core/Registry.h"
#include "core/SettingsApply.h"
#include "core/Settings.h"
#include "core/SettingsFile.h"
#include "core/TLogSession.h"
#include "store/AccountList.h"
#include "support/TempDataDir.h"
#include "ui/ColourPanel.h"
#include "ui/TfrmOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace qv;
using core::SettingsPage;
using core::SettingsValues;
using ui::TfrmOptions;

namespace {

// Answers the modal windows the options window opens: message boxes are
// recorded and closed, the colour dialog gets `colour` (or is cancelled when
// it is invalid) after its custom colours have been recorded.
class ModalAnswerer : public QObject
{
    Q_OBJECT
public:
    // Title and text are copied when the box is seen, since the box itself is gone by the time a
    // test looks.
    struct Box {
        QString title;
        QString text;
    };
    QList<Box> boxes;
    QMessageBox::StandardButton press = QMessageBox::Ok; // the button every box is closed with
    QColor colour;
    // Colour the dialog opened with, read before the answer changes it.
    QColor dialogInitial;
    // First five custom colours the dialog offered, from its latest opening.
    QList<QColor> dialogCustom;
    // Number of colour dialogs answered, so a test can tell that one opened at all.
    int dialogs = 0;

    ModalAnswerer()
    {
        // A modal window runs its own event loop, in which this timer keeps firing. That is how a
        // click() waiting inside a box or dialog gets its answer and returns. The timer runs for
        // the object's whole life, so one answerer serves several boxes in a row.
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::answer);
        m_timer.start();
    }

    QStringList texts() const
    {
        QStringList out;
        for (const Box &b : boxes)
            out.append(b.text);
        return out;
    }

private:
    // Handles at most one modal window per tick; a box that follows is met by a later tick. Other
    // kinds of modal window are left alone, so a test that opened one would hang.
    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxes.append({box->windowTitle(), box->text()});
            // A question reads the button clicked, not the dialog's result.
            if (QAbstractButton *button = box->button(press))
                button->click();
            else
                box->done(press);
        } else if (auto *dialog = qobject_cast<QColorDialog *>(modal)) {
            ++dialogs;
            // Must be read before setCurrentColor() below overwrites it.
            dialogInitial = dialog->currentColor();
            dialogCustom.clear();
            // The custom colours belong to QColorDialog as a whole and not to one dialog, hence
            // the static call.
            for (int i = 0; i < 5; ++i)
                dialogCustom.append(QColorDialog::customColor(i));
            if (colour.isValid()) {
                dialog->setCurrentColor(colour);
                dialog->accept();
            } else {
                dialog->reject();
            }
        }
    }

    QTimer m_timer;
};

// Receives what QDesktopServices would hand to the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls the handler by its method name, so this has to stay a slot taking one
    // QUrl, and its name must match the string given to setUrlHandler().
    void open(const QUrl &url) { urls.append(url); }
};

// Decodes the file itself instead of asking the Settings model, so that an Apply which changed the
// model but not the disk is noticed. Every language id is accepted, whether or not a file for it
// is there. Incomplete data gives just a warning, and the caller gets the values as decode() left
// them.
SettingsValues fileValues(const test::TempDataDir &dir)
{
    SettingsValues values;
    const QByteArray bytes = dir.read(QStringLiteral("settings.dat"));
    const auto result = core::SettingsFile::decode(bytes, values, core::KnownLanguages::anyLanguage());
    if (!result.complete)
        qWarning() << "settings.dat incomplete:" << result.error;
    return values;
}

// Finds a control by object name at every depth, so controls on pages not shown are found too. A
// wrong name or type gives null after a warning.
template <typename T>
T *control(const QWidget &window, const QString &name)
{
    T *widget = window.findChild<T *>(name);
    if (!widget)
        qWarning() << "no control" << name;
    return widget;
}

// Clicks through QAbstractButton::click(), which works on pages that are not shown but does
// nothing on a disabled button. A missing button is recorded as a failure, yet QVERIFY returns
// only from this helper; the calling test goes on.
void click(const QWidget &window, const QString &name)
{
    auto *button = control<QAbstractButton>(window, name);
    QVERIFY(button);
    button->click();
}

// Types into a number field the way the keyboard does.
void type(QSpinBox *spin, const QString &text)
{
    // Selecting the old number makes the typed digits replace it; without that they would be
    // inserted into it.
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, text);
    QTest::keyClick(spin, Qt::Key_Tab); // leave the field so the value is taken
}

// Reads the type kept with each row, not its caption, so the order can be checked in whatever
// language is loaded.
QList<int> listTypes(const QListWidget *list)
{
    QList<int> types;
    for (int i = 0; i < list->count(); ++i)
        types.append(list->item(i)->data(Qt::UserRole).toInt());
    return types;
}

} // namespace

// Tests share no state on purpose: files live in each test's own directory, and init() puts back
// what is kept for the whole process.
class tst_TfrmOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The registry key in use and the catalogue are process-wide. Without these resets a key
        // or a language from an earlier test would decide what the next window shows.
        core::Registry::resetKeyInUse();
        core::Catalogue::instance().load(QString());
    }
    // Runs after failed tests too, so a language applied by a test does not outlast it.
    void cleanup() { core::Catalogue::instance().load(QString()); }

    // Every kind of control reaches settings.dat through Apply, and the main
    // window hears of it once.
    void apply_controlsReachTheFile()
    {
        // Declared first and so destroyed last: the directory has to outlive the settings and the
        // window that use it.
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.setExecutablePath(QStringLiteral("/opt/quorvex/quorvex"));
        window.readSettings();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ModalAnswerer answers;

        // Starts from the default values and changes along with each click. Comparing whole
        // structures later also shows that no other option moved.
        SettingsValues expected;
        // click() toggles, so each expected value below is the opposite of the default: chAutoRun
        // starts on and goes off.
        click(window, QStringLiteral("chAutoRun"));
        expected.chAutoRun = false;
        click(window, QStringLiteral("chHideToTray"));
        expected.chHideToTray = true;
        click(window, QStringLiteral("rgCheckMode0"));
        expected.rgCheckMode = 0;
        click(window, QStringLiteral("rgWorkMode1"));
        expected.rgWorkMode = 1;
        click(window, QStringLiteral("ReloadMailChk"));
        expected.ReloadMailChk = false;
        click(window, QStringLiteral("chAutoGo"));
        expected.chAutoGo = true;
        // A field must be on the page shown to take the keyboard focus that type() asks for. The
        // buttons need no such step.
        window.setCurrentPage(SettingsPage::AutoCheck);
        // Enabled only by the click on chAutoGo above, so the order of the two matters.
        type(control<QSpinBox>(window, QStringLiteral("seAutoGoTime")), QStringLiteral("45"));
        expected.seAutoGoTime = 45;
        click(window, QStringLiteral("chArchiveDel"));
        expected.chArchiveDel = true;
        window.setCurrentPage(SettingsPage::Archive);
        type(control<QSpinBox>(window, QStringLiteral("lbArchiveClearDays")), QStringLiteral("120"));
        expected.lbArchiveClearDays = 120;
        click(window, QStringLiteral("crSpamBold"));
        expected.crSpamBold = true;
        click(window, QStringLiteral("crDelItalic"));
        expected.crDelItalic = false;
        click(window, QStringLiteral("chDelHigh"));
        expected.chDelHigh = true;
        click(window, QStringLiteral("chUseStatistic"));
        expected.chUseStatistic = false;
        click(window, QStringLiteral("chMarkVirForDel"));
        expected.chMarkVirForDel = false;
        click(window, QStringLiteral("chViewRFC822"));
        expected.chViewRFC822 = true;
        click(window, QStringLiteral("chReplaceNetLinks"));
        expected.chReplaceNetLinks = true;
        // The window already holds the complete edit before Apply, so a difference found later
        // lies in storing it.
        QCOMPARE(window.edited(), expected);

        // Created after the edits, so it counts what Apply itself sends.
        QSignalSpy changed(&settings, &core::Settings::changed);
        click(window, QStringLiteral("btnApply"));
        // Nothing is asked here: autostart was switched off by hand and no port was changed.
        QVERIFY(answers.boxes.isEmpty());
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QVERIFY(!window.isVisible());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(settings.values(), expected);
        QCOMPARE(dir.read(QStringLiteral("settings.dat")).size(), core::SettingsFile::kPayloadSize + 2);
        QCOMPARE(fileValues(dir), expected);
        QVERIFY(!core::Autostart::exists()); // chAutoRun off

        // An Apply that changes nothing tells nobody.
        window.show();
        click(window, QStringLiteral("btnApply"));
        QCOMPARE(changed.count(), 1);
    }

    // rgAnalyzerMode is kept in analyzer.cfg, not in settings.dat: the
    // window shows the stored mode and Apply writes the file.
    void analyzerMode_readFromAndWrittenToItsFile()
    {
        test::TempDataDir dir;
        // Written before anything is loaded, and with a mode that is read back below, so the
        // window is seen to follow the file.
        dir.write(core::AnalyzerModeFile::fileName(), "rgAnalyzerMode=1\n");
        core::rememberAutostartChoice(); // asked before: no autostart question
        core::Settings settings;
        settings.load(core::KnownLanguages::anyLanguage());
        TfrmOptions window(settings);
        window.readSettings();
        window.setCurrentPage(SettingsPage::Analyzer);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(control<QRadioButton>(window, QStringLiteral("rgAnalyzerMode1"))->isChecked());
        QVERIFY(!control<QRadioButton>(window, QStringLiteral("rgAnalyzerMode0"))->isChecked());

        click(window, QStringLiteral("rgAnalyzerMode0"));
        click(window, QStringLiteral("btnApply"));
        // Compares the entire content: the file is rewritten as this single line and not added to.
        QCOMPARE(dir.read(core::AnalyzerModeFile::fileName()), QByteArray("rgAnalyzerMode=0\n"));
        QCOMPARE(settings.values().rgAnalyzerMode, 0);
        // The mode leaves no trace in settings.dat, whose size is the same as in the tests that
        // never touch it.
        QCOMPARE(dir.read(QStringLiteral("settings.dat")).size(), core::SettingsFile::kPayloadSize + 2);

        // The button's Apply closed the window, so it is shown again for the way back to the other
        // mode.
        window.show();
        QVERIFY(control<QRadioButton>(window, QStringLiteral("rgAnalyzerMode0"))->isChecked());
        click(window, QStringLiteral("rgAnalyzerMode1"));
        click(window, QStringLiteral("btnApply"));
        QCOMPARE(dir.read(core::AnalyzerModeFile::fileName()), QByteArray("rgAnalyzerMode=1\n"));
        QCOMPARE(core::AnalyzerModeFile::read(), 1);
    }

    void apply_autostartFollowsChAutoRun()
    {
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.setExecutablePath(QStringLiteral("/opt/quorvex/quorvex"));
        window.readSettings();
        ModalAnswerer answers;
        // Ticked by hand: that is the user's choice, nothing is asked.
        click(window, QStringLiteral("chAutoRun"));
        // The second click returns the box to its starting state. What counts is that the user
        // touched it, not that its value differs.
        click(window, QStringLiteral("chAutoRun"));
        QVERIFY(control<QCheckBox>(window, QStringLiteral("chAutoRun"))->isChecked());
        click(window, QStringLiteral("btnApply"));
        QVERIFY(core::Autostart::exists());
        // Taking the tick away must remove the entry the previous Apply created.
        click(window, QStringLiteral("chAutoRun"));
        click(window, QStringLiteral("btnApply"));
        QVERIFY(!core::Autostart::exists());
        QVERIFY(answers.boxes.isEmpty());
    }

    // The option is on by default; the first Apply asks before it adds an
    // entry, the answer is kept, and the check box names the entry's file.
    void apply_autostartAskedOnceWhenLeftAtDefault_data()
    {
        // The answer travels as an int, which QFETCH knows without further registration, and is
        // turned back into a button below.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("entry");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("no") << int(QMessageBox::No) << false;
    }

    void apply_autostartAskedOnceWhenLeftAtDefault()
    {
        QFETCH(int, answer);
        QFETCH(bool, entry);
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.setExecutablePath(QStringLiteral("/opt/quorvex/quorvex"));
        window.readSettings();
        auto *autoRun = control<QCheckBox>(window, QStringLiteral("chAutoRun"));
        // The precondition for the question: the option is on without the user having touched it.
        QVERIFY(autoRun->isChecked());
        QVERIFY(autoRun->toolTip().contains(QDir::toNativeSeparators(core::Autostart::entryPath())));

        ModalAnswerer answers;
        // Sets which button the answerer clicks on the question.
        answers.press = QMessageBox::StandardButton(answer);
        click(window, QStringLiteral("btnApply"));
        QCOMPARE(answers.boxes.size(), 1);
        QVERIFY(answers.boxes[0].text.contains(QDir::toNativeSeparators(core::Autostart::entryPath())));
        QCOMPARE(core::Autostart::exists(), entry);
        // "No" does more than skip the entry: the option itself goes off in the model, in the file
        // and in the check box, so they all agree with what is on disk.
        QCOMPARE(settings.values().chAutoRun, entry);
        QCOMPARE(fileValues(dir).chAutoRun, entry);
        QCOMPARE(autoRun->isChecked(), entry);

        // Asked once: a later Apply, also from a new window, goes ahead quietly.
        if (entry)
            QVERIFY(QFile::remove(core::Autostart::entryPath()));
        // A second window over the same settings shows that the answer is not remembered by the
        // first window alone. After "yes" the entry has just been deleted, so finding it again
        // proves that this Apply wrote it without asking.
        TfrmOptions again(settings);
        again.setExecutablePath(QStringLiteral("/opt/quorvex/quorvex"));
        again.readSettings();
        click(again, QStringLiteral("btnApply"));
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(core::Autostart::exists(), entry);
    }

    // A write that fails is said; the options stay in force for this run.
    void apply_writeFailure_isReported()
    {
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        QVERIFY(QDir().mkpath(dir.file(QStringLiteral("settings.dat")))); // cannot be replaced by a file
        ModalAnswerer answers;
        // An edit to carry through the failed write: chCheckVir is on by default and goes off
        // here.
        click(window, QStringLiteral("chCheckVir"));
        QSignalSpy changed(&settings, &core::Settings::changed);
        // Apply reports success although the file could not be written, because the options do
        // take effect in memory.
        QVERIFY(window.apply());
        // No executable path was set and no autostart question is expected, so the one box is the
        // message about the failed write.
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].title, core::msg(u"msg_Warning"));
        QVERIFY(answers.boxes[0].text.contains(QStringLiteral("settings.dat")));
        // The listeners are told in spite of the failure, since the new values are in force.
        QCOMPARE(changed.count(), 1);
        QVERIFY(!settings.values().chCheckVir);
    }

    void apply_noColumnShown_refuses_data()
    {
        // Runs the refusal with and without an existing file: it must neither create settings.dat
        // nor change it.
        QTest::addColumn<bool>("fileBefore");
        QTest::newRow("no settings.dat") << false;
        QTest::newRow("settings.dat present") << true;
    }
    void apply_noColumnShown_refuses()
    {
        QFETCH(bool, fileBefore);
        test::TempDataDir dir;
        if (fileBefore)
            QVERIFY(core::SettingsFile::write(SettingsValues()));
        core::rememberAutostartChoice(); // asked before: no autostart question
        // Kept to compare with the file after the refusal; when there is no file, both reads see
        // the same absence.
        const QByteArray before = dir.read(QStringLiteral("settings.dat"));
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        window.show();
        // Taken before the edits, so the comparison after the refusal covers the port as well as
        // the columns.
        const SettingsValues modelBefore = settings.values();
        ModalAnswerer answers;

        auto *list = control<QListWidget>(window, QStringLiteral("chListHeaders"));
        QCOMPARE(list->count(), SettingsValues::kColumnCount);
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(Qt::Unchecked);
        // A changed port in the same Apply makes two messages due, which lets the test fix their
        // order.
        type(control<QSpinBox>(window, QStringLiteral("seIMAPport")), QStringLiteral("1143"));
        // Moves away from the page with the column list, so that the later check of currentPage()
        // shows the refusal itself switched the page.
        window.setCurrentPage(SettingsPage::Misc);

        QSignalSpy changed(&settings, &core::Settings::changed);
        click(window, QStringLiteral("btnApply"));

        // The port notice comes first, then the refusal on the page Оформление.
        QCOMPARE(answers.texts(), (QStringList{core::msg(u"msg_reboot_app"), core::msg(u"msg_no_headers")}));
        for (const auto &box : answers.boxes)
            QCOMPARE(box.title, core::msg(u"msg_Warning"));
        QCOMPARE(window.currentPage(), SettingsPage::Look);
        QVERIFY(window.isVisible());
        QCOMPARE(dir.exists(QStringLiteral("settings.dat")), fileBefore);
        QCOMPARE(dir.read(QStringLiteral("settings.dat")), before);
        // A refused Apply notifies nobody.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(settings.values(), modelBefore); // nothing applied

        // Ticking one column again lets the same Apply through, without a
        // second port notice.
        list->item(3)->setCheckState(Qt::Checked);
        // The boxes of the refused Apply are dropped, so the next check sees just what the second
        // one opens.
        answers.boxes.clear();
        click(window, QStringLiteral("btnApply"));
        QVERIFY(answers.boxes.isEmpty());
        const SettingsValues stored = fileValues(dir);
        // The port typed before the refusal was kept in the window and is stored now.
        QCOMPARE(stored.seIMAPport, 1143);
        // Exactly the row ticked again, index 3, is stored as shown; the other rows stay off.
        for (int i = 0; i < SettingsValues::kColumnCount; ++i)
            QCOMPARE(stored.chListHeaders[std::size_t(i)].shown, i == 3);
    }

    // An empty string means that the field is not touched. The notice depends on the value and not
    // on the typing: 110 and 143 are the defaults, so typing them again is no change.
    void apply_portNotice_data()
    {
        QTest::addColumn<QString>("pop3");
        QTest::addColumn<QString>("imap");
        QTest::addColumn<bool>("notice");
        QTest::newRow("nothing typed") << QString() << QString() << false;
        QTest::newRow("POP3 port") << QStringLiteral("2110") << QString() << true;
        QTest::newRow("IMAP port only") << QString() << QStringLiteral("2143") << true;
        QTest::newRow("both") << QStringLiteral("2110") << QStringLiteral("2143") << true;
        QTest::newRow("typed back to the same") << QStringLiteral("110") << QStringLiteral("143") << false;
    }
    void apply_portNotice()
    {
        QFETCH(QString, pop3);
        QFETCH(QString, imap);
        QFETCH(bool, notice);
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        window.show();
        ModalAnswerer answers;
        if (!pop3.isEmpty())
            type(control<QSpinBox>(window, QStringLiteral("sePOP3port")), pop3);
        if (!imap.isEmpty())
            type(control<QSpinBox>(window, QStringLiteral("seIMAPport")), imap);
        QVERIFY(window.apply());
        // With both ports changed there is still one notice, not one for each port.
        QCOMPARE(answers.texts(), notice ? QStringList{core::msg(u"msg_reboot_app")} : QStringList{});
        const SettingsValues stored = fileValues(dir);
        // A field left alone must reach the file with its default.
        QCOMPARE(stored.sePOP3port, pop3.isEmpty() ? 110 : pop3.toInt());
        QCOMPARE(stored.seIMAPport, imap.isEmpty() ? 143 : imap.toInt());
        // Shown once: the next Apply is quiet.
        answers.boxes.clear();
        window.show();
        QVERIFY(window.apply());
        QVERIFY(answers.boxes.isEmpty());
    }

    void cancel_withFile_discardsEdits()
    {
        test::TempDataDir dir;
        // Values unlike the defaults, so that going back to the file can be told from going back
        // to the defaults.
        SettingsValues onDisk;
        onDisk.chCheckVir = false;
        onDisk.seAutoTime = 42;
        onDisk.crNoSpamBg = core::rgbColour(1, 2, 3);
        QVERIFY(core::SettingsFile::write(onDisk));
        // The raw bytes, to show at the end that Cancel did not rewrite the file, not even with
        // equal values.
        const QByteArray bytes = dir.read(QStringLiteral("settings.dat"));

        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        QVERIFY(!control<QCheckBox>(window, QStringLiteral("chCheckVir"))->isChecked());
        QCOMPARE(control<QSpinBox>(window, QStringLiteral("seAutoTime"))->value(), 42);
        window.show();
        ModalAnswerer answers;

        click(window, QStringLiteral("chCheckVir"));
        // Also enables seAutoTime, which the next line types into.
        click(window, QStringLiteral("chAutoChech"));
        type(control<QSpinBox>(window, QStringLiteral("seAutoTime")), QStringLiteral("7"));
        // Changes a port, so that Cancel has a pending port change to forget as well.
        type(control<QSpinBox>(window, QStringLiteral("sePOP3port")), QStringLiteral("995"));
        QSignalSpy changed(&settings, &core::Settings::changed);
        click(window, QStringLiteral("btnCancel"));

        QCOMPARE(window.result(), int(QDialog::Rejected));
        QVERIFY(!window.isVisible());
        QVERIFY(!control<QCheckBox>(window, QStringLiteral("chCheckVir"))->isChecked());
        QVERIFY(!control<QCheckBox>(window, QStringLiteral("chAutoChech"))->isChecked());
        // Back to 42 from the file, not to the typed 7 and not to the default.
        QCOMPARE(control<QSpinBox>(window, QStringLiteral("seAutoTime"))->value(), 42);
        QCOMPARE(control<QSpinBox>(window, QStringLiteral("sePOP3port"))->value(), 110);
        QCOMPARE(window.edited(), settings.values());
        QCOMPARE(settings.values().crNoSpamBg, core::rgbColour(1, 2, 3));
        QCOMPARE(changed.count(), 0);
        // If the mark survived Cancel, a later Apply could announce a port change that was given
        // up.
        QVERIFY(!settings.portsModified());
        QCOMPARE(dir.read(QStringLiteral("settings.dat")), bytes);
        QVERIFY(answers.boxes.isEmpty());
    }

    void cancel_withoutFile_keepsValuesResetsSliders()
    {
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        // Sets the sliders behind the window's back to values other than their defaults, so that
        // the reset by Cancel can be seen.
        settings.edit([](SettingsValues &v) {
            v.slider1 = 300;
            v.slider2 = 50;
        });
        window.show();
        click(window, QStringLiteral("chCheckVir"));
        QSignalSpy changed(&settings, &core::Settings::changed);
        click(window, QStringLiteral("btnCancel"));

        QVERIFY(!dir.exists(QStringLiteral("settings.dat")));
        // With no file there is nothing to go back to: the click stays in the window and is found
        // in the model too. This is the opposite of Cancel with a file, where the edit is lost.
        QVERIFY(!control<QCheckBox>(window, QStringLiteral("chCheckVir"))->isChecked());
        QVERIFY(!settings.values().chCheckVir);
        // The sliders alone return to their defaults.
        QCOMPARE(settings.values().slider1, SettingsValues::kDefaultSlider1);
        QCOMPARE(settings.values().slider2, SettingsValues::kDefaultSlider2);
        // Putting back both sliders is announced once.
        QCOMPARE(changed.count(), 1);
    }

    // Each row toggles one check box and presses btnDefault on resetPage. "restored" tells whether
    // the box must return to its starting state. Rows marked "is kept" name boxes which the button
    // leaves alone although their own page is shown; the last two rows press it on another page.
    void defaults_resetOnlyThePageShown_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("resetPage");
        QTest::addColumn<bool>("restored");
        // Saves repeating the conversions in each row. The page is passed as an int and turned
        // back into a SettingsPage in the test.
        const auto row = [](const char *tag, const char *name, SettingsPage page, bool restored) {
            QTest::newRow(tag) << QString::fromLatin1(name) << int(page) << restored;
        };
        row("Разное: chAutoRun", "chAutoRun", SettingsPage::Misc, true);
        row("Разное: chCheckUpdate", "chCheckUpdate", SettingsPage::Misc, true);
        row("Режим проверки: ReloadMailChk is kept", "ReloadMailChk", SettingsPage::CheckMode, false);
        row("Автопроверка: chAutoChech", "chAutoChech", SettingsPage::AutoCheck, true);
        row("Анализатор: chAIWork", "chAIWork", SettingsPage::Analyzer, true);
        row("Просмотр: chViewRFC822", "chViewRFC822", SettingsPage::Preview, true);
        row("Просмотр: chReplaceNetLinks is kept", "chReplaceNetLinks", SettingsPage::Preview, false);
        row("Статистика: chUseStatistic", "chUseStatistic", SettingsPage::Stats, true);
        row("Оформление: chListRectangle", "chListRectangle", SettingsPage::Look, true);
        row("Оформление: chDelHigh", "chDelHigh", SettingsPage::Look, true);
        row("Архив: chArchiveDel", "chArchiveDel", SettingsPage::Archive, true);
        row("Архив: chArchiveClear is kept", "chArchiveClear", SettingsPage::Archive, false);
        row("Вирусы: chCheckVir", "chCheckVir", SettingsPage::Viruses, true);
        row("another page: chCheckVir from Разное", "chCheckVir", SettingsPage::Misc, false);
        row("another page: chAutoRun from Языки", "chAutoRun", SettingsPage::Languages, false);
    }
    void defaults_resetOnlyThePageShown()
    {
        QFETCH(QString, name);
        QFETCH(int, resetPage);
        QFETCH(bool, restored);
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        auto *box = control<QCheckBox>(window, name);
        QVERIFY(box);
        // The starting state is remembered instead of assumed, since some of these boxes start on
        // and others off.
        const bool original = box->isChecked();
        box->click();
        QCOMPARE(box->isChecked(), !original);
        window.setCurrentPage(SettingsPage(resetPage));
        click(window, QStringLiteral("btnDefault"));
        // Example: chAutoRun starts on and the click turns it off. btnDefault on Misc turns it on
        // again, while on Languages it stays off.
        QCOMPARE(box->isChecked(), restored ? original : !original);
        ModalAnswerer answers;
        QVERIFY(window.apply());
        // Whatever the button reset or kept must reach the model, and the file below, just as the
        // window shows it.
        QCOMPARE(settings.values(), window.edited());
        QCOMPARE(fileValues(dir), window.edited());
    }

    void defaults_lookPage_usesItsOwnColours()
    {
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        auto *spamBg = control<ui::ColourPanel>(window, QStringLiteral("crSpamBg"));
        // The look page has two sets of defaults. A new window starts with 255,185,185 here, while
        // btnDefault below gives 255,202,202. Deriving one set from the other would break this
        // test.
        QCOMPARE(spamBg->colour(), QColor(255, 185, 185));
        QVERIFY(control<QToolButton>(window, QStringLiteral("crDelItalic"))->isChecked());
        // An edit on a different page, to show that the reset does not reach it.
        type(control<QSpinBox>(window, QStringLiteral("seIMAPport")), QStringLiteral("1143"));
        window.setCurrentPage(SettingsPage::Look);
        click(window, QStringLiteral("btnDefault"));
        QCOMPARE(spamBg->colour(), QColor(255, 202, 202));
        QCOMPARE(control<ui::ColourPanel>(window, QStringLiteral("crUnkSpamBg"))->colour(), QColor(Qt::white));
        // Italics differ between the two sets as well: on in a new window, off after btnDefault.
        QVERIFY(!control<QToolButton>(window, QStringLiteral("crDelItalic"))->isChecked());
        QCOMPARE(window.edited().crSpamBg, core::rgbColour(255, 202, 202));
        QCOMPARE(window.edited().seIMAPport, 1143); // not on this page
    }

    // Pairs a check box with the controls that are usable only while it is ticked. The label
    // beside a field follows the field, so both are named.
    void enablingRules_data()
    {
        QTest::addColumn<QString>("switchName");
        QTest::addColumn<QStringList>("dependents");
        QTest::newRow("chAutoChech") << QStringLiteral("chAutoChech")
                                     << QStringList{QStringLiteral("seAutoTime"), QStringLiteral("lbAutoTime")};
        QTest::newRow("chAutoGo") << QStringLiteral("chAutoGo")
                                  << QStringList{QStringLiteral("seAutoGoTime"), QStringLiteral("lbAutoGoTime")};
        QTest::newRow("chArchive") << QStringLiteral("chArchive")
                                   << QStringList{QStringLiteral("chArchiveNoSpam"), QStringLiteral("chArchiveSpam"),
                                                  QStringLiteral("chArchiveDel")};
        QTest::newRow("chArchiveClear") << QStringLiteral("chArchiveClear")
                                        << QStringList{QStringLiteral("lbArchiveClearDays"),
                                                       QStringLiteral("lbArchiveClearDaysUnit")};
        QTest::newRow("chAIWork") << QStringLiteral("chAIWork")
                                  << QStringList{QStringLiteral("tbAIlines"), QStringLiteral("lbAIlines")};
        QTest::newRow("chCheckVir") << QStringLiteral("chCheckVir") << QStringList{QStringLiteral("chMarkVirForDel")};
    }
    void enablingRules()
    {
        QFETCH(QString, switchName);
        QFETCH(QStringList, dependents);
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        auto *box = control<QCheckBox>(window, switchName);
        // Goes through on, off and on again, so both changes are seen from either starting state.
        // When the box already is on, the first pass checks the state right after readSettings()
        // without a click.
        for (bool on : {true, false, true}) {
            if (box->isChecked() != on)
                box->click();
            // The reason text is the control's name, so a failure tells which dependent did not
            // follow.
            for (const QString &name : dependents)
                QVERIFY2(control<QWidget>(window, name)->isEnabled() == on, qPrintable(name));
        }
    }

    // The two options exclude each other. Ticking chAutoChech clears and disables chAutoGo; taking
    // the tick away makes chAutoGo usable again but does not bring its tick back.
    void autoCheck_switchesAutoGoOff()
    {
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        auto *autoGo = control<QCheckBox>(window, QStringLiteral("chAutoGo"));
        // Ticked first, so that there is something for chAutoChech to clear.
        autoGo->click();
        QVERIFY(autoGo->isChecked());
        click(window, QStringLiteral("chAutoChech"));
        QVERIFY(!autoGo->isChecked());
        QVERIFY(!autoGo->isEnabled());
        // The cleared tick must be in the edited values too, or Apply would store both options as
        // on.
        QVERIFY(!window.edited().chAutoGo);
        click(window, QStringLiteral("chAutoChech"));
        QVERIFY(autoGo->isEnabled());
        QVERIFY(!autoGo->isChecked());
    }

    // Other characters are dropped one by one while the digits around them stay: "2a1b1c0" gives
    // 2110 and "-+ 9.9,3" gives 993. Backspace must still work, so "129" followed by it leaves 12.
    void numberFields_takeDigitsOnly_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("expected");
        QTest::newRow("letters dropped") << QStringLiteral("sePOP3port") << QStringLiteral("2a1b1c0") << 2110;
        QTest::newRow("signs and blanks dropped") << QStringLiteral("seIMAPport") << QStringLiteral("-+ 9.9,3") << 993;
        QTest::newRow("backspace works") << QStringLiteral("seAutoTime") << QStringLiteral("129\b") << 12;
        QTest::newRow("days") << QStringLiteral("lbArchiveClearDays") << QStringLiteral("3e0") << 30;
    }
    void numberFields_takeDigitsOnly()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(int, expected);
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        click(window, QStringLiteral("chAutoChech")); // enables seAutoTime
        auto *spin = control<QSpinBox>(window, field);
        // With the old number selected, the first accepted digit replaces it.
        spin->setFocus();
        spin->selectAll();
        // Sent one character at a time, because Backspace has to arrive as a key and not as text.
        for (const QChar c : typed) {
            if (c == QLatin1Char('\b'))
                QTest::keyClick(spin, Qt::Key_Backspace);
            else
                QTest::keyClicks(spin, QString(c));
        }
        // Looks at the text while the field still has the focus, so a correction made on leaving
        // it cannot hide a character that got through.
        QCOMPARE(spin->text(), QString::number(expected));
    }

    void aiLines_stepsOf20AndLabel()
    {
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        auto *slider = control<QSlider>(window, QStringLiteral("tbAIlines"));
        auto *label = control<QLabel>(window, QStringLiteral("lbAIlines"));
        QCOMPARE(slider->value(), 300);
        QCOMPARE(label->text(), QStringLiteral("300"));
        // One arrow key moves a whole step of 20, from 300 to 320.
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(slider->value(), 320);
        QCOMPARE(label->text(), QStringLiteral("320"));
        slider->setValue(333); // as a drag might leave it
        // Values between two steps are snapped: 333 / 20 = 16.65 becomes 17 steps, 340. The label
        // shows the snapped value, not the 333 that was set.
        QCOMPARE(slider->value(), 340);
        QCOMPARE(label->text(), QStringLiteral("340"));
        // The End and Home keys reach the limits of the range, 1000 and 20.
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(label->text(), QStringLiteral("1000"));
        QTest::keyClick(slider, Qt::Key_Home);
        QCOMPARE(window.edited().tbAIlines, 20);
        ModalAnswerer answers;
        QVERIFY(window.apply());
        // The lowest value survives the way through the file.
        QCOMPARE(fileValues(dir).tbAIlines, 20);
    }

    // A valid colour means the dialog is accepted with it. The invalid default QColor makes the
    // answerer reject the dialog.
    void colourPanel_opensDialog_data()
    {
        QTest::addColumn<QColor>("answer");
        QTest::newRow("OK with a colour") << QColor(10, 20, 30);
        QTest::newRow("cancelled") << QColor();
    }
    void colourPanel_opensDialog()
    {
        QFETCH(QColor, answer);
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setCurrentPage(SettingsPage::Look);
        ModalAnswerer answers;
        // Must be set before the click, which returns only after the dialog has been answered.
        answers.colour = answer;
        auto *panel = control<ui::ColourPanel>(window, QStringLiteral("crNoSpamBg"));
        QTest::mouseClick(panel, Qt::LeftButton);
        QCOMPARE(answers.dialogs, 1);
        // The dialog starts from the colour the panel has now, so accepting it unchanged would
        // change nothing.
        QCOMPARE(answers.dialogInitial, QColor(202, 255, 216));
        // The page offers five colours of its own as custom colours; the second is the one this
        // panel starts with.
        QCOMPARE(answers.dialogCustom, (QList<QColor>{QColor(255, 202, 202), QColor(202, 255, 216),
                                                      QColor(255, 243, 202), QColor(202, 240, 255),
                                                      QColor(243, 204, 255)}));
        // After a cancelled dialog the panel keeps its colour, and the Apply that follows stores
        // that one.
        const QColor expected = answer.isValid() ? answer : QColor(202, 255, 216);
        QCOMPARE(panel->colour(), expected);
        QVERIFY(window.apply());
        QCOMPARE(fileValues(dir).crNoSpamBg, core::rgbColour(expected.red(), expected.green(), expected.blue()));
    }

    void headerLists_moveAndTick()
    {
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setCurrentPage(SettingsPage::Look);
        auto *list = control<QListWidget>(window, QStringLiteral("chListHeaders"));
        auto *up = control<QToolButton>(window, QStringLiteral("btnListHeaderUp"));
        auto *down = control<QToolButton>(window, QStringLiteral("btnListHeaderDown"));
        // In the default order type 8 comes first and the others follow by number, so position and
        // type differ from the start. The test tracks types for that reason.
        QCOMPARE(listTypes(list), (QList<int>{8, 0, 1, 2, 3, 4, 5, 6, 7, 9, 10}));
        QCOMPARE(list->item(0)->text(), core::msg(u"ListHeaderTypeStr8"));

        // At the top there is nowhere to go up, so that button is off while the other one works.
        list->setCurrentRow(0);
        QVERIFY(!up->isEnabled());
        QVERIFY(down->isEnabled());
        down->click();
        QCOMPARE(listTypes(list), (QList<int>{0, 8, 1, 2, 3, 4, 5, 6, 7, 9, 10}));
        // The selection moves with the entry, from row 0 to row 1, so pressing the button again
        // would move the same entry further.
        QCOMPARE(list->currentRow(), 1);
        QVERIFY(up->isEnabled());

        list->setFocus();
        // The last of the 11 rows, where moving down is not possible.
        list->setCurrentRow(10);
        QVERIFY(!down->isEnabled());
        // Ctrl with an arrow key does what the buttons do: type 10 changes places with type 9, and
        // the selection follows to row 9.
        QTest::keyClick(list, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(listTypes(list), (QList<int>{0, 8, 1, 2, 3, 4, 5, 6, 7, 10, 9}));
        QCOMPARE(list->currentRow(), 9);
        QTest::keyClick(list, Qt::Key_Up); // without Ctrl only the selection moves
        QCOMPARE(list->currentRow(), 8);
        QCOMPARE(listTypes(list), (QList<int>{0, 8, 1, 2, 3, 4, 5, 6, 7, 10, 9}));
        // The order is now 0, 8, 1, 2, 3, 4, 5 and so on, so row 6 holds type 5.
        list->item(6)->setCheckState(Qt::Unchecked); // type 5, the subject

        window.setCurrentPage(SettingsPage::Preview);
        auto *view = control<QListWidget>(window, QStringLiteral("chViewHeaders"));
        QCOMPARE(listTypes(view), (QList<int>{0, 1, 2}));
        view->setFocus();
        view->setCurrentRow(0);
        // Three moves from 0, 1, 2: the first gives 1, 0, 2, the second 1, 2, 0, and the third
        // finds the entry already last.
        QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier); // at the end: nothing
        QCOMPARE(listTypes(view), (QList<int>{1, 2, 0}));
        QVERIFY(!control<QToolButton>(window, QStringLiteral("btnViewHeaderDown"))->isEnabled());
        // Row 0 holds type 1 after the moves, so that is the type expected to be stored as not
        // shown.
        view->item(0)->setCheckState(Qt::Unchecked);

        ModalAnswerer answers;
        QVERIFY(window.apply());
        const SettingsValues stored = fileValues(dir);
        // The order left by the two moves above. The file must keep it, and the missing tick must
        // be found with type 5 wherever that stands, not with a fixed row.
        const QList<int> order{0, 8, 1, 2, 3, 4, 5, 6, 7, 10, 9};
        for (int i = 0; i < SettingsValues::kColumnCount; ++i) {
            QCOMPARE(int(stored.chListHeaders[std::size_t(i)].type), order[i]);
            QCOMPARE(stored.chListHeaders[std::size_t(i)].shown, order[i] != 5);
        }
        // Order and ticks of the short list together: type 1 is first and hidden, then come 2 and
        // 0, both shown.
        QCOMPARE(stored.chViewHeaders, (std::array<core::HeaderEntry, 3>{{{1, false}, {2, true}, {0, true}}}));
    }

    void languages_listMarkAndApply()
    {
        test::TempDataDir dir;
        // The real English file is used because its texts are needed after Apply. The two files
        // written below have just an id and a name, enough to be listed.
        QVERIFY(QFile::copy(QStringLiteral(QUORVEX_SOURCE_DIR "/lang/en.lng"), dir.file(QStringLiteral("en.lng"))));
        dir.write(QStringLiteral("uk.lng"), QByteArray("[Language]\nId=1058\nName=Українська\n"));
        dir.write(QStringLiteral("de.lng"), QByteArray("[Language]\nId=1031\nName=Deutsch\n"));
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        auto *list = control<QTreeWidget>(window, QStringLiteral("listLang"));
        QCOMPARE(list->topLevelItemCount(), 4); // built-in, de, en, uk
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("(встроенный)"));
        QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("de.lng"));
        QCOMPARE(list->topLevelItem(3)->text(0), QStringLiteral("Українська"));
        // Row 1, de.lng, is the one expected to have no icon; the other rows must have one.
        const bool flags[] = {true, false, true, true};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(!list->topLevelItem(i)->icon(0).isNull(), flags[i]);
        // Returns every marked row and not just the first, so a mark left behind when it moves
        // would show up as a second entry.
        const auto marks = [list] {
            QList<int> rows;
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                if (list->topLevelItem(i)->checkState(0) == Qt::Checked)
                    rows.append(i);
            return rows;
        };
        QCOMPARE(marks(), QList<int>{0});

        list->setCurrentItem(list->topLevelItem(2)); // English
        QCOMPARE(marks(), QList<int>{0});            // selecting alone moves nothing
        // The button moves the mark to the selected row. Until Apply this is only a choice in the
        // window.
        click(window, QStringLiteral("btnLangDefault"));
        QCOMPARE(marks(), QList<int>{2});
        ModalAnswerer answers;
        QVERIFY(window.apply());
        // Apply loads the marked language at once.
        QCOMPARE(core::Catalogue::instance().languageId(), quint16(1033));
        // What is stored is the language's id and not its row in the list, so the setting does not
        // depend on which files are present.
        QCOMPARE(fileValues(dir).langId, quint16(1033));
        // The header lists are rebuilt in the new language.
        auto *columns = control<QListWidget>(window, QStringLiteral("chListHeaders"));
        QCOMPARE(columns->item(0)->text(), core::msg(u"ListHeaderTypeStr8"));
        // Needed next to the check above: had the language not changed, the row and the catalogue
        // would still agree, both in the built-in text.
        QVERIFY(columns->item(0)->text() != core::Catalogue::builtInText(u"ListHeaderTypeStr8"));
    }

    void languages_unknownStoredIdMarksBuiltIn()
    {
        test::TempDataDir dir;
        dir.write(QStringLiteral("uk.lng"), QByteArray("[Language]\nId=1058\nName=Українська\n"));
        SettingsValues onDisk;
        onDisk.langId = 1058;
        QVERIFY(core::SettingsFile::write(onDisk));
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        auto *list = control<QTreeWidget>(window, QStringLiteral("listLang"));
        // First the normal case: the stored id 1058 belongs to uk.lng, so its row is marked and
        // not the built-in one.
        QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Checked);
        QFile::remove(dir.file(QStringLiteral("uk.lng")));
        onDisk.langId = 1036; // no file provides it
        QVERIFY(core::SettingsFile::write(onDisk));
        window.readSettings();
        // An id that no file provides falls back to the built-in language in row 0, and the old
        // mark is taken away.
        QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Checked);
        // Relies on row 1 still being in the list after the second readSettings(), although uk.lng
        // has been deleted by then.
        QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
    }

    void skins_listTickAndApply()
    {
        test::TempDataDir dir;
        // A directory whose name ends in .skn must not be taken for a skin; neither must
        // notes.txt, because of its ending.
        QDir().mkpath(dir.file(QStringLiteral("skins/Folder.skn")));
        // Written in no particular order, since the list is expected to be sorted by name.
        for (const char *name : {"Red.skn", "Default.skn", "Blue.skn", "notes.txt"})
            dir.write(QStringLiteral("skins/") + QLatin1String(name), QByteArray("DBRec"));
        // The registry names a skin that is not in the directory, so the window has to fall back
        // to ticking Default.skn.
        core::Registry().setValue(QStringLiteral("SkinName"), QStringLiteral("Gone.skn"));
        core::Registry().setValue(QStringLiteral("SkinInd"), 4);
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        auto *list = control<QListWidget>(window, QStringLiteral("chListSkins"));
        QStringList names;
        for (int i = 0; i < list->count(); ++i)
            names.append(list->item(i)->text());
        QCOMPARE(names, (QStringList{QStringLiteral("Blue.skn"), QStringLiteral("Default.skn"), QStringLiteral("Red.skn")}));
        QCOMPARE(list->item(1)->checkState(), Qt::Checked); // the current one is missing
        // The tick set by the fallback is not a choice by the user. If it counted as one, the next
        // Apply would overwrite the stored name.
        QVERIFY(!window.skinPicked());

        QSignalSpy applied(&window, &TfrmOptions::skinApplyRequested);
        ModalAnswerer answers;
        QVERIFY(window.apply()); // nothing picked: the registry keeps the skin in force
        QCOMPARE(applied.count(), 0);
        QCOMPARE(core::Registry().value(QStringLiteral("SkinName")).toString(), QStringLiteral("Gone.skn"));

        list->item(2)->setCheckState(Qt::Checked);
        // Ticking one skin clears the other, so the check boxes act like radio buttons.
        QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
        QVERIFY(window.skinPicked());
        QVERIFY(window.apply());
        QCOMPARE(applied.count(), 1);
        // Apply asks for the picked skin by file name, and does so once.
        QCOMPARE(applied.at(0).at(0).toString(), QStringLiteral("Red.skn"));
        QCOMPARE(core::Registry().value(QStringLiteral("SkinName")).toString(), QStringLiteral("Red.skn"));
        // Name and row are stored together: Red.skn is row 2 of the sorted list, which replaces
        // the old 4.
        QCOMPARE(core::Registry().value(QStringLiteral("SkinInd")).toInt(), 2);
    }

    void archiveClear_deletesTheArchive()
    {
        test::TempDataDir dir;
        // Both archive files exist beforehand, so their absence afterwards is the work of the
        // button.
        dir.write(QStringLiteral("archive.spi"), QByteArray(392, 'x'));
        dir.write(QStringLiteral("archive.spd"), QByteArray("text"));
        core::TLogSession log(dir.file(QStringLiteral("log.txt")), 1000);
        // The process log holds a pointer to a local object, so it has to be cleared again before
        // this test ends.
        core::TLogSession::setProcessLog(&log);
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        // Works at once, without Apply. No answerer is running here, so a question would block the
        // test.
        click(window, QStringLiteral("btnArchiveClear"));
        QVERIFY(!dir.exists(QStringLiteral("archive.spi")));
        QVERIFY(!dir.exists(QStringLiteral("archive.spd")));
        // Taken out of use before the log is read, and before the object goes out of scope.
        core::TLogSession::setProcessLog(nullptr);
        // Matches only the end of the line, as the part before the bracket is not fixed here.
        QVERIFY(dir.read(QStringLiteral("log.txt")).contains("] - Archive cleared\r\n"));
    }

    void rollback_needsAnAccount()
    {
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        QSignalSpy requested(&window, &TfrmOptions::rollbackRequested);
        // No account list has been given to the window yet, and the click must be ignored.
        click(window, QStringLiteral("btnBaseRollback"));
        store::AccountList accounts;
        // The window works with this very list: the accounts added later are seen by the last
        // click without a second setAccounts().
        window.setAccounts(&accounts);
        click(window, QStringLiteral("btnBaseRollback"));
        // Covers both clicks, the one without a list and the one with an empty list.
        QCOMPARE(requested.count(), 0);

        for (const char *name : {"first", "second"}) {
            store::TAccount account;
            account.Name = name;
            account.Server = "pop.example.org";
            account.Port = 110;
            account.UserName = "user";
            account.Password = "secret";
            QCOMPARE(accounts.add(account), store::AccountList::Result::Ok);
        }
        // The account is copied, changed and written back through update(), which is how the list
        // learns of the change.
        store::TAccount first = accounts.at(0);
        first.BackUpEvery = 7;
        QCOMPARE(accounts.update(0, first), store::AccountList::Result::Ok);
        click(window, QStringLiteral("btnBaseRollback"));
        QCOMPARE(requested.count(), 1);
        // The request carries BackUpEvery of the first account, 7; the second account was left as
        // it was created.
        QCOMPARE(requested.at(0).at(0).toInt(), 7);
    }

    void helpLinks_openTheirTopics()
    {
        test::TempDataDir dir;
        QDir().mkpath(dir.file(QStringLiteral("help")));
        dir.write(QStringLiteral("help/topic-6.9.html"), QByteArray("<p>archive</p>"));
        dir.write(QStringLiteral("help/index.html"), QByteArray("<p>contents</p>"));
        // Points the help at the test's pages, so the result does not depend on help being
        // installed.
        qputenv("QUORVEX_HELP_DIR", dir.file(QStringLiteral("help")).toUtf8());
        UrlCatcher catcher;
        // Catches file URLs inside the process; without the handler the desktop would really open
        // the pages.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");

        core::Settings settings;
        TfrmOptions window(settings);
        QStringList keys;
        QLabel *archiveLink = nullptr;
        // The links are recognised by their helpKeyword property. Labels without one are ordinary
        // text and are skipped.
        for (QLabel *label : window.findChildren<QLabel *>()) {
            const QString key = label->property("helpKeyword").toString();
            if (key.isEmpty())
                continue;
            QVERIFY(label->text().contains(QStringLiteral("Подробнее...")));
            keys.append(key);
            if (key == QStringLiteral("6.9"))
                archiveLink = label;
        }
        keys.sort();
        QStringList expected;
        // Topics 6.1 to 6.13 must each be linked once; a missing or doubled link changes the list.
        for (int i = 1; i <= 13; ++i)
            expected.append(QStringLiteral("6.%1").arg(i));
        // Both lists are sorted as text, where "6.10" comes before "6.2". That order is odd but
        // the same on both sides.
        expected.sort();
        QCOMPARE(keys, expected);

        QVERIFY(archiveLink);
        // Emits what a click on the link would emit, so the test need not know where in the label
        // the link is drawn.
        Q_EMIT archiveLink->linkActivated(QStringLiteral("6.9"));
        window.openHelpTopic(QStringLiteral("6.2")); // no page of its own: the contents
        // Removed before the checks below, so that a failing one cannot return with the handler
        // still pointing at the local catcher.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        qunsetenv("QUORVEX_HELP_DIR");
        // Exactly one page for each request: the topic's own page, and the contents for a topic
        // that has none.
        QCOMPARE(catcher.urls.size(), 2);
        QVERIFY(catcher.urls[0].toLocalFile().endsWith(QStringLiteral("/help/topic-6.9.html")));
        QVERIFY(catcher.urls[1].toLocalFile().endsWith(QStringLiteral("/help/index.html")));
    }

    // What the tray menu does: edit the model and Apply; the window opened
    // afterwards shows it.
    void show_startsFromTheOptionsInForce()
    {
        test::TempDataDir dir;
        core::Settings settings;
        TfrmOptions window(settings);
        window.readSettings();
        // Changes the model after the window has read its settings, without going through a
        // control.
        settings.edit([](SettingsValues &v) {
            v.rgCheckMode = 0;
            v.chAutoChech = true;
            v.seAutoTime = 60;
        });
        // The window follows at once, with no second readSettings(). If it held on to its old
        // copy, the Apply below would write the change away again.
        QCOMPARE(window.edited(), settings.values());
        QVERIFY(window.apply()); // as Apply run for the tray menu: keeps the change
        QCOMPARE(fileValues(dir).rgCheckMode, 0);
        window.show();
        QVERIFY(control<QRadioButton>(window, QStringLiteral("rgCheckMode0"))->isChecked());
        QVERIFY(control<QCheckBox>(window, QStringLiteral("chAutoChech"))->isChecked());
        QCOMPARE(control<QSpinBox>(window, QStringLiteral("seAutoTime"))->value(), 60);
        // isHidden() asks about this control alone. isVisible() would be false as well for a
        // control on a page not shown and would prove nothing.
        QVERIFY(control<QCheckBox>(window, QStringLiteral("chShowBanner"))->isHidden());
        QVERIFY(!control<QCheckBox>(window, QStringLiteral("chShowBanner"))->isEnabled());
    }
};

// Starts the tests with a QApplication, which the widgets need. The moc output included next also
// covers the two helper classes with Q_OBJECT above.
QTEST_MAIN(tst_TfrmOptions)
#include "tst_TfrmOptions.moc"
