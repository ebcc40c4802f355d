// The backup wizard through its controls: a backup of every kind and a
// restore of it (the restored files compared byte for byte), the file
// dialogs, the progress, the errors of a damaged backup (nothing replaced)
// and of an unwritable file, the restart after a restore, and screenshots
// under Xvfb.

#include "FileDialogAnswer.h"
#include "ModalAnswers.h"
#include "support/TempDataDir.h"
#include "support/XvfbRun.h"

#include "core/Bzip2.h"
#include "core/TTempFilesStack.h"
#include "ui/TfrmBackup.h"
#include "ui/Tmain.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QtEndian>
#include <QtTest>

using namespace qv;
using namespace Qt::StringLiterals;

namespace {

// Object names of the seven kind boxes. Their order also fixes the order in which
// restoreOffersTheKindsOfTheFile collects the offered kinds.
const QStringList kKindBoxes{u"chAccs"_s, u"chAnalize"_s, u"chStat"_s, u"chArchive"_s,
                             u"chSettings"_s, u"chRules"_s, u"chWhiteList"_s};

// Every byte value, so that nothing on the way may treat the data as text.
QByteArray binary(const QByteArray &seed, int size)
{
    // The step of 31 is odd, so i * 31 takes all 256 byte values before it repeats, and the seed
    // makes files differ. For the seed "acc" the first bytes are 97, 31 + 99 = 130 and 62 + 99 =
    // 161. The seed must not be empty, because its size is the divisor.
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 31 + seed.at(i % seed.size())) & 0xFF);
    return data;
}

// What the file dialog offered, noted while it was open, since it is gone by the time the test can
// check it.
struct FileDialogSeen {
    QStringList filters;
    QString defaultSuffix;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
};

} // namespace

