#pragma once

#include "backup/BackupFile.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace qv::core {
class TTempFilesStack;
}

namespace qv::ui {

// "Архивирование": the four-page wizard that writes every chosen kind of
// data into one backup file or restores them from it. After a restore the
// program's in-memory data is stale: "&Готово" hands the restored kinds to
// the owner, says that the program must be started again, and ends it.
class TfrmBackup : public QDialog
{
    Q_OBJECT
public:
    struct Hooks {
        // The restored kinds, so that the exit does not save over them.
        std::function<void(const backup::RestoreFlags &)> restored;
        // Ends the program; `startAgain` when the user wants it back.
        std::function<void(bool startAgain)> endProgram;
    };

    TfrmBackup(core::TTempFilesStack &tempFiles, Hooks hooks, QWidget *parent = nullptr);

    int currentPage() const;
    // The run's result lines, for tests.
    bool runSucceeded() const { return m_succeeded; }

    // Not while the run is going on (Escape, the window's close button).
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void reset();
    void goNext();
    QList<int> pageOrder() const;
    // Reads which kinds the chosen backup holds and offers those, ticked;
    // false (and said) when the file cannot be restored from.
    bool offerKindsOfFile();
    // Everything is saved unless the user leaves something out.
    void offerAllKinds();
    void reportRestoreProblem(const backup::RestoreResult &result);
    void goBack();
    void choosePath();
    void updateButtons();
    void updateRangeGroup();
    void run();
    void runBackup(const backup::BackupKinds &kinds);
    void runRestore(const backup::BackupKinds &kinds);
    void showFileProgress(const QString &file);
    void finish();
    bool backingUp() const;
    backup::BackupKinds chosenKinds() const;

    core::TTempFilesStack &m_tempFiles;
    Hooks m_hooks;
    QLabel *m_title = nullptr;
    QStackedWidget *m_pages = nullptr;
    QRadioButton *m_backup = nullptr;
    QRadioButton *m_restore = nullptr;
    QList<QCheckBox *> m_kinds; // in kind order 1..7
    QGroupBox *m_rangeGroup = nullptr;
    QCheckBox *m_useRange = nullptr;
    QList<QWidget *> m_rangeControls;
    QDateEdit *m_from = nullptr;
    QDateEdit *m_to = nullptr;
    QLineEdit *m_path = nullptr;
    QProgressBar *m_total = nullptr;
    QProgressBar *m_file = nullptr;
    QLabel *m_progressText = nullptr;
    QPushButton *m_btnBack = nullptr;
    QPushButton *m_btnNext = nullptr;
    QPushButton *m_btnCancel = nullptr;
    bool m_running = false;
    bool m_done = false;
    bool m_succeeded = false;
    backup::RestoreFlags m_restoredFlags;
};

} // namespace qv::ui
