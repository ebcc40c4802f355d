/*
 * Leads through a backup or a restore in four stacked pages. The direction chosen on the first
 * page decides the page order and the meaning of the path; goNext moves along that order and
 * starts run on reaching the last page. The work is done in the window's own thread, with events
 * processed between items, so m_running blocks the buttons and closing meanwhile. m_done then
 * turns the Next button into the way out through finish, which handles the restart after a
 * restore. reset brings all of this back to the start on each showing.
 */
#include "ui/TfrmBackup.h"

#include "core/Catalogue.h"
#include "ui/HelpViewer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace qv::ui {
namespace {

// Indexes into the page stack. They hold only because the constructor creates the pages in this
// same order; the order in which the user sees them comes from pageOrder.
constexpr int kTaskPage = 0;
constexpr int kKindsPage = 1;
constexpr int kFilePage = 2;
constexpr int kRunPage = 3;
constexpr int kBackupSteps = 8; // the header and each of the seven kinds
const QString kFilter = QStringLiteral("Файлы резервных данных (*.bak);;Все файлы (*)");

// Appends a page with a bold caption to the stack and hands back its layout, so the caller can add
// the controls below the caption. The index of the page is its place in the sequence of calls.
QWidget *page(QStackedWidget *pages, const QString &caption, QVBoxLayout **layout)
{
    auto *widget = new QWidget(pages);
    *layout = new QVBoxLayout(widget);
    auto *label = new QLabel(caption, widget);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    (*layout)->addWidget(label);
    pages->addWidget(widget);
    return widget;
}

// Turns a button text such as "&Архивирование" into a title, since a label without a buddy would
// show the ampersand.
QString withoutAccelerator(QString caption)
{
    return caption.remove(QLatin1Char('&'));
}

} // namespace

