/*
 * Puts the same four words inside a signed, a forwarded and a digest message, then looks for them
 * by two routes. JudgeMessage must reach a spam verdict from a word list, and summarizeMessage
 * must hand MessageTokens a summary that yields each word. The outer headers hold none of the four
 * words, so neither check can pass unless the nested part was read.
 */
#include "classify/MessageJudge.h"
#include "classify/MessageTokens.h"
#include "mail/MessageSummary.h"

#include <QTest>

using namespace qv;
using classify::JudgeClass;

namespace {

// Replaces each bare \n, so the input must not contain \r\n already: that would become \r\r\n.
QByteArray crlf(QByteArray text)
{
    text.replace("\n", "\r\n");
    return text;
}

const QByteArray kSpamWords = "cheap money offer viagra";

} // namespace

// Signed, forwarded and digest mail is judged on the text inside it, by both
// analyzers, as plain mail is.
class tst_NestedMailJudging : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void judgedOnTheTextInside_data()
    {
        QTest::addColumn<QByteArray>("message");
        const QByteArray head = "From: x@y.zz\nSubject: Hi\n";
        QTest::newRow("PGP/MIME signed")
            << crlf(head + "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; boundary=s\n\n"
                    "--s\nContent-Type: text/plain\n\n" + kSpamWords + "\n"
                    "--s\nContent-Type: application/pgp-signature; name=signature.asc\n\n"
                    "-----BEGIN PGP SIGNATURE-----\n-----END PGP SIGNATURE-----\n--s--\n");
        QTest::newRow("forwarded")
            << crlf(head + "Content-Type: multipart/mixed; boundary=m\n\n"
                    "--m\nContent-Type: message/rfc822\n\nSubject: original\n\n" + kSpamWords + "\n--m--\n");
        // The part has no Content-Type. Inside multipart/digest it then counts as message/rfc822,
        // so "Subject: entry" is a nested header and the words are its body.
        QTest::newRow("digest")
            << crlf(head + "Content-Type: multipart/digest; boundary=d\n\n"
                    "--d\n\nSubject: entry\n\n" + kSpamWords + "\n--d--\n");
    }
    void judgedOnTheTextInside()
    {
        QFETCH(QByteArray, message);
        classify::MessageJudge judge;
        judge.accountName = "box@example.com";
        judge.thresholds = classify::ComputeThresholds(104, 250);
        judge.base.SpamWords = {"cheap", "money", "offer", "viagra"};
        const auto result = classify::JudgeMessage(message, judge);
        QCOMPARE(int(result.judgeClass), int(JudgeClass::Spam));

        const mail::MessageSummary summary = mail::summarizeMessage(message);
        // The limit of 1000 is far above what these short messages can yield, so no word is lost
        // to the cap.
        const QList<QByteArray> tokens =
            classify::MessageTokens({summary.Subject, summary.SenderAddress, summary.JudgedText, summary.HeaderLines}, 1000);
        for (const QByteArray &word : kSpamWords.split(' '))
            QVERIFY2(tokens.contains(word), word.constData());
    }
};

QTEST_GUILESS_MAIN(tst_NestedMailJudging)
#include "tst_NestedMailJudging.moc"
