/*
 * Shows the accounts as a flat list of nodes that the delegate paints by hand. Node number,
 * account index and mailbox index are the same number, so rebuild() is needed whenever accounts
 * are added, removed or reordered. Items hold only the caption and tooltip; ticks, entry counts
 * and failures are looked up at paint time, so a change in them needs just a viewport update.
 * Mouse events become signals, and the tree never alters an account itself.
 */
#include "ui/MailBoxTree.h"

#include "check/MailBoxList.h"
#include "core/Cp1251.h"
#include "store/AccountList.h"
#include "ui/DialogParts.h"
#include "ui/MainPictures.h"

#include <QMouseEvent>
#include <QPainter>

namespace qv::ui {

MailBoxTree::MailBoxTree(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("tvMailBoxes"));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(0);
    setColumnCount(1);
    setItemDelegate(new MailBoxTreeDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Double clicks are reported through nodeDoubleClicked instead.
    setExpandsOnDoubleClick(false);
}

// Keeps the pointers without owning them, so both lists must outlive their use here. The nodes do
// not change until rebuild() is called.
void MailBoxTree::setSources(const store::AccountList *accounts, const check::MailBoxList *mailboxes)
{
    m_accounts = accounts;
    m_mailboxes = mailboxes;
}

void MailBoxTree::rebuild()
{
    // Keeps clear() from announcing selection changes while the nodes are being replaced. The old
    // selection is lost, so a caller that needs one must select again.
    const QSignalBlocker blocker(this);
    clear();
    if (!m_accounts)
        return;
    for (int i = 0; i < m_accounts->count(); ++i) {
        auto *item = new QTreeWidgetItem(this);
        item->setText(0, core::fromCp1251(m_accounts->at(i).Name));
        item->setToolTip(0, plainToolTip(m_failures.value(m_accounts->at(i).Name)));
    }
}

void MailBoxTree::setFailure(const QByteArray &mailbox1251, const QString &reason)
{
    if (reason.isEmpty())
        m_failures.remove(mailbox1251);
    else
        m_failures.insert(mailbox1251, reason);
    // The tree may hold fewer nodes than there are accounts until the next rebuild(), so both
    // counts limit the loop.
    for (int i = 0; m_accounts && i < m_accounts->count() && i < topLevelItemCount(); ++i)
        if (m_accounts->at(i).Name == mailbox1251)
            topLevelItem(i)->setToolTip(0, plainToolTip(reason));
    viewport()->update();
}

QString MailBoxTree::failure(int index) const
{
    if (!m_accounts || index < 0 || index >= m_accounts->count())
        return {};
    return m_failures.value(m_accounts->at(index).Name);
}

int MailBoxTree::selectedIndex() const
{
    const QList<QTreeWidgetItem *> items = selectedItems();
    return items.isEmpty() ? -1 : indexOfTopLevelItem(items.first());
}

// An index without a node, such as -1, clears both the selection and the current item.
void MailBoxTree::selectIndex(int index)
{
    QTreeWidgetItem *item = topLevelItem(index);
    if (!item) {
        clearSelection();
        setCurrentItem(nullptr);
        return;
    }
    setCurrentItem(item);
    item->setSelected(true);
}

int MailBoxTree::stateImage(int index) const
{
    // The whole && chain is the condition: 2 needs a valid index and a ticked account, and
    // everything else gives 1.
    return m_accounts && index >= 0 && index < m_accounts->count() && m_accounts->at(index).Checked ? 2 : 1;
}

QRect MailBoxTree::stateImageRect(int index) const
{
    const QTreeWidgetItem *item = topLevelItem(index);
    if (!item)
        return {};
    const QRect row = visualItemRect(item);
    // Two pixels from the left and centred in height: in a row 20 pixels high the 16-pixel image
    // starts 2 pixels down. paint() uses the same offsets, so a change in one must be made in the
    // other, or clicks miss the picture.
    return {row.left() + 2, row.top() + (row.height() - kImageSize) / 2, kImageSize, kImageSize};
}

void MailBoxTree::mousePressEvent(QMouseEvent *event)
{
    QTreeWidgetItem *item = itemAt(event->position().toPoint());
    if (item && event->button() == Qt::LeftButton) {
        const int index = indexOfTopLevelItem(item);
        if (stateImageRect(index).contains(event->position().toPoint())) {
            // A directly connected handler has changed the account by the time this returns, so
            // the repaint shows the new tick. The event stops here, and ticking a mailbox does not
            // select it.
            Q_EMIT tickToggled(index);
            viewport()->update();
            event->accept();
            return;
        }
    }
    QTreeWidget::mousePressEvent(event);
}

void MailBoxTree::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTreeWidgetItem *item = itemAt(event->position().toPoint());
    // A double click on the state image is left to the base class, so it does not count as opening
    // the node.
    if (item && !stateImageRect(indexOfTopLevelItem(item)).contains(event->position().toPoint())) {
        Q_EMIT nodeDoubleClicked(indexOfTopLevelItem(item));
        event->accept();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

// ---------------------------------------------------------------- delegate

MailBoxTreeDelegate::MailBoxTreeDelegate(MailBoxTree *tree) : QStyledItemDelegate(tree), m_tree(tree) {}

// "Work" with 3 entries gives "Work (3)"; with none it stays "Work".
QString MailBoxTreeDelegate::caption(const QString &name, int entries)
{
    return entries > 0 ? name + QStringLiteral(" (") + QString::number(entries) + QLatin1Char(')') : name;
}

QSize MailBoxTreeDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(qMax(size.height(), MailBoxTree::kImageSize + 4));
    // The 92 extra pixels cover the 40 before the caption, taken by the two images and their gaps,
    // and the 50 painted past it.
    size.setWidth(size.width() + 2 * MailBoxTree::kImageSize + 60);
    return size;
}

// Paints the whole node without calling the base class, so hover and style effects do not appear.
void MailBoxTreeDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int row = index.row();
    const check::MailBoxList *boxes = m_tree->mailboxes();
    // The mailbox list may be null or shorter than the tree; such a row is drawn as having no
    // entries and no proxy.
    const bool valid = boxes && row < boxes->count();
    const int entries = valid ? int(boxes->at(row).Entries.size()) : 0;
    const bool proxy = valid && boxes->at(row).ProxyFlag;
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;

