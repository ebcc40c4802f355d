/*
 * Shows the main window's modal message boxes and turns their answers into return values or, for
 * the help button, an action. Each box lives on the stack of its function while exec() runs, and
 * endMessageBoxes ends the waiting ones from outside by going through the application's top-level
 * widgets.
 */
#include "ui/MainWindowBoxes.h"

#include "core/Catalogue.h"
#include "ui/HelpViewer.h"

#include <QApplication>
#include <QPushButton>

namespace qv::ui {

void showWarningBox(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, core::msg(u"msg_Warning"), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("WarningBox"));
    box.setTextFormat(Qt::PlainText);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void showWarningWithHelp(QWidget *parent, const QString &caption, const QString &text, const QString &topic)
{
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("WarningBox"));
    box.setTextFormat(Qt::PlainText);
    box.setTextFormat(Qt::PlainText);
    QPushButton *help = box.addButton(QStringLiteral("Справка"), QMessageBox::HelpRole);
    box.exec();
    // clickedButton() is null when the box was ended by reject(), so no help opens then.
    if (box.clickedButton() == help)
        openHelpTopic(topic);
}

QMessageBox::StandardButton askMailFound(QWidget *parent)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quorvex"), core::msg(u"msg_MailFound"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("MailFoundBox"));
    return QMessageBox::StandardButton(box.exec());
}

bool askCloseQuery(QWidget *parent)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quorvex"), core::msg(u"msg_CloseQuery"),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("CloseQueryBox"));
    // Escape counts as No here, so it gives false.
    return box.exec() == QMessageBox::Yes;
}

void endMessageBoxes()
{
    // Closing a box only ends its exec() loop. The object is destroyed after control returns to
    // the function that made it, so the pointers in this list stay valid throughout the loop.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(window);
        // A box without an escape answer refuses the close.
        if (box && box->isVisible() && !box->close())
            box->reject();
    }
}

} // namespace qv::ui
