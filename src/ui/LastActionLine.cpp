/*
 * Builds the Russian sentences for a finished check or processing pass and shows one of them in a
 * label. The two static builders only return text and touch no widget; showText() puts a text on
 * the label and passes it on through changed().
 */
#include "ui/LastActionLine.h"

namespace qv::ui {

namespace {

QString clock(const QTime &at)
{
    return at.toString(QStringLiteral("HH:mm"));
}

// The Russian noun form after `count`: one (1, 21, …), few (2-4, 22-24, …)
// or many (0, 5-20, 25-30, …).
QString countedForm(int count, const QString &one, const QString &few, const QString &many)
{
    // The last two digits are tested first: 11 and 112 take the "many" form although they end in 1
    // and 2, while 21 takes "one" and 22 "few".
    const int lastTwo = count % 100;
    const int last = count % 10;
    if (lastTwo >= 11 && lastTwo <= 14)
        return many;
    if (last == 1)
        return one;
    if (last >= 2 && last <= 4)
        return few;
    return many;
}

} // namespace

LastActionLine::LastActionLine(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("lbLastAction"));
    setTextFormat(Qt::PlainText);
    hide();
}

QString LastActionLine::checkText(const QTime &at, int newMessages)
{
    const QString head = QStringLiteral("Проверка ") + clock(at) + QStringLiteral(": ");
    if (newMessages <= 0)
        return head + QStringLiteral("новых писем нет");
    return head + QString::number(newMessages) + QLatin1Char(' ')
           + countedForm(newMessages, QStringLiteral("новое письмо"), QStringLiteral("новых письма"),
                         QStringLiteral("новых писем"));
}

QString LastActionLine::processingText(const QTime &at, const check::ProcessingSummary &summary)
{
    QStringList parts;
    if (summary.deleted > 0)
        parts << QStringLiteral("удалено %1").arg(summary.deleted);
    if (summary.archived > 0)
        parts << QStringLiteral("в архив %1").arg(summary.archived);
    if (parts.isEmpty())
        parts << QStringLiteral("писем не удалено");
    return QStringLiteral("Обработка ") + clock(at) + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

// An empty text hides the label; changed() is emitted in either case, even when the text is the
// same as before.
void LastActionLine::showText(const QString &text)
{
    setText(text);
    setVisible(!text.isEmpty());
    Q_EMIT changed(text);
}

} // namespace qv::ui
