/*
 * Feeds mail files to the CLI's parse command and compares its JSON and plain text output with
 * known field values. A test writes a message into a temporary directory, from a stored fixture or
 * from bytes spelled out in the code, starts the program on it, and examines the exit code and the
 * captured streams. The cases cover both line end styles, encoded headers and attachment names,
 * wrong usage, a missing file and malformed input.
 */
#include "support/TempDataDir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTimeZone>

namespace {

struct Run {
    // Stays -1 when the program did not finish, which matches none of the exit codes the tests
    // expect.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Run runCli(const QString &dataDir, const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(QUORVEX_CLI_PATH), QStringList{QStringLiteral("--data-dir"), dataDir} + args);
    Run r;
    // Also false when the program could not be started. After a timeout the child is killed and
    // waited for, so that p is not destroyed while it still runs; the result keeps code -1 and
    // empty output.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Reads the bytes unchanged from the source tree, so the line ends are those of the stored file. A
// missing fixture ends the whole test program.
QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(QUORVEX_SOURCE_DIR "/tests/mail/data/mime/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll();
}

} // namespace

class tst_cli_parse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void jsonFields_data();
    void jsonFields();
    void plainOutput();
    void rfc2231Names();
    void errors();
};

void tst_cli_parse::jsonFields_data()
{
    QTest::addColumn<bool>("lfOnly");
    QTest::newRow("CR LF") << false;
    QTest::newRow("LF") << true;
}

void tst_cli_parse::jsonFields()
{
    QFETCH(bool, lfOnly);
    qv::test::TempDataDir data;
    QByteArray raw = fixture("utf8_mixed.eml");
    if (lfOnly)
        raw.replace("\r\n", "\n");
    data.write(QStringLiteral("m.eml"), raw);
    const Run r = runCli(data.path(), {QStringLiteral("parse"), data.file(QStringLiteral("m.eml")), QStringLiteral("--json")});
    QCOMPARE(r.code, 0);
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
    // Invalid JSON would give an empty object, so the parse error is checked before any field;
    // otherwise the failure would show up as a wrong sender.
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o.value(QStringLiteral("From")).toString(), QStringLiteral("Иван Петров <ivan@example.ru>"));
    QCOMPARE(o.value(QStringLiteral("SenderName")).toString(), QStringLiteral("Иван Петров"));
    QCOMPARE(o.value(QStringLiteral("SenderAddress")).toString(), QStringLiteral("ivan@example.ru"));
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    QCOMPARE(o.value(QStringLiteral("To")).toArray(),
             (QJsonArray{QStringLiteral("a@example.com"), QStringLiteral("b@example.com")}));
    QCOMPARE(o.value(QStringLiteral("Subject")).toString(), QStringLiteral("Привет ?"));
    // The expected time starts as 07:20:30 UTC and is converted to the zone of the machine running
    // the test, because the program reports local time. Near midnight the calendar day could shift
    // too, so the Date field is derived from the same converted value.
    const QDateTime local = QDateTime(QDate(2005, 2, 1), QTime(7, 20, 30), QTimeZone::utc()).toLocalTime();
    QCOMPARE(o.value(QStringLiteral("Date")).toString(), local.toString(QStringLiteral("dd.MM.yyyy")));
    QCOMPARE(o.value(QStringLiteral("SentDate")).toString(), local.toString(Qt::ISODate));
    QCOMPARE(o.value(QStringLiteral("PlainText")).toString(), QStringLiteral("Привет, мир! Это проверка текста."));
    QCOMPARE(o.value(QStringLiteral("HtmlText")).toString(), QStringLiteral("<p>Привет</p>\r\n"));
    // The message has both a plain and an HTML text, and the judged text equals the HTML one.
    QCOMPARE(o.value(QStringLiteral("JudgedText")).toString(), QStringLiteral("<p>Привет</p>\r\n"));
    const QJsonArray attachments = o.value(QStringLiteral("Attachments")).toArray();
    QCOMPARE(attachments.size(), 1);
    const QJsonObject a = attachments.at(0).toObject();
    QCOMPARE(a.value(QStringLiteral("FileName")).toString(), QStringLiteral("отчёт.pdf"));
    QCOMPARE(a.value(QStringLiteral("ContentType")).toString(), QStringLiteral("application/pdf"));
    QCOMPARE(a.value(QStringLiteral("Size")).toInt(), 9);
    QCOMPARE(a.value(QStringLiteral("ContentID")).toString(), QStringLiteral("<rep1@x>"));
    // Sizes come out the same for both line ends: LF is read as CR LF.
    const qint64 size = o.value(QStringLiteral("Size")).toInteger();
    QVERIFY(size > 300);
    // Static so that it outlives one data row: the first row stores its size and the second is
    // compared with it. The comparison therefore needs both rows in the same run.
    static qint64 firstSize = -1;
    if (firstSize < 0)
        firstSize = size;
    QCOMPARE(size, firstSize);
}

