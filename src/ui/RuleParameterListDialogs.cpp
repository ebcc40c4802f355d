/*
 * Edits one list condition of a rule: a list of text entries and two either-or choices, stored as
 * the negate and any flags. The base dialog keeps the entries in m_entries and treats the list
 * widget as a mere view of them, which refresh() rebuilds after a change. The derived dialogs own
 * the input field and pass finished entries to appendEntry() or setEntries(). Their constructors
 * must call build() before anything that touches the list or the choices. setCondition() has to
 * come before load() and save(), since it picks the rule members both of them use.
 */
#include "ui/RuleParameterListDialogs.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "ui/Cp1251Validator.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

namespace qv::ui {

using core::msg;
using store::TRule;

namespace {

const QString kTextFileFilter = QStringLiteral("Текстовые файлы (*.txt);;Все файлы (*)");

QPushButton *button(const char *name, const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    // Enter in an entry field adds the entry; it must not press a button.
    b->setAutoDefault(false);
    return b;
}

// Every file extension the system has a registered type for, without its
// dot, sorted ignoring case. Extensions holding a dot ("tar.gz") are left
// out: an attachment's extension is its name from the last dot on.
const QStringList &registeredExtensions()
{
    // Built on the first call and kept, because going through the whole MIME database is slow.
    // Types registered while the program runs do not show up.
    static const QStringList extensions = [] {
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_+~-]+$"));
        QStringList all;
        const QList<QMimeType> types = QMimeDatabase().allMimeTypes();
        for (const QMimeType &type : types) {
            for (const QString &suffix : type.suffixes()) {
                // The limit is the same 9 characters that the entry field accepts, so "jpeg" is
                // offered and a suffix of ten characters is not.
                if (suffix.size() <= RuleExtensionDialog::kMaxExtensionLength && plain.match(suffix).hasMatch())
                    all.append(suffix.toLower());
            }
        }
        all.sort(Qt::CaseInsensitive);
        // Different types can share a suffix, and lower-casing has made "C" and "c" equal; one of
        // them is kept, in the sorted order.
        all.removeDuplicates();
        return all;
    }();
    return extensions;
}

} // namespace

// Creates no list or choices yet. The derived constructor first makes its input widgets, with this
// dialog as their parent, and then hands them to build(); until that call the widget pointers here
// are null.
RuleEntryListDialog::RuleEntryListDialog(const QString &objectName, const QString &caption,
                                         const QString &helpTopic, QWidget *parent)
    : RuleParameterDialog(objectName, caption, helpTopic, parent)
{
}

