/*
 * Lists the archived messages of a date range and works on the selected one. select starts a
 * worker thread that reads the archive; rangeLoaded takes the result in the window's own thread
 * and fills the model. A change of the current row leads to showRow, which reads that message's
 * text into the preview. Saving, printing and opening use the text held by the preview and do not
 * read the archive again. m_worker is set while a reading is under way, and the wait cursor, the
 * progress row and the disabled button go with it, so code that ends a reading must undo all
 * three.
 */
#include "ui/TfrmArchive.h"

#include "archive/ArchiveStore.h"
#include "core/AtomicFile.h"
#include "core/Settings.h"
#include "core/TTempFilesStack.h"
#include "ui/ArchiveListModel.h"
#include "ui/MessagePrinter.h"
#include "ui/MessageView.h"
#include "ui/SafeHtmlView.h"

#include <QApplication>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QTableView>
#include <QTextEdit>
#include <QThread>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace qv::ui {
namespace {

// Heights of the top panel in pixels: the search row adds 30 to the 29 of the date row. The panel
// is fixed to one of the two, so a taller row needs these numbers changed as well.
constexpr int kTopWithSearch = 59;
constexpr int kTopWithoutSearch = 29;
// Progress steps sent from the worker: enough for a smooth bar, few enough
// not to flood the window's event queue.
constexpr int kProgressSteps = 200;

} // namespace

// The settings and the temporary file stack are kept by reference and must outlive the window. The
// view starts as a child of the dialog and is moved into the preview pane by buildWindow.
TfrmArchive::TfrmArchive(core::Settings &settings, core::TTempFilesStack &tempFiles, QWidget *parent)
    : QDialog(parent), m_settings(settings), m_tempFiles(tempFiles), m_base(archive::liveArchiveBase()),
      m_model(new ArchiveListModel(this)), m_view(new MessageView(tempFiles, false, this)),
      m_openMessage([](const QUrl &file) { return QDesktopServices::openUrl(file); })
{
    setObjectName(QStringLiteral("frmArchive"));
    setWindowTitle(QStringLiteral("Архив писем"));
    resize(820, 600);
    buildWindow();
    m_model->setColours(m_settings.values());
    // The window is the context of this connection, so the recolouring ends with the window even
    // if the settings object lives on.
    connect(&m_settings, &core::Settings::changed, this, [this] { m_model->setColours(m_settings.values()); });
}

// The worker uses this object, m_stop and the progress bar, so it has to end before the members
// and the child widgets are destroyed.
TfrmArchive::~TfrmArchive()
{
    stopLoading();
}

