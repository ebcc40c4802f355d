#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace qv::ui {

// A button beside a list: it never becomes the dialog's default, so Enter
// in the window does not press it.
QPushButton *makeSideButton(const QString &text, const char *objectName, QWidget *parent);

// A Yes/No question with No as the default: Enter must not delete anything.
bool confirmYesNo(QWidget *parent, const QString &caption, const QString &text);

} // namespace qv::ui
