#pragma once

#include <QObject>
#include <QPoint>

namespace qv::ui {

// Tells whether the user has touched mouse or keyboard since the last
// snapshot, as far as a Qt program can see it:
// - the cursor position (QCursor::pos(): the global pointer on X11, only the
//   last position inside the program's windows on Wayland and offscreen);
// - the modifier keys held now (QGuiApplication::queryKeyboardModifiers());
// - every key and mouse button pressed or released in the program's own
//   windows (an application-wide event filter counts them).
// Keys typed into other programs are not visible to it.
class TWorkUser : public QObject
{
    Q_OBJECT
public:
    explicit TWorkUser(QObject *parent = nullptr);
    ~TWorkUser() override;

    struct Snapshot {
        QPoint cursor;
        bool cursorRead = false;
        Qt::KeyboardModifiers modifiers;
        quint64 inputEvents = 0;
        friend bool operator==(const Snapshot &, const Snapshot &) = default;
    };

    Snapshot current() const;
    void takeSnapshot() { m_snapshot = current(); }
    const Snapshot &snapshot() const { return m_snapshot; }
    bool cursorMoved() const;
    bool keyboardChanged() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Snapshot m_snapshot;
    quint64 m_inputEvents = 0;
};

} // namespace qv::ui