// Creates the widgets, sets their starting state and only then connects the signals, so that
// setting the state runs no handler on a half-built window.
void TfrmArchive::buildWindow()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);

    m_top = new QWidget(this);
    m_top->setObjectName(QStringLiteral("PanelTop"));
    auto *topLayout = new QVBoxLayout(m_top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(2);
    auto *rangeRow = new QHBoxLayout;
    rangeRow->addWidget(new QLabel(QStringLiteral("Выберите диапазон: с"), m_top));
    m_from = new QDateEdit(m_top);
    m_from->setObjectName(QStringLiteral("dtCalendar1"));
    m_from->setCalendarPopup(true);
    rangeRow->addWidget(m_from);
    rangeRow->addWidget(new QLabel(QStringLiteral("по"), m_top));
    m_to = new QDateEdit(m_top);
    m_to->setObjectName(QStringLiteral("dtCalendar2"));
    m_to->setCalendarPopup(true);
    rangeRow->addWidget(m_to);
    m_go = new QPushButton(QStringLiteral("Выбрать"), m_top);
    m_go->setObjectName(QStringLiteral("btnGo"));
    // Push buttons in a QDialog are auto-default, so Enter in an input field could click one of
    // them. Every button of this window turns that off, which leaves Enter in the search field
    // free to move the focus to the list.
    m_go->setAutoDefault(false);
    rangeRow->addWidget(m_go);
    rangeRow->addStretch(1);
    m_searchToggle = new QToolButton(m_top);
    m_searchToggle->setObjectName(QStringLiteral("btnSearch"));
    m_searchToggle->setText(QStringLiteral("&Поиск"));
    m_searchToggle->setCheckable(true);
    rangeRow->addWidget(m_searchToggle);
    topLayout->addLayout(rangeRow);
    m_searchRow = new QWidget(m_top);
    auto *searchLayout = new QHBoxLayout(m_searchRow);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    auto *searchLabel = new QLabel(QStringLiteral("&Быстрый поиск:"), m_searchRow);
    m_search = new QLineEdit(m_searchRow);
    m_search->setObjectName(QStringLiteral("edSearch"));
    searchLabel->setBuddy(m_search);
    auto *searchGo = new QPushButton(QStringLiteral("Перейти"), m_searchRow);
    searchGo->setObjectName(QStringLiteral("btnSearchGo"));
    searchGo->setAutoDefault(false);
    searchLayout->addWidget(searchLabel);
    searchLayout->addWidget(m_search, 1);
    searchLayout->addWidget(searchGo);
    topLayout->addWidget(m_searchRow);
    layout->addWidget(m_top);

    auto *split = new QSplitter(Qt::Vertical, this);
    auto *listPart = new QWidget(split);
    auto *listLayout = new QVBoxLayout(listPart);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_list = new QTableView(listPart);
    m_list->setObjectName(QStringLiteral("list"));
    m_list->setModel(m_model);
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setWordWrap(false);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(18);
    QHeaderView *header = m_list->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(archive::kColumnArchived, Qt::AscendingOrder);
    header->setHighlightSections(false);
    // One width per column, in column order. The loop runs to kArchiveColumnCount, so a column
    // added there needs a width here, or the loop reads past the end of the array.
    const int widths[] = {21, 150, 120, 200, 110, 110, 70};
    for (int c = 0; c < archive::kArchiveColumnCount; ++c)
        m_list->setColumnWidth(c, widths[c]);
    listLayout->addWidget(m_list, 1);
    m_progressRow = new QWidget(listPart);
    auto *progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 2, 0, 0);
    m_progress = new QProgressBar(m_progressRow);
    m_progress->setObjectName(QStringLiteral("ProgressBar"));
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(14);
    auto *stop = new QPushButton(QStringLiteral("Прервать"), m_progressRow);
    stop->setObjectName(QStringLiteral("btnStop"));
    stop->setAutoDefault(false);
    progressLayout->addWidget(m_progress, 1);
    progressLayout->addWidget(stop);
    m_progressRow->hide();
    listLayout->addWidget(m_progressRow);

    auto *preview = new QWidget(split);
    auto *previewLayout = new QVBoxLayout(preview);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->setSpacing(2);
    auto *fieldsRow = new QHBoxLayout;
    auto *fields = new QGridLayout;
    fields->setVerticalSpacing(1);
    // Adds one caption and value line to the grid. The value is a read-only line edit rather than
    // a label, so its text can still be selected and copied.
    const auto field = [&](int row, const QString &title, const char *name) {
        fields->addWidget(new QLabel(title, preview), row, 0);
        auto *edit = new QLineEdit(preview);
        edit->setObjectName(QLatin1String(name));
        edit->setReadOnly(true);
        fields->addWidget(edit, row, 1);
        return edit;
    };
    m_fromField = field(0, QStringLiteral("От кого:"), "edFrom");
    m_toField = field(1, QStringLiteral("Кому:"), "edTo");
    m_subjectField = field(2, QStringLiteral("Тема:"), "edSubject");
    fieldsRow->addLayout(fields, 1);
    auto *buttons = new QVBoxLayout;
    const auto button = [&](const char *name, const QString &text) {
        auto *b = new QPushButton(text, preview);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    m_print = button("btnPrint", QStringLiteral("Печать..."));
    m_save = button("btnSave", QStringLiteral("Сохранить..."));
    m_openInMailer = button("btnOpenInMailer", QStringLiteral("Открыть в почтовой программе"));
    m_reply = button("WinXPButton1", QStringLiteral("Быстрый ответ..."));
    fieldsRow->addLayout(buttons);
    previewLayout->addLayout(fieldsRow);
    m_view->setParent(preview);
    previewLayout->addWidget(m_view, 1);
    split->addWidget(listPart);
    split->addWidget(preview);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);

    setSearchVisible(false);
    enablePreviewButtons(false);

    connect(m_go, &QPushButton::clicked, this, &TfrmArchive::select);
    // The entries read so far are listed.
    connect(stop, &QPushButton::clicked, this, [this] { m_stop = true; });
    connect(m_searchToggle, &QToolButton::toggled, this, &TfrmArchive::setSearchVisible);
    connect(m_search, &QLineEdit::textChanged, this, &TfrmArchive::quickSearch);
    connect(m_search, &QLineEdit::returnPressed, this, [this] { m_list->setFocus(); });
    connect(searchGo, &QPushButton::clicked, this, [this] { m_list->setFocus(); });
    connect(header, &QHeaderView::sectionClicked, this, &TfrmArchive::headerClicked);
    // setModel gives the table a new selection model, so this connection has to come after it.
    // Mouse, keyboard and quick search all reach the preview through this one signal.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { showRow(current.isValid() ? current.row() : -1); });
    // A model reset drops the selection without emitting currentRowChanged, so the preview has to
    // be emptied here. Otherwise it would go on showing a message whose list position may now
    // belong to another row.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { showRow(-1); });
    connect(m_print, &QPushButton::clicked, this, &TfrmArchive::printMessage);
    connect(m_save, &QPushButton::clicked, this, &TfrmArchive::saveMessage);
    connect(m_openInMailer, &QPushButton::clicked, this, &TfrmArchive::openInMailProgram);
    connect(m_reply, &QPushButton::clicked, this, &TfrmArchive::quickReply);
}