// To be called once, from the derived constructor. The closing refresh() puts in the heading row
// and, as there are no entries yet, leaves "ОК" and the delete button disabled.
void RuleEntryListDialog::build(QLayout *input, QWidget *entryField, QLabel *listLabel,
                                const QList<QPushButton *> &sideButtons, QLayout *hints)
{
    m_entryField = entryField;
    m_lbList = new QListWidget(this);
    m_lbList->setObjectName(QStringLiteral("lbList"));
    listLabel->setBuddy(m_lbList);
    m_btnDelete = button("btnDelete", QStringLiteral("&Удалить"), this);
    connect(m_btnDelete, &QPushButton::clicked, this, &RuleEntryListDialog::deleteSelected);
    // Row 0 is the heading and -1 means no current row, so only rows from 1 on stand for an entry
    // that can be deleted.
    connect(m_lbList, &QListWidget::currentRowChanged, this,
            [this](int row) { m_btnDelete->setEnabled(row > 0); });

    auto *side = new QVBoxLayout;
    for (QPushButton *b : sideButtons)
        side->addWidget(b);
    side->addWidget(m_btnDelete);
    side->addStretch();
    auto *listRow = new QHBoxLayout;
    listRow->addWidget(m_lbList, 1);
    listRow->addLayout(side);

    auto *group = new QGroupBox(QStringLiteral(" Применить правило, если в сообщении "), this);
    group->setObjectName(QStringLiteral("gbApply"));
    auto *grid = new QGridLayout(group);
    m_rbAll = radio("rbAll", {}, group);
    m_rbNot = radio("rbNot", {}, group);
    m_rbAnd = radio("rbAnd", {}, group);
    m_rbOr = radio("rbOr", {}, group);
    // The four buttons have one parent, in which Qt would let just one of them be checked. A group
    // for each pair limits that to the pair, so negate and any can be chosen independently.
    auto *pair1 = new QButtonGroup(this);
    pair1->addButton(m_rbAll);
    pair1->addButton(m_rbNot);
    auto *pair2 = new QButtonGroup(this);
    pair2->addButton(m_rbAnd);
    pair2->addButton(m_rbOr);
    grid->addWidget(new QLabel(QStringLiteral("1."), group), 0, 0);
    grid->addWidget(m_rbAll, 0, 1);
    grid->addWidget(m_rbNot, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("2."), group), 2, 0);
    grid->addWidget(m_rbAnd, 2, 1);
    grid->addWidget(m_rbOr, 3, 1);
    grid->setColumnStretch(1, 1);
    // A switch within a pair emits toggled from both of its buttons and so runs refresh() twice.
    // That does no harm, because refresh() works from the current state alone.
    for (QRadioButton *choice : {m_rbAll, m_rbNot, m_rbAnd, m_rbOr})
        connect(choice, &QRadioButton::toggled, this, &RuleEntryListDialog::refresh);

    auto *layout = new QVBoxLayout;
    layout->addLayout(input);
    layout->addWidget(listLabel);
    layout->addLayout(listRow, 1);
    // RuleExtensionDialog has no hints and passes null.
    if (hints)
        layout->addLayout(hints);
    layout->addWidget(group);
    setContent(layout);
    refresh();
}

// Labels the radio buttons only; the wording of the list rows comes from the catalogue in
// refresh(). The buttons exist only after build().
void RuleEntryListDialog::setChoiceTexts(const ChoiceTexts &texts)
{
    m_rbAll->setText(texts.all);
    m_rbNot->setText(texts.negate);
    m_rbAnd->setText(texts.every);
    m_rbOr->setText(texts.any);
}

// Looks up which members of TRule hold the entries, the negate flag and the any flag of this
// condition. The entries on show stay as they are until load() replaces them.
void RuleEntryListDialog::setCondition(int condition)
{
    m_fields = store::ruleListFields(condition);
}

// Adds the entry as given and does not look for a duplicate. Both add() methods have turned away
// blank input before they call this.
void RuleEntryListDialog::appendEntry(const QString &entry)
{
    m_entries.append(entry);
    refresh();
}

void RuleEntryListDialog::setEntries(const QStringList &entries)
{
    m_entries = entries;
    refresh();
}

void RuleEntryListDialog::load(const TRule &rule)
{
    // Fails when setCondition() has not run: the member pointer would be null, and reading the
    // rule through it is undefined.
    Q_ASSERT(m_fields.entries);
    m_entries.clear();
    for (const QByteArray &entry : store::ruleListEntries(rule.*m_fields.entries))
        m_entries.append(core::fromCp1251(entry));
    (rule.*m_fields.negate != 0 ? m_rbNot : m_rbAll)->setChecked(true);
    (rule.*m_fields.any != 0 ? m_rbOr : m_rbAnd)->setChecked(true);
    // setChecked() emits nothing when the button is already checked, so the new entries would not
    // appear without this call.
    refresh();
    // refresh() carries the row number over from the previous contents, where it pointed to an
    // entry of another rule. Dropping it also disables the delete button.
    m_lbList->setCurrentRow(-1);
}

// The reverse of load(): entries go back to Windows-1251 and are joined into one field. The flags
// are written as 0 or 1, so another non-zero value that load() accepted comes back as 1.
void RuleEntryListDialog::save(TRule &rule) const
{
    QList<QByteArray> entries;
    for (const QString &entry : m_entries)
        entries.append(core::toCp1251(entry));
    rule.*m_fields.entries = store::ruleListField(entries);
    rule.*m_fields.negate = m_rbNot->isChecked() ? 1 : 0;
    rule.*m_fields.any = m_rbOr->isChecked() ? 1 : 0;
}

