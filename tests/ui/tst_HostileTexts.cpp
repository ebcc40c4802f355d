// Text written by strangers (a message's sender and subject, a server's
// error reply, a task's status) reaches the windows as plain text: no
// tooltip, label or item hint under the main window and its task windows
// is shown as rich text while it holds such a text, so an <img> in it never
// makes Qt open the file it names. The same texts are still shown, as
// written.

#include "TmainTestSupport.h"
#include "support/ScriptedServer.h"
#include "support/TempDataDir.h"

#include "check/MailBoxList.h"
#include "ui/DialogParts.h"
#include "ui/MailBoxTree.h"
#include "ui/MessageGrid.h"
#include "ui/TfrmCheckStatus.h"
#include "ui/TfrmTryStatus.h"
#include "ui/Tmain.h"
#include "ui/TroubleNotice.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QTextDocument>
#include <QtTest>

using namespace qv;
using namespace qv::classify;

namespace {

const QString kHostile = QStringLiteral("<img src=/dev/zero>");

// Whether Qt would lay `text` out as rich text with the stranger's tag in it.
bool rendersHostileAsRich(const QString &text, Qt::TextFormat format = Qt::AutoText)
{
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    return rich && text.contains(kHostile);
}

// What the user reads of a tooltip: rich text as laid out (only called on
// texts that hold no stranger's tag), plain text as it is.
QString readAs(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

void collectHints(const QAbstractItemModel *model, const QModelIndex &parent, const QString &where,
                  QStringList &found)
{
    for (int row = 0; row < model->rowCount(parent); ++row)
        for (int column = 0; column < model->columnCount(parent); ++column) {
            const QModelIndex index = model->index(row, column, parent);
            for (const int role : {int(Qt::ToolTipRole), int(Qt::WhatsThisRole)})
                if (rendersHostileAsRich(index.data(role).toString()))
                    found << QStringLiteral("%1 row %2 column %3").arg(where).arg(row).arg(column);
            if (column == 0)
                collectHints(model, index, where, found);
        }
}

// Every place under `root` that would show the stranger's tag as rich text.
QStringList richPlaces(QWidget *root)
{
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    QStringList found;
    for (QWidget *widget : std::as_const(widgets)) {
        const QString where = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ')
                              + widget->objectName();
        if (rendersHostileAsRich(widget->toolTip()))
            found << where + QStringLiteral(" tooltip");
        if (auto *label = qobject_cast<QLabel *>(widget); label && rendersHostileAsRich(label->text(), label->textFormat()))
            found << where + QStringLiteral(" text");
        if (auto *view = qobject_cast<QAbstractItemView *>(widget); view && view->model())
            collectHints(view->model(), {}, where, found);
    }
    return found;
}

} // namespace

class tst_HostileTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strangersTextsAreNeverRichText()
    {
        test::TempDataDir dir;
        test::ScriptedServer server(QByteArray("S: +OK ready\n"
                                               "C~ USER .*\n"
                                               "S: -ERR ")
                                    + kHostile.toLatin1() + " go away\n");
        QVERIFY2(server.start(), qPrintable(server.failure()));
        test::writeAccounts({{"first", true}}, server.port());
        ui::Tmain main(test::quietStart());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));

        // A check refused with the stranger's reply, then a message from him.
        main.checkMail(ui::Tmain::Trigger::User);
        QVERIFY2(main.tree()->failure(0).contains(kHostile), qPrintable(main.tree()->failure(0)));
        check::MessageEntry entry = test::makeEntry(50, kHostile + QStringLiteral(" Your invoice"));
        entry[kFrom] = core::toCp1251(kHostile + QStringLiteral(" <billing@example.org>"));
        main.mailboxes().at(0).append(entry,
                                      "From: " + kHostile.toLatin1() + " <billing@example.org>\r\n"
                                      "Subject: " + kHostile.toLatin1() + " Your invoice\r\n\r\nPay.\r\n",
                                      {1, "uid"});
        main.mailboxes().notifyChanged(0);
        main.tree()->selectIndex(0);
        // A task whose status repeats the server, and a new-mail notice.
        main.checkStatus()->addTask("first", nullptr);
        main.checkStatus()->taskStatus("first", kHostile);
        main.notice()->setText(kHostile + QStringLiteral(" 1\r\n"));

        QStringList found;
        for (QWidget *window : {static_cast<QWidget *>(&main), static_cast<QWidget *>(main.checkStatus()),
                                static_cast<QWidget *>(main.notice())})
            found += richPlaces(window);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
        QVERIFY(!rendersHostileAsRich(main.trayIcon()->toolTip()));

        // Shown as written where the user looks for it.
        const ui::MessageListModel *model = main.grid()->listModel();
        for (const int type : {int(kFrom), int(kSubject)}) {
            const QModelIndex cell = model->index(0, model->columnOfType(type));
            QCOMPARE(readAs(cell.data(Qt::ToolTipRole).toString()), cell.data(Qt::DisplayRole).toString());
        }
        QVERIFY(model->index(0, model->columnOfType(kSubject)).data().toString().startsWith(kHostile));
        QVERIFY(readAs(main.tree()->topLevelItem(0)->toolTip(0)).contains(kHostile));
        QVERIFY(readAs(main.trayIcon()->toolTip()).contains(kHostile));
        QVERIFY(main.troubleNotice()->text().contains(kHostile));
        const QList<QLabel *> noticeLabels = main.notice()->findChildren<QLabel *>();
        QVERIFY(std::any_of(noticeLabels.cbegin(), noticeLabels.cend(),
                            [](const QLabel *label) { return label->text().startsWith(kHostile); }));

        main.checkStatus()->taskEnded("first", check::CheckTaskResult{});
        main.mailboxes().at(0).clearMessages();
        main.terminateWithoutQuery();
    }

    // The tooltip form of a stranger's text: as it is when Qt would not guess
    // rich text from it, otherwise escaped; either way it reads as written.
    void plainToolTip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("Your invoice");
        QTest::newRow("tag") << kHostile + QStringLiteral(" Your invoice");
        QTest::newRow("tag after text") << QStringLiteral("Re: <b>urgent</b> & more");
        QTest::newRow("entity") << QStringLiteral("&lt;b&gt; Tom & Jerry");
        QTest::newRow("two lines") << QStringLiteral("<p>first\nsecond");
        QTest::newRow("empty") << QString();
    }

    void plainToolTip()
    {
        QFETCH(QString, text);
        const QString tip = ui::plainToolTip(text);
        QVERIFY(!rendersHostileAsRich(tip));
        QCOMPARE(readAs(tip), text);
    }
};

QTEST_MAIN(tst_HostileTexts)
#include "tst_HostileTexts.moc"
