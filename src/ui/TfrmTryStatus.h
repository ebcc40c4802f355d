#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

class QFrame;
class QLabel;

namespace qv::ui {

// The new-mail notice: a borderless window next to the task bar with the
// header "Новая почта:" and one line per mailbox that has messages. It keeps
// the "new mail" flag that the automatic check reads. Created at start and
// reused; closing it clears the text. User-interface thread only.
class TfrmTryStatus : public QWidget
{
    Q_OBJECT
public:
    // The narrowest the notice gets.
    static constexpr int kWidth = 200;
    static constexpr double kOpacity = 200.0 / 255.0;
    static constexpr int kStayMs = 1500;

    struct MailboxCount {
        QByteArray name1251;
        int messages = 0;
    };
    // What the check command puts into the notice.
    struct Notice {
        QString text;
        bool newMail = false;
        bool show = false; // false: no notice, only the tree is repainted
    };

    explicit TfrmTryStatus(QWidget *parent = nullptr);

    // A mailbox name fitted to 23 characters: up to 21 characters padded
    // with blanks, or the first 18 followed by "..." and two blanks.
    static QString fitName(const QString &name);
    // The notice after a check over the mailboxes that have messages (in
    // list order): one line each, name + count + CR LF, flag set. With none:
    // "Нет новых писем." and the flag cleared when `reloadMailChk` is on,
    // otherwise no notice (and no flag: nothing new arrived).
    static Notice buildNotice(const QList<MailboxCount> &mailboxes, bool reloadMailChk);
    // The text's lines for sizing: its CR characters, not counting its last
    // two characters.
    static int lineCount(const QString &text);
    // Window height for `lines`: lines × 17 + 50.
    static int windowHeight(int lines) { return lines * 17 + 50; }

    // Sets the text and sizes the window: height lines × 17 + 50 (the frame
    // 4 less, the text label lines × 17 + 17), width kWidth or more, as the
    // longest line needs.
    void setText(const QString &text);
    QString text() const;
    void setNewMail(bool newMail) { m_newMail = newMail; }
    bool newMail() const { return m_newMail; }

    // Shows the notice next to the task bar for 1500 ms, then closes it.
    // Without a text (closing clears it) nothing is shown.
    // Without a known task bar it rises from below the screen's bottom edge
    // by its own height, stays, and sinks back before closing.
    void showNotice();
    bool sliding() const { return m_sliding; }

    QLabel *textLabel() const { return m_text; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void slide(int pixels);

    QFrame *m_frame;
    QLabel *m_header;
    QLabel *m_text;
    QString m_textValue;
    QTimer m_stay;
    bool m_newMail = false;
    bool m_sliding = false;
    bool m_moving = false;
    QPoint m_dragOffset;
};

} // namespace qv::ui
