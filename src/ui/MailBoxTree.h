#pragma once

#include <QHash>
#include <QStyledItemDelegate>
#include <QTreeWidget>

namespace qv::check {
class MailBoxList;
}
namespace qv::store {
class AccountList;
}

namespace qv::ui {

// The mailbox tree: one node per account in list order. Each node shows its
// state image (1 not ticked, 2 ticked for checking), its picture (0 empty,
// 3 entries waiting) and its caption; a mailbox with entries is drawn in
// bold with its entry count, in red while the POP3 proxy serves it. A
// mailbox whose last check failed is drawn in dark red with a warning sign,
// the reason in its tooltip. A click on the state image reports a toggle;
// the owner changes the account.
class MailBoxTree : public QTreeWidget
{
    Q_OBJECT
public:
    static constexpr int kImageSize = 16;

    explicit MailBoxTree(QWidget *parent = nullptr);

    void setSources(const store::AccountList *accounts, const check::MailBoxList *mailboxes);
    // One node per account, captions from the names.
    void rebuild();
    // The selected node's account index, or -1.
    int selectedIndex() const;
    void selectIndex(int index);
    // The state image number of a node (1 or 2).
    int stateImage(int index) const;
    const store::AccountList *accounts() const { return m_accounts; }
    const check::MailBoxList *mailboxes() const { return m_mailboxes; }

    // The rectangle of a node's state image, in viewport coordinates.
    QRect stateImageRect(int index) const;

    // Why the last check of a mailbox failed; empty when it worked. Kept by
    // name, so it survives rebuilds.
    void setFailure(const QByteArray &mailbox1251, const QString &reason);
    QString failure(int index) const;

Q_SIGNALS:
    void tickToggled(int index);
    void nodeDoubleClicked(int index);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    const store::AccountList *m_accounts = nullptr;
    const check::MailBoxList *m_mailboxes = nullptr;
    QHash<QByteArray, QString> m_failures;
};

class MailBoxTreeDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit MailBoxTreeDelegate(MailBoxTree *tree);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The caption drawn for a node: the name, and " (N)" with entries.
    static QString caption(const QString &name, int entries);

private:
    MailBoxTree *m_tree;
};

} // namespace qv::ui
