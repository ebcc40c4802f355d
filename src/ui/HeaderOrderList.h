#pragma once

#include "core/SettingsValues.h"

#include <QObject>

#include <span>

class QListWidget;
class QListWidgetItem;
class QToolButton;
class QWidget;

namespace qv::ui {

// One header list of the options window: the message list's columns
// (chListHeaders) or the preview's header lines (chViewHeaders), each entry
// ticked when shown, in their order; the two arrow buttons or Ctrl+Up/Down
// move the current entry. It edits the options window's copy of the options
// directly and reports each edit. User-interface thread only.
class HeaderOrderList : public QObject
{
    Q_OBJECT
public:
    enum class Kind { ListColumns, PreviewLines };

    // The list and the buttons are made with `parent` and carry the names
    // given; `values` is the edited copy, kept by the owner.
    HeaderOrderList(core::SettingsValues &values, Kind kind, const char *name, const char *upName,
                    const char *downName, QWidget *parent);

    QListWidget *list() const { return m_list; }
    QToolButton *upButton() const { return m_up; }
    QToolButton *downButton() const { return m_down; }

    // Shows the entries of the edited options anew, keeping the current row.
    void fill();

Q_SIGNALS:
    // An entry was ticked, unticked or moved.
    void edited();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::span<core::HeaderEntry> entries();
    void ticked(QListWidgetItem *item);
    void move(int delta);
    void updateMoveButtons();

    core::SettingsValues &m_values;
    Kind m_kind;
    QListWidget *m_list = nullptr;
    QToolButton *m_up = nullptr;
    QToolButton *m_down = nullptr;
    bool m_filling = false; // items are being set from the values
};

} // namespace qv::ui
