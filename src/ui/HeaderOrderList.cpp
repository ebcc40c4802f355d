/*
 * Lets the user reorder and tick the headers of one settings array through a list and two arrow
 * buttons. The rule throughout is that list row n shows entry n of the array: fill() builds the
 * rows from it, while ticked() and move() write user changes straight back and emit edited().
 * m_filling marks changes made by the code itself, so that they are not taken for the user's.
 */
#include "ui/HeaderOrderList.h"

#include "core/Catalogue.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QToolButton>

namespace qv::ui {

namespace {
constexpr int kTypeRole = Qt::UserRole;
}

HeaderOrderList::HeaderOrderList(core::SettingsValues &values, Kind kind, const char *name, const char *upName,
                                 const char *downName, QWidget *parent)
    : QObject(parent)
    , m_values(values)
    , m_kind(kind)
{
    m_list = new QListWidget(parent);
    m_list->setObjectName(QLatin1String(name));
    // The filter sees key presses before the list does, so Ctrl+Up and Ctrl+Down can move the
    // entry instead of being handled by the list.
    m_list->installEventFilter(this);
    m_up = new QToolButton(parent);
    m_up->setObjectName(QLatin1String(upName));
    m_up->setArrowType(Qt::UpArrow);
    m_up->setToolTip(QStringLiteral("Вверх (Ctrl+Up)"));
    m_down = new QToolButton(parent);
    m_down->setObjectName(QLatin1String(downName));
    m_down->setArrowType(Qt::DownArrow);
    m_down->setToolTip(QStringLiteral("Вниз (Ctrl+Down)"));
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { updateMoveButtons(); });
    connect(m_list, &QListWidget::itemChanged, this, &HeaderOrderList::ticked);
    connect(m_up, &QToolButton::clicked, this, [this] { move(-1); });
    connect(m_down, &QToolButton::clicked, this, [this] { move(+1); });
}

// The kind picks the array once here; the span refers to the settings themselves, so writing
// through it changes them directly.
std::span<core::HeaderEntry> HeaderOrderList::entries()
{
    if (m_kind == Kind::ListColumns)
        return m_values.chListHeaders;
    return m_values.chViewHeaders;
}

void HeaderOrderList::fill()
{
    // clear() loses the current row, so it is remembered and set again below if the list still has
    // it.
    const int row = m_list->currentRow();
    m_filling = true;
    m_list->clear();
    const QString prefix = m_kind == Kind::ListColumns ? QStringLiteral("ListHeaderTypeStr")
                                                       : QStringLiteral("ViewHeaderTypeStr");
    for (const core::HeaderEntry &entry : entries()) {
        auto *item = new QListWidgetItem(core::msg(prefix + QString::number(entry.type)), m_list);
        item->setData(kTypeRole, int(entry.type));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // The item already belongs to the list, so setting its state emits itemChanged; without
        // m_filling that would reach ticked() and report an edit.
        item->setCheckState(entry.shown ? Qt::Checked : Qt::Unchecked);
    }
    if (row >= 0 && row < m_list->count())
        m_list->setCurrentRow(row);
    m_filling = false;
    updateMoveButtons();
}

void HeaderOrderList::ticked(QListWidgetItem *item)
{
    if (m_filling)
        return;
    const int row = m_list->row(item);
    entries()[std::size_t(row)].shown = item->checkState() == Qt::Checked;
    Q_EMIT edited();
}

void HeaderOrderList::move(int delta)
{
    const int row = m_list->currentRow();
    const int target = row + delta;
    // Covers no selection and both ends: in a list of 5, moving row 4 by +1 gives target 5 and
    // nothing happens. The shortcut needs this check, as it does not go through the disabled
    // buttons.
    if (row < 0 || target < 0 || target >= m_list->count())
        return;
    const std::span<core::HeaderEntry> all = entries();
    // The entries swap whole, so the shown flag travels with its type; the list item is then moved
    // the same way to keep rows and entries aligned.
    std::swap(all[std::size_t(row)], all[std::size_t(target)]);
    m_filling = true;
    QListWidgetItem *item = m_list->takeItem(row);
    m_list->insertItem(target, item);
    // The selection follows the moved entry, so repeated presses carry it further.
    m_list->setCurrentRow(target);
    m_filling = false;
    updateMoveButtons();
    Q_EMIT edited();
}

void HeaderOrderList::updateMoveButtons()
{
    const int row = m_list->currentRow();
    // Without a selection the row is -1 and both buttons are off.
    m_up->setEnabled(row > 0);
    m_down->setEnabled(row >= 0 && row < m_list->count() - 1);
}

bool HeaderOrderList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->modifiers() & Qt::ControlModifier) && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            move(key->key() == Qt::Key_Up ? -1 : +1);
            // The key is consumed even when the entry is already at the end, so the list never
            // acts on it.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qv::ui
