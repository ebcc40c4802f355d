// The message list as it is painted: the cells show the characters the model
// (and a screen reader) gives, and moving the current row repaints both the
// row it leaves and the row it reaches, so one row looks current.

#include "TmainTestSupport.h"
#include "support/TempDataDir.h"

#include "check/MailBoxList.h"
#include "store/AccountList.h"
#include "ui/MailBoxTree.h"
#include "ui/MessageGrid.h"
#include "ui/Tmain.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QScreen>
#include <QTextItem>
#include <QtTest>

using namespace qv;
using namespace qv::classify;

namespace {

// A paint device that keeps the text drawn on it and nothing else.
class TextRecorder : public QPaintDevice
{
public:
    TextRecorder() : m_engine(this) {}
    ~TextRecorder() override = default;

    QPaintEngine *paintEngine() const override { return &m_engine; }
    QString text() const { return m_text; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return 1000;
        case PdmHeight: return 40;
        case PdmWidthMM: return 265;
        case PdmHeightMM: return 11;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 96; // dots per inch
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        explicit Engine(TextRecorder *owner) : QPaintEngine(AllFeatures), m_owner(owner) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &, const QTextItem &item) override { m_owner->m_text += item.text(); }
        Type type() const override { return User; }

    private:
        TextRecorder *m_owner;
    };

    mutable Engine m_engine;
    QString m_text;
};

// "Grüße aus Köln — café": Windows-1251 has no ü, ß, ö or é, so the stored
// field holds "?" for them.
const QString kGerman = QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln \u2014 caf\u00e9");
const QByteArray kGermanMessage = "From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.org>\r\n"
                                  "To: me@example.org\r\n"
                                  "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln_=E2=80=94_caf=C3=A9?=\r\n"
                                  "\r\n"
                                  "Hallo\r\n";

} // namespace

class tst_MessageList : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TempDataDir> m_dir;
    std::unique_ptr<ui::Tmain> m_main;

    ui::MessageGrid *grid() const { return m_main->grid(); }
    ui::MessageListModel *model() const { return m_main->grid()->listModel(); }

    // What the window shows now: the pixels last painted into its backing
    // store, not a fresh painting of it.
    QImage shownWindow() const
    {
        return m_main->screen()->grabWindow(m_main->winId()).toImage();
    }

    // The background of each text cell of `row` as shown, taken where no
    // text is drawn (beside the cell's right edge).
    QList<QColor> textCellBackgrounds(const QImage &shown, int row) const
    {
        QList<QColor> colours;
        for (const int type : {int(kFrom), int(kTo), int(kSubject), int(kDate), int(kSize)}) {
            const QRect cell = grid()->visualRect(model()->index(row, model()->columnOfType(type)));
            const QPoint at = grid()->viewport()->mapTo(m_main.get(), QPoint(cell.right() - 1, cell.center().y()));
            colours << QColor(shown.pixel(at));
        }
        return colours;
    }

    QColor currentRowColour() const { return grid()->palette().color(QPalette::Active, QPalette::Highlight); }

    QColor ordinaryRowColour(int row) const
    {
        return ui::MessageGridDelegate::rowLook(*model()->entryForRow(row), m_main->settings().values()).background;
    }

    bool rowShownAs(int row, const QColor &colour) const
    {
        const QList<QColor> shown = textCellBackgrounds(shownWindow(), row);
        return std::all_of(shown.cbegin(), shown.cend(), [&](const QColor &c) { return c == colour; });
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<test::TempDataDir>();
        store::AccountList list;
        store::TAccount a;
        a.Name = "first";
        a.Server = "127.0.0.1";
        a.Port = 1;
        a.UserName = "user";
        QCOMPARE(list.add(a), store::AccountList::Result::Ok);
        QVERIFY(list.save());
        ui::StartOptions options;
        options.startProxies = false;
        m_main = std::make_unique<ui::Tmain>(options);
        m_main->resize(900, 420);
        m_main->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    }

    void cleanup()
    {
        m_main.reset();
        m_dir.reset();
    }

    // The painted subject and sender are the model's Unicode text, not the
    // stored Windows-1251 field with "?" for the letters it lacks.
    void cellsPaintTheModelsText()
    {
        check::MessageEntry entry = test::makeEntry(5, kGerman);
        entry[kFrom] = core::toCp1251(QStringLiteral("J\u00fcrgen <j@example.org>"));
        m_main->mailboxes().at(0).append(entry, kGermanMessage, {1, "uid"});
        m_main->mailboxes().notifyChanged(0);
        m_main->tree()->selectIndex(0);
        QVERIFY(model()->entryForRow(0)->value(kSubject).contains('?'));

        for (const int type : {int(kSubject), int(kFrom)}) {
            const QModelIndex index = model()->index(0, model()->columnOfType(type));
            const QString modelText = index.data(Qt::DisplayRole).toString();
            QVERIFY2(!modelText.contains(QLatin1Char('?')), qPrintable(modelText));
            TextRecorder recorder;
            QPainter painter(&recorder);
            QStyleOptionViewItem option;
            option.widget = grid();
            option.font = grid()->font();
            option.rect = QRect(0, 0, 900, ui::MessageGrid::kRowHeight);
            grid()->itemDelegate()->paint(&painter, option, index);
            painter.end();
            QCOMPARE(recorder.text(), modelText);
        }
        QCOMPARE(model()->index(0, model()->columnOfType(kSubject)).data().toString(), kGerman);
    }

    // Moving the current row by key or by mouse: every text cell of the row
    // left is shown in its own colour again, every one of the row reached in
    // the current row's colour.
    void movingTheCurrentRowRepaintsBothRows()
    {
        m_main->show();
        m_main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_main.get()));
        m_main->mailboxes().at(0).append(test::makeEntry(5, QStringLiteral("alpha")), "a", {1, "u1"});
        m_main->mailboxes().at(0).append(test::makeEntry(96, QStringLiteral("bravo")), "b", {2, "u2"});
        m_main->mailboxes().at(0).append(test::makeEntry(50, QStringLiteral("charlie")), "c", {3, "u3"});
        m_main->mailboxes().notifyChanged(0);
        m_main->tree()->selectIndex(0);
        grid()->setFocus();
        QTRY_VERIFY(grid()->hasFocus());
        const int subject = model()->columnOfType(kSubject);
        grid()->setCurrentIndex(model()->index(0, subject));
        QTRY_VERIFY(rowShownAs(0, currentRowColour()));
        QVERIFY(currentRowColour() != ordinaryRowColour(0));

        QTest::keyClick(grid(), Qt::Key_Down);
        QCOMPARE(grid()->currentIndex().row(), 1);
        QTRY_VERIFY(rowShownAs(1, currentRowColour()));
        QVERIFY(rowShownAs(0, ordinaryRowColour(0)));

        const QRect third = grid()->visualRect(model()->index(2, model()->columnOfType(kDate)));
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, third.center());
        QCOMPARE(grid()->currentIndex().row(), 2);
        QTRY_VERIFY(rowShownAs(2, currentRowColour()));
        QVERIFY(rowShownAs(1, ordinaryRowColour(1)));
        QVERIFY(rowShownAs(0, ordinaryRowColour(0)));
    }
};

QTEST_MAIN(tst_MessageList)
#include "tst_MessageList.moc"
