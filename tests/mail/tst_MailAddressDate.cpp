/*
 * Pins down how TMailMessage2000 reads senders, recipient lists and dates from raw header text,
 * and how toOleDate turns a date into a number. Each table row is wrapped into a minimal message,
 * parsed with ParseText and read back through the accessors. No state passes from one row to the
 * next, as each run builds its own message.
 */
#include "mail/TMailMessage2000.h"

#include <QTest>
#include <QTimeZone>

using namespace qv::mail;

class tst_MailAddressDate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sender_data();
    void sender();
    void recipients();
    void recipientsRebuiltOnChange();
    void sentDate_data();
    void sentDate();
    void oleDate();
};

void tst_MailAddressDate::sender_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("name and address") << QByteArray("Ivan Petrov <ivan@x.ru>") << QByteArray("Ivan Petrov") << QByteArray("ivan@x.ru");
    QTest::newRow("bare address") << QByteArray("ivan@x.ru") << QByteArray() << QByteArray("ivan@x.ru");
    QTest::newRow("quoted name with comma") << QByteArray("\"Petrov, Ivan\" <ivan@x.ru>") << QByteArray("Petrov, Ivan")
                                            << QByteArray("ivan@x.ru");
    QTest::newRow("angle only") << QByteArray("<ivan@x.ru>") << QByteArray() << QByteArray("ivan@x.ru");
    // The encoded word is unpacked to its KOI8-R bytes but not converted to another character set:
    // F0 D2 C9 come back as they are.
    QTest::newRow("encoded name") << QByteArray("=?koi8-r?Q?=F0=D2=C9?= <a@b.ru>") << QByteArray("\xF0\xD2\xC9")
                                  << QByteArray("a@b.ru");
    QTest::newRow("first of a list") << QByteArray("a@b.ru, c@d.ru") << QByteArray() << QByteArray("a@b.ru");
    QTest::newRow("first of a ; list") << QByteArray("A <a@b.ru>; C <c@d.ru>") << QByteArray("A") << QByteArray("a@b.ru");
    // The address in the quoted part belongs to the name, so a search for the first "<" would pick
    // the wrong one.
    QTest::newRow("brackets inside quotes") << QByteArray("\"x <y@z>\" <a@b.ru>") << QByteArray("x <y@z>") << QByteArray("a@b.ru");
    QTest::newRow("missing header") << QByteArray() << QByteArray() << QByteArray();
}

void tst_MailAddressDate::sender()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, address);
    TMailMessage2000 m;
    // An empty value leaves the From line out altogether, so the last row tests a missing header
    // and not an empty one.
    m.ParseText((from.isEmpty() ? QByteArray() : "From: " + from + "\r\n") + "Subject: s\r\n\r\nbody\r\n");
    QCOMPARE(m.SenderName(), name);
    QCOMPARE(m.SenderAddress(), address);
}

void tst_MailAddressDate::recipients()
{
    TMailMessage2000 m;
    // Mixes comma and semicolon separators, puts a comma inside quotes and ends with empty
    // entries. Three recipients must remain.
    m.ParseText("To: Ivan <a@b.ru>, \"Petrov, P\" <c@d.ru>; e@f.ru,,\r\n"
                "Cc: =?koi8-r?Q?=F0?= <g@h.ru>\r\n\r\n");
    const TMailRecipients &to = m.ToRecipients();
    QCOMPARE(to.HeaderName(), QByteArray("To"));
    QCOMPARE(to.Count(), 3);
    // Unlike SenderName(), the list drops the comma within a name: "Petrov, P" becomes "Petrov P".
    // A recipient without a name keeps an empty entry, so names and addresses stay matched by
    // index.
    QCOMPARE(to.Names(), (QList<QByteArray>{"Ivan", "Petrov P", ""}));
    QCOMPARE(to.Addresses(), (QList<QByteArray>{"a@b.ru", "c@d.ru", "e@f.ru"}));
    QCOMPARE(to.AllAddresses(), QByteArray("a@b.ru,c@d.ru,e@f.ru"));
    // An index past the end gives an empty value instead of failing.
    QCOMPARE(to.Address(7), QByteArray());
    QCOMPARE(m.CcRecipients().Name(0), QByteArray("\xF0"));
    QCOMPARE(m.CcRecipients().Address(0), QByteArray("g@h.ru"));
    QCOMPARE(m.BccRecipients().Count(), 0);
}

void tst_MailAddressDate::recipientsRebuiltOnChange()
{
    TMailMessage2000 m;
    m.ParseText("To: a@b.ru\r\n\r\n");
    // Reading the list before the header changes matters: a list kept from this first call would
    // give the wrong count below.
    QCOMPARE(m.ToRecipients().Count(), 1);
    m.SetHeaderValue("To", "x@y.ru, z@w.ru");
    QCOMPARE(m.ToRecipients().Count(), 2);
    QCOMPARE(m.ToRecipients().Address(1), QByteArray("z@w.ru"));
    m.Clear();
    QCOMPARE(m.ToRecipients().Count(), 0);
}

