/*
 * Checks the conversion between QString and Windows-1251 bytes, and the case functions that work
 * on those bytes directly. Going back to bytes can lose text: a character without a byte becomes a
 * question mark or the replacement the caller names. Letter case is checked first on chosen pairs,
 * then byte by byte against Unicode case by way of the two conversions.
 */
#include "core/Cp1251.h"

#include <QTest>

using namespace qv::core;

class tst_Cp1251 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyByteRoundTrips()
    {
        QByteArray all(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        const QString text = fromCp1251(all);
        QCOMPARE(text.size(), 256);
        QCOMPARE(text[0xC0], QChar(0x0410)); // А
        QCOMPARE(text[0xFF], QChar(0x044F)); // я
        QCOMPARE(text[0xA8], QChar(0x0401)); // Ё
        QCOMPARE(text[0xB9], QChar(0x2116)); // №
        QCOMPARE(text[0x88], QChar(0x20AC)); // €
        QCOMPARE(text[0x98], QChar(0xFFFD)); // the one unassigned byte
        QByteArray expected = all;
        // Byte 0x98 decodes to U+FFFD, which has no byte of its own, so it comes back as a
        // question mark.
        expected[0x98] = '?';
        QCOMPARE(toCp1251(text), expected);
    }

    void unmappableCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("cjk") << QStringLiteral("a中b") << QByteArray("a?b");
        // One character stored as two UTF-16 units, which must give one question mark and not two.
        QTest::newRow("surrogate pair is one character") << QString::fromUtf8("x\xF0\x9F\x98\x80y") << QByteArray("x?y");
        // The first half of a pair with no second half. The y after it has to survive and not be
        // swallowed as its partner.
        QTest::newRow("lone surrogate") << (QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y")) << QByteArray("x?y");
        QTest::newRow("latin-1 not in 1251") << QStringLiteral("é") << QByteArray("?");
        QTest::newRow("cyrillic") << QStringLiteral("Привет") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2");
    }
    void unmappableCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(toCp1251(text), expected);
    }

    void replacementCharacter()
    {
        QCOMPARE(toCp1251(u"a中", '_'), QByteArray("a_"));
    }

    void letterCase_data()
    {
        QTest::addColumn<QByteArray>("lower");
        QTest::addColumn<QByteArray>("upper");
        QTest::newRow("latin") << QByteArray("abcxyz") << QByteArray("ABCXYZ");
        QTest::newRow("russian") << QByteArray("\xE0\xE1\xFF") << QByteArray("\xC0\xC1\xDF");          // абя / АБЯ
        QTest::newRow("yo") << QByteArray("\xB8") << QByteArray("\xA8");                              // ё / Ё
        // No single offset fits these letters: B3 goes to B2, one lower, but BF goes to AF,
        // sixteen lower, while the Russian row differs by 0x20.
        QTest::newRow("ukrainian") << QByteArray("\xB3\xBF\xBA\xB4") << QByteArray("\xB2\xAF\xAA\xA5"); // іїєґ
        QTest::newRow("serbian") << QByteArray("\x90\x9A\xBC\x9F") << QByteArray("\x80\x8A\xA3\x8F");  // ђљјџ
    }
    void letterCase()
    {
        QFETCH(QByteArray, lower);
        QFETCH(QByteArray, upper);
        QCOMPARE(upperCp1251(lower), upper);
        QCOMPARE(lowerCp1251(upper), lower);
        // The overloads for a single char have to agree with those for whole arrays.
        QCOMPARE(upperCp1251(lower[0]), upper[0]);
        QCOMPARE(lowerCp1251(upper[0]), lower[0]);
        // Windows-1251 case agrees with Unicode case.
        QCOMPARE(fromCp1251(upperCp1251(lower)), fromCp1251(lower).toUpper());
    }

    void nonLettersUnchanged()
    {
        // B5 is the micro sign, whose Unicode upper case is a Greek letter with no byte in
        // Windows-1251, so it has to stay as it is.
        const QByteArray other("0123 !@#\xB9\x88\xAB\xBB\xB5\x98");
        QCOMPARE(upperCp1251(other), other);
        QCOMPARE(lowerCp1251(other), other);
    }

    void caseMatchesUnicodeForEveryByte()
    {
        for (int i = 0; i < 256; ++i) {
            // This byte has no character whose case could be compared.
            if (i == 0x98)
                continue;
            const char c = char(i);
            const QChar u = fromCp1251(QByteArrayView(&c, 1))[0];
            // A question mark as the result means the other case has no byte, as for the micro
            // sign. The question mark itself gives the same result and is passed over too.
            const QByteArray expectedUpper = toCp1251(QString(u.toUpper()));
            // Only letters whose other case exists in Windows-1251 change.
            if (expectedUpper != "?")
                QCOMPARE(upperCp1251(c), expectedUpper[0]);
            const QByteArray expectedLower = toCp1251(QString(u.toLower()));
            if (expectedLower != "?")
                QCOMPARE(lowerCp1251(c), expectedLower[0]);
        }
    }
};

QTEST_GUILESS_MAIN(tst_Cp1251)
#include "tst_Cp1251.moc"
