#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qv::ui {

// "Добавление адреса": asks for one new white-list entry, either an exact
// address (rbExact, edExact) or a pattern with "*" and "?" (rbWildcard,
// edWildcard) that can be tried on a sample address (edTest, btnTest).
// "ОК" is enabled while the field of the chosen kind, trimmed, is not empty.
// The dialog adds nothing itself: after Accepted the caller takes text().
//
// Every showing starts afresh: the three fields cleared, rbExact chosen, the
// cursor in edExact.
class TfrmAddAddress : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAddAddress(QWidget *parent = nullptr);

    // The chosen kind's field, untrimmed.
    QString text() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void kindChanged();
    void updateOk();
    void testPattern();

    QRadioButton *m_rbExact = nullptr;
    QRadioButton *m_rbWildcard = nullptr;
    QLineEdit *m_edExact = nullptr;
    QLineEdit *m_edWildcard = nullptr;
    QLineEdit *m_edTest = nullptr;
    QPushButton *m_btnTest = nullptr;
    QPushButton *m_btnOK = nullptr;
    QList<QWidget *> m_exactPart;
    QList<QWidget *> m_wildcardPart;
};

} // namespace qv::ui
