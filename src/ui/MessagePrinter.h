#pragma once

#include "mail/MessagePreview.h"

#include <functional>

class QPrinter;
class QTextDocument;
class QWidget;

// Printing of the message previews (QtPrintSupport).
namespace qv::ui::printing {

// Shows the print dialog for `printer`; true on OK (the printer then carries
// the chosen copies). Tests replace it to print into a PDF file.
using PrintDialogRunner = std::function<bool(QPrinter &, QWidget *)>;
PrintDialogRunner &printDialogRunner();

// The HTML view's own printing: portrait, margins 4.233418 mm (right
// 5.757418 mm), a page header with `title` on the left and "Стр. p из P" on
// the right, a footer with the date on the right.
void printHtml(const QTextDocument &document, const QString &title, QPrinter &printer);
// A text view's document as it is.
void printPlain(const QTextDocument &document, QPrinter &printer);
// The text document: the bold head, then the body lines.
void printText(const mail::PrintDocument &document, QPrinter &printer);

} // namespace qv::ui::printing
