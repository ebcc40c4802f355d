/*
 * Fills a checkable list with the skin files found and keeps at most one of them ticked. fill()
 * reads the registry and sets both the ticked and the current skin; the user's ticks then arrive
 * through itemChanged in ticked(), and makeTickedCurrent() copies the ticked skin over the current
 * one without writing the registry.
 */
#include "ui/SkinList.h"

#include "core/Registry.h"
#include "core/SkinFolder.h"

#include <QSignalBlocker>

namespace qv::ui {

SkinList::SkinList(QWidget *parent)
    : QListWidget(parent)
{
    setObjectName(QStringLiteral("chListSkins"));
    connect(this, &QListWidget::itemChanged, this, &SkinList::ticked);
}

void SkinList::fill()
{
    const core::Registry registry;
    m_currentName = registry.value(QStringLiteral("SkinName"), QString()).toString();
    m_currentIndex = registry.value(QStringLiteral("SkinInd"), -1).toInt();
    const QStringList skins = core::FindSkins();
    int ticked = skins.indexOf(m_currentName);
    if (ticked < 0)
        ticked = skins.indexOf(QStringLiteral("Default.skn"));
    m_tickedName = ticked >= 0 ? skins[ticked] : QString();
    m_tickedIndex = ticked;
    m_picked = false;

    // Building the rows emits itemChanged as well; unblocked, it would run ticked() and set
    // m_picked with no user action.
    const QSignalBlocker quiet(this);
    clear();
    for (int i = 0; i < skins.size(); ++i) {
        auto *item = new QListWidgetItem(skins[i], this);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(i == ticked ? Qt::Checked : Qt::Unchecked);
    }
}

void SkinList::makeTickedCurrent()
{
    m_picked = false;
    m_currentName = m_tickedName;
    m_currentIndex = m_tickedName.isEmpty() ? -1 : m_tickedIndex;
}

void SkinList::ticked(QListWidgetItem *item)
{
    // Clearing the other rows would emit itemChanged and re-enter this slot for each of them.
    const QSignalBlocker quiet(this);
    const int row = this->row(item);
    if (item->checkState() == Qt::Checked) {
        // One skin at a time.
        for (int i = 0; i < count(); ++i)
            if (i != row)
                this->item(i)->setCheckState(Qt::Unchecked);
        m_tickedName = item->text();
        m_tickedIndex = row;
    } else {
        m_tickedName.clear(); // no skin ticked: the built-in look
        m_tickedIndex = -1;
    }
    m_picked = true;
}

} // namespace qv::ui