// The temporary file stack is kept by reference and must outlive the window. reset comes last
// because it changes controls whose handlers reach for the kinds, the path field and the buttons,
// which all have to exist by then.
TfrmBackup::TfrmBackup(core::TTempFilesStack &tempFiles, Hooks hooks, QWidget *parent)
    : QDialog(parent), m_tempFiles(tempFiles), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("frmBackup"));
    setWindowTitle(QStringLiteral("Архивирование"));
    auto *layout = new QVBoxLayout(this);

    auto *head = new QWidget(this);
    head->setAutoFillBackground(true);
    head->setBackgroundRole(QPalette::Base);
    auto *headLayout = new QVBoxLayout(head);
    m_title = new QLabel(head);
    m_title->setObjectName(QStringLiteral("lbTitle"));
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    m_title->setFont(titleFont);
    auto *subtitle = new QLabel(QStringLiteral("архивирование/восстановление всех данных и настроек"), head);
    subtitle->setObjectName(QStringLiteral("lbSubtitle"));
    headLayout->addWidget(m_title);
    headLayout->addWidget(subtitle);
    layout->addWidget(head);

    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages, 1);

    QVBoxLayout *box = nullptr;
    QWidget *taskPage = page(m_pages, QStringLiteral("Выберите задачу:"), &box);
    m_backup = new QRadioButton(QStringLiteral("&Архивирование"), taskPage);
    m_backup->setObjectName(QStringLiteral("rbBackup"));
    m_restore = new QRadioButton(QStringLiteral("&Восстановление"), taskPage);
    m_restore->setObjectName(QStringLiteral("rbRestore"));
    box->addWidget(m_backup);
    box->addWidget(m_restore);
    box->addStretch();
    for (QRadioButton *direction : {m_backup, m_restore})
        connect(direction, &QRadioButton::toggled, this, [this, direction](bool on) {
            // Switching the direction emits toggled twice, once for the button going off and once
            // for the one going on; only the second starts the choices afresh. The path is dropped
            // because a file to write and a file to read are not interchangeable.
            if (on) {
                m_title->setText(withoutAccelerator(direction->text()));
                // A restore's file may have narrowed the kinds down.
                offerAllKinds();
                m_path->clear();
            }
            updateButtons();
        });

    QWidget *dataPage = page(m_pages, QStringLiteral("Выберите данные:"), &box);
    // The order is the numbering of the kinds: chosenKinds maps index i to kind i + 1, so "chAccs"
    // is kind 1, "chArchive" kind 4 and "chWhiteList" kind 7. Moving an entry would make its box
    // stand for another kind.
    const QList<std::pair<const char *, QString>> kinds{
        {"chAccs", QStringLiteral("&Аккаунты")},         {"chAnalize", QStringLiteral("&Базы для анализатора")},
        {"chStat", QStringLiteral("&Статистика")},       {"chArchive", QStringLiteral("Архив &писем")},
        {"chSettings", QStringLiteral("&Настройки")},    {"chRules", QStringLiteral("&Правила")},
        {"chWhiteList", QStringLiteral("&Белый список")}};
    for (const auto &[name, caption] : kinds) {
        auto *check = new QCheckBox(caption, dataPage);
        check->setObjectName(QString::fromLatin1(name));
        connect(check, &QCheckBox::toggled, this, [this] {
            updateRangeGroup();
            updateButtons();
        });
        box->addWidget(check);
        m_kinds.append(check);
    }
    m_rangeGroup = new QGroupBox(QStringLiteral(" Архив по определенным датам: "), dataPage);
    m_rangeGroup->setObjectName(QStringLiteral("gbArcRange"));
    auto *rangeLayout = new QVBoxLayout(m_rangeGroup);
    m_useRange = new QCheckBox(QStringLiteral("Использовать диапазон"), m_rangeGroup);
    m_useRange->setObjectName(QStringLiteral("chArcUsefrom"));
    connect(m_useRange, &QCheckBox::toggled, this, &TfrmBackup::updateRangeGroup);
    rangeLayout->addWidget(m_useRange);
    auto *dates = new QHBoxLayout;
    auto *fromLabel = new QLabel(QStringLiteral("Выберите диапазон: с"), m_rangeGroup);
    m_from = new QDateEdit(m_rangeGroup);
    m_from->setObjectName(QStringLiteral("dtCalendar1"));
    auto *toLabel = new QLabel(QStringLiteral("по"), m_rangeGroup);
    m_to = new QDateEdit(m_rangeGroup);
    m_to->setObjectName(QStringLiteral("dtCalendar2"));
    for (QDateEdit *calendar : {m_from, m_to})
        calendar->setCalendarPopup(true);
    dates->addWidget(fromLabel);
    dates->addWidget(m_from);
    dates->addWidget(toLabel);
    dates->addWidget(m_to);
    dates->addStretch();
    rangeLayout->addLayout(dates);
    // The labels are included so that they are greyed out together with the calendars when the
    // range is not used.
    m_rangeControls = {fromLabel, m_from, toLabel, m_to};
    box->addWidget(m_rangeGroup);
    box->addStretch();

    QWidget *filePage = page(m_pages, QStringLiteral("Выберите файл архива:"), &box);
    auto *pathRow = new QHBoxLayout;
    m_path = new QLineEdit(filePage);
    m_path->setObjectName(QStringLiteral("edPath"));
    m_path->setReadOnly(true);
    connect(m_path, &QLineEdit::textChanged, this, &TfrmBackup::updateButtons);
    auto *open = new QPushButton(QStringLiteral("&Открыть"), filePage);
    open->setObjectName(QStringLiteral("btnOpen"));
    connect(open, &QPushButton::clicked, this, &TfrmBackup::choosePath);
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(open);
    box->addLayout(pathRow);
    box->addStretch();

    QWidget *runPage = page(m_pages, QStringLiteral("Ход работы:"), &box);
    m_total = new QProgressBar(runPage);
    m_total->setObjectName(QStringLiteral("pbTotal"));
    m_total->setMinimumHeight(24);
    m_file = new QProgressBar(runPage);
    m_file->setObjectName(QStringLiteral("pbFile"));
    m_file->setMaximumHeight(12);
    m_file->setTextVisible(false);
    m_progressText = new QLabel(runPage);
    m_progressText->setObjectName(QStringLiteral("lbProgress"));
    box->addWidget(m_total);
    box->addWidget(m_file);
    box->addWidget(m_progressText);
    box->addStretch();

    auto *buttons = new QHBoxLayout;
    auto *help = new QPushButton(QStringLiteral("Помощь"), this);
    help->setObjectName(QStringLiteral("btnHelp"));
    connect(help, &QPushButton::clicked, this, [] { openHelpTopic(QStringLiteral("4.3")); });
    m_btnBack = new QPushButton(QStringLiteral("< &Назад"), this);
    m_btnBack->setObjectName(QStringLiteral("btnBack"));
    connect(m_btnBack, &QPushButton::clicked, this, &TfrmBackup::goBack);
    m_btnNext = new QPushButton(this);
    m_btnNext->setObjectName(QStringLiteral("btnNext"));
    // Enter triggers Next on every page where it is enabled.
    m_btnNext->setDefault(true);
    connect(m_btnNext, &QPushButton::clicked, this, &TfrmBackup::goNext);
    m_btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(m_btnBack);
    buttons->addWidget(m_btnNext);
    buttons->addWidget(m_btnCancel);
    layout->addLayout(buttons);
    resize(480, 400);
    reset();
}

