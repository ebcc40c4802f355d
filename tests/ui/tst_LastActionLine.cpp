// The status line's account of the last check and processing pass.

#include "ui/LastActionLine.h"

#include <QtTest>

using namespace qv;

// Both texts are made by static functions from a given time and counts, so whole strings can be
// compared without a window or the real clock.
class tst_LastActionLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows cover the Russian plural forms. The last digit picks the form: 21 ends in 1 and
    // takes "письмо", 24 ends in 4 and takes "письма". Numbers whose last two digits are 11 to 14
    // take "писем" instead, hence 11 and 112 (112 % 100 = 12). Zero has wording of its own, with
    // no number.
    void checkText_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << 0 << QStringLiteral("Проверка 09:05: новых писем нет");
        QTest::newRow("one") << 1 << QStringLiteral("Проверка 09:05: 1 новое письмо");
        QTest::newRow("few") << 3 << QStringLiteral("Проверка 09:05: 3 новых письма");
        QTest::newRow("many") << 5 << QStringLiteral("Проверка 09:05: 5 новых писем");
        QTest::newRow("eleven") << 11 << QStringLiteral("Проверка 09:05: 11 новых писем");
        QTest::newRow("twenty-one") << 21 << QStringLiteral("Проверка 09:05: 21 новое письмо");
        QTest::newRow("one hundred twelve") << 112 << QStringLiteral("Проверка 09:05: 112 новых писем");
        QTest::newRow("twenty-four") << 24 << QStringLiteral("Проверка 09:05: 24 новых письма");
    }

    void checkText()
    {
        QFETCH(int, messages);
        QFETCH(QString, expected);
        // The hour 9 and minute 5 have one digit each, so the expected "09:05" also checks the
        // zero padding.
        QCOMPARE(ui::LastActionLine::checkText(QTime(9, 5), messages), expected);
    }

    // A zero count drops its part together with the comma: 4 and 0 give only "удалено 4". When
    // both are zero a separate phrase is used, so the line never ends at the colon.
    void processingText_data()
    {
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("archived");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both") << 2 << 3 << QStringLiteral("Обработка 12:06: удалено 2, в архив 3");
        QTest::newRow("deleted only") << 4 << 0 << QStringLiteral("Обработка 12:06: удалено 4");
        QTest::newRow("archived only") << 0 << 1 << QStringLiteral("Обработка 12:06: в архив 1");
        QTest::newRow("nothing") << 0 << 0 << QStringLiteral("Обработка 12:06: писем не удалено");
    }

    void processingText()
    {
        QFETCH(int, deleted);
        QFETCH(int, archived);
        QFETCH(QString, expected);
        check::ProcessingSummary summary;
        summary.deleted = deleted;
        summary.archived = archived;
        QCOMPARE(ui::LastActionLine::processingText(QTime(12, 6), summary), expected);
    }
};

QTEST_MAIN(tst_LastActionLine)
#include "tst_LastActionLine.moc"
