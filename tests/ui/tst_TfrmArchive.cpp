// The archive window over hand-built archive files: today's mail on opening,
// range, sorting, quick search, showing a message, saving it as .MSG or .eml,
// opening it in the mail program, quick reply, printing, the worker-thread
// loading with its stop, and a screenshot under Xvfb.

#include "ModalAnswers.h"
#include "support/TempDataDir.h"
#include "support/XvfbRun.h"

#include "archive/ArchiveStore.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/OleDate.h"
#include "core/Settings.h"
#include "core/TTempFilesStack.h"
#include "ui/ArchiveListModel.h"
#include "ui/MessagePrinter.h"
#include "ui/MessageView.h"
#include "ui/SafeHtmlView.h"
#include "ui/TfrmArchive.h"

#include <QDateEdit>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLineEdit>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

using namespace qv;
using namespace Qt::StringLiterals;

namespace {

// Records the URLs that reach it instead of letting them leave the process. QDesktopServices calls
// a handler's slot by its name as a string, so open() has to remain a slot taking a QUrl, and the
// class needs Q_OBJECT.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

// Fills in an index entry only; the message text is handed over separately. MessageDate is set two
// days before the archiving time so the two can't be confused: "meeting" is archived today but
// dated the day before yesterday, so a yesterday-to-today range finds it only by ArchivedAt.
archive::ArchiveIndexEntry entryAt(const QDateTime &archived, const QByteArray &from, const QByteArray &subject,
                                   quint8 mark)
{
    archive::ArchiveIndexEntry e;
    e.From = from;
    e.To = "me@here.ru";
    e.Subject = subject;
    e.ArchivedAt = core::toOleDate(archived);
    e.MessageDate = core::toOleDate(archived.addDays(-2));
    e.Mark = mark;
    return e;
}

// Works on its own copy of the text. The input must hold bare \n only, since an existing \r\n
// would turn into \r\r\n.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

} // namespace

// Each test function runs between init() and cleanup(), with its own data directory, settings,
// temp-file stack and an already visible window. The archive isn't part of that setup: a test
// calls buildArchive() when it needs one, then selectRange() to load it, then clickRow() to show a
// message. Rows are looked up by subject through rowOf(), so most checks don't depend on the sort
// order.
class tst_TfrmArchive : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TempDataDir> m_dir;
    std::unique_ptr<core::Settings> m_settings;
    std::unique_ptr<core::TTempFilesStack> m_temp;
    std::unique_ptr<ui::TfrmArchive> m_window;
    // Taken once, so the entries written and the dates expected are counted from the same day.
    const QDate m_today = QDate::currentDate();
    // The raw messages in the order of the index entries, kept so that saved and opened files can
    // be compared byte for byte. Empty until buildArchive() has run.
    QList<QByteArray> m_texts;

    // Writes four messages: one from yesterday, two from today and one from five days ago, with
    // marks 0, 1, 7 and 0. The tests' row counts, colours and sort results all follow from these
    // values, so a change here has to be carried through them.
    void buildArchive()
    {
        // The second entry has question marks where its characters were lost, while its message
        // carries the full headers. The tests expect the full text in the list, which can
        // therefore only come from the message. The first entry is the counterpart: its index
        // subject is the one expected, although the message itself says "report".
        const QList<archive::ArchiveIndexEntry> entries{
            entryAt(QDateTime(m_today.addDays(-1), QTime(9, 0)), "Alice <alice@x.ru>", core::toCp1251(u"Отчёт за неделю"), 0),
            entryAt(QDateTime(m_today, QTime(10, 0)), "J?rgen M?ller <j@x.de>", "Gr??e aus K?ln", 1),
            entryAt(QDateTime(m_today, QTime(11, 0)), "bob@y.ru", "meeting", 7),
            entryAt(QDateTime(m_today.addDays(-5), QTime(11, 0)), "old@z.ru", "too old", 0),
        };
        // Must stay in step with the entries above, text i belonging to entry i. The first body
        // has quoted lines for the colouring check, the second a remote picture for the blocking
        // check. The literal is split before "e</p>" because e is a hex digit and would otherwise
        // be read as part of the \x9F escape.
        m_texts = {
            crlf("From: Alice <alice@x.ru>\nTo: me@here.ru\nSubject: report\nContent-Type: text/plain; charset=utf-8\n\n"
                 "Hello,\n> your question\n>> earlier\nbye\n"),
            crlf("From: =?utf-8?Q?J=C3=BCrgen_M=C3=BCller?= <j@x.de>\nTo: me@here.ru\n"
                 "Subject: =?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4g4oCUIGNhZsOpIOaXpeacrOiqng==?=\n"
                 "Content-Type: text/html; charset=utf-8\n\n<p>Gr\xC3\xBC\xC3\x9F" "e</p><img src=\"http://tracker.example/p.gif\">\n"),
            crlf("From: bob@y.ru\nSubject: meeting\n\nTomorrow at ten.\n"),
            crlf("From: old@z.ru\nSubject: too old\n\nold\n"),
        };
        // QVERIFY in a helper returns from the helper only. A failure is recorded, but the calling
        // test runs on.
        QVERIFY(archive::AppendToArchive(archive::liveArchiveBase(), entries, m_texts));
    }

    // Presses the button and waits until the load has ended, so callers can read the model
    // straight away.
    void selectRange()
    {
        // The spy has to exist before the click. wait() reports only a signal arriving while it
        // waits, so the size check covers one that was already emitted.
        QSignalSpy finished(m_window.get(), &ui::TfrmArchive::loadFinished);
        QTest::mouseClick(m_window->findChild<QPushButton *>(u"btnGo"_s), Qt::LeftButton);
        QVERIFY(finished.wait(10000) || finished.size() == 1);
    }
    // The display texts of one column from top to bottom, in the current sort order.
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < m_window->model()->rowCount(); ++r)
            out << m_window->model()->index(r, c).data().toString();
        return out;
    }
    // Gives the first exact match, or -1 when no row has that subject.
    int rowOf(const QString &subject) const { return int(column(archive::kColumnSubject).indexOf(subject)); }
    // Goes through a real mouse click, so the window's own selection handling is tested too.
    // visualRect() is in viewport coordinates, hence the click on the viewport and not on the list
    // itself.
    void clickRow(int row)
    {
        QTableView *list = m_window->list();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(m_window->model()->index(row, 3)).center());
    }

