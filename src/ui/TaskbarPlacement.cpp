/*
 * Works out a window position beside the strip that a screen's available geometry leaves out.
 * find() measures the four edges and keeps the thickest strip, forWidget() feeds it the geometries
 * of a screen, and place() turns the strip into a top-left corner; placeStrip() chains them with
 * fixed distances.
 */
#include "ui/TaskbarPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace qv::ui {

TaskbarPlacement TaskbarPlacement::find(const QRect &screen, const QRect &available)
{
    TaskbarPlacement bar;
    if (!screen.isValid() || !available.isValid() || !screen.contains(available))
        return bar;
    // Right and bottom are start plus size, because QRect::right() and bottom() give one less.
    const int sLeft = screen.x(), sTop = screen.y();
    const int sRight = screen.x() + screen.width(), sBottom = screen.y() + screen.height();
    const int aLeft = available.x(), aTop = available.y();
    const int aRight = available.x() + available.width(), aBottom = available.y() + available.height();

    int best = 0;
    auto consider = [&](Edge edge, int thickness, int l, int t, int r, int b) {
        // Strictly greater: of two equal strips the one considered first stays, and with no strip
        // at all edge remains None.
        if (thickness > best) {
            best = thickness;
            bar.edge = edge;
            bar.left = l;
            bar.top = t;
            bar.right = r;
            bar.bottom = b;
        }
    };
    consider(Edge::Bottom, sBottom - aBottom, sLeft, aBottom, sRight, sBottom);
    consider(Edge::Top, aTop - sTop, sLeft, sTop, sRight, aTop);
    consider(Edge::Left, aLeft - sLeft, sLeft, sTop, aLeft, sBottom);
    consider(Edge::Right, sRight - aRight, aRight, sTop, sRight, sBottom);
    return bar;
}

TaskbarPlacement TaskbarPlacement::forWidget(const QWidget *widget)
{
    QScreen *screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return find(screen->geometry(), screen->availableGeometry());
}

QPoint TaskbarPlacement::place(const QSize &size, const QRect &screen, int gap, int fallbackBottom) const
{
    const int w = size.width(), h = size.height();
    const int sRight = screen.x() + screen.width(), sBottom = screen.y() + screen.height();
    switch (edge) {
    case Edge::Left:
        return {right + gap, sBottom - h - gap};
    case Edge::Top:
        return {sRight - w - gap, bottom + gap};
    case Edge::Right:
        return {left - w - gap, sBottom - h - gap};
    case Edge::Bottom:
        // Screen 1920x1080, bar top at 1040, window 200x100, gap 2: x = 1920 - 200 - 2 = 1718, y =
        // 1040 - 100 - 2 = 938.
        return {sRight - w - gap, top - h - gap};
    case Edge::None:
        break;
    }
    return {sRight - w - gap, sBottom - h - fallbackBottom};
}

// `window` must not be null. Without any screen a 1024x768 area is assumed and the fallback
// placement applies.
QPoint placeStrip(const QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect geometry = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const TaskbarPlacement bar = TaskbarPlacement::forWidget(window);
    return bar.place(window->size(), geometry, 2, 50);
}

} // namespace qv::ui
