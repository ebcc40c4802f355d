#pragma once

#include "archive/ArchiveListing.h"

#include <QDialog>

#include <atomic>
#include <functional>

class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPrinter;
class QPushButton;
class QTableView;
class QThread;
class QToolButton;

namespace qv::core {
class Settings;
class TTempFilesStack;
} // namespace qv::core

namespace qv::ui {

class ArchiveListModel;
class MessageView;

// "Архив писем": the archive's entries of a range of days ("Выбрать"), with
// sorting by column, the quick search, and a preview of the selected message
// (the same views as the main window's, remote pictures always blocked)
// with printing, saving as .MSG or .eml, opening in the mail program, quick
// reply and attachment saving. Opening the window lists today's mail; the
// range is read on a worker thread, so a large archive never freezes the
// window; the progress bar's "Прервать" stops it.
class TfrmArchive : public QDialog
{
    Q_OBJECT
public:
    TfrmArchive(core::Settings &settings, core::TTempFilesStack &tempFiles, QWidget *parent = nullptr);
    ~TfrmArchive() override;

    // The archive this window reads (the live one unless a test says else).
    void setArchiveBase(const QString &base) { m_base = base; }
    // Hands a message file to the desktop's mail program and says whether
    // it was taken; QDesktopServices::openUrl unless a test says else.
    using MessageOpener = std::function<bool(const QUrl &file)>;
    void setMessageOpener(MessageOpener opener) { m_openMessage = std::move(opener); }

    // "Выбрать": lists the range of the calendars; returns at once, the
    // rows arrive when the reading ends (loadFinished).
    void select();
    void stopLoading();
    bool loading() const { return m_worker != nullptr; }
    // Shows list position `position` (-1: none).
    void showRow(int position);
    void quickSearch(const QString &text);
    void setSearchVisible(bool visible);
    void saveMessage();
    // Hands the message to the mail program as a private temporary .eml.
    void openInMailProgram();
    void printMessage();
    // Prints as "Печать..." does after the dialog said OK.
    void printTo(QPrinter &printer);
    void quickReply();

    ArchiveListModel *model() const { return m_model; }
    QTableView *list() const { return m_list; }
    MessageView *view() const { return m_view; }

Q_SIGNALS:
    void loadFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    void buildWindow();
    void rangeLoaded(const archive::ArchiveRange &range);
    void headerClicked(int column);
    void enablePreviewButtons(bool enabled);
    void clearPreview();

    core::Settings &m_settings;
    core::TTempFilesStack &m_tempFiles;
    QString m_base;
    ArchiveListModel *m_model = nullptr;
    QWidget *m_top = nullptr;
    QWidget *m_searchRow = nullptr;
    QDateEdit *m_from = nullptr;
    QDateEdit *m_to = nullptr;
    QPushButton *m_go = nullptr;
    QToolButton *m_searchToggle = nullptr;
    QLineEdit *m_search = nullptr;
    QTableView *m_list = nullptr;
    QWidget *m_progressRow = nullptr;
    QProgressBar *m_progress = nullptr;
    QLineEdit *m_fromField = nullptr;
    QLineEdit *m_toField = nullptr;
    QLineEdit *m_subjectField = nullptr;
    QPushButton *m_print = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_openInMailer = nullptr;
    QPushButton *m_reply = nullptr;
    MessageView *m_view = nullptr;
    MessageOpener m_openMessage;
    QThread *m_worker = nullptr;
    std::atomic<bool> m_stop{false};
    int m_shown = -1;
};

} // namespace qv::ui