void RuleEntryListDialog::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QWidget *focus = focusWidget();
    // The child test covers a compound field such as the editable combo box, whose line edit is a
    // widget of its own inside it.
    if (enter && focus && (focus == m_entryField || m_entryField->isAncestorOf(focus))) {
        event->accept();
        return;
    }
    RuleParameterDialog::keyPressEvent(event);
}

// Rebuilds the rows from m_entries and the checked buttons. With the entries a and b the rows are
// the heading, 'a', and the joiner followed by 'b', so entry i stands in row i + 1.
void RuleEntryListDialog::refresh()
{
    // Read before clear(), which loses the current row.
    const int row = m_lbList->currentRow();
    QStringList rows{msg(m_rbNot->isChecked() ? u"txt_Not" : u"txt_All")};
    const QString joiner = msg(m_rbOr->isChecked() ? u"txt_AndOr21" : u"txt_AndOr20");
    for (int i = 0; i < m_entries.size(); ++i)
        rows.append((i == 0 ? QString() : joiner + u' ') + u'\'' + m_entries[i] + u'\'');
    m_lbList->clear();
    m_lbList->addItems(rows);
    // Keeps the place in the list after a deletion. With three entries and row 3 deleted, rows 0
    // to 2 remain and qMin(3, 2) selects the new last one. When the only entry goes, the heading
    // becomes current; -1 stays -1.
    m_lbList->setCurrentRow(qMin(row, int(rows.size()) - 1));
    m_btnDelete->setEnabled(m_lbList->currentRow() > 0);
    setOkEnabled(!m_entries.isEmpty());
}

void RuleEntryListDialog::deleteSelected()
{
    const int row = m_lbList->currentRow();
    if (row <= 0 || row > m_entries.size())
        return;
    // The heading shifts the entries by one: deleting row 3 removes index 2.
    m_entries.removeAt(row - 1);
    refresh();
}

// Leaves the title, list caption, choice texts and example blank, because they depend on the
// condition. setCondition() fills them in and must run before the dialog is shown.
RuleWordListDialog::RuleWordListDialog(QWidget *parent)
    : RuleEntryListDialog(QStringLiteral("frmWordList"), {}, QStringLiteral("2.7"), parent)
{
    m_edEntry = new QLineEdit(this);
    m_edEntry->setObjectName(QStringLiteral("edEntry"));
    m_edEntry->setValidator(new Cp1251Validator({}, this));
    auto *prompt = new QLabel(QStringLiteral("&Вводите данные, каждый раз нажимая \"Добавить\""), this);
    prompt->setBuddy(m_edEntry);
    m_btnAdd = button("btnAdd", QStringLiteral("&Добавить"), this);
    m_btnAdd->setEnabled(false);
    auto *input = new QGridLayout;
    input->addWidget(prompt, 0, 0, 1, 2);
    input->addWidget(m_edEntry, 1, 0);
    input->addWidget(m_btnAdd, 1, 1);
    input->setColumnStretch(0, 1);
    auto *import = button("btnImport", QStringLiteral("&Импорт..."), this);

    m_lbListCaption = new QLabel(this);
    m_lbListCaption->setObjectName(QStringLiteral("lbListCaption"));
    auto *hints = new QVBoxLayout;
    hints->addWidget(new QLabel(QStringLiteral("* - используется для замены любых знаков, включая пустой"), this));
    hints->addWidget(new QLabel(QStringLiteral("? - используется для замены одного знака в адресе"), this));
    m_lbExample = new QLabel(this);
    m_lbExample->setObjectName(QStringLiteral("lbExample"));
    hints->addWidget(m_lbExample);
    build(input, m_edEntry, m_lbListCaption, {import}, hints);
    resize(420, 480);

    connect(m_edEntry, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_btnAdd->setEnabled(!text.trimmed().isEmpty()); });
    // Enter gets here even while the button is disabled, so add() has to cope with blank text
    // itself.
    connect(m_edEntry, &QLineEdit::returnPressed, this, &RuleWordListDialog::add);
    connect(m_btnAdd, &QPushButton::clicked, this, &RuleWordListDialog::add);
    connect(import, &QPushButton::clicked, this, &RuleWordListDialog::chooseImport);
}

