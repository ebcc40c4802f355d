#pragma once

// Answers the modal windows a window under test opens, in order: each newly
// opened modal window is handed to the next answer of the queue (or, with
// none left, recorded and closed). Message boxes are recorded in any case.

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace qv::test {

class ModalAnswers : public QObject
{
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };
    using Answer = std::function<void(QWidget *)>;

    ModalAnswers()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }

    void then(Answer answer) { m_answers.append(std::move(answer)); }
    // Presses `button` on the next message box.
    void thenPress(QMessageBox::StandardButton button)
    {
        then([button](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w))
                box->done(button);
        });
    }
    QList<Box> boxes;
    int pending() const { return int(m_answers.size()); }

private:
    void poll()
    {
        // A window counts as new until it has been answered; once hidden it
        // may come again (kept dialogs are shown many times).
        m_seen.removeIf([](const QPointer<QWidget> &w) { return w.isNull() || !w->isVisible(); });
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || m_seen.contains(modal))
            return;
        m_seen.append(modal);
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            boxes.append({box->windowTitle(), box->text(), box->icon()});
        QPointer<QWidget> answered(modal);
        if (!m_answers.isEmpty()) {
            m_answers.takeFirst()(modal);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            box->done(QMessageBox::Ok);
        } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            dialog->reject();
        }
        if (answered && !answered->isVisible())
            m_seen.removeOne(answered);
    }

    QTimer m_timer;
    QList<QPointer<QWidget>> m_seen;
    QList<Answer> m_answers;
};

} // namespace qv::test
