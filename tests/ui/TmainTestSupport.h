#pragma once

// Shared pieces of the main window tests: how the window is started, the
// accounts it finds, answering the modal boxes the window asks, and message
// entries made up for a mailbox.

#include "support/TempDataDir.h"

#include "check/MessageEntry.h"
#include "classify/RuleEvaluation.h"
#include "core/Cp1251.h"
#include "store/AccountList.h"
#include "ui/Tmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace qv::test {

// Without the proxies; the tray is there unless `tray` says otherwise (the
// offscreen platform has none of its own).
inline ui::StartOptions quietStart(const QString &argument = {}, bool tray = true)
{
    ui::StartOptions options;
    options.firstArgument = argument;
    options.startProxies = false;
    options.trayAvailable = [tray] { return tray; };
    return options;
}

// accounts.dat with these accounts (name, ticked for checking), all on one
// port of the loopback address.
inline void writeAccounts(const QList<std::pair<QByteArray, bool>> &accounts, quint16 port = 1)
{
    store::AccountList list;
    for (const auto &[name, ticked] : accounts) {
        store::TAccount a;
        a.Name = name;
        a.Server = "127.0.0.1";
        a.Port = port;
        a.UserName = "user";
        a.Password = "secret";
        QCOMPARE(list.add(a), store::AccountList::Result::Ok);
        if (!ticked)
            list.setChecked(list.count() - 1, false);
    }
    QVERIFY(list.save());
}

inline QByteArray logText(const TempDataDir &dir)
{
    return dir.read(QStringLiteral("log.txt"));
}

inline quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// What a box said, as the test saw it.
struct SeenBox {
    QString name;
    QString title;
    QString text;
    bool hadHelpButton = false;
};

// Answers modal message boxes in order: each box that comes up gets the
// next answer (a standard button, or the first button with that role). A box
// beyond the answers is left open only for a short while and then closed
// with its escape button, so a test never hangs; it is still recorded.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> answers = {}) : m_answers(std::move(answers))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }

    QList<SeenBox> seen;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box == m_current)
            return;
        m_current = box;
        SeenBox s{box->objectName(), box->windowTitle(), box->text(), false};
        for (QAbstractButton *b : box->buttons())
            if (box->buttonRole(b) == QMessageBox::HelpRole)
                s.hadHelpButton = true;
        seen.append(s);
        const QMessageBox::StandardButton answer = m_answers.isEmpty() ? QMessageBox::NoButton : m_answers.takeFirst();
        QPointer<QMessageBox> guard(box);
        QTimer::singleShot(0, box, [guard, answer] {
            if (!guard)
                return;
            if (QAbstractButton *b = guard->button(answer)) {
                b->click();
                return;
            }
            if (guard->escapeButton())
                guard->escapeButton()->click();
            else
                guard->reject();
        });
    }

    QList<QMessageBox::StandardButton> m_answers;
    QTimer m_timer;
    QPointer<QMessageBox> m_current;
};

// One entry: probability, subject, the three marks, colour and virus name.
inline check::MessageEntry makeEntry(int probability, const QString &subject, const char *spam = "0",
                                     const char *del = "0", const char *white = "0", const QByteArray &colour = "d",
                                     const QByteArray &virus = {})
{
    check::MessageEntry e(classify::kEntryFieldCount);
    e[classify::kProbability] = QByteArray::number(probability);
    e[classify::kSpamMark] = spam;
    e[classify::kDeleteMark] = del;
    e[classify::kFrom] = "sender@example.org";
    e[classify::kTo] = "me@example.org";
    e[classify::kSubject] = core::toCp1251(subject);
    e[classify::kDate] = "15.12.2026 10:00:00";
    e[classify::kSize] = "1234";
    e[classify::kWhiteListMark] = white;
    e[classify::kAttachments] = "0";
    e[classify::kFoundAddress] = "0";
    e[classify::kColour] = colour;
    e[classify::kVirusName] = virus;
    return e;
}

} // namespace qv::test
