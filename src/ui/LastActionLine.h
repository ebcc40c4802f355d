#pragma once

#include "check/ProcessingPass.h"

#include <QLabel>
#include <QTime>

namespace qv::ui {

// What the last check or processing pass did, in the main window's status
// bar beside the troubles: a check that found nothing must say so too, or
// the user cannot tell it from one that never ran. The troubles stay until
// their cause goes; this line is replaced by the next action.
// User-interface thread only.
class LastActionLine : public QLabel
{
    Q_OBJECT
public:
    explicit LastActionLine(QWidget *parent = nullptr);

    // "Проверка 12:05: новых писем нет", "Проверка 12:05: 3 новых письма".
    static QString checkText(const QTime &at, int newMessages);
    // "Обработка 12:06: удалено 2, в архив 3"; "писем не удалено" when it
    // deleted and archived nothing.
    static QString processingText(const QTime &at, const check::ProcessingSummary &summary);

    void showText(const QString &text);

Q_SIGNALS:
    void changed(const QString &text);
};

} // namespace qv::ui
