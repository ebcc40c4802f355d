/*
 * Checks that ContactsImport finds the e-mail addresses in vCard and CSV data and returns them as
 * one byte string, separated by carriage returns with none at the end. Fixture files go through
 * importFile, short inline inputs through importData, and both are compared byte for byte, so
 * order matters too. The last test passes a result on to WhiteList, which takes the same line
 * format.
 */
#include "core/Cp1251.h"
#include "store/ContactsImport.h"
#include "store/WhiteList.h"

#include <QStringEncoder>
#include <QTest>

using qv::store::ContactsImport;

class tst_ContactsImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void files_data();
    void files();
    void snippets_data();
    void snippets();
    void utf16WithByteOrderMark();
    void unreadableFileGivesEmptyAndError();
    void resultFeedsTheWhiteList();
};

// The macro must expand to a string literal, since it is joined to the literal after it while
// compiling.
static QString fixture(const char *name)
{
    return QStringLiteral(QUORVEX_TEST_DATA "/contacts/") + QLatin1String(name);
}

void tst_ContactsImport::files_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("vcard 2.1 3.0 4.0") << fixture("addressbook.vcf")
                                       << QByteArray("anna@example.com\ranna.home@mail.example.org\r"
                                                     "a.p@folded.example.net\rboris@example.ru\r"
                                                     "vera@example.com\rlower@example.com");
    QTest::newRow("csv quoted fields") << fixture("thunderbird.csv")
                                       << QByteArray("anna@example.com\rboris@example.ru\r"
                                                     "boris.work@example.ru\rnotes@example.com");
    QTest::newRow("csv semicolons utf-8 bom") << fixture("semicolon.csv") << QByteArray("ivan@example.ru");
    // A readable file without addresses is a success: the result is empty and so is the error
    // text, unlike the missing file further down.
    QTest::newRow("vcard without e-mail") << fixture("noemail.vcf") << QByteArray();
}

void tst_ContactsImport::files()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, expected);
    QString error;
    QCOMPARE(ContactsImport::importFile(path, &error), expected);
    QVERIFY(error.isEmpty());
}

void tst_ContactsImport::snippets_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    // The header gives nothing because it holds no address, not because first lines are skipped:
    // the cp1251 row has its address in its first line and expects it back.
    QTest::newRow("header only") << QByteArray("Name,Email\r\n") << QByteArray();
    QTest::newRow("lf line ends") << QByteArray("n,e\na,x@y.ru\nb,z@y.ru\n") << QByteArray("x@y.ru\rz@y.ru");
    QTest::newRow("tabs") << QByteArray("n\te\na\tx@y.ru\n") << QByteArray("x@y.ru");
    QTest::newRow("two in one field") << QByteArray("n,e\na,\"x@y.ru; z@y.ru\"\n") << QByteArray("x@y.ru\rz@y.ru");
    // Each piece falls short in its own way: no name before the "@", nothing after it, no "@", and
    // a domain without a dot.
    QTest::newRow("no half address") << QByteArray("n,e\na,@y.ru x@ y.ru x@localhost\n") << QByteArray();
    QTest::newRow("wildcards never imported") << QByteArray("n,e\na,*@y.ru\n") << QByteArray();
    // The dot after "ru" ends the sentence and not the address, so it is dropped, while the inner
    // dots and "+tag" stay.
    QTest::newRow("plus and dots") << QByteArray("e\nfirst.last+tag@sub.y.ru.\n") << QByteArray("first.last+tag@sub.y.ru");
    // Windows-1251 file (not valid UTF-8): "Иван" and a Cyrillic domain.
    QTest::newRow("cp1251 csv") << QByteArray("\xC8\xE2\xE0\xED;\xE8\xE2\xE0\xED@\xEF\xF0\xE8\xEC\xE5\xF0.\xF0\xF4\r\n")
                                << QByteArray("\xE8\xE2\xE0\xED@\xEF\xF0\xE8\xEC\xE5\xF0.\xF0\xF4");
    // An address Windows-1251 cannot hold is left out.
    QTest::newRow("not representable") << QByteArray("e\n\xE7\x8E\x8B@\xE4\xBE\x8B.cn\nok@y.ru\n") << QByteArray("ok@y.ru");
    QTest::newRow("vcard escaped and mailto") << QByteArray("BEGIN:VCARD\nEMAIL:mailto:m@y.ru\nEMAIL:a\\,b@y.ru\nEND:VCARD\n")
                                              << QByteArray("m@y.ru\rb@y.ru");
    QTest::newRow("vcard tab folding") << QByteArray("BEGIN:VCARD\r\nEMAIL:long.na\r\n\tme@y.ru\r\nEND:VCARD\r\n")
                                       << QByteArray("long.name@y.ru");
    // The name must be EMAIL as a whole: X-EMAILX only contains it, and the address inside the URL
    // value does not count.
    QTest::newRow("vcard only EMAIL property") << QByteArray("BEGIN:VCARD\r\nX-EMAILX:q@y.ru\r\nURL:http://y.ru/a@b.ru\r\nEND:VCARD\r\n")
                                               << QByteArray();
    // The colon inside the quotes does not end the parameters; the value starts after the second
    // colon.
    QTest::newRow("vcard quoted param with colon") << QByteArray("BEGIN:VCARD\r\nEMAIL;X-LABEL=\"a:b\":q@y.ru\r\nEND:VCARD\r\n")
                                                   << QByteArray("q@y.ru");
}

void tst_ContactsImport::snippets()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    QCOMPARE(ContactsImport::importData(data), expected);
}

void tst_ContactsImport::utf16WithByteOrderMark()
{
    // Some programs export "Unicode" CSV: UTF-16 with a byte-order mark.
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringEncoder::Flag::WriteBom);
    // The conversion to QByteArray is what runs the encoder, which puts the byte-order mark in
    // front of the text.
    const QByteArray data = encoder.encode(QStringLiteral("Name\tE-mail\r\nAnna\tanna@example.com\r\n"));
    QCOMPARE(ContactsImport::importData(data), QByteArray("anna@example.com"));
}

void tst_ContactsImport::unreadableFileGivesEmptyAndError()
{
    QString error;
    QCOMPARE(ContactsImport::importFile(fixture("missing.vcf"), &error), QByteArray());
    QVERIFY(!error.isEmpty());
}

void tst_ContactsImport::resultFeedsTheWhiteList()
{
    // The caller adds every line not yet listed, ignoring case.
    qv::store::WhiteList list;
    list.replaceEntries({"ANNA@example.com"});
    const QByteArray result = ContactsImport::importFile(fixture("addressbook.vcf"));
    QCOMPARE(list.addLines(result), 5);
    QCOMPARE(list.count(), 6);
    QCOMPARE(list.entries().first(), QByteArray("ANNA@example.com"));
}

QTEST_GUILESS_MAIN(tst_ContactsImport)
#include "tst_ContactsImport.moc"
