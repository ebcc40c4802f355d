#pragma once

class QMainWindow;
class QSplitter;

namespace qv::ui {

// How the two splitters divide the window, in ten-thousandths of their
// extent: the tree's share of the width and the preview's share of the
// height. Shares rather than pixels, so that a height saved from a maximised
// window does not eat into the list of a smaller one.
struct SplitterShares {
    static constexpr int kWhole = 10000;
    int tree = 2250;
    int preview = 4000;
};

// The main window's place between runs, kept in the registry: left, top,
// width, height and zoom. A value the registry lacks leaves the window's own.
void restoreWindowPlacement(QMainWindow &window, int minimumWidth);
// The shares saved by the last run (treeShare, previewShare), or the first
// start's where there are none.
SplitterShares savedSplitterShares();
// Only meaningful once the window has its final size: the splitters divide
// the extent they have now.
void applySplitterShares(QSplitter &treeSplit, QSplitter &previewSplit, const SplitterShares &shares);
void saveWindowPlacement(const QMainWindow &window, const QSplitter &treeSplit, const QSplitter &previewSplit);

} // namespace qv::ui
