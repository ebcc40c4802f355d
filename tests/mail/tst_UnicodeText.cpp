/*
 * Checks how mail bytes become Unicode text: whole texts with a declared charset, encoded words in
 * headers, and the address and subject fields of a stored message. The declared charset is treated
 * as a hint, since labels in real mail are often wrong.
 */
#include "mail/UnicodeText.h"

#include <QTest>

using namespace qv::mail;
using namespace Qt::StringLiterals;

class tst_UnicodeText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void declared_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QString>("text");
        QTest::newRow("latin-2") << QByteArray("\xB1") << QByteArray("ISO-8859-2") << u"ą"_s;
        QTest::newRow("koi8-r") << QByteArray("\xF0\xD2\xC9") << QByteArray("koi8-r") << u"При"_s;
        // The label carries its quotes, as a MIME parameter may, and they have to be ignored.
        QTest::newRow("windows-1251") << QByteArray("\xCF\xF0\xE8") << QByteArray("\"windows-1251\"") << u"При"_s;
        QTest::newRow("utf-8") << u"Grüße — 日本語"_s.toUtf8() << QByteArray("utf-8") << u"Grüße — 日本語"_s;
        QTest::newRow("utf-8 without a label") << u"Jürgen"_s.toUtf8() << QByteArray() << u"Jürgen"_s;
        // Bytes that form valid UTF-8 are read as such, even against the label.
        QTest::newRow("utf-8 labelled latin-1") << u"Jürgen"_s.toUtf8() << QByteArray("iso-8859-1") << u"Jürgen"_s;
        // The reverse case: these bytes are not valid UTF-8, so the label is dropped and they are
        // read as Cyrillic.
        QTest::newRow("cp1251 labelled utf-8") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2, \xEA\xE0\xEA \xE4\xE5\xEB\xE0?")
                                               << QByteArray("utf-8") << u"Привет, как дела?"_s;
        QTest::newRow("shift_jis") << QByteArray("\x93\xFA\x96\x7B") << QByteArray("Shift_JIS") << u"日本"_s;
        QTest::newRow("ascii") << QByteArray("plain") << QByteArray("us-ascii") << u"plain"_s;
    }
    void declared()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, charset);
        QFETCH(QString, text);
        QCOMPARE(declaredToUnicode(bytes, charset), text);
    }

    void beyond()
    {
        for (const char *name : {"utf-8", "UTF8", "iso-8859-2", "windows-1252", "gb2312"})
            QVERIFY2(isBeyondCp1251(name), name);
        // An empty or unknown name counts as not beyond, the same as Latin-1 and the Cyrillic
        // charsets.
        for (const char *name : {"", "koi8-r", "cp1251", "latin1", "ISO-8859-1", "us-ascii", "ibm866", "x-unknown"})
            QVERIFY2(!isBeyondCp1251(name), name);
    }

    void headers()
    {
        // Each encoded word has its own charset: B1 is "ą" in ISO-8859-2, and "8NLJ" gives the
        // bytes F0 D2 C9, "При" in KOI8-R.
        QCOMPARE(decodeHeaderToUnicode("=?iso-8859-2?Q?=B1?= and =?koi8-r?B?8NLJ?=", {}), u"ą and При"_s);
        QCOMPARE(decodeHeaderToUnicode(u"Grüße =?utf-8?Q?K=C3=B6ln?="_s.toUtf8(), "utf-8"), u"Grüße Köln"_s);
        // Broken base64 gives an empty text, not the raw encoded word.
        QCOMPARE(decodeHeaderToUnicode("=?utf-8?B?not base64!?=", {}), QString());
    }

    void fieldsOfAStoredText()
    {
        // The second Subject comes after the blank line, so it belongs to the body and must not
        // replace the header.
        const UnicodeFields f = unicodeFields(QByteArray(
            "From: \"=?utf-8?Q?M=C3=BCller=2C_J.?=\" <j@x.de>\r\nTo: a@b, c@d\r\nSubject: =?koi8-r?B?8NLJ18XU?=\r\n\r\n"
            "Subject: not this\r\n"));
        // The encoded comma stays part of the name, and the quotes around it are removed.
        QCOMPARE(f.From, u"Müller, J. <j@x.de>"_s);
        QCOMPARE(f.To, u"a@b,c@d"_s);
        QCOMPARE(f.Subject, u"Привет"_s);
        QCOMPARE(unicodeFields(QByteArray("From: bare@x\n\n")).From, u"bare@x"_s);
    }
};

QTEST_GUILESS_MAIN(tst_UnicodeText)
#include "tst_UnicodeText.moc"
