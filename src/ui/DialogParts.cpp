/*
 * Small helpers shared by dialogs: a side button, a Yes/No question and a tooltip text.
 */
#include "ui/DialogParts.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>

namespace qv::ui {

QPushButton *makeSideButton(const QString &text, const char *objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setAutoDefault(false);
    return button;
}

bool confirmYesNo(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    // Closing the box with Escape counts as No, since only Yes gives true.
    return box.exec() == QMessageBox::Yes;
}

QString plainToolTip(const QString &text)
{
    // WhiteSpacePre keeps the line breaks and runs of spaces that rich text would otherwise
    // collapse.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

} // namespace qv::ui