void RuleWordListDialog::setCondition(int condition)
{
    RuleEntryListDialog::setCondition(condition);
    const bool addresses = condition == 1 || condition == 2;
    const QString kind = addresses ? QStringLiteral("addr") : QStringLiteral("text");
    // Appends the kind to the key: condition 2 takes its title from "txt_caption_addr", condition
    // 3 from "txt_caption_text".
    const auto text = [&kind](const char *name) { return msg(QLatin1String(name) + kind); };
    setWindowTitle(text("txt_caption_"));
    m_lbListCaption->setText(text("txt_lbList_"));
    setChoiceTexts({text("txt_rbAll_"), text("txt_rbNot_"), text("txt_rbAnd_"), text("txt_rbOr_")});
    m_lbExample->setText(addresses ? QStringLiteral("Пример: *@spam.example.com") : QStringLiteral("Пример: скидк*"));
    setHelpTopic(addresses ? QStringLiteral("2.7") : QStringLiteral("2.9"));
    // The dialog is kept between uses, so text typed earlier but never added could still be in the
    // field.
    m_edEntry->clear();
    m_edEntry->setFocus();
}

void RuleWordListDialog::add()
{
    // Cleaning can leave nothing of the input. Then no entry is added, but the field is still
    // emptied for the next one.
    const QString entry = store::cleanRuleEntry(m_edEntry->text());
    if (!entry.isEmpty())
        appendEntry(entry);
    m_edEntry->clear();
    m_edEntry->setFocus();
}

// A file that cannot be read leaves the entries untouched. Imported lines go after the entries
// already there.
bool RuleWordListDialog::importFile(const QString &path)
{
    QString text, error;
    if (!store::readRuleTextFile(path, text, &error)) {
        QMessageBox box(QMessageBox::Warning, msg(u"msg_AttentionHeader"), error, QMessageBox::Ok, this);
        box.exec();
        return false;
    }
    // Works on a copy, so setEntries() rebuilds the list once for the whole file. The local
    // variable hides the method of the same name, hence this->.
    QStringList entries = this->entries();
    store::importRuleEntries(entries, text);
    setEntries(entries);
    return true;
}

void RuleWordListDialog::chooseImport()
{
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), kTextFileFilter);
    // The path is empty when the file dialog was cancelled. The result of importFile() is not
    // needed, as it has already reported a failure.
    if (!path.isEmpty())
        importFile(path);
}

