#pragma once

// Shared pieces of the rule editor tests: playing the user in front of the
// editor's modal dialogs, ticking check-list items and clicking the links of
// the description.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace qv::test {

// Acts on modal windows as they come up on top: each step gets the window
// and returns true when it has dealt with it (a step that does not recognise
// the window returns false and is asked again). A window nobody expects, or
// any window after 10 s without progress, is recorded and rejected, so a
// wrong expectation fails the test instead of hanging it.
class ModalSteps : public QObject
{
public:
    using Step = std::function<bool(QDialog *top)>;

    ModalSteps()
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
        m_progress.start();
    }

    void then(Step step) { m_steps.append(std::move(step)); }

    // Records the next message box and presses its OK.
    void answerBox()
    {
        then([this](QDialog *top) {
            auto *box = qobject_cast<QMessageBox *>(top);
            if (!box)
                return false;
            boxes.append({box->windowTitle(), box->text(), box->icon()});
            box->button(QMessageBox::Ok)->click();
            return true;
        });
    }

    // A step for the dialog named `name`: runs `act` on it (which closes it).
    static Step on(const QString &name, std::function<void(QDialog *)> act)
    {
        return [name, act](QDialog *top) {
            if (top->objectName() != name)
                return false;
            act(top);
            return true;
        };
    }

    bool done() const { return m_steps.isEmpty(); }

    struct Box {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
    };
    QList<Box> boxes;
    QStringList unexpected;

private:
    void poll()
    {
        auto *top = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!top || !top->isVisible() || top == m_lastActed)
            return;
        if (!m_steps.isEmpty() && m_steps.first()(top)) {
            m_steps.removeFirst();
            m_lastActed = top;
            QTimer::singleShot(100, this, [this] { m_lastActed = nullptr; });
            m_progress.start();
            return;
        }
        if (m_steps.isEmpty() || m_progress.elapsed() > 10000) {
            unexpected.append(top->objectName() + u':' + top->windowTitle());
            m_steps.clear();
            top->reject();
        }
    }

    QTimer m_timer;
    QList<Step> m_steps;
    QPointer<QDialog> m_lastActed;
    QElapsedTimer m_progress;
};

#define VERIFY_STEPS(steps)                                                                         \
    do {                                                                                            \
        QVERIFY2((steps).unexpected.isEmpty(), qPrintable((steps).unexpected.join(u'|')));          \
        QVERIFY2((steps).done(), "a dialog the test expected did not appear");                      \
    } while (false)

template<typename T>
T *named(QObject *parent, const char *name)
{
    T *child = parent->findChild<T *>(QLatin1String(name));
    if (!child)
        qWarning("no child %s", name);
    return child;
}

// Types `text` character by character as key presses that carry the
// character (QTest::keyClicks knows only Latin-1 keys).
inline void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Ticks or unticks a check-list item the way a user does: select it and
// press Space.
inline void toggleItem(QListWidget *list, int row)
{
    list->setCurrentRow(row);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space);
}

// Where a swatch of `colour` is on a palette picture; (-1, -1) when none.
inline QPoint swatchOf(const QImage &palette, const QColor &colour)
{
    for (int y = 0; y < palette.height(); ++y)
        for (int x = 0; x < palette.width(); ++x)
            if (palette.pixelColor(x, y) == colour)
                return {x + 2, y + 2};
    return {-1, -1};
}

// The description's text, one string per line.
inline QStringList descriptionLines(QTextBrowser *browser)
{
    QString plain = browser->document()->toPlainText();
    plain.replace(QChar::LineSeparator, u'\n');
    return plain.split(u'\n');
}

// Clicks the link on line `line` of the description whose text starts with
// `text`, as a user does. Returns false when no link is there.
inline bool clickLink(QTextBrowser *browser, int line, const QString &text)
{
    const QStringList lines = descriptionLines(browser);
    if (line >= lines.size())
        return false;
    qsizetype lineStart = 0;
    for (int i = 0; i < line; ++i)
        lineStart += lines[i].size() + 1;
    const qsizetype at = lines[line].indexOf(text);
    if (at < 0)
        return false;
    QTextCursor cursor(browser->document());
    cursor.setPosition(int(lineStart + at));
    const QRect first = browser->cursorRect(cursor);
    cursor.setPosition(int(lineStart + at + qMin(text.size(), lines[line].size() - at)));
    const QRect last = browser->cursorRect(cursor);
    const QPoint point((first.center().x() + last.center().x()) / 2, first.center().y());
    if (browser->anchorAt(point).isEmpty())
        return false;
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, point);
    return true;
}

} // namespace qv::test

Q_DECLARE_METATYPE(qv::test::ModalSteps::Step)