void TfrmArchive::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    enablePreviewButtons(false);
    if (event->spontaneous())
        return; // restored from the task bar: the list is still there
    // Each opening lists today's mail at once, as "Выбрать" would.
    const QDate today = QDate::currentDate();
    // The calendars are set first because select takes its range from them.
    m_from->setDate(today);
    m_to->setDate(today);
    select();
}

// QDialog sends accept, reject and the window's close button through here, so this one override
// covers them. The worker is stopped before the model is cleared.
void TfrmArchive::done(int result)
{
    // Closing clears the list and the preview.
    stopLoading();
    m_model->clear();
    clearPreview();
    QDialog::done(result);
}

// Keeps the row, the panel height and the toggle button in step, whether the call comes from the
// button or from other code. Setting the button emits toggled, which calls this method once more
// with the same value; the comparison then finds nothing to change and the recursion ends.
void TfrmArchive::setSearchVisible(bool visible)
{
    m_searchRow->setVisible(visible);
    m_top->setFixedHeight(visible ? kTopWithSearch : kTopWithoutSearch);
    if (m_searchToggle->isChecked() != visible)
        m_searchToggle->setChecked(visible);
    if (visible)
        m_search->setFocus();
}

// Starts a new reading and drops a running one first, so there is at most one worker. The old rows
// and the preview go at once, before it is known whether the new range holds anything.
void TfrmArchive::select()
{
    stopLoading();
    m_model->clear();
    clearPreview();
    // With either archive file absent there is nothing to read. The list stays empty and
    // loadFinished is emitted before select returns, so a caller waiting for the signal must
    // connect to it beforehand.
    if (!QFileInfo::exists(archive::indexPath(m_base)) || !QFileInfo::exists(archive::dataPath(m_base))) {
        Q_EMIT loadFinished();
        return;
    }
    // Override cursors stack, so each one set here needs exactly one restore. rangeLoaded and
    // stopLoading both do it only while m_worker is set, and both reset m_worker, so just one of
    // them restores it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_progress->setRange(0, kProgressSteps);
    m_progress->setValue(0);
    m_progressRow->show();
    m_go->setEnabled(false);
    // The flag is still true after an earlier stop and would end the new reading too. It has to be
    // cleared before the thread starts.
    m_stop = false;
    // Plain copies for the worker, because widgets may only be used from the window's thread and
    // m_base can be changed by setArchiveBase meanwhile.
    const QString base = m_base;
    const QDate from = m_from->date();
    const QDate to = m_to->date();
    m_worker = QThread::create([this, base, from, to] {
        int lastStep = -1;
        const auto progress = [this, &lastStep](qint64 position, qint64 size) {
            // The product is formed in 64 bits before the division: position 500000 of 2000000
            // gives 500000 * 200 / 2000000 = step 50. An empty file counts as complete, which also
            // avoids dividing by zero.
            const int step = size > 0 ? int(position * kProgressSteps / size) : kProgressSteps;
            // Many positions fall into the same step, and only a changed step is posted. lastStep
            // starts at -1 so that step 0 is sent too.
            if (step == lastStep)
                return;
            lastStep = step;
            QMetaObject::invokeMethod(m_progress, [bar = m_progress, step] { bar->setValue(step); },
                                      Qt::QueuedConnection);
        };
        archive::ArchiveRange range = archive::LoadArchiveRange(base, from, to, progress, &m_stop);
        // The queued call moves the result into the window's thread, where the model and widgets
        // may be touched. Qt discards it if the window is destroyed before it is delivered.
        QMetaObject::invokeMethod(this, [this, range = std::move(range)] { rangeLoaded(range); },
                                  Qt::QueuedConnection);
    });
    m_worker->start();
}

