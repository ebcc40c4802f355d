/*
 * Edits a private copy of the white list and merges it back at the end. takeCopy() must run first:
 * it fills both the working copy and m_taken, the untouched snapshot that handBack() compares
 * against. The commands in between change m_copy alone and then call showCopy(), which rebuilds
 * the list box from it. Rows of the list box therefore match the indexes of m_copy.entries(), and
 * deletion relies on that.
 */
#include "ui/WhiteListPage.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "store/ContactsImport.h"
#include "ui/DialogParts.h"
#include "ui/TfrmAddAddress.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::ui {
namespace {

const QString kTextFilter = QStringLiteral("Text File (*.txt);;All Files (*)");

bool askDelete(QWidget *parent, const QString &text)
{
    return confirmYesNo(parent, core::msg(u"msg_ConfirmDelete"), text);
}

} // namespace

WhiteListPage::WhiteListPage(const FiltersContext &context, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    auto *caption = new QLabel(QStringLiteral("Список друзей"), this);
    m_lbFriends = new QListWidget(this);
    m_lbFriends->setObjectName(QStringLiteral("lbFriends"));
    caption->setBuddy(m_lbFriends);

    QPushButton *add = makeSideButton(QStringLiteral("&Добавить"), "btnAddFriend", this);
    m_btnDelete = makeSideButton(QStringLiteral("&Удалить"), "btnDeleteFriend", this);
    m_btnClear = makeSideButton(QStringLiteral("Удалить в&се"), "btnClearFriends", this);
    QPushButton *loadSave = makeSideButton(QStringLiteral("Загрузить/Cохранить"), "btnLoadSave", this);
    auto *menu = new QMenu(loadSave);
    menu->setObjectName(QStringLiteral("pmLoadSave"));
    QMenu *import = menu->addMenu(QStringLiteral("Импорт"));
    QAction *fromFile = import->addAction(QStringLiteral("Из файла"));
    fromFile->setObjectName(QStringLiteral("mnuImportFile"));
    // The mail program's address book is read from its vCard or CSV export.
    QAction *contacts = import->addAction(QStringLiteral("Адресная книга (vCard, CSV)..."));
    contacts->setObjectName(QStringLiteral("mnuImportContacts"));
    QMenu *exportMenu = menu->addMenu(QStringLiteral("Экспорт"));
    QAction *toFile = exportMenu->addAction(QStringLiteral("Сохранить в файл"));
    toFile->setObjectName(QStringLiteral("mnuExportFile"));
    loadSave->setMenu(menu);

    auto *buttons = new QVBoxLayout;
    for (QPushButton *b : {add, m_btnDelete, m_btnClear, loadSave})
        buttons->addWidget(b);
    buttons->addStretch(1);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_lbFriends, 1);
    row->addLayout(buttons);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(caption);
    layout->addLayout(row, 1);

    connect(add, &QPushButton::clicked, this, &WhiteListPage::addAddress);
    connect(m_btnDelete, &QPushButton::clicked, this, &WhiteListPage::deleteSelected);
    connect(m_btnClear, &QPushButton::clicked, this, &WhiteListPage::clearAll);
    connect(fromFile, &QAction::triggered, this, &WhiteListPage::importTextFile);
    connect(contacts, &QAction::triggered, this, &WhiteListPage::importContacts);
    connect(toFile, &QAction::triggered, this, &WhiteListPage::exportTextFile);
    // Both signals are needed, because a row can lose its selection and still be the current one,
    // as after a Ctrl+click.
    connect(m_lbFriends, &QListWidget::currentRowChanged, this, &WhiteListPage::updateButtons);
    connect(m_lbFriends, &QListWidget::itemSelectionChanged, this, &WhiteListPage::updateButtons);
    updateButtons();
}

// Discards edits that were not handed back. The snapshot is taken before the sort and is never
// sorted itself.
void WhiteListPage::takeCopy()
{
    m_taken = m_context.whiteList->entries();
    m_copy.replaceEntries(m_taken);
    m_copy.sortIgnoringCase();
    showCopy();
}

int WhiteListPage::handBack()
{
    // The snapshot tells an entry added meanwhile from one the user deleted. With a and b taken, b
    // deleted here and c added by a check, the white list ends as a and c, and the result is 1.
    // Without m_taken, b would look like a new addition and come back.
    const int kept = m_context.whiteList->replaceKeepingAdditions(m_taken, m_copy.entries());
    if (m_context.saveWhiteList)
        m_context.saveWhiteList();
    return kept;
}

// Rebuilds the whole list box, which deletes its items, so no item pointer may be used after this
// call. The default -1, like an index out of range, selects nothing.
void WhiteListPage::showCopy(int selectRow)
{
    m_lbFriends->clear();
    for (const QByteArray &entry : m_copy.entries())
        m_lbFriends->addItem(core::fromCp1251(entry));
    if (selectRow >= 0 && selectRow < m_lbFriends->count())
        m_lbFriends->setCurrentRow(selectRow);
    // Called directly as well as by the signals: filling the list need not change the current row,
    // yet "delete all" depends on the number of items.
    updateButtons();
}