void tst_MailAddressDate::sentDate_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QDateTime>("utc"); // invalid: the date cannot be read
    auto at = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
    };
    // Expected values are in UTC: 10:20:30 at +0300 is 07:20:30.
    QTest::newRow("two-digit year, +0300") << QByteArray("Tue, 1 Feb 05 10:20:30 +0300") << at(2005, 2, 1, 7, 20, 30);
    QTest::newRow("starts with day, GMT") << QByteArray("1 Feb 2005 10:20:30 GMT") << at(2005, 2, 1, 10, 20, 30);
    // A negative zone is added back, minutes included: 10:20 plus 1:30 gives 11:50.
    QTest::newRow("no seconds, negative zone") << QByteArray("Tue, 1 Feb 2005 10:20 -0130") << at(2005, 2, 1, 11, 50, 0);
    QTest::newRow("year 99") << QByteArray("Wed, 3 Mar 99 00:00:00 +0000") << at(1999, 3, 3, 0, 0, 0);
    // This row and the next fix the turning point for two-digit years: 50 means 1950, 49 means
    // 2049.
    QTest::newRow("year 50") << QByteArray("Fri, 3 Mar 50 12:00:00 +0000") << at(1950, 3, 3, 12, 0, 0);
    QTest::newRow("year 49") << QByteArray("Wed, 3 Mar 49 12:00:00 +0000") << at(2049, 3, 3, 12, 0, 0);
    // An unknown month name does not make the date invalid; it counts as January.
    QTest::newRow("month is case-sensitive") << QByteArray("Tue, 1 feb 2005 10:00:00 +0000") << at(2005, 1, 1, 10, 0, 0);
    // The day comes first, so this is 1 February, and a missing zone is taken as UTC.
    QTest::newRow("numeric with slashes") << QByteArray("1/2/2005 10:20:30") << at(2005, 2, 1, 10, 20, 30);
    QTest::newRow("comment after zone") << QByteArray("Tue, 1 Feb 2005 10:20:30 +0300 (MSK)") << at(2005, 2, 1, 7, 20, 30);
    // Only the zone's name is given here, so the time is read as UTC, three hours away from the
    // +0300 row above.
    QTest::newRow("named zone ignored") << QByteArray("Tue, 1 Feb 2005 10:20:30 MSK") << at(2005, 2, 1, 10, 20, 30);
    QTest::newRow("december") << QByteArray("Sat, 31 Dec 2005 23:59:59 -0000") << at(2005, 12, 31, 23, 59, 59);
    // Zero is rejected and does not become 2000.
    QTest::newRow("year 0") << QByteArray("Tue, 1 Feb 0 10:20:30 +0000") << QDateTime();
    // A day beyond the end of the month is refused, not carried over into March.
    QTest::newRow("31 February") << QByteArray("Tue, 31 Feb 2005 10:00:00 +0000") << QDateTime();
    QTest::newRow("hour 25") << QByteArray("Tue, 1 Feb 2005 25:00:00 +0000") << QDateTime();
    QTest::newRow("garbage") << QByteArray("garbage") << QDateTime();
    QTest::newRow("day not a number") << QByteArray("Tue, x Feb 2005 10:00:00") << QDateTime();
    QTest::newRow("empty") << QByteArray() << QDateTime();
}

void tst_MailAddressDate::sentDate()
{
    QFETCH(QByteArray, value);
    QFETCH(QDateTime, utc);
    TMailMessage2000 m;
    m.ParseText((value.isEmpty() ? QByteArray() : "Date: " + value + "\r\n") + "\r\n");
    const QDateTime local = m.SentDateTime();
    if (!utc.isValid()) {
        QVERIFY(!local.isValid());
        QCOMPARE(m.SentDate(), 0.0);
        return;
    }
    // QDateTime equality compares moments, whatever the time zone form, so the local form needs
    // its own check.
    QCOMPARE(local.timeSpec(), Qt::LocalTime);
    QCOMPARE(local, utc.toLocalTime());
    QCOMPARE(local.toUTC(), utc);
    QVERIFY(m.SentDate() > 0);
}

void tst_MailAddressDate::oleDate()
{
    QCOMPARE(toOleDate(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    // Days count from 30 December 1899 and the time is a fraction of a day: two days and six hours
    // give 2.25.
    QCOMPARE(toOleDate(QDateTime(QDate(1900, 1, 1), QTime(6, 0))), 2.25);
    // Before day zero the sign belongs to the day and the time still adds to the size: day -1 at
    // noon is -1.5, not -0.5.
    QCOMPARE(toOleDate(QDateTime(QDate(1899, 12, 29), QTime(12, 0))), -1.5);
}

QTEST_GUILESS_MAIN(tst_MailAddressDate)
#include "tst_MailAddressDate.moc"
