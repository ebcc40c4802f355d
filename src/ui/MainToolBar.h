#pragma once

#include <QToolBar>

class QAction;
class QToolButton;

namespace qv::ui {

// The main window's toolbar (ToolBar): check, process, options with its
// menu, filters, statistics, archive with its menu, tray and help. Its
// commands are reported by signals; help opens by itself. The process
// button's picture blinks while mail waits (setProcessPicture).
class MainToolBar : public QToolBar
{
    Q_OBJECT
public:
    explicit MainToolBar(QWidget *parent = nullptr);

    // "Обработать" (btnGo).
    QToolButton *processButton() const { return m_btnGo; }
    // "Панель просмотра писем" of the options menu (mnuPreviewPanel), checkable.
    QAction *previewAction() const { return m_previewAction; }
    // The process button's picture, lit or plain.
    void setProcessPicture(bool highlighted);

Q_SIGNALS:
    void checkRequested();
    void processRequested();
    void optionsRequested();
    void accountsRequested();
    void filtersRequested();
    void statisticsRequested();
    void archiveRequested();
    void backupRequested();
    void trayRequested();

private:
    QToolButton *m_btnGo = nullptr;
    QAction *m_previewAction = nullptr;
};

} // namespace qv::ui