private Q_SLOTS:
    void init()
    {
        // Set before the window is built, because widgets take the default locale when they are
        // created.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        m_dir = std::make_unique<test::TempDataDir>();
        m_settings = std::make_unique<core::Settings>();
        m_temp = std::make_unique<core::TTempFilesStack>();
        // The window works on the settings and temp-file stack made just above, so both must
        // outlive it.
        m_window = std::make_unique<ui::TfrmArchive>(*m_settings, *m_temp);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The fixture's messages span yesterday and today.
        m_window->findChild<QDateEdit *>(u"dtCalendar1"_s)->setDate(m_today.addDays(-1));
    }

    // Tears down in the reverse order of init(): the window goes before the objects it was given,
    // and the directory goes last.
    void cleanup()
    {
        // The chooser is shared by all views, and a test may have left a lambda in it that refers
        // to its own dead locals.
        ui::MessageView::saveFileChooser() = nullptr;
        m_window.reset();
        m_temp.reset();
        m_settings.reset();
        m_dir.reset();
    }

    void opensOnTodayAndListsItAtOnce()
    {
        buildArchive();
        // A window of its own is needed: the fixture's was shown before the archive existed, and
        // its start date has been moved to yesterday.
        ui::TfrmArchive window(*m_settings, *m_temp);
        QSignalSpy finished(&window, &ui::TfrmArchive::loadFinished);
        window.show();
        QVERIFY(finished.wait(10000) || finished.size() == 1);
        QCOMPARE(window.findChild<QDateEdit *>(u"dtCalendar1"_s)->date(), m_today);
        QCOMPARE(window.findChild<QDateEdit *>(u"dtCalendar2"_s)->date(), m_today);
        QStringList subjects;
        for (int r = 0; r < window.model()->rowCount(); ++r)
            subjects << window.model()->index(r, archive::kColumnSubject).data().toString();
        // Sorted here because this test is about which messages are listed, not their order.
        subjects.sort();
        QCOMPARE(subjects, (QStringList{u"Grüße aus Köln — café 日本語"_s, u"meeting"_s}));
        // Nothing is selected yet, so the buttons that act on a message must be off.
        for (const char *name : {"btnPrint", "btnSave", "btnOpenInMailer", "WinXPButton1"})
            QVERIFY(!window.findChild<QPushButton *>(QLatin1String(name))->isEnabled());
        // Closed and opened again: listed anew, the list having been cleared.
        window.reject();
        QCOMPARE(window.model()->rowCount(), 0);
        window.show();
        // The same spy spans both openings, so the second load brings its count to 2.
        QVERIFY(finished.wait(10000) || finished.size() == 2);
        QCOMPARE(window.model()->rowCount(), 2);
    }

    void noArchiveListsNothing()
    {
        // Also shows that loadFinished comes when there is no archive to read, since selectRange()
        // would fail without it.
        selectRange();
        QCOMPARE(m_window->model()->rowCount(), 0);
        QVERIFY(!m_window->loading());
    }

    void rangeAndCharactersAsSent()
    {
        buildArchive();
        selectRange();
        // Yesterday's message and today's two; the one from five days ago falls outside.
        QCOMPARE(m_window->model()->rowCount(), 3);
        // Sorted by "Дата получения" (as text) at first.
        QCOMPARE(m_window->list()->horizontalHeader()->sortIndicatorSection(), int(archive::kColumnArchived));
        QVERIFY(column(archive::kColumnFrom).contains(u"Jürgen Müller <j@x.de>"_s));
        QVERIFY(column(archive::kColumnSubject).contains(u"Grüße aus Köln — café 日本語"_s));
        // D1 after D2 lists nothing.
        m_window->findChild<QDateEdit *>(u"dtCalendar1"_s)->setDate(m_today.addDays(1));
        // The range now runs from tomorrow to today. The load must still report its end, or
        // selectRange() fails.
        selectRange();
        QCOMPARE(m_window->model()->rowCount(), 0);
    }

    // Ties marks to settings: mark 1 takes the crSpam values, 7 the crUnkSpam ones and 0 the
    // crNoSpam background.
    void rowColoursFollowTheListSettings()
    {
        buildArchive();
        // Bold and italic are both switched on for mark 1, yet the checks below expect that row to
        // be bold and not italic. Mark 7 gets italic.
        m_settings->edit([](core::SettingsValues &v) {
            v.crSpamBold = true;
            v.crSpamItalic = true;
            v.crUnkSpamItalic = true;
        });
        selectRange();
        const auto cell = [this](const QString &subject, int role) {
            return m_window->model()->index(rowOf(subject), 1).data(role);
        };
        const core::SettingsValues v = m_settings->values();
        // The settings keep red in the lowest byte and blue in the third, the reverse of QRgb:
        // 0x000080 becomes QColor(0x80, 0, 0), a dark red.
        const auto colour = [](qint32 c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); };
        QCOMPARE(cell(u"Grüße aus Köln — café 日本語"_s, Qt::BackgroundRole).value<QColor>(), colour(v.crSpamBg));
        QVERIFY(cell(u"Grüße aus Köln — café 日本語"_s, Qt::FontRole).value<QFont>().bold());
        QVERIFY(!cell(u"Grüße aus Köln — café 日本語"_s, Qt::FontRole).value<QFont>().italic());
        QCOMPARE(cell(u"meeting"_s, Qt::BackgroundRole).value<QColor>(), colour(v.crUnkSpamBg));
        QVERIFY(cell(u"meeting"_s, Qt::FontRole).value<QFont>().italic());
        QCOMPARE(cell(u"Отчёт за неделю"_s, Qt::BackgroundRole).value<QColor>(), colour(v.crNoSpamBg));
    }

    void sortingByColumn()
    {
        buildArchive();
        selectRange();
        QHeaderView *header = m_window->list()->horizontalHeader();
        const auto clickHeader = [header](int section) {
            // sectionViewportPosition() allows for horizontal scrolling. The five pixels put the
            // click just inside the section's left edge.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
        };
        clickHeader(archive::kColumnSubject);
        QCOMPARE(column(archive::kColumnSubject),
                 (QStringList{u"Grüße aus Köln — café 日本語"_s, u"meeting"_s, u"Отчёт за неделю"_s}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        // A second click on the same column turns the order round.
        clickHeader(archive::kColumnSubject);
        QCOMPARE(column(archive::kColumnSubject).first(), u"Отчёт за неделю"_s);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // A new column starts ascending again. Marks 0, 1, 7 give an order that differs from the
        // descending subjects before it, where "meeting" stood second, so a click that did nothing
        // would be noticed.
        clickHeader(archive::kColumnMark);
        QCOMPARE(column(archive::kColumnSubject),
                 (QStringList{u"Отчёт за неделю"_s, u"Grüße aus Köln — café 日本語"_s, u"meeting"_s}));
        QCOMPARE(header->sortIndicatorSection(), int(archive::kColumnMark));
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    }

    void quickSearch()
    {
        buildArchive();
        selectRange();
        QToolButton *toggle = m_window->findChild<QToolButton *>(u"btnSearch"_s);
        QWidget *top = m_window->findChild<QWidget *>(u"PanelTop"_s);
        // The panel is 29 pixels high when closed and grows by 30 to make room for the search
        // line.
        QCOMPARE(top->height(), 29);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(top->height(), 59);
        auto *search = m_window->findChild<QLineEdit *>(u"edSearch"_s);
        QVERIFY(search->isVisible());
        // The name occurs in the sender and not in the subject, and in other letter case, so this
        // covers searching beyond the subject column and ignoring case for Ü as well.
        QTest::keyClicks(search, u"MÜLLER"_s);
        QCOMPARE(m_window->list()->currentIndex().row(), rowOf(u"Grüße aus Köln — café 日本語"_s));
        QCOMPARE(m_window->findChild<QLineEdit *>(u"edSubject"_s)->text(), u"Grüße aus Köln — café 日本語"_s);
        // A text only the hidden offset cell holds selects nothing new.
        m_window->list()->setCurrentIndex({});
        // With the messages stored one after another, the sizes of the first two add up to the
        // offset of the third. The current row was cleared just before, so any hit would show as a
        // valid index.
        search->setText(QString::number(m_texts[0].size() + m_texts[1].size()));
        QVERIFY(!m_window->list()->currentIndex().isValid());
        QTest::keyClick(search, Qt::Key_Return);
        QVERIFY(m_window->list()->hasFocus());
    }

    void showsMessagesWithTheSameMachinery()
    {
        buildArchive();
        // Switched on before any message is shown, so the HTML check further down runs with it in
        // force.
        m_settings->edit([](core::SettingsValues &v) { v.chReplaceNetLinks = true; });
        selectRange();
        clickRow(rowOf(u"Отчёт за неделю"_s));
        QCOMPARE(m_window->findChild<QLineEdit *>(u"edFrom"_s)->text(), u"Alice <alice@x.ru>"_s);
        for (const char *name : {"btnPrint", "btnSave", "WinXPButton1"})
            QVERIFY(m_window->findChild<QPushButton *>(QLatin1String(name))->isEnabled());
        ui::MessageView *view = m_window->view();
        QCOMPARE(view->frontView(), view->textView());
        // Blocks count from 0: "Hello," is block 0 and "> your question" is block 1. Its first
        // fragment must carry the quote colour.
        const QTextBlock quoted = view->textView()->document()->findBlockByNumber(1);
        QCOMPARE(quoted.begin().fragment().charFormat().foreground().color(), QColor(0x80, 0, 0));
        QVERIFY(view->tabs()->isHidden());

        // HTML: remote pictures stay blocked here even when allowed.
        clickRow(rowOf(u"Grüße aus Köln — café 日本語"_s));
        QCOMPARE(view->frontView(), view->htmlView());
        // The HTML view loads asynchronously, so its content is read only once nothing is pending.
        QTRY_VERIFY(!view->htmlView()->loadPending());
        QVERIFY(view->htmlView()->toHtml().contains(u"NetLink"_s));
        QVERIFY(!view->htmlView()->toHtml().contains(u"tracker.example"_s));
        // The text of the message shown before must not linger in the view now hidden.
        QVERIFY(view->textView()->toPlainText().isEmpty());

        // No selection: everything empty again.
        m_window->showRow(-1);
        QCOMPARE(m_window->findChild<QLineEdit *>(u"edFrom"_s)->text(), QString());
        QVERIFY(!m_window->findChild<QPushButton *>(u"btnSave"_s)->isEnabled());
    }

    void savesMsgFilesAndAnswers()
    {
        buildArchive();
        selectRange();
        clickRow(rowOf(u"meeting"_s));
        QTemporaryDir out;
        QString filter;
        QString answer = out.filePath(u"letter"_s);
        // Stands in for the file dialog. It captures by reference, so assigning a new value to
        // answer decides where the next save goes, and filter keeps what the dialog would have
        // offered.
        ui::MessageView::saveFileChooser() = [&](QWidget *, const QString &, const QString &, const QString &f) {
            filter = f;
            return answer;
        };
        QTest::mouseClick(m_window->findChild<QPushButton *>(u"btnSave"_s), Qt::LeftButton);
        // The name was given without an extension, so "letter" is saved as "letter.MSG".
        QFile saved(out.filePath(u"letter.MSG"_s));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), m_texts[2]);
        QVERIFY(filter.contains(u"*.MSG"_s));
        // A lower-case .msg already counts as the extension, so no second one may be added.
        answer = out.filePath(u"kept.msg"_s);
        m_window->saveMessage();
        QVERIFY(QFile::exists(answer));
        QVERIFY(!QFile::exists(answer + u".MSG"_s));
        // The mail programs' own format: the stored bytes under the name given.
        QVERIFY(filter.contains(u"Письмо (*.eml)"_s));
        // Both spellings must be kept as given, with no .MSG added and the stored bytes unchanged.
        for (const QString &name : {u"letter.eml"_s, u"LOUD.EML"_s}) {
            answer = out.filePath(name);
            QTest::mouseClick(m_window->findChild<QPushButton *>(u"btnSave"_s), Qt::LeftButton);
            QFile eml(answer);
            QVERIFY2(eml.open(QIODevice::ReadOnly), qPrintable(name));
            QCOMPARE(eml.readAll(), m_texts[2]);
            QVERIFY(!QFile::exists(answer + u".MSG"_s));
        }

        UrlCatcher catcher;
        // Routes mailto links to the catcher so no mail program starts. The handler is removed
        // again right after the click, as the catcher lives only in this function.
        QDesktopServices::setUrlHandler(u"mailto"_s, &catcher, "open");
        QTest::mouseClick(m_window->findChild<QPushButton *>(u"WinXPButton1"_s), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(u"mailto"_s);
        QCOMPARE(catcher.urls.size(), 1);
        // Compared in encoded form, so the escaping of the space after "Re:" is checked too.
        QCOMPARE(catcher.urls.first().toEncoded(), QByteArray("mailto:bob@y.ru?Subject=Re:%20meeting"));

        const QString pdf = out.filePath(u"print.pdf"_s);
        // Takes the place of the print dialog: it directs the printer to a PDF file and returns
        // true, as if the user had accepted.
        ui::printing::printDialogRunner() = [pdf](QPrinter &p, QWidget *) {
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(pdf);
            return true;
        };
        QTest::mouseClick(m_window->findChild<QPushButton *>(u"btnPrint"_s), Qt::LeftButton);
        QFile printed(pdf);
        QVERIFY(printed.open(QIODevice::ReadOnly));
        // Checks only the signature that opens a PDF file, not what is on the page.
        QVERIFY(printed.readAll().startsWith("%PDF"));
    }

    void opensInTheMailProgramFromAPrivateFile()
    {
        buildArchive();
        selectRange();
        clickRow(rowOf(u"Отчёт за неделю"_s));
        QList<QUrl> opened;
        // Replaces the hand-over to the mail program; returning true means the file was taken.
        m_window->setMessageOpener([&opened](const QUrl &url) {
            opened << url;
            return true;
        });
        QTest::mouseClick(m_window->findChild<QPushButton *>(u"btnOpenInMailer"_s), Qt::LeftButton);
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened.first().isLocalFile());
        const QFileInfo file(opened.first().toLocalFile());
        QCOMPARE(file.suffix(), u"eml"_s);
        QCOMPARE(file.absolutePath(), QFileInfo(core::DataDir::tempDir()).absoluteFilePath());
        // An exact comparison, so a single permission bit for group or others fails it. Qt reports
        // the rights of the file's owner and those of the current user separately, which is why
        // both pairs appear.
        QCOMPARE(file.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadUser | QFileDevice::WriteUser);
        // The file has to be registered with the temp-file stack the window was given.
        QVERIFY(m_temp->paths().contains(file.filePath()));
        QFile eml(file.filePath());
        QVERIFY(eml.open(QIODevice::ReadOnly));
        QCOMPARE(eml.readAll(), m_texts[0]);

        // No mail program took it: the user is told, nothing is left unsaid.
        m_window->setMessageOpener([](const QUrl &) { return false; });
        // Has to exist before the click: a modal box would otherwise hold up the test until
        // someone answered it.
        test::ModalAnswers answers;
        QTest::mouseClick(m_window->findChild<QPushButton *>(u"btnOpenInMailer"_s), Qt::LeftButton);
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes.first().icon, QMessageBox::Warning);
        // The second file is registered as well, although opening it failed.
        QCOMPARE(m_temp->paths().size(), 2);
    }

    void largeArchiveLoadsWithoutFreezingAndStops()
    {
        // 20 000 entries, all of today.
        QList<archive::ArchiveIndexEntry> entries;
        QList<QByteArray> texts;
        for (int i = 0; i < 20000; ++i) {
            entries << entryAt(QDateTime(m_today, QTime(8, 0)), "x@y", "subject " + QByteArray::number(i), 0);
            texts << "From: x@y\r\n\r\n" + QByteArray::number(i);
        }
        QVERIFY(archive::AppendToArchive(archive::liveArchiveBase(), entries, texts));
        QSignalSpy finished(m_window.get(), &ui::TfrmArchive::loadFinished);
        // Called directly and not through selectRange(), which would wait for the end and miss the
        // state in between.
        m_window->select();
        // "Выбрать" returned before the rows are there; the window runs on.
        QVERIFY(m_window->loading());
        QVERIFY(m_window->findChild<QProgressBar *>(u"ProgressBar"_s)->isVisible());
        QVERIFY(!m_window->findChild<QPushButton *>(u"btnGo"_s)->isEnabled());
        QTest::mouseClick(m_window->findChild<QPushButton *>(u"btnStop"_s), Qt::LeftButton);
        // A stopped load emits loadFinished too.
        QVERIFY(finished.wait(20000));
        QVERIFY(!m_window->loading());
        // Only an upper limit can be checked, since how many rows arrive before the stop takes
        // effect depends on timing.
        QVERIFY(m_window->model()->rowCount() <= 20000);
        QVERIFY(!m_window->findChild<QProgressBar *>(u"ProgressBar"_s)->isVisible());
        // A full load lists them all.
        m_window->select();
        // The spy already holds the stopped load's signal, but wait() returns true only for a new
        // one.
        QVERIFY(finished.wait(20000));
        QCOMPARE(m_window->model()->rowCount(), 20000);
    }

    void closingClearsTheList()
    {
        buildArchive();
        selectRange();
        // Shows a message first, so that the check for an empty view after closing means
        // something.
        clickRow(0);
        m_window->reject();
        QCOMPARE(m_window->model()->rowCount(), 0);
        QVERIFY(!m_window->view()->hasMessage());
    }

    void screenshot();
    void screenshotUnderX();
};

