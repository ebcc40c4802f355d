#pragma once

#include <QMessageBox>

class QString;
class QWidget;

namespace qv::ui {

// The message boxes the main window asks, modal, each with the object name
// the tests answer it by.

// A warning with OK only (WarningBox).
void showWarningBox(QWidget *parent, const QString &text);
// A warning with OK and "Справка" (WarningBox); the help opens on topic
// `topic` when the user asks for it.
void showWarningWithHelp(QWidget *parent, const QString &caption, const QString &text, const QString &topic);
// Mail waits at closing (MailFoundBox): Yes processes first, No closes
// without, Cancel stays open.
QMessageBox::StandardButton askMailFound(QWidget *parent);
// The close question (CloseQueryBox); true for Yes.
bool askCloseQuery(QWidget *parent);

// Ends every message box that is shown with the answer its Escape key gives
// (Cancel or No where it has one): the program has been asked to end, and a
// box waiting for an answer would hold it up.
void endMessageBoxes();

} // namespace qv::ui