// Drives the wizard through its own buttons. The pages are 0 for the direction, 1 for the kinds, 2
// for the file and 3 for the run; a backup visits them in that order and a restore takes the file
// before the kinds. A usual test calls buildData, then showWindow, then walks the pages with the
// helpers, whose checks guard each step on the way. Modal dialogs have to be given their answers
// before the click that opens them.
class tst_TfrmBackup : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TempDataDir> m_dir;
    std::unique_ptr<core::TTempFilesStack> m_temp;
    std::unique_ptr<ui::TfrmBackup> m_window;
    // Filled by the window's hooks, so a test can tell whether the owner was told of a restore and
    // whether the program was asked to end.
    QList<backup::RestoreFlags> m_restored;
    QList<bool> m_ended;
    // The original content of each file under its path in the data directory. The same map writes
    // the files and later serves as the expected result of a restore.
    QMap<QString, QByteArray> m_files;

    void buildData()
    {
        m_dir = std::make_unique<test::TempDataDir>();
        m_temp = std::make_unique<core::TTempFilesStack>();
        // Nine files cover the seven kinds, because a mailbox has three files and the archive two.
        // The content is made up, which is enough for byte comparison but not for code that parses
        // the files.
        m_files = {{u"accounts.dat"_s, binary("acc", 700)},   {u"db/Почта.sdb"_s, binary("base", 150000)},
                   {u"db/Почта.swc"_s, binary("counts", 900)}, {u"db/Почта.sta"_s, binary("stat", 640)},
                   {u"archive.spi"_s, binary("idx", 300)},     {u"archive.spd"_s, binary("data", 5000)},
                   {u"settings.dat"_s, binary("set", 1200)},    {u"rules.dat"_s, binary("rul", 420)},
                   {u"friends.dat"_s, binary("fr", 99)}};
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
            m_dir->write(it.key(), it.value());
        // The test object lives on from one test to the next, so records of an earlier run have to
        // go.
        m_restored.clear();
        m_ended.clear();
        // The hooks only take notes here. The end of the program that follows a restore would
        // otherwise take the test run with it.
        ui::TfrmBackup::Hooks hooks;
        hooks.restored = [this](const backup::RestoreFlags &flags) { m_restored.append(flags); };
        hooks.endProgram = [this](bool again) { m_ended.append(again); };
        // The window is built but not shown, so a test can prepare more files or move it first.
        m_window = std::make_unique<ui::TfrmBackup>(*m_temp, std::move(hooks));
    }

    // Stops the program with the name of the missing control. The check macros of Qt Test cannot
    // be used here, because they leave with a plain return and this function has to return a
    // value.
    template<typename T>
    T *control(const QString &name) const
    {
        T *widget = m_window->findChild<T *>(name);
        if (!widget)
            qFatal("no control %s", qPrintable(name));
        return widget;
    }
    QPushButton *next() const { return control<QPushButton>(u"btnNext"_s); }

    // Answers the file dialog with `file` and notes what it offered.
    void answerFileDialog(test::ModalAnswers &answers, const QString &file, FileDialogSeen *seen)
    {
        // Only queues the answer, so it has to be called before the click on the open button. The
        // record behind `seen` must live until the dialog has been answered.
        answers.then([file, seen](QWidget *window) {
            auto *dialog = qobject_cast<QFileDialog *>(window);
            QVERIFY(dialog);
            seen->filters = dialog->nameFilters();
            seen->defaultSuffix = dialog->defaultSuffix();
            seen->mode = dialog->acceptMode();
            // Comes after the reads above because choosing the file ends the dialog.
            QVERIFY(test::chooseFile(dialog, file));
        });
    }

    // The kinds page with every kind offered and ticked, left with Next.
    void passEveryKind()
    {
        // Nothing is ticked here: the function relies on the boxes being ticked when the page
        // opens. It checks isHidden, which tells whether the box itself was hidden.
        QCOMPARE(m_window->currentPage(), 1);
        for (const QString &box : kKindBoxes) {
            QVERIFY2(control<QCheckBox>(box)->isChecked(), qPrintable(box));
            QVERIFY2(!control<QCheckBox>(box)->isHidden(), qPrintable(box));
        }
        QVERIFY(next()->isEnabled());
        next()->click();
    }

    // The file page: `file` chosen in the file dialog, left with Next.
    void passFile(const QString &file, FileDialogSeen *seen, test::ModalAnswers &answers)
    {
        QCOMPARE(m_window->currentPage(), 2);
        // The path field is read-only, so the dialog is the only way to a file, and Next stays
        // disabled until one is chosen.
        QVERIFY(!next()->isEnabled());
        QVERIFY(control<QLineEdit>(u"edPath"_s)->isReadOnly());
        answerFileDialog(answers, file, seen);
        control<QPushButton>(u"btnOpen"_s)->click();
        QVERIFY(next()->isEnabled());
        // In a backup this click starts the run and returns when it has ended. In a restore it
        // reads the chosen file and goes on to the kinds found in it.
        next()->click();
    }

    void chooseDirection(const QString &direction)
    {
        QCOMPARE(m_window->currentPage(), 0);
        // Next being disabled also proves that a window shown again has forgotten the direction
        // chosen before.
        QVERIFY(!next()->isEnabled());
        control<QRadioButton>(direction)->click();
        QVERIFY(next()->isEnabled());
        next()->click();
    }

    // Through the wizard to the run for `direction` with every kind (ticked
    // from the start) and the file `file`: a backup chooses the kinds and
    // then the file, a restore the file and then the kinds it holds.
    void walkTo4(const QString &direction, const QString &file, FileDialogSeen *seen, test::ModalAnswers &answers)
    {
        // The page numbers start at 0, so the fourth page is 3. The run is over when this returns,
        // and callers check its result straight away.
        chooseDirection(direction);
        if (direction == u"rbBackup"_s) {
            passEveryKind();
            passFile(file, seen, answers);
        } else {
            passFile(file, seen, answers);
            passEveryKind();
        }
        QCOMPARE(m_window->currentPage(), 3);
    }

    void tickOnly(const QString &kind)
    {
        // Sets the boxes both ways, so the outcome does not depend on what was ticked before.
        for (const QString &box : kKindBoxes)
            control<QCheckBox>(box)->setChecked(box == kind);
    }

    void showWindow()
    {
        // Also used to show a closed window again, which puts the wizard back at its start.
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

private Q_SLOTS:
    void cleanup()
    {
        // The window uses the temp file stack it was given and so has to go before it. The
        // directory is removed last.
        m_window.reset();
        m_temp.reset();
        m_dir.reset();
    }

    void backupAndRestoreEverything()
    {
        buildData();
        showWindow();
        QCOMPARE(m_window->windowTitle(), u"Архивирование"_s);
        test::ModalAnswers answers;
        FileDialogSeen seen;
        // Given without an extension on purpose: the dialog adds its default suffix, and the path
        // field must then show "saved.bak".
        const QString target = m_dir->path() + u"/saved"_s;
        walkTo4(u"rbBackup"_s, target, &seen, answers);
        QCOMPARE(control<QLabel>(u"lbTitle"_s)->text(), u"Архивирование"_s);
        QCOMPARE(seen.mode, QFileDialog::AcceptSave);
        QCOMPARE(seen.defaultSuffix, u"bak"_s);
        QCOMPARE(seen.filters, (QStringList{u"Файлы резервных данных (*.bak)"_s, u"Все файлы (*)"_s}));
        const QString file = target + u".bak"_s;
        QCOMPARE(control<QLineEdit>(u"edPath"_s)->text(), file);
        QVERIFY(m_window->runSucceeded());
        // A backup counts its steps differently from a restore: this run has 8, while the restore
        // of the same file below has 9.
        QCOMPARE(control<QProgressBar>(u"pbTotal"_s)->maximum(), 8);
        QCOMPARE(control<QProgressBar>(u"pbTotal"_s)->value(), 8);
        QCOMPARE(control<QLabel>(u"lbProgress"_s)->text(), u"Белый список..."_s);
        QCOMPARE(next()->text(), u"&Готово"_s);
        QVERIFY(next()->isEnabled());
        QVERIFY(!control<QPushButton>(u"btnCancel"_s)->isEnabled());
        QVERIFY(!control<QPushButton>(u"btnBack"_s)->isEnabled());
        QVERIFY(answers.boxes.isEmpty());
        next()->click();
        QVERIFY(!m_window->isVisible());
        // A finished backup just closes the window. The program ends after a restore only.
        QVERIFY(m_ended.isEmpty());
        // The version field takes bytes 32 and 33, as damagedBackupReplacesNothing shows, so a
        // file of 34 bytes could hold a header but no items.
        QVERIFY(QFileInfo(file).size() > 34);

        // The data is lost or spoilt after the backup.
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
            m_dir->write(it.key(), "spoilt");
        // Two files are deleted and the others overwritten, so the restore has to create files as
        // well as replace them.
        QFile::remove(m_dir->file(u"db/Почта.sdb"_s));
        QFile::remove(m_dir->file(u"friends.dat"_s));

        // Shown again: back at the start.
        showWindow();
        QCOMPARE(m_window->currentPage(), 0);
        QVERIFY(!control<QRadioButton>(u"rbBackup"_s)->isChecked());
        QVERIFY(control<QLineEdit>(u"edPath"_s)->text().isEmpty());
        QCOMPARE(control<QProgressBar>(u"pbTotal"_s)->value(), 0);
        walkTo4(u"rbRestore"_s, file, &seen, answers);
        QCOMPARE(control<QLabel>(u"lbTitle"_s)->text(), u"Восстановление"_s);
        // The record still held the save mode from the backup, so this value must come from the
        // second dialog.
        QCOMPARE(seen.mode, QFileDialog::AcceptOpen);
        QVERIFY(m_window->runSucceeded());
        // One step per item: nine files.
        QCOMPARE(control<QProgressBar>(u"pbTotal"_s)->maximum(), 9);
        QCOMPARE(control<QProgressBar>(u"pbTotal"_s)->value(), 9);
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
            QVERIFY2(m_dir->read(it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY(answers.boxes.isEmpty());

        // "&Готово": the kinds go to the owner, the restart is announced and
        // offered, and the program ends.
        answers.thenPress(QMessageBox::Ok);
        answers.then([](QWidget *window) { qobject_cast<QMessageBox *>(window)->button(QMessageBox::Yes)->click(); });
        next()->click();
        QCOMPARE(answers.boxes.size(), 2);
        QCOMPARE(answers.boxes[0].title, u"Внимание"_s);
        QCOMPARE(answers.boxes[0].text, u"После восстановления резервной копии необходимо перезапустить программу."_s);
        QCOMPARE(answers.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(answers.boxes[1].text, u"Запустить программу снова?"_s);
        QCOMPARE(m_restored.size(), 1);
        // The backup held every kind, so the flags have to report skipSaving for each number from
        // 1 to 7.
        for (int kind = 1; kind <= 7; ++kind)
            QVERIFY(m_restored[0].skipSaving(kind));
        // Exactly one call is expected, and its value is the Yes given to the second box.
        QCOMPARE(m_ended, QList<bool>{true});
    }

    void rangeGroupOnlyForArchiveBackup()
    {
        buildData();
        showWindow();
        auto *group = control<QGroupBox>(u"gbArcRange"_s);
        control<QRadioButton>(u"rbBackup"_s)->click();
        next()->click();
        // The archive is ticked from the start, so the range shows without a click. The two clicks
        // below untick and tick it again.
        QVERIFY(group->isVisible());
        control<QCheckBox>(u"chArchive"_s)->click();
        QVERIFY(!group->isVisible());
        control<QCheckBox>(u"chArchive"_s)->click();
        QVERIFY(group->isVisible());
        // The range starts as yesterday to today and stays disabled until its own box is ticked.
        QCOMPARE(control<QDateEdit>(u"dtCalendar1"_s)->date(), QDate::currentDate().addDays(-1));
        QCOMPARE(control<QDateEdit>(u"dtCalendar2"_s)->date(), QDate::currentDate());
        QVERIFY(!control<QDateEdit>(u"dtCalendar1"_s)->isEnabled());
        control<QCheckBox>(u"chArcUsefrom"_s)->click();
        QVERIFY(control<QDateEdit>(u"dtCalendar1"_s)->isEnabled());
        QVERIFY(control<QDateEdit>(u"dtCalendar2"_s)->isEnabled());
        control<QPushButton>(u"btnBack"_s)->click();
        control<QRadioButton>(u"rbRestore"_s)->click();
        // With restore chosen, Next goes from page 0 straight to page 2. The archive box is still
        // ticked, but the range stays out of sight.
        next()->click();
        QCOMPARE(m_window->currentPage(), 2);
        QVERIFY(!group->isVisible());
        control<QPushButton>(u"btnCancel"_s)->click();
        QVERIFY(!m_window->isVisible());
    }

    // A restore offers what the chosen file holds, ticked, and only that.
    void restoreOffersTheKindsOfTheFile()
    {
        buildData();
        // Written directly and not through the wizard, so the file holds exactly the two kinds set
        // here.
        backup::WriteOptions options;
        options.kinds.set(backup::KindRules, true);
        options.kinds.set(backup::KindWhiteList, true);
        const QString file = m_dir->path() + u"/lists.bak"_s;
        QVERIFY(backup::WriteBackup(file, options).ok);
        // Spoilt after the backup was written, so the last check proves that the rules really came
        // back from the file.
        m_dir->write(u"rules.dat"_s, "spoilt");
        showWindow();
        test::ModalAnswers answers;
        FileDialogSeen seen;
        chooseDirection(u"rbRestore"_s);
        passFile(file, &seen, answers);
        QCOMPARE(m_window->currentPage(), 1);
        QStringList offered;
        for (const QString &box : kKindBoxes) {
            // A kind the file lacks has its box hidden, not just unticked, so hidden boxes are
            // what separates the offer from the rest.
            if (!control<QCheckBox>(box)->isHidden()) {
                offered << box;
                QVERIFY2(control<QCheckBox>(box)->isChecked(), qPrintable(box));
            }
        }
        QCOMPARE(offered, (QStringList{u"chRules"_s, u"chWhiteList"_s}));
        next()->click();
        QCOMPARE(m_window->currentPage(), 3);
        QVERIFY(m_window->runSucceeded());
        QCOMPARE(m_dir->read(u"rules.dat"_s), m_files.value(u"rules.dat"_s));
    }

    // A backup cut short: the error, nothing replaced, and "&Готово" only
    // closes since the program's data is still the live one.
    void damagedBackupReplacesNothing_data()
    {
        QTest::addColumn<QByteArray>("cut");
        QTest::addColumn<QString>("message");
        QTest::newRow("truncated") << QByteArray("truncate") << u"Error while backup!!!"_s;
        QTest::newRow("signature") << QByteArray("signature") << u"Error! Backup file CRC invalid"_s;
        QTest::newRow("version") << QByteArray("version")
                                 << u"Невозможно прочитать архив! Версия архива не поддерживается."_s;
    }

    void damagedBackupReplacesNothing()
    {
        QFETCH(QByteArray, cut);
        QFETCH(QString, message);
        buildData();
        backup::WriteOptions options;
        options.kinds = backup::BackupKinds::all();
        const QString file = m_dir->path() + u"/whole.bak"_s;
        QVERIFY(backup::WriteBackup(file, options).ok);
        QFile f(file);
        // Opened for reading and writing because the good backup is changed in place.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Each case damages one part: the end of the file, byte 5 of the signature, or the version
        // at bytes 32 and 33. The version is stored low byte first, so 401 becomes 145 and then 1,
        // since 1 * 256 + 145 = 401.
        if (cut == "truncate")
            bytes.chop(2000); // inside the last items; the base came earlier
        else if (cut == "signature")
            bytes[5] = 'X';
        else
            bytes[32] = char(401 & 0xFF), bytes[33] = char(401 >> 8);
        // Reading left the position at the old end of the file. Without the seek after the resize,
        // the bytes would be written there, behind a gap.
        f.resize(0);
        f.seek(0);
        f.write(bytes);
        f.close();
        // Each live file gets its own path as content, so a replaced file and two files swapped
        // with each other would both be noticed.
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
            m_dir->write(it.key(), "live " + it.key().toUtf8());

        showWindow();
        test::ModalAnswers answers;
        FileDialogSeen seen;
        // Told as soon as the file is chosen; the wizard stays on its page.
        chooseDirection(u"rbRestore"_s);
        passFile(file, &seen, answers);
        QCOMPARE(m_window->currentPage(), 2);
        QVERIFY(!m_window->runSucceeded());
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].text, message);
        QCOMPARE(answers.boxes[0].title, u"Ошибка"_s);
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
            QCOMPARE(m_dir->read(it.key()), "live " + it.key().toUtf8());
        control<QPushButton>(u"btnCancel"_s)->click();
        QVERIFY(!m_window->isVisible());
        // No hook was called: the owner is told of a restore only when one took place, and
        // cancelling does not end the program.
        QVERIFY(m_restored.isEmpty());
        QVERIFY(m_ended.isEmpty());
    }

    // An item no backup of the program holds is left out: the others are
    // restored and the window names it after the run.
    void refusedItemIsShown()
    {
        buildData();
        backup::WriteOptions options;
        options.kinds = backup::BackupKinds::all();
        const QString file = m_dir->path() + u"/whole.bak"_s;
        QVERIFY(backup::WriteBackup(file, options).ok);
        const QByteArray name = "evil.exe";
        const QByteArray packed = *core::bzip2Pack("payload", backup::kBlockSize);
        // Builds an item header by hand: byte 0 holds the name length (8 here), the name follows
        // from byte 1, the packed size is a little-endian 32-bit number at 52 and the kind is at
        // 56. Bytes not set stay zero.
        QByteArray item(backup::kItemHeaderSize, '\0');
        item[0] = char(name.size());
        // Replaces as many bytes as it inserts, so the header keeps its size and the later offsets
        // stay right.
        item.replace(1, name.size(), name);
        qToLittleEndian<qint32>(qint32(packed.size()), item.data() + 52);
        item[56] = char(backup::KindBases);
        QFile f(file);
        QVERIFY(f.open(QIODevice::Append));
        // Added behind the last item of a complete backup, so the other items remain readable and
        // can still be restored.
        f.write(item + packed);
        f.close();

        showWindow();
        test::ModalAnswers answers;
        FileDialogSeen seen;
        walkTo4(u"rbRestore"_s, file, &seen, answers);
        // Leaving out a refused item does not make the run fail. The user learns of it from a
        // warning, not from the critical box of a failed run.
        QVERIFY(m_window->runSucceeded());
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].title, u"Ошибка"_s);
        QCOMPARE(answers.boxes[0].icon, QMessageBox::Warning);
        QVERIFY2(answers.boxes[0].text.contains(u"evil.exe: "_s), qPrintable(answers.boxes[0].text));
        // The item claims to be an analyzer base, and those live under db, so that is where it
        // would have landed.
        QVERIFY(!m_dir->exists(u"db/evil.exe"_s));
        QCOMPARE(m_dir->read(u"rules.dat"_s), m_files.value(u"rules.dat"_s));
    }

    void backupThatCannotBeWritten()
    {
        buildData();
        showWindow();
        test::ModalAnswers answers;
        // The folder has to exist while the file is chosen and is removed before the run, so the
        // failure comes from writing and not from the dialog.
        QDir().mkpath(m_dir->path() + u"/gone"_s);
        const QString target = m_dir->path() + u"/gone/saved.bak"_s;
        answers.then([target](QWidget *window) {
            QVERIFY(test::chooseFile(qobject_cast<QFileDialog *>(window), target));
        });
        control<QRadioButton>(u"rbBackup"_s)->click();
        next()->click();
        tickOnly(u"chRules"_s);
        next()->click();
        control<QPushButton>(u"btnOpen"_s)->click();
        QCOMPARE(control<QLineEdit>(u"edPath"_s)->text(), QDir::toNativeSeparators(target));
        // The folder goes between the choice and the run.
        QVERIFY(QDir(m_dir->path() + u"/gone"_s).removeRecursively());
        next()->click();
        QVERIFY(!m_window->runSucceeded());
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].text, u"Error while backup!!!"_s);
        QCOMPARE(answers.boxes[0].icon, QMessageBox::Critical);
        QVERIFY(!QFile::exists(target));
        // After a failed run the same button still closes the window, so the user is not held on
        // the last page.
        next()->click();
        QVERIFY(!m_window->isVisible());
    }

    // A close asked for while the run goes on (Escape, the window's close
    // button) is refused.
    void noCloseDuringTheRun()
    {
        buildData();
        showWindow();
        test::ModalAnswers answers;
        FileDialogSeen seen;
        control<QRadioButton>(u"rbBackup"_s)->click();
        next()->click();
        tickOnly(u"chRules"_s);
        next()->click();
        answerFileDialog(answers, m_dir->path() + u"/rules.bak"_s, &seen);
        control<QPushButton>(u"btnOpen"_s)->click();
        // Queued before the click because the click does not return until the run is over. The run
        // handles events on its way, and the close request arrives in the middle of it.
        QTimer::singleShot(0, m_window.get(), [this] { m_window->reject(); });
        next()->click();
        QVERIFY(m_window->runSucceeded());
        // The request was dropped and not put off: the window is still open after the run and
        // closes on the next click.
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_window->currentPage(), 3);
        next()->click();
        QVERIFY(!m_window->isVisible());
    }

    // The main window's archive menu opens the wizard (kept between uses).
    void openedFromTheMainWindow()
    {
        // An empty data directory: the made-up files of the other tests
        // are no accounts file the main window could read.
        m_dir = std::make_unique<test::TempDataDir>();
        ui::StartOptions start;
        start.startProxies = false;
        start.trayAvailable = [] { return true; };
        ui::Tmain main(start);
        auto *item = main.findChild<QAction *>(u"mnuBackup"_s);
        QVERIFY(item);
        QVERIFY(item->isEnabled());
        QStringList seen;
        test::ModalAnswers answers;
        // One answer for each of the two openings. Each notes the window's name and closes it,
        // which lets the trigger below return.
        for (int i = 0; i < 2; ++i)
            answers.then([&seen](QWidget *window) {
                seen << window->objectName();
                static_cast<QDialog *>(window)->reject();
            });
        item->trigger();
        item->trigger();
        QCOMPARE(seen, (QStringList{u"frmBackup"_s, u"frmBackup"_s}));
        // Two openings left a single wizard among the main window's children, so the second use
        // got the window made for the first.
        QCOMPARE(main.findChildren<ui::TfrmBackup *>().size(), 1);
        main.terminateWithoutQuery();
    }

    void screenshot();
    void screenshotUnderX();
};