// Has screenshotUnderX run under a virtual display and then checks the picture it left behind.
void tst_TfrmArchive::screenshot()
{
    // Under Xvfb the platform is xcb, so this skip also keeps the test from starting itself over
    // again there.
    if (QGuiApplication::platformName() == u"xcb"_s)
        QSKIP("already on a display; see screenshotUnderX");
    const QString picture = QCoreApplication::applicationDirPath() + u"/screenshot-archive.png"_s;
    // A picture from an earlier run would otherwise pass the check at the end.
    QFile::remove(picture);
    const test::XvfbRun run = test::runTestFunctionUnderXvfb(u"screenshotUnderX"_s);
    if (!run.available)
        QSKIP("xvfb-run is not installed");
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    // A missing or unreadable file gives a null image of width 0, which fails here.
    QVERIFY(QImage(picture).width() >= 800);
}

void tst_TfrmArchive::screenshotUnderX()
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("needs an X display (run by the screenshot test under Xvfb)");
    buildArchive();
    m_window->move(40, 40);
    selectRange();
    clickRow(rowOf(u"Отчёт за неделю"_s));
    // Runs the event loop for a moment so that pending layout and painting are done before the
    // grab.
    QTest::qWait(300);
    // The path must match the one screenshot() removes and reads.
    QVERIFY(m_window->grab().toImage().save(QCoreApplication::applicationDirPath() + u"/screenshot-archive.png"_s));
}

// Supplies main() with an application object. The moc output is included below because the
// Q_OBJECT classes are defined in this source and not in a header.
QTEST_MAIN(tst_TfrmArchive)
#include "tst_TfrmArchive.moc"