// Ends a running reading and throws its rows away, unlike the stop button, which only sets m_stop
// and lets rangeLoaded list what was read. Without a worker it does nothing, so it may be called
// at any time.
void TfrmArchive::stopLoading()
{
    if (!m_worker)
        return;
    m_stop = true;
    // Blocks the window until the worker notices m_stop. This cannot deadlock on the worker's own
    // calls, since they are queued and do not wait for this thread.
    m_worker->wait();
    delete m_worker;
    m_worker = nullptr;
    m_progressRow->hide();
    m_go->setEnabled(true);
    QApplication::restoreOverrideCursor();
}

// Runs in the window's thread as the normal end of a reading, whether it was complete or cut short
// by the stop button.
void TfrmArchive::rangeLoaded(const archive::ArchiveRange &range)
{
    if (!m_worker)
        return; // stopped and already cleaned up; the rows are not wanted
    // The worker posts this call from inside its function, so the thread may still be finishing.
    // Deleting a QThread that is running aborts the program, hence the wait.
    m_worker->wait();
    delete m_worker;
    m_worker = nullptr;
    m_model->setRows(range.rows);
    m_progressRow->hide();
    m_go->setEnabled(true);
    QApplication::restoreOverrideCursor();
    Q_EMIT loadFinished();
}

