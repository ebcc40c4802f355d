#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace qv::ui {

// Where the small windows (progress strip, processing window in the tray,
// transfer window, new-mail notice) stand: next to the desktop's task bar.
// The task bar is taken to be the strip that the screen's available geometry
// leaves out of its full geometry; when nothing is left out there is no
// known task bar and the fallback placement applies.
struct TaskbarPlacement {
    enum class Edge { None, Left, Top, Right, Bottom };

    Edge edge = Edge::None;
    // The task bar in screen coordinates, right and bottom exclusive
    // (left + width, top + height) as the placement rules count them.
    int left = 0, top = 0, right = 0, bottom = 0;

    // The task bar found from a screen's full and available geometry. When
    // more than one edge is left out (two panels), the larger strip wins.
    static TaskbarPlacement find(const QRect &screen, const QRect &available);
    // The same for the screen of `widget` (or the primary screen).
    static TaskbarPlacement forWidget(const QWidget *widget);

    // Top-left corner of a window of `size` next to the task bar with `gap`
    // pixels between them and towards the screen edge. Without a task bar:
    // `gap` from the right edge and `fallbackBottom` above the bottom edge.
    QPoint place(const QSize &size, const QRect &screen, int gap, int fallbackBottom) const;
};

// The processing window in the tray, the progress strip and the transfer
// window: 2 pixels from the task bar, 50 above the bottom without one.
QPoint placeStrip(const QWidget *window);

} // namespace qv::ui
