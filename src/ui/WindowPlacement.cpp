#include "ui/WindowPlacement.h"

#include "core/Registry.h"

#include <QMainWindow>
#include <QSplitter>

namespace qv::ui {

void restoreWindowPlacement(QMainWindow &window, QSplitter &treeSplit, QSplitter &previewSplit, int minimumWidth)
{
    const core::Registry registry;
    QRect bounds = window.geometry();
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
    if (registry.contains(QStringLiteral("preview"))) {
        const int preview = registry.value(QStringLiteral("preview")).toInt();
        const int total = previewSplit.height() > 0 ? previewSplit.height() : 400;
        previewSplit.setSizes({qMax(50, total - preview), preview});
    }
    if (registry.contains(QStringLiteral("tree"))) {
        const int tree = registry.value(QStringLiteral("tree")).toInt();
        const int total = treeSplit.width() > 0 ? treeSplit.width() : 800;
        treeSplit.setSizes({tree, qMax(50, total - tree)});
    }
    if (registry.value(QStringLiteral("zoom"), false).toBool())
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void saveWindowPlacement(const QMainWindow &window, const QSplitter &treeSplit, const QSplitter &previewSplit)
{
    const core::Registry registry;
    const bool zoomed = window.isMaximized();
    const QRect bounds = zoomed ? window.normalGeometry() : window.geometry();
    registry.setValue(QStringLiteral("zoom"), zoomed);
    registry.setValue(QStringLiteral("left"), bounds.left());
    registry.setValue(QStringLiteral("top"), bounds.top());
    registry.setValue(QStringLiteral("width"), bounds.width());
    registry.setValue(QStringLiteral("height"), bounds.height());
    const QList<int> v = previewSplit.sizes();
    registry.setValue(QStringLiteral("preview"), v.size() > 1 ? v.at(1) : 0);
    const QList<int> h = treeSplit.sizes();
    registry.setValue(QStringLiteral("tree"), h.isEmpty() ? 0 : h.at(0));
}

} // namespace qv::ui
