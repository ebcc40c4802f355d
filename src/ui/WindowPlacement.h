#pragma once

class QMainWindow;
class QSplitter;

namespace qv::ui {

// The main window's place between runs, kept in the registry: left, top,
// width, height, zoom, the tree's width (tree) and the preview's height
// (preview). A value the registry lacks leaves the window's own.
void restoreWindowPlacement(QMainWindow &window, QSplitter &treeSplit, QSplitter &previewSplit, int minimumWidth);
void saveWindowPlacement(const QMainWindow &window, const QSplitter &treeSplit, const QSplitter &previewSplit);

} // namespace qv::ui