int TfrmBackup::currentPage() const
{
    return m_pages->currentIndex();
}

void TfrmBackup::showEvent(QShowEvent *event)
{
    reset();
    QDialog::showEvent(event);
}

// The Cancel button, Escape and the window's close button all arrive here. Progress updates
// process events during a run, so without this check the dialog could be closed in the middle of
// the work.
void TfrmBackup::reject()
{
    if (!m_running)
        QDialog::reject();
}

// Serves both the constructor and each showing, so nothing of an earlier run is left over: flags,
// path, ticks and progress all start again.
void TfrmBackup::reset()
{
    m_running = false;
    m_done = false;
    m_succeeded = false;
    m_restoredFlags = {};
    m_title->setText(QStringLiteral("Архивирование"));
    for (QRadioButton *direction : {m_backup, m_restore}) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for the moment. Afterwards neither direction is chosen and Next stays disabled
        // until one is.
        direction->setAutoExclusive(false);
        direction->setChecked(false);
        direction->setAutoExclusive(true);
    }
    offerAllKinds();
    m_useRange->setChecked(false);
    const QDate today = QDate::currentDate();
    // The archive range starts out as yesterday and today, but takes effect only once the range
    // box is ticked.
    m_from->setDate(today.addDays(-1));
    m_to->setDate(today);
    m_path->clear();
    m_total->setRange(0, 1);
    m_total->setValue(0);
    m_file->setRange(0, 1);
    m_file->setValue(0);
    m_progressText->clear();
    m_btnNext->setText(QStringLiteral("&Далее >"));
    m_btnCancel->setEnabled(true);
    // The page is changed before the two updates below, because updateButtons decides by the
    // current page.
    m_pages->setCurrentIndex(0);
    updateRangeGroup();
    updateButtons();
}

// Also false while neither direction is chosen. That does no harm on the first page, since Next is
// disabled there until a choice is made.
bool TfrmBackup::backingUp() const
{
    return m_backup->isChecked();
}

backup::BackupKinds TfrmBackup::chosenKinds() const
{
    backup::BackupKinds kinds;
    for (int i = 0; i < m_kinds.size(); ++i)
        kinds.set(i + 1, m_kinds.at(i)->isChecked());
    return kinds;
}

// The range applies only to writing the mail archive, so the group appears for a backup with that
// kind ticked. Its calendars follow the range box separately, whether or not the group is visible.
void TfrmBackup::updateRangeGroup()
{
    m_rangeGroup->setVisible(backingUp() && m_kinds.at(backup::KindArchive - 1)->isChecked());
    for (QWidget *control : m_rangeControls)
        control->setEnabled(m_useRange->isChecked());
}

// Has to run after each change of page, choice, path or run state. Going back is possible only
// from the two middle pages, and each page sets its own condition for Next.
void TfrmBackup::updateButtons()
{
    if (m_running) {
        m_btnBack->setEnabled(false);
        m_btnNext->setEnabled(false);
        return;
    }
    const int page = m_pages->currentIndex();
    m_btnBack->setEnabled(page != kTaskPage && page != kRunPage);
    switch (page) {
    case kTaskPage: m_btnNext->setEnabled(m_backup->isChecked() || m_restore->isChecked()); break;
    case kKindsPage: m_btnNext->setEnabled(chosenKinds().any()); break;
    case kFilePage: m_btnNext->setEnabled(!m_path->text().isEmpty()); break;
    default: m_btnNext->setEnabled(m_done); break;
    }
}