    painter->save();
    painter->fillRect(r, m_tree->palette().color(QPalette::Base));
    const int y = r.top() + (r.height() - MailBoxTree::kImageSize) / 2;
    painter->drawPixmap(r.left() + 2, y, pictures::treeState(m_tree->stateImage(row)));
    painter->drawPixmap(r.left() + 4 + MailBoxTree::kImageSize, y, pictures::treeNode(entries > 0 ? 3 : 0));

    const bool failed = !m_tree->failure(row).isEmpty();
    QFont font = option.font;
    // The font goes to the painter before the text is measured, because a bold caption is wider.
    font.setBold(entries > 0);
    painter->setFont(font);
    QString text = caption(index.data().toString(), entries);
    if (failed)
        text += QStringLiteral("  ⚠");
    const int textLeft = r.left() + 8 + 2 * MailBoxTree::kImageSize;
    // The text rectangle reaches 50 pixels past the caption.
    const QRect textRect(textLeft, r.top(), painter->fontMetrics().horizontalAdvance(text) + 50, r.height());
    const QPalette &pal = m_tree->palette();
    // The Active colours are used even when the window is inactive, so the selection does not
    // fade.
    painter->fillRect(textRect, selected ? pal.color(QPalette::Active, QPalette::Highlight) : pal.color(QPalette::Base));
    QColor ink = selected ? pal.color(QPalette::Active, QPalette::HighlightedText) : pal.color(QPalette::Text);
    // Proxy red wins over both failure and selection; the dark red of a failure gives way to the
    // highlight's own text colour.
    if (proxy)
        ink = Qt::red;
    else if (failed && !selected)
        ink = QColor(160, 0, 0);
    painter->setPen(ink);
    painter->drawText(textRect.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    if (selected) {
        painter->setPen(QPen(ink, 1, Qt::DotLine));
        painter->drawRect(textRect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

} // namespace qv::ui
