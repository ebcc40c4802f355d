#pragma once

#include <QDialog>

class QProgressBar;

namespace qv::ui {

// The progress strip: the small borderless window that stands in for the
// task queue while the program sits in the tray. One progress bar
// (`Progress`): the maximum is the message count of the mailbox being
// fetched, the position the current message, as the tasks report them.
// Shown modally by TfrmCheckStatus::waitForTasks, closed by it.
class TfrmBar : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 140;
    static constexpr int kHeight = 43;
    static constexpr double kOpacity = 222.0 / 255.0;

    explicit TfrmBar(QWidget *parent = nullptr);

    QProgressBar *progress() const { return m_progress; }
    void setProgress(int position, int maximum);
    // Places the strip next to the task bar (fallback: 2 pixels from the
    // right edge and 50 above the bottom).
    void placeNextToTaskbar();
    // The main window came back: the strip turns fully transparent and
    // closes, so the queue window can take its place without a flash.
    void closeTransparent();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QProgressBar *m_progress;
};

// Rounded corners of the small windows: a rounded-rectangle region with
// 5 × 5 corner ellipses over the whole window.
void applyRoundedMask(QWidget *window);

} // namespace qv::ui