// A backup chooses the kinds and then the file to write; a restore chooses
// the file first, so that only the kinds it holds are offered.
QList<int> TfrmBackup::pageOrder() const
{
    // A backup passes through pages 0, 1, 2, 3 and a restore through 0, 2, 1, 3. goBack and goNext
    // look up the current page in this list, so they need no knowledge of the direction.
    if (backingUp())
        return {kTaskPage, kKindsPage, kFilePage, kRunPage};
    return {kTaskPage, kFilePage, kKindsPage, kRunPage};
}

// The first page has no predecessor and the run page cannot be left backwards, so in both cases
// the page stays as it is.
void TfrmBackup::goBack()
{
    const QList<int> order = pageOrder();
    const int step = int(order.indexOf(m_pages->currentIndex()));
    if (step > 0 && m_pages->currentIndex() != kRunPage)
        m_pages->setCurrentIndex(order.at(step - 1));
    updateRangeGroup();
    updateButtons();
}

void TfrmBackup::goNext()
{
    const int page = m_pages->currentIndex();
    if (page == kRunPage) {
        finish();
        return;
    }
    // A restore reads the chosen file before leaving the file page. If the file is refused, the
    // page stays, so that another one can be picked.
    if (page == kFilePage && !backingUp() && !offerKindsOfFile())
        return;
    const QList<int> order = pageOrder();
    // The run page is last in both orders and was handled above, so there is a next entry here.
    const int next = order.at(order.indexOf(page) + 1);
    m_pages->setCurrentIndex(next);
    updateRangeGroup();
    updateButtons();
    // The page and its buttons are switched first, so that the progress bars are in view when the
    // work begins.
    if (next == kRunPage)
        run();
}

void TfrmBackup::offerAllKinds()
{
    for (QCheckBox *check : m_kinds) {
        check->setChecked(true);
        check->setVisible(true);
    }
}

// Limits the kinds page to what the file holds. The callback reports kinds that were not asked for
// as well, which is why a restore of nothing is enough to collect them. Each pass sets the ticks
// anew, so boxes cleared earlier are ticked again after going back and forward.
bool TfrmBackup::offerKindsOfFile()
{
    // Nothing chosen restores nothing: the file is only read through, and
    // the same checks as the run's refuse a file that is not a backup.
    backup::BackupKinds held;
    const backup::RestoreResult scan =
        backup::RestoreBackup(m_path->text(), {}, [&held](int, int, int kind) { held.set(kind, true); });
    if (!scan.ok()) {
        reportRestoreProblem(scan);
        return false;
    }
    for (int i = 0; i < m_kinds.size(); ++i) {
        // A kind the file lacks is unticked as well as hidden, because chosenKinds looks only at
        // the tick. If the file holds no kinds, Next stays disabled.
        m_kinds.at(i)->setChecked(held.has(i + 1));
        m_kinds.at(i)->setVisible(held.has(i + 1));
    }
    return true;
}

// Saving adds .bak to a name typed without an extension, so "data" becomes "data.bak"; opening
// accepts only a file that exists. Cancelling keeps the earlier path.
void TfrmBackup::choosePath()
{
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("dlgBackupFile"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(kFilter);
    if (backingUp()) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("bak"));
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_path->setText(dialog.selectedFiles().first());
}

void TfrmBackup::showFileProgress(const QString &file)
{
    // The previous file is done; the bar now counts this one's bytes.
    m_file->setValue(m_file->maximum());
    // The size is clamped to what a progress bar can take. An empty or absent file gives 1,
    // because a range of 0 to 0 would show the busy animation, and 3000000000 bytes become the int
    // maximum of 2147483647.
    m_file->setRange(0, int(std::clamp<qint64>(QFileInfo(file).size(), 1, std::numeric_limits<int>::max())));
    m_file->setValue(0);
    // The work occupies the window's thread, so pending repaints happen only when events are
    // processed here.
    QApplication::processEvents();
}

// m_running is set before anything else, since the backup and restore below let events through.
// Cancel stays disabled afterwards, until reset; the Next button, now with its final text, becomes
// available through m_done whether the run succeeded or failed.
void TfrmBackup::run()
{
    m_running = true;
    m_btnNext->setText(QStringLiteral("&Готово"));
    m_btnCancel->setEnabled(false);
    updateButtons();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const backup::BackupKinds kinds = chosenKinds();
    if (backingUp())
        runBackup(kinds);
    else
        runRestore(kinds);
    QApplication::restoreOverrideCursor();
    m_running = false;
    m_done = true;
    updateButtons();
}

