/*
 * Checks the list of certificate fingerprints that are trusted by host and port. The list lives in
 * a text file, trusted-certs.txt, in the data directory, and the static calls share it, so each
 * test that touches it first makes its own temporary directory. The tests cover the accepted
 * spellings of a fingerprint, replacing and forgetting entries, reading a damaged file and writing
 * from several threads at once.
 */
#include "mail/TrustedCertificates.h"

#include "support/TempDataDir.h"

#include <QTest>

#include <thread>
#include <vector>

using qv::mail::TrustedCertificates;

namespace {

// 64 hex digits, the length of a SHA-256 value. The two constants differ only in their first two
// digits, so a comparison has to look at the whole text from its start.
const QByteArray kHexA = "aa0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd";
const QByteArray kHexB = "bb0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd";

} // namespace

class tst_TrustedCertificates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalize_data();
    void normalize();
    void trustReplaceForget();
    void malformedLinesSkipped();
    void concurrentTrust();
};

void tst_TrustedCertificates::normalize_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("lower") << kHexA << kHexA;
    QTest::newRow("upper") << kHexA.toUpper() << kHexA;
    QByteArray colons;
    // Builds the form "AA:01:23:..."; the test on i keeps a colon from being put in front of the
    // first pair.
    for (int i = 0; i < kHexA.size(); i += 2)
        colons += (i ? ":" : "") + kHexA.mid(i, 2).toUpper();
    QTest::newRow("colons") << colons << kHexA;
    // 62 digits are one byte short, and an unusable fingerprint gives an empty result.
    QTest::newRow("short") << kHexA.left(62) << QByteArray();
    QTest::newRow("not hex") << QByteArray(kHexA).replace(0, 1, "g") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void tst_TrustedCertificates::normalize()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(TrustedCertificates::normalize(input), expected);
}

void tst_TrustedCertificates::trustReplaceForget()
{
    qv::test::TempDataDir dir;
    const QString host = QStringLiteral("Mail.Example.org");
    QVERIFY(!TrustedCertificates::isTrusted(host, 995, kHexA));
    QVERIFY(TrustedCertificates::trust(host, 995, kHexA.toUpper()));
    QVERIFY(TrustedCertificates::isTrusted(QStringLiteral("mail.example.ORG"), 995, kHexA));
    QVERIFY(!TrustedCertificates::isTrusted(host, 993, kHexA)); // per port
    QVERIFY(!TrustedCertificates::isTrusted(host, 995, kHexB));
    // The entry is the second line of the file, hence index 1. Host and fingerprint are both
    // stored in lower case, whatever the caller passed.
    QCOMPARE(dir.read(QStringLiteral("trusted-certs.txt")).split('\n').at(1),
             "mail.example.org:995 " + kHexA);

    // A new certificate for the same place replaces the old one.
    QVERIFY(TrustedCertificates::trust(host, 995, kHexB));
    QVERIFY(!TrustedCertificates::isTrusted(host, 995, kHexA));
    QVERIFY(TrustedCertificates::isTrusted(host, 995, kHexB));
    QVERIFY(TrustedCertificates::trust(QStringLiteral("other"), 110, kHexA));
    // Two and not three: the second trust for port 995 took the place of the first.
    QCOMPARE(TrustedCertificates::all().size(), 2);

    QVERIFY(TrustedCertificates::forget(host, 995));
    QVERIFY(!TrustedCertificates::isTrusted(host, 995, kHexB));
    QVERIFY(TrustedCertificates::isTrusted(QStringLiteral("other"), 110, kHexA));
    QVERIFY(TrustedCertificates::forget(host, 995)); // nothing to do

    QString error;
    QVERIFY(!TrustedCertificates::trust(host, 995, "nope", &error));
    QVERIFY(!error.isEmpty());
    // A space separates the place from the fingerprint in the file, so a host containing one could
    // not be read back.
    QVERIFY(!TrustedCertificates::trust(QStringLiteral("a b"), 995, kHexA));
    QVERIFY(!TrustedCertificates::trust(host, 0, kHexA));
}

void tst_TrustedCertificates::malformedLinesSkipped()
{
    qv::test::TempDataDir dir;
    // Only the last two lines are usable. 70000 is above the highest port, 65535. Spaces around an
    // entry, a CR at its end and upper case digits are accepted, and in "[::1]:995" the port
    // follows the last colon.
    dir.write(QStringLiteral("trusted-certs.txt"),
              "# comment\n"
              "garbage\n"
              "host:notaport " + kHexA + "\n"
              "host:70000 " + kHexA + "\n"
              "host:110 tooshort\n"
              "\n"
              "  good:110   " + kHexA.toUpper() + "  \r\n"
              "[::1]:995 " + kHexB + "\n");
    const auto entries = TrustedCertificates::all();
    QCOMPARE(entries.size(), 2);
    QVERIFY(TrustedCertificates::isTrusted(QStringLiteral("good"), 110, kHexA));
    QVERIFY(TrustedCertificates::isTrusted(QStringLiteral("[::1]"), 995, kHexB));
    QVERIFY(!TrustedCertificates::isTrusted(QStringLiteral("host"), 110, kHexA));
    // Rewriting keeps the good lines only.
    QVERIFY(TrustedCertificates::trust(QStringLiteral("new"), 143, kHexB));
    QCOMPARE(TrustedCertificates::all().size(), 3);
    QVERIFY(!dir.read(QStringLiteral("trusted-certs.txt")).contains("garbage"));
}

// Adding an entry rewrites the whole file, so without a lock around reading and writing one thread
// would undo another's entry. Four hosts with ten ports each give 40 distinct places, and a lost
// update shows as a smaller count.
void tst_TrustedCertificates::concurrentTrust()
{
    qv::test::TempDataDir dir;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i)
                TrustedCertificates::trust(QStringLiteral("h%1").arg(t), quint16(100 + i), kHexA);
        });
    }
    for (auto &thread : threads)
        thread.join();
    QCOMPARE(TrustedCertificates::all().size(), 40);
}

QTEST_GUILESS_MAIN(tst_TrustedCertificates)
#include "tst_TrustedCertificates.moc"
