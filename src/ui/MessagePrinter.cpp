#include "ui/MessagePrinter.h"

#include <QAbstractTextDocumentLayout>
#include <QDate>
#include <QLocale>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

namespace qv::ui::printing {

PrintDialogRunner &printDialogRunner()
{
    static PrintDialogRunner runner = [](QPrinter &printer, QWidget *parent) {
        QPrintDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
    };
    return runner;
}

namespace {

// Lays `document` out on the printer's pages and prints it, once per copy
// unless the printer makes the copies itself (a PDF file does not). With a
// title, each page gets a header band (title, "Стр. p из P") and a footer
// band (the date).
void printPages(QTextDocument &document, QPrinter &printer, const QString *title)
{
    QPainter painter;
    if (!painter.begin(&printer))
        return; // as the viewer's own printing: errors are not reported
    document.documentLayout()->setPaintDevice(&printer);
    QFont font = painter.font();
    font.setPointSizeF(8);
    painter.setFont(font);
    const QRectF page = printer.pageRect(QPrinter::DevicePixel);
    const qreal band = title ? painter.fontMetrics().lineSpacing() * 2.0 : 0;
    const QSizeF body(page.width(), page.height() - 2 * band);
    document.setPageSize(body);
    const int pages = document.pageCount();
    const int copies = printer.supportsMultipleCopies() ? 1 : qMax(1, printer.copyCount());
    const QString date = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    bool first = true;
    for (int copy = 0; copy < copies; ++copy) {
        for (int i = 0; i < pages; ++i) {
            if (!first)
                printer.newPage();
            first = false;
            if (title) {
                const QRectF top(0, 0, page.width(), band);
                const QRectF bottom(0, page.height() - band, page.width(), band);
                painter.drawText(top, Qt::AlignLeft | Qt::AlignVCenter, *title);
                painter.drawText(top, Qt::AlignRight | Qt::AlignVCenter,
                                 QStringLiteral("Стр. %1 из %2").arg(i + 1).arg(pages));
                painter.drawText(bottom, Qt::AlignRight | Qt::AlignVCenter, date);
            }
            painter.save();
            painter.translate(0, band - i * body.height());
            const QRectF clip(0, i * body.height(), body.width(), body.height());
            painter.setClipRect(clip);
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = clip;
            document.documentLayout()->draw(&painter, context);
            painter.restore();
        }
    }
}

// A copy to lay out on the pages. It keeps the owner of `source` (a view's
// text control) as its parent, so it asks the view for its resources as the
// original does: a copy without an owner would open every file its pictures
// name.
std::unique_ptr<QTextDocument> pageCopy(const QTextDocument &source)
{
    return std::unique_ptr<QTextDocument>(source.clone(source.parent()));
}

} // namespace

void printHtml(const QTextDocument &source, const QString &title, QPrinter &printer)
{
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(4.233418, 4.233418, 5.757418, 4.233418), QPageLayout::Millimeter);
    printPages(*pageCopy(source), printer, &title);
}

void printPlain(const QTextDocument &source, QPrinter &printer)
{
    printPages(*pageCopy(source), printer, nullptr);
}

void printText(const mail::PrintDocument &source, QPrinter &printer)
{
    QTextDocument document;
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(10);
    document.setDefaultFont(font);
    QTextCursor cursor(&document);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat normal;
    bool firstLine = true;
    const auto add = [&](const QString &line, const QTextCharFormat &format) {
        if (!firstLine)
            cursor.insertBlock();
        firstLine = false;
        cursor.insertText(line, format);
    };
    for (const QString &line : source.head)
        add(line, bold);
    for (const QString &line : source.body)
        add(line, normal);
    printPages(document, printer, nullptr);
}

} // namespace qv::ui::printing
