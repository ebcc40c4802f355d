#pragma once

#include <QLabel>
#include <QMap>

namespace qv::ui {

// What keeps the program from doing its work, shown where the user looks: a
// line in the main window (this label, in the status bar) and the tray
// icon's tooltip (toolTipFor). Each trouble has a key ("proxy:POP3",
// "check:<mailbox>") so that it goes away when that part works again.
// User-interface thread only.
class TroubleNotice : public QLabel
{
    Q_OBJECT
public:
    explicit TroubleNotice(QWidget *parent = nullptr);

    // A local proxy could not listen on `port`: which one, why, and where to
    // choose a port above 1023 (ports below 1024 need administrator rights
    // on this system).
    static QString proxyPortFailure(const QString &protocol, int port, const QString &reason);
    // A check could not connect to or log in to a mailbox.
    static QString checkFailure(const QString &mailbox, const QString &reason);

    // Sets the trouble under `key`; an empty text clears it.
    void set(const QString &key, const QString &text);
    // Clears every trouble whose key starts with `prefix`.
    void clearPrefix(const QString &prefix);
    QStringList texts() const { return m_texts.values(); }
    QString textOf(const QString &key) const { return m_texts.value(key); }
    // The tray tooltip: `title`, then one line per trouble.
    QString toolTipFor(const QString &title) const;

Q_SIGNALS:
    // After a trouble came, went or changed; `key` with its new text.
    void changed(const QString &key, const QString &text);

private:
    void refresh();

    QMap<QString, QString> m_texts;
};

} // namespace qv::ui