// Runs screenshotUnderX in a second process under Xvfb and checks both of its pictures. A system
// without xvfb-run skips the test and does not fail it.
void tst_TfrmBackup::screenshot()
{
    if (QGuiApplication::platformName() == u"xcb"_s)
        QSKIP("already on a display; see screenshotUnderX");
    const QStringList pictures{QCoreApplication::applicationDirPath() + u"/screenshot-backup-data.png"_s,
                               QCoreApplication::applicationDirPath() + u"/screenshot-backup-done.png"_s};
    for (const QString &picture : pictures)
        QFile::remove(picture);
    const test::XvfbRun run = test::runTestFunctionUnderXvfb(u"screenshotUnderX"_s);
    if (!run.available)
        QSKIP("xvfb-run is not installed");
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    // A picture that was not written loads as a null image of width 0 and fails here as well.
    for (const QString &picture : pictures)
        QVERIFY(QImage(picture).width() >= 400);
}

void tst_TfrmBackup::screenshotUnderX()
{
    // Without an X display there is nothing to picture, so an ordinary run skips this function.
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("needs an X display (run by the screenshot test under Xvfb)");
    buildData();
    m_window->move(40, 40);
    showWindow();
    control<QRadioButton>(u"rbBackup"_s)->click();
    next()->click();
    // Turns the date range on, so the first picture shows the two date fields enabled.
    control<QCheckBox>(u"chArcUsefrom"_s)->click();
    QTest::qWait(300);
    QVERIFY(m_window->grab().toImage().save(QCoreApplication::applicationDirPath()
                                            + u"/screenshot-backup-data.png"_s));
    test::ModalAnswers answers;
    FileDialogSeen seen;
    next()->click();
    // The answer is queued on the file page, just before the open button needs it. The Next click
    // after that carries out a real backup, and the second picture shows the page of the finished
    // run.
    answerFileDialog(answers, m_dir->path() + u"/shot.bak"_s, &seen);
    control<QPushButton>(u"btnOpen"_s)->click();
    next()->click();
    QTest::qWait(300);
    QVERIFY(m_window->grab().toImage().save(QCoreApplication::applicationDirPath()
                                            + u"/screenshot-backup-done.png"_s));
}

// Supplies main with a QApplication. The moc output has to be included after it because the test
// class has no header of its own.
QTEST_MAIN(tst_TfrmBackup)
#include "tst_TfrmBackup.moc"
