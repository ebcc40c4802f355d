/*
 * Saves and restores a window's bounds, its maximized state and the positions of two splitters
 * through the registry. Splitter positions are stored as shares of the extent, not as pixels, so
 * they suit a window of another size. shareOf() turns pane sizes into a share and divide() turns
 * it back; both leave out the handle. Reading the shares and applying them are separate calls,
 * because divide() needs splitters that already have a size.
 */
#include "ui/WindowPlacement.h"

#include "core/Registry.h"

#include <QMainWindow>
#include <QSplitter>

namespace qv::ui {

namespace {

const QString kTreeShare = QStringLiteral("treeShare");
const QString kPreviewShare = QStringLiteral("previewShare");

int extentOf(const QSplitter &split)
{
    return split.orientation() == Qt::Horizontal ? split.width() : split.height();
}

// `share` of the splitter's extent goes to pane `pane` (0 or 1), the rest to
// the other pane.
void divide(QSplitter &split, int pane, int share)
{
    const int total = extentOf(split) - split.handleWidth();
    // A splitter without an extent yet is left alone, so applying the shares too early has no
    // effect.
    if (total <= 0 || split.count() != 2)
        return;
    // A share of a quarter of kWhole with 800 pixels to divide gives 200 to the pane and 600 to
    // the other. A stored share outside 0 to kWhole is clamped here. The second size is the
    // remainder, so rounding never loses a pixel.
    const int part = qRound(double(total) * qBound(0, share, SplitterShares::kWhole) / SplitterShares::kWhole);
    split.setSizes(pane == 0 ? QList<int>{part, total - part} : QList<int>{total - part, part});
}

// The share of pane `pane`, or -1 while a pane is collapsed or hidden (a
// hidden preview keeps the share it had).
int shareOf(const QSplitter &split, int pane)
{
    const QList<int> sizes = split.sizes();
    if (sizes.size() != 2 || sizes.at(0) <= 0 || sizes.at(1) <= 0)
        return -1;
    return qRound(double(sizes.at(pane)) * SplitterShares::kWhole / (sizes.at(0) + sizes.at(1)));
}

} // namespace

void restoreWindowPlacement(QMainWindow &window, int minimumWidth)
{
    const core::Registry registry;
    QRect bounds = window.geometry();
    // A value missing from the registry leaves its target at the window's present bounds.
    auto read = [&registry](const char *name, int &target) {
        if (registry.contains(QLatin1String(name)))
            target = registry.value(QLatin1String(name)).toInt();
    };
    int left = bounds.left(), top = bounds.top(), width = bounds.width(), height = bounds.height();
    read("left", left);
    read("top", top);
    read("width", width);
    read("height", height);
    window.setGeometry(left, top, qMax(width, minimumWidth), height);
    // Comes after setGeometry(), so that leaving the maximized state returns to the saved bounds.
    if (registry.value(QStringLiteral("zoom"), false).toBool())
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

SplitterShares savedSplitterShares()
{
    const core::Registry registry;
    // A share that is not stored keeps the default from SplitterShares.
    SplitterShares shares;
    if (registry.contains(kTreeShare))
        shares.tree = registry.value(kTreeShare).toInt();
    if (registry.contains(kPreviewShare))
        shares.preview = registry.value(kPreviewShare).toInt();
    return shares;
}

void applySplitterShares(QSplitter &treeSplit, QSplitter &previewSplit, const SplitterShares &shares)
{
    divide(treeSplit, 0, shares.tree);
    divide(previewSplit, 1, shares.preview);
}

void saveWindowPlacement(const QMainWindow &window, const QSplitter &treeSplit, const QSplitter &previewSplit)
{
    const core::Registry registry;
    const bool zoomed = window.isMaximized();
    // A maximized window reports the bounds that fill the screen; the normal ones are saved so
    // that they are still there when it is restored down.
    const QRect bounds = zoomed ? window.normalGeometry() : window.geometry();
    registry.setValue(QStringLiteral("zoom"), zoomed);
    registry.setValue(QStringLiteral("left"), bounds.left());
    registry.setValue(QStringLiteral("top"), bounds.top());
    registry.setValue(QStringLiteral("width"), bounds.width());
    registry.setValue(QStringLiteral("height"), bounds.height());
    // With -1 nothing is written, and the share saved earlier stays in the registry.
    if (const int tree = shareOf(treeSplit, 0); tree >= 0)
        registry.setValue(kTreeShare, tree);
    if (const int preview = shareOf(previewSplit, 1); preview >= 0)
        registry.setValue(kPreviewShare, preview);
}

} // namespace qv::ui