void tst_cli_parse::plainOutput()
{
    qv::test::TempDataDir data;
    data.write(QStringLiteral("k.eml"), fixture("koi8_uuencode.eml"));
    const Run r = runCli(data.path(), {QStringLiteral("parse"), data.file(QStringLiteral("k.eml"))});
    QCOMPARE(r.code, 0);
    const QString out = QString::fromUtf8(r.out);
    QVERIFY2(out.contains(QStringLiteral("From: Петя <petya@example.ru>\n")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("Subject: Отчет\n")));
    // The date labels are printed even when there is no value to follow them.
    QVERIFY(out.contains(QStringLiteral("Date: \n")));
    QVERIFY(out.contains(QStringLiteral("SentDate: \n")));
    QVERIFY(out.contains(QStringLiteral("Attachment: data.bin (application/octet-stream, 3 bytes)")));
    QVERIFY(out.contains(QStringLiteral("Привет, мир! Это проверка текста.")));
}

// Attachment names in the RFC 2231 form, split into sections and labelled
// with a charset and a language, reach the JSON in their letters.
void tst_cli_parse::rfc2231Names()
{
    qv::test::TempDataDir data;
    // The first name comes in two sections, and only section 0 carries the charset and language.
    // Decoded, they give "отч" and "ёт.pdf", joined to "отчёт.pdf". The second name uses KOI8-R
    // with an empty language and sits in Content-Type, as that part has no Content-Disposition.
    data.write(QStringLiteral("r.eml"),
               "Subject: names\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
               "--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n"
               "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment;\r\n"
               " filename*0*=utf-8'ru'%D0%BE%D1%82%D1%87; filename*1*=%D1%91%D1%82.pdf\r\n\r\nPDF\r\n"
               "--b\r\nContent-Type: text/csv; name*=koi8-r''%F3%DE%C5%D4.csv\r\n\r\n1;2\r\n"
               "--b--\r\n");
    const Run r = runCli(data.path(), {QStringLiteral("parse"), data.file(QStringLiteral("r.eml")), QStringLiteral("--json")});
    QCOMPARE(r.code, 0);
    const QJsonArray attachments = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("Attachments")).toArray();
    // Three parts go in, but the nameless text/plain one is not listed as an attachment.
    QCOMPARE(attachments.size(), 2);
    QCOMPARE(attachments.at(0).toObject().value(QStringLiteral("FileName")).toString(), QStringLiteral("отчёт.pdf"));
    QCOMPARE(attachments.at(1).toObject().value(QStringLiteral("FileName")).toString(), QStringLiteral("Счет.csv"));
}

// Exit code 2 means wrong usage and 1 a file that cannot be read. The junk message gets an
// explicit length of 10 because it begins with a zero byte, where a plain C string would end.
void tst_cli_parse::errors()
{
    qv::test::TempDataDir data;
    Run r = runCli(data.path(), {QStringLiteral("parse")});
    QCOMPARE(r.code, 2);
    QVERIFY(r.err.startsWith("usage: parse FILE"));
    r = runCli(data.path(), {QStringLiteral("parse"), data.file(QStringLiteral("missing.eml"))});
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.startsWith("cannot read"));
    // Garbage is still a message: it parses and shows what it can.
    data.write(QStringLiteral("junk.eml"), QByteArray("\x00\xFF=?\r\n--\r\n", 10));
    // Here --json stands before the command, while the other tests put it after the file; both
    // positions must work.
    r = runCli(data.path(), {QStringLiteral("--json"), QStringLiteral("parse"), data.file(QStringLiteral("junk.eml"))});
    QCOMPARE(r.code, 0);
    QVERIFY(QJsonDocument::fromJson(r.out).isObject());
}

QTEST_GUILESS_MAIN(tst_cli_parse)
#include "tst_cli_parse.moc"
