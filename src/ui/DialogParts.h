#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace qv::ui {

// A button beside a list: it never becomes the dialog's default, so Enter
// in the window does not press it.
QPushButton *makeSideButton(const QString &text, const char *objectName, QWidget *parent);

// A Yes/No question with No as the default: Enter must not delete anything.
// The text is shown as written (it may quote a list entry).
bool confirmYesNo(QWidget *parent, const QString &caption, const QString &text);

// A text from a message, a server or a file as a tooltip that shows it as
// written. Qt lays a tooltip out as rich text when it looks like markup, and
// would then load whatever an <img> in it names; such a text is escaped
// instead, the others stay as they are.
QString plainToolTip(const QString &text);

} // namespace qv::ui