void WhiteListPage::updateButtons()
{
    m_btnDelete->setEnabled(m_lbFriends->currentItem() && m_lbFriends->currentItem()->isSelected());
    m_btnClear->setEnabled(m_lbFriends->count() > 0);
}

QString WhiteListPage::chooseFile(FilePurpose purpose)
{
    // A chooser that has been set replaces the file dialogs for every purpose. An empty path means
    // cancelled on either way, and the callers then stop without a message.
    if (m_chooseFile)
        return m_chooseFile(purpose);
    switch (purpose) {
    case FilePurpose::ImportWhiteList:
        return QFileDialog::getOpenFileName(this, QString(), QString(), kTextFilter);
    case FilePurpose::ImportContacts:
        return QFileDialog::getOpenFileName(this, QString(), QString(),
                                            QStringLiteral("vCard, CSV (*.vcf *.vcard *.csv);;All Files (*)"));
    case FilePurpose::ExportWhiteList:
        return QFileDialog::getSaveFileName(this, QString(), QString(), kTextFilter);
    }
    return {};
}

void WhiteListPage::addAddress()
{
    if (!m_addDialog)
        m_addDialog = new TfrmAddAddress(this);
    if (m_addDialog->exec() != QDialog::Accepted)
        return;
    const QString text = m_addDialog->text();
    const QByteArray entry = core::toCp1251(text);
    // The text must survive the round trip through the code page. A typed "?" comes back unchanged
    // and is accepted, while a Chinese character comes back different and is refused. Line breaks
    // are refused even though they survive it.
    if (core::fromCp1251(entry) != text || entry.contains('\r') || entry.contains('\n')) {
        // A character the code page lacks would turn into "?", a wildcard.
        QMessageBox::warning(this, core::msg(u"msg_AttentionHeader"),
                             QStringLiteral("Адрес содержит символы, которые нельзя сохранить в белом списке."));
        return;
    }
    // An entry that differs only in letter case counts as present: with "abc" in the copy,
    // entering "ABC" adds nothing and the existing row is selected below.
    if (m_copy.indexOfIgnoringCase(entry) < 0) {
        m_copy.AddWhiteListEntry(entry);
        m_copy.sortIgnoringCase();
    }
    // Looked up again, because the sort may have moved the new entry.
    showCopy(m_copy.indexOfIgnoringCase(entry));
}

void WhiteListPage::deleteSelected()
{
    QListWidgetItem *item = m_lbFriends->currentItem();
    if (!item || !item->isSelected())
        return;
    const int row = m_lbFriends->row(item);
    // The row serves as an index into the copy, so the entry is removed by its stored bytes and
    // not by the decoded text on screen. An index out of range would give an empty entry.
    const QByteArray entry = m_copy.entries().value(row);
    if (!askDelete(this, core::formatCatalogue(core::msg(u"msg_ConfirmDeleteMail"), {item->text()})))
        return;
    m_copy.removeEntry(entry);
    showCopy();
}

void WhiteListPage::clearAll()
{
    if (!askDelete(this, core::msg(u"msg_ConfirmClearMails")))
        return;
    // Empties only the copy; the white list itself changes at handBack().
    m_copy.clear();
    showCopy();
}

void WhiteListPage::importTextFile()
{
    const QString path = chooseFile(FilePurpose::ImportWhiteList);
    if (path.isEmpty())
        return;
    QString error;
    // A negative result means failure; zero or more goes on to the sort and the redraw.
    if (m_copy.importTextFile(path, &error) < 0) {
        QMessageBox::warning(this, core::msg(u"msg_AttentionHeader"), error);
        return;
    }
    m_copy.sortIgnoringCase();
    showCopy();
}

void WhiteListPage::importContacts()
{
    const QString path = chooseFile(FilePurpose::ImportContacts);
    if (path.isEmpty())
        return;
    QString error;
    const QByteArray addresses = store::ContactsImport::importFile(path, &error);
    // Covers both a file that could not be read and one without addresses. The reason is added on
    // a second line when there is one.
    if (addresses.isEmpty()) {
        QString text = core::msg(u"msg_outlook_empty");
        if (!error.isEmpty())
            text += QLatin1Char('\n') + error;
        QMessageBox::warning(this, core::msg(u"msg_AttentionHeader"), text);
        return;
    }
    // Imported addresses join the existing entries instead of replacing them, and the sort puts
    // them in their places.
    m_copy.addLines(addresses);
    m_copy.sortIgnoringCase();
    showCopy();
}

void WhiteListPage::exportTextFile()
{
    const QString chosen = chooseFile(FilePurpose::ExportWhiteList);
    if (chosen.isEmpty())
        return;
    QString error;
    // Writes the copy as it stands on the page, including edits not yet handed back to the white
    // list.
    if (!m_copy.exportTextFile(chosen, nullptr, &error))
        QMessageBox::warning(this, core::msg(u"msg_AttentionHeader"), error);
}

} // namespace qv::ui