// A second click on the sorted column reverses it, and another column starts ascending. With
// column 3 ascending, a click on 3 gives descending and a click on 4 then gives ascending. The
// indicator is set explicitly so that the arrow agrees with the order given to the model.
void TfrmArchive::headerClicked(int column)
{
    const bool descending = column == m_model->sortColumn() ? !m_model->descending() : false;
    m_model->sortBy(column, descending);
    m_list->horizontalHeader()->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TfrmArchive::enablePreviewButtons(bool enabled)
{
    m_print->setEnabled(enabled);
    m_save->setEnabled(enabled);
    m_openInMailer->setEnabled(enabled);
    m_reply->setEnabled(enabled);
}

// Returns the preview to its state without a message. m_shown becomes -1, which is what quickReply
// tests.
void TfrmArchive::clearPreview()
{
    m_shown = -1;
    m_fromField->clear();
    m_toField->clear();
    m_subjectField->clear();
    m_view->clearMessage();
    enablePreviewButtons(false);
}

// The position counts rows as displayed, after sorting. A position for which the model returns no
// row, such as -1, empties the preview.
void TfrmArchive::showRow(int position)
{
    const archive::ArchiveRow *row = m_model->rowAt(position);
    if (!row) {
        clearPreview();
        return;
    }
    m_shown = position;
    m_fromField->setText(row->From);
    m_toField->setText(row->To);
    m_subjectField->setText(row->Subject);
    // setText leaves the cursor at the end, so a long value would be scrolled to its tail; moving
    // the cursor to 0 shows the beginning.
    for (QLineEdit *edit : {m_fromField, m_toField, m_subjectField})
        edit->setCursorPosition(0);
    // The list holds only the index data; the text is read from the archive each time a row is
    // shown, by the offset and length in its entry.
    const std::optional<QByteArray> text =
        archive::ReadArchiveText(m_base, row->entry.DataOffset, row->entry.DataLength);
    if (text) {
        // Remote pictures stay blocked here whatever the options say.
        MessageView::Options options;
        options.blockRemoteImages = true;
        m_view->showMessage(*text, options);
    } else {
        m_view->clearMessage();
    }
    // The buttons are enabled even if the text could not be read. Saving, printing and opening
    // then return at once because the view has no message, while the quick reply depends on
    // m_shown and can use the fields.
    enablePreviewButtons(true);
}

// Jumps to the match found in display order, so the result depends on the current sorting. Without
// a match the selection stays where it was. Making the row current also loads its preview through
// currentRowChanged.
void TfrmArchive::quickSearch(const QString &text)
{
    const int position = archive::findArchiveRow(m_model->rows(), m_model->order(), text);
    if (position < 0)
        return;
    const QModelIndex index = m_model->index(position, archive::kColumnFrom);
    m_list->setCurrentIndex(index);
    m_list->scrollTo(index, QAbstractItemView::PositionAtTop);
}

// The name alone decides the extension, not the filter picked in the dialog: "letter.EML" is kept
// as it is, while "letter" goes through withMsgExtension.
void TfrmArchive::saveMessage()
{
    if (!m_view->hasMessage())
        return;
    const QString chosen =
        MessageView::saveFileChooser()(this, QStringLiteral("Сохранить письмо"), QDir::homePath(),
                                       QStringLiteral("Файлы писем (*.MSG);;Письмо (*.eml)"));
    if (chosen.isEmpty())
        return;
    // Both are the stored text as it is; a name without .eml becomes a .MSG.
    const bool eml = chosen.endsWith(QStringLiteral(".eml"), Qt::CaseInsensitive);
    QString error;
    if (!core::writeFileAtomically(eml ? chosen : mail::withMsgExtension(chosen), m_view->storedText(), &error))
        QMessageBox::critical(this, windowTitle(), error);
}

// The temporary file is not removed here, because the mail program may open it only after this
// call has returned. An empty path means that the file could not be written, and error then holds
// the reason.
void TfrmArchive::openInMailProgram()
{
    if (!m_view->hasMessage())
        return;
    QString error;
    const QString path = m_tempFiles.writePrivateFile(QStringLiteral("arc"), QStringLiteral(".eml"),
                                                      m_view->storedText(), &error);
    if (path.isEmpty()) {
        QMessageBox::critical(this, windowTitle(), error);
        return;
    }
    if (!m_openMessage(QUrl::fromLocalFile(path)))
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Не удалось открыть письмо в почтовой программе."));
}

void TfrmArchive::printMessage()
{
    if (!m_view->hasMessage())
        return;
    QPrinter printer(QPrinter::HighResolution);
    if (printing::printDialogRunner()(printer, this))
        printTo(printer);
}

// A non-empty document in the text view means the message is shown as plain text; otherwise the
// HTML view's document is printed together with the subject. There is no check for a message here,
// so callers other than printMessage must make sure one is shown.
void TfrmArchive::printTo(QPrinter &printer)
{
    if (!m_view->textView()->document()->isEmpty())
        printing::printPlain(*m_view->textView()->document(), printer);
    else
        printing::printHtml(*m_view->htmlView()->document(), m_subjectField->text(), printer);
}

void TfrmArchive::quickReply()
{
    if (m_shown < 0)
        return;
    // The sender's address from the message; the From field (name and
    // address) only when the message names none.
    const QString address =
        m_view->prepared().senderAddress.isEmpty() ? m_fromField->text() : m_view->prepared().senderAddress;
    // The URL arrives already percent-encoded, so it is parsed from its encoded form; treating it
    // as ordinary text could encode it twice. Strict mode rejects a malformed URL instead of
    // repairing it.
    QDesktopServices::openUrl(QUrl::fromEncoded(mail::quickReplyUrl(address, m_subjectField->text()), QUrl::StrictMode));
}

} // namespace qv::ui
