/*
 * Keeps trouble texts in a map and shows them in one red label, a line each. Changes go through
 * set(), which updates the map, redraws the label and then emits changed(). The lines stand in key
 * order, as the map is sorted, not in order of arrival. The static functions only build texts and
 * store nothing.
 */
#include "ui/TroubleNotice.h"

#include "ui/DialogParts.h"

namespace qv::ui {

TroubleNotice::TroubleNotice(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("lbTrouble"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("QLabel { color: #a00000; }"));
    hide();
}

QString TroubleNotice::proxyPortFailure(const QString &protocol, int port, const QString &reason)
{
    QString text = QStringLiteral("Фильтрующий прокси-сервер %1 не запущен: порт %2 недоступен").arg(protocol).arg(port);
    if (!reason.isEmpty())
        text += QStringLiteral(" (") + reason + QLatin1Char(')');
    text += QStringLiteral(". ");
    if (port < 1024)
        text += QStringLiteral("Порты ниже 1024 открывает только администратор. ");
    text += QStringLiteral("Выберите порт больше 1023 в «Параметры → Общие настройки → Фильтрующие прокси-серверы» "
                           "и укажите его в почтовой программе.");
    return text;
}

QString TroubleNotice::checkFailure(const QString &mailbox, const QString &reason)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the mailbox name
    // stays as it is.
    return QStringLiteral("Не удалось проверить почтовый ящик «%1»: %2")
        .arg(mailbox, reason.isEmpty() ? QStringLiteral("нет соединения с сервером") : reason);
}

void TroubleNotice::set(const QString &key, const QString &text)
{
    // A missing key reads as an empty text, so clearing it again ends here without a signal.
    if (m_texts.value(key) == text)
        return;
    if (text.isEmpty())
        m_texts.remove(key);
    else
        m_texts.insert(key, text);
    refresh();
    Q_EMIT changed(key, text);
}

void TroubleNotice::clearPrefix(const QString &prefix)
{
    // Works on a copy of the keys, because set() removes entries from the map during the loop.
    const QStringList keys = m_texts.keys();
    for (const QString &key : keys)
        if (key.startsWith(prefix))
            set(key, {});
}

QString TroubleNotice::toolTipFor(const QString &title) const
{
    QStringList lines{title};
    lines += texts();
    return plainToolTip(lines.join(QLatin1Char('\n')));
}

void TroubleNotice::refresh()
{
    setText(texts().join(QLatin1Char('\n')));
    setVisible(!m_texts.isEmpty());
}

} // namespace qv::ui
