#pragma once

#include "store/RuleEditing.h"
#include "ui/RuleParameterDialog.h"

#include <QStringList>

class QBoxLayout;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;

namespace qv::ui {

// The list of a list condition (1, 2, 3, 4 or 7) with its two pairs of
// choices: "1." contains / does not contain (the negate flag), "2." all /
// one of them (the any flag). The list shows a first row naming the first
// pair's choice, then the entries joined by "и" or "или" as the second pair
// says. "ОК" is enabled while the list holds an entry.
class RuleEntryListDialog : public RuleParameterDialog
{
    Q_OBJECT
public:
    // Which list of the rule the dialog edits next.
    virtual void setCondition(int condition);
    const QStringList &entries() const { return m_entries; }

protected:
    struct ChoiceTexts {
        QString all, negate, every, any;
    };
    RuleEntryListDialog(const QString &objectName, const QString &caption, const QString &helpTopic,
                        QWidget *parent);

    // Lays out `input` (the entry field `entryField` and "&Добавить"), the
    // list with `listLabel`, the buttons `sideButtons` beside it, `hints`
    // below it and the group of choices.
    void build(QLayout *input, QWidget *entryField, QLabel *listLabel, const QList<QPushButton *> &sideButtons,
               QLayout *hints);
    void setChoiceTexts(const ChoiceTexts &texts);
    void appendEntry(const QString &entry);
    void setEntries(const QStringList &entries);

    void load(const store::TRule &rule) override;
    void save(store::TRule &rule) const override;
    // Enter in the entry field has added the entry; it does not also press
    // "ОК" (entries are typed one after another).
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    void deleteSelected();

    store::RuleListFields m_fields;
    QStringList m_entries;
    QWidget *m_entryField = nullptr;
    QListWidget *m_lbList = nullptr;
    QPushButton *m_btnDelete = nullptr;
    QRadioButton *m_rbAll = nullptr;
    QRadioButton *m_rbNot = nullptr;
    QRadioButton *m_rbAnd = nullptr;
    QRadioButton *m_rbOr = nullptr;
};

// Conditions 1 and 2 (addresses) and 3 and 4 (words): typed entries and an
// import from a text file.
class RuleWordListDialog : public RuleEntryListDialog
{
    Q_OBJECT
public:
    explicit RuleWordListDialog(QWidget *parent);
    void setCondition(int condition) override;

    // Appends the lines of the text file at `path` as "&Импорт..." does; false
    // (with a message box) when it cannot be read.
    bool importFile(const QString &path);

private:
    void add();
    void chooseImport();

    QLineEdit *m_edEntry = nullptr;
    QPushButton *m_btnAdd = nullptr;
    QLabel *m_lbListCaption = nullptr;
    QLabel *m_lbExample = nullptr;
};

// Condition 7: attachment extensions, offered from the file types the
// system knows, each with its description and icon.
class RuleExtensionDialog : public RuleEntryListDialog
{
    Q_OBJECT
public:
    static constexpr int kMaxExtensionLength = 9;
    explicit RuleExtensionDialog(QWidget *parent);

private:
    void add();
    void describe(const QString &typed);

    QComboBox *m_cbExtension = nullptr;
    QPushButton *m_btnAdd = nullptr;
    QLabel *m_lbExtension = nullptr;
    QLabel *m_lbTypeName = nullptr;
    QLabel *m_imgType = nullptr;
};

} // namespace qv::ui