// Serves a single condition, so the texts are set once here. The inherited setCondition() is still
// needed before load(), to find the members of the rule.
RuleExtensionDialog::RuleExtensionDialog(QWidget *parent)
    : RuleEntryListDialog(QStringLiteral("frmExtensions"), QStringLiteral("Выбор типа вложений"), {}, parent)
{
    m_cbExtension = new QComboBox(this);
    m_cbExtension->setObjectName(QStringLiteral("cbExtension"));
    m_cbExtension->setEditable(true);
    // Otherwise Enter would put the typed text into the drop-down list as well.
    m_cbExtension->setInsertPolicy(QComboBox::NoInsert);
    m_cbExtension->addItems(registeredExtensions());
    // Filling an empty combo box makes its first item current, and that extension would stand in
    // the field as if it had been chosen.
    m_cbExtension->setEditText({});
    m_cbExtension->lineEdit()->setMaxLength(kMaxExtensionLength);
    m_cbExtension->setValidator(new Cp1251Validator(QStringLiteral(" "), this));
    auto *prompt = new QLabel(QStringLiteral("Выберите типы вложений, каждый раз нажимая кнопку \"Добавить\":"), this);
    prompt->setBuddy(m_cbExtension);
    m_btnAdd = button("btnAdd", QStringLiteral("&Добавить"), this);
    m_btnAdd->setEnabled(false);

    auto *description = new QGroupBox(QStringLiteral(" Описание "), this);
    description->setObjectName(QStringLiteral("gbDescription"));
    m_imgType = new QLabel(description);
    m_imgType->setObjectName(QStringLiteral("imgType"));
    m_imgType->setFixedSize(32, 32);
    m_lbExtension = new QLabel(description);
    m_lbExtension->setObjectName(QStringLiteral("lbExtension"));
    m_lbExtension->setTextFormat(Qt::RichText);
    m_lbTypeName = new QLabel(description);
    m_lbTypeName->setObjectName(QStringLiteral("lbTypeName"));
    m_lbTypeName->setWordWrap(true);
    auto *texts = new QVBoxLayout;
    texts->addWidget(m_lbExtension);
    texts->addWidget(m_lbTypeName);
    auto *inner = new QHBoxLayout(description);
    inner->addWidget(m_imgType, 0, Qt::AlignTop);
    inner->addLayout(texts, 1);
    description->setMinimumHeight(70);

    auto *input = new QGridLayout;
    input->addWidget(prompt, 0, 0, 1, 2);
    input->addWidget(m_cbExtension, 1, 0);
    input->addWidget(m_btnAdd, 1, 1);
    input->addWidget(description, 2, 0, 1, 2);
    input->setColumnStretch(0, 1);
    auto *listLabel = new QLabel(QStringLiteral("&Вложения:"), this);
    build(input, m_cbExtension, listLabel, {}, nullptr);
    setChoiceTexts({QStringLiteral("содержатся не&которые из перечисленных вложений"),
                    QStringLiteral("&не содержится ни одно из перечисленных вложений"),
                    QStringLiteral("содержатся &все перечисленные вложения"),
                    QStringLiteral("содержится &одно из перечисленных вложений")});
    resize(420, 500);

    // Comes for typed text and for an item picked from the drop-down list alike, so the
    // description follows both.
    connect(m_cbExtension, &QComboBox::editTextChanged, this, &RuleExtensionDialog::describe);
    connect(m_cbExtension->lineEdit(), &QLineEdit::returnPressed, this, &RuleExtensionDialog::add);
    connect(m_btnAdd, &QPushButton::clicked, this, &RuleExtensionDialog::add);
    describe({});
}

void RuleExtensionDialog::describe(const QString &typed)
{
    m_btnAdd->setEnabled(!typed.trimmed().isEmpty());
    if (typed.isEmpty()) {
        m_lbExtension->clear();
        m_lbTypeName->clear();
        m_imgType->clear();
        return;
    }
    // add() stores the result of the same call, so the description shows the entry in the form it
    // will have in the list.
    const QString extension = store::ruleExtensionEntry(typed);
    // The label renders rich text; without escaping, a typed "<" or "&" would be read as markup.
    m_lbExtension->setText(QStringLiteral("<b>%1</b>").arg(extension.toHtmlEscaped()));
    // The file name is made up. MatchExtension goes by the name alone, so no such file has to
    // exist.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file") + extension,
                                                            QMimeDatabase::MatchExtension);
    // The default type is what an unknown extension gets; its general comment would tell the user
    // nothing, so the line stays empty.
    m_lbTypeName->setText(type.isDefault() ? QString() : type.comment());
    // Tries the type's own icon, then the generic one of its family. A theme may have neither, and
    // then the style's plain file icon is used.
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_FileIcon);
    m_imgType->setPixmap(icon.pixmap(32, 32));
}

void RuleExtensionDialog::add()
{
    const QString typed = m_cbExtension->currentText();
    if (typed.trimmed().isEmpty())
        return;
    appendEntry(store::ruleExtensionEntry(typed));
    // Emptying the field also runs describe(), which clears the description and disables the add
    // button.
    m_cbExtension->setEditText({});
    m_cbExtension->setFocus();
}

} // namespace qv::ui