// The total bar shows the steps finished before the current kind: kind 1 begins at 1 because the
// header is counted, kind 7 begins at 7, and 8 is set once the writing has ended.
void TfrmBackup::runBackup(const backup::BackupKinds &kinds)
{
    m_total->setRange(0, kBackupSteps);
    m_total->setValue(1); // the header
    backup::WriteOptions options;
    options.kinds = kinds;
    options.useArchiveRange = m_useRange->isChecked();
    options.archiveFrom = m_from->date();
    options.archiveTo = m_to->date();
    options.tempFiles = &m_tempFiles;
    options.beforeItem = [this](int kind, const QString &file) {
        m_total->setValue(kind);
        m_progressText->setText(backup::progressText(kind));
        showFileProgress(file);
        return true;
    };
    const backup::WriteResult result = backup::WriteBackup(m_path->text(), options);
    m_file->setValue(m_file->maximum());
    m_total->setValue(kBackupSteps);
    m_succeeded = result.ok;
    if (result.ok) {
        QApplication::beep();
        return;
    }
    QMessageBox::critical(this, core::msg(u"msg_AttentionHeader"), QString::fromLatin1(backup::kMsgRunError));
}

// The callback is also called for items of kinds that were not chosen. They move the total bar,
// but their names are not shown.
void TfrmBackup::runRestore(const backup::BackupKinds &kinds)
{
    const backup::RestoreResult result =
        backup::RestoreBackup(m_path->text(), kinds, [this, &kinds](int index, int count, int kind) {
            // An item count of 0 would turn the bar into a busy indicator, so the maximum is at
            // least 1.
            m_total->setRange(0, qMax(1, count));
            m_total->setValue(index);
            if (kinds.has(kind))
                m_progressText->setText(backup::progressText(kind));
            QApplication::processEvents();
        });
    m_total->setValue(m_total->maximum());
    m_file->setValue(m_file->maximum());
    // Kept even when the restore failed, because some data may have been replaced before the
    // failure; finish decides by these flags and not by success.
    m_restoredFlags = result.flags;
    m_succeeded = result.ok();
    if (result.ok()) {
        QApplication::beep();
        // Refused items do not make the restore a failure. They are listed one per line, and the
        // rest counts as restored.
        if (!result.refused.isEmpty())
            QMessageBox::warning(this, core::msg(u"msg_AttentionHeader"),
                                 QStringLiteral("Не восстановлено (остальное восстановлено):\n")
                                     + result.refused.join(QLatin1Char('\n')));
        return;
    }
    reportRestoreProblem(result);
}

// Shared by the scan of the file and the real restore, so both report a problem alike. Failed
// shows the general run error, while the other problems show the text that came with the result.
void TfrmBackup::reportRestoreProblem(const backup::RestoreResult &result)
{
    using Status = backup::RestoreResult::Status;
    switch (result.status) {
    case Status::Done:
        break;
    case Status::BadVersion:
        QMessageBox::warning(this, core::msg(u"msg_AttentionHeader"), result.message);
        break;
    case Status::NotFound:
    case Status::BadHeader:
        QMessageBox::critical(this, core::msg(u"msg_AttentionHeader"), result.message);
        break;
    case Status::Failed:
        QMessageBox::critical(this, core::msg(u"msg_AttentionHeader"), QString::fromLatin1(backup::kMsgRunError));
        break;
    }
}

// Ends the dialog after a run. When a restore replaced data, the restored hook runs first, then
// the user is told about the restart and asked whether to start the program again.
void TfrmBackup::finish()
{
    // A restore that replaced nothing leaves the running program valid.
    if (backingUp() || !m_restoredFlags.restored.any()) {
        accept();
        return;
    }
    // Both hooks are optional, and calling an empty std::function would throw.
    if (m_hooks.restored)
        m_hooks.restored(m_restoredFlags);
    QMessageBox::warning(this, core::msg(u"msg_Warning"), core::msg(u"msg_reboot"));
    const bool again = QMessageBox::question(this, core::msg(u"msg_Warning"), QStringLiteral("Запустить программу снова?"),
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
                       == QMessageBox::Yes;
    // The dialog is closed before the hook ends the program, and the hook receives the user's
    // answer about starting again.
    accept();
    if (m_hooks.endProgram)
        m_hooks.endProgram(again);
}

} // namespace qv::ui
