// Parses and decodes every part of a folder of messages, with this program's
// message model and with GMime on the same bytes in the same run.
//   bench_mime [FOLDER] [--generate N]
// Without a folder, N (default 3000) realistic messages are generated in a
// temporary folder: multipart/alternative with quoted-printable text and
// HTML, base64 attachments, Cyrillic encoded-word headers, KOI8-R bodies,
// uuencoded plain bodies.
// bench-libs: qv_mail
// bench-pkg: gmime-3.0
#include "mail/TMailMessage2000.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gmime/gmime.h>

#include <cstdio>

using namespace qv::mail;

namespace {

// Draws each word independently and follows it with a separator, so the result ends in a space or
// a line break; callers that need a clean end trim it.
QByteArray randomWords(QRandomGenerator &rng, int words, bool cyrillic)
{
    static const QList<QByteArray> latin = {"offer", "meeting", "report", "price", "free", "the", "and",
                                            "quarterly", "please", "find", "attached", "discount", "today"};
    // Windows-1251 words.
    static const QList<QByteArray> russian = {"\xEF\xF0\xE8\xE2\xE5\xF2", "\xF1\xEA\xE8\xE4\xEA\xE0",
                                              "\xEE\xF2\xF7\xE5\xF2", "\xE2\xF1\xF2\xF0\xE5\xF7\xE0",
                                              "\xE8", "\xED\xE0", "\xF6\xE5\xED\xE0"};
    QByteArray out;
    for (int i = 0; i < words; ++i) {
        const auto &list = cyrillic ? russian : latin;
        out += list[rng.bounded(list.size())];
        // Positions 11, 23, 35 and so on end a line, which gives lines of twelve words.
        out += (i % 12 == 11) ? "\r\n" : " ";
    }
    return out;
}

// Quoted-printable encoder with soft line breaks. Line breaks in the input pass through and
// restart the column count, so the text keeps its own lines.
QByteArray qpLines(const QByteArray &bytes)
{
    QByteArray out;
    int column = 0;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\n') {
            out += c;
            column = 0;
            continue;
        }
        // The check runs before a character is added, so a line can grow from column 71 to 74 with
        // one escape. The soft break's "=" makes that 75, still inside the 76 characters
        // quoted-printable allows.
        if (column >= 72) {
            out += "=\r\n";
            column = 0;
        }
        // The equals sign has to be escaped as well, or a decoder would read it as the start of an
        // escape. Byte 0xEF becomes "=EF" and takes three columns.
        if (b >= 128 || c == '=') {
            out += '=' + QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
            column += 3;
        } else {
            out += c;
            ++column;
        }
    }
    return out;
}

QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray b = bytes.toBase64();
    QByteArray out;
    // Each full line of 76 characters carries 57 input bytes; mid() shortens the last one, and
    // empty input gives no line at all.
    for (qsizetype i = 0; i < b.size(); i += 76)
        out += b.mid(i, 76) + "\r\n";
    return out;
}

// Maps byte for byte, so the length stays the same, and everything below 0xC0, including spaces
// and line breaks, is left alone.
QByteArray toKoi8(const QByteArray &cp1251)
{
    // Windows-1251 letters to KOI8-R (enough for generated text).
    static const unsigned char koi[] = {
        0xE1, 0xE2, 0xF7, 0xE7, 0xE4, 0xE5, 0xF6, 0xFA, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
        0xF2, 0xF3, 0xF4, 0xF5, 0xE6, 0xE8, 0xE3, 0xFE, 0xFB, 0xFD, 0xFF, 0xF9, 0xF8, 0xFC, 0xE0, 0xF1};
    QByteArray out = cp1251;
    for (char &c : out) {
        const auto b = static_cast<unsigned char>(c);
        // One 32-entry table serves both cases of letters, because in KOI8-R a small letter lies
        // 0x20 below its capital. Byte 0xC0 gives koi[0] = 0xE1, and 0xE0 gives 0xE1 - 0x20 =
        // 0xC1.
        if (b >= 0xC0)
            c = static_cast<char>(b >= 0xE0 ? koi[b - 0xE0] - 0x20 : koi[b - 0xC0]);
    }
    return out;
}

// Builds one complete message from the generator's next draws. The index goes into addresses,
// boundaries and the uuencoded file name, so the messages of one run differ there even when the
// random text is alike.
QByteArray generateMessage(QRandomGenerator &rng, int index)
{
    // One draw sets the language of both subject and body, so the charset named in the headers
    // fits the text.
    const bool russian = rng.bounded(2) == 0;
    // A line break inside the subject would end the header field. With 4 to 9 words none occurs
    // yet; the replacement matters once the count reaches twelve.
    QByteArray subjectText = randomWords(rng, 4 + rng.bounded(6), russian).replace("\r\n", " ").trimmed();
    QByteArray subject = russian ? "=?windows-1251?B?" + subjectText.toBase64() + "?=" : subjectText;
    // The block ends after its last field without the blank line, so that each branch below can
    // add its own content fields before closing the headers. The folded Received field and the
    // comma inside a quoted name give the header parsers more than the simplest case.
    QByteArray head = "Return-Path: <sender" + QByteArray::number(index) + "@example.com>\r\n"
                      "Received: from mx.example.com (mx.example.com [192.0.2.1])\r\n\tby mail.example.ru with ESMTP id "
                      + QByteArray::number(rng.generate()) + "\r\n\tfor <user@example.ru>; Tue, 1 Feb 2005 10:20:30 +0300\r\n"
                      "From: \"=?koi8-r?B?" + toKoi8("\xC8\xE2\xE0\xED").toBase64() + "?=\" <sender"
                      + QByteArray::number(index) + "@example.com>\r\n"
                      "To: user@example.ru, \"Other, Person\" <other@example.ru>\r\n"
                      "Subject: " + subject + "\r\nDate: Tue, 1 Feb 2005 10:20:30 +0300\r\n"
                      "Message-ID: <" + QByteArray::number(rng.generate()) + "@example.com>\r\nMIME-Version: 1.0\r\n";
    const QByteArray text = randomWords(rng, 80 + rng.bounded(600), russian);
    // Of five equally likely values, 0 and 1 have their own branches and 2 to 4 share the default,
    // so about three messages in five are multipart.
    switch (rng.bounded(5)) {
    case 0: // plain KOI8-R or Latin text, 8bit
        return head + "Content-Type: text/plain; charset=" + (russian ? "koi8-r" : "us-ascii")
               + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + (russian ? toKoi8(text) : text);
    case 1: // uuencoded plain body
    {
        QByteArray uu;
        QByteArray data(2000 + rng.bounded(20000), '\0');
        for (char &c : data)
            c = static_cast<char>(rng.bounded(256));
        // A uuencoded line holds up to 45 bytes and starts with a character for its length: 32 +
        // 45 = 77, "M", for a full line, and 32 + 20 = 52, "4", for a rest of 20 bytes. That
        // length tells a decoder to drop the zero bytes that fill up the last group of three.
        for (qsizetype i = 0; i < data.size(); i += 45) {
            const QByteArray chunk = data.mid(i, 45);
            QByteArray line(1, static_cast<char>(32 + chunk.size()));
            for (qsizetype k = 0; k < chunk.size(); k += 3) {
                const auto a = static_cast<unsigned char>(chunk[k]);
                const auto b = k + 1 < chunk.size() ? static_cast<unsigned char>(chunk[k + 1]) : 0;
                const auto c = k + 2 < chunk.size() ? static_cast<unsigned char>(chunk[k + 2]) : 0;
                // Splits 24 bits into four values of six bits. The bytes 0x43 0x61 0x74 give 16,
                // 54, 5 and 52, written as "0V%T" after adding 32.
                const int v[4] = {a >> 2, ((a & 3) << 4) | (b >> 4), ((b & 15) << 2) | (c >> 6), c & 63};
                // Zero is written as a backtick instead of a space, since spaces at the end of a
                // line are easily lost.
                for (int x : v)
                    line += static_cast<char>(x == 0 ? '`' : 32 + x);
            }
            uu += line + "\r\n";
        }
        return head + "\r\n" + text + "begin 644 data" + QByteArray::number(index) + ".bin\r\n" + uu + "`\r\nend\r\n";
    }
    default: {
        // The copy is needed because replace() changes the array in place, and the unchanged text
        // is still used for the plain part.
        const QByteArray html = "<html><body><p>" + QByteArray(text).replace("\r\n", "<br>\r\n") + "</p></body></html>\r\n";
        // Starts with its own Content-Type field, so the same block can either continue the
        // message headers or stand as a nested part after a boundary line.
        QByteArray alt = "Content-Type: multipart/alternative; boundary=\"alt" + QByteArray::number(index) + "\"\r\n\r\n"
                         "--alt" + QByteArray::number(index) + "\r\nContent-Type: text/plain; charset=windows-1251\r\n"
                         "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + qpLines(text) + "\r\n"
                         "--alt" + QByteArray::number(index) + "\r\nContent-Type: text/html; charset=windows-1251\r\n"
                         "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + qpLines(html) + "\r\n"
                         "--alt" + QByteArray::number(index) + "--\r\n";
        // Half of the multipart messages end here without attachments; the others wrap the same
        // block in multipart/mixed.
        if (rng.bounded(2) == 0)
            return head + alt;
        QByteArray mixed = "Content-Type: multipart/mixed; boundary=\"mix" + QByteArray::number(index) + "\"\r\n\r\n"
                           "This is a multi-part message in MIME format.\r\n\r\n--mix" + QByteArray::number(index) + "\r\n" + alt;
        // One to three attachments of 5000 to 154999 random bytes each, so these messages make up
        // most of the bytes.
        const int files = 1 + rng.bounded(3);
        for (int f = 0; f < files; ++f) {
            QByteArray data(5000 + rng.bounded(150000), '\0');
            for (char &c : data)
                c = static_cast<char>(rng.bounded(256));
            mixed += "\r\n--mix" + QByteArray::number(index) + "\r\nContent-Type: application/pdf; name=\"=?windows-1251?Q?"
                     "=EE=F2=F7=E5=F2" + QByteArray::number(f) + ".pdf?=\"\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment\r\n\r\n" + base64Lines(data);
        }
        mixed += "\r\n--mix" + QByteArray::number(index) + "--\r\n";
        return head + mixed;
    }
    }
}

// Outcome of one timed pass over all messages. The two runners add different header figures to the
// decoded count, so it shows that work was done and need not agree between them.
struct Result {
    double seconds = 0;
    qint64 decoded = 0;
};

// Walks the part tree depth first and decodes the leaves only; a container contributes just the
// sum of its children.
qint64 decodeAll(TMailPart *part)
{
    qint64 bytes = 0;
    if (part->SubParts().isEmpty()) {
        // A part whose decoding throws must not end the run. It stays in the count with whatever
        // its decoded body holds then.
        try {
            part->DecodeBody();
        } catch (const std::exception &) {
        }
        bytes += part->DecodedBody().size();
    }
    for (TMailPart *child : part->SubParts())
        bytes += decodeAll(child);
    return bytes;
}

// The clock covers building, parsing, decoding and destroying each message object, as the GMime
// runner also includes releasing its objects.
Result runOurs(const QList<QByteArray> &messages)
{
    Result r;
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &raw : messages) {
        TMailMessage2000 m;
        m.ParseText(raw, true);
        r.decoded += decodeAll(&m);
        // Reading the subject and the sender brings header access into the measured time.
        r.decoded += m.SubjectText().size() + m.SenderAddress().size();
    }
    r.seconds = timer.nsecsElapsed() / 1e9;
    return r;
}

// Callback for GMime's walk over a message; user points to the running byte total.
void gmimeVisit(GMimeObject *, GMimeObject *part, gpointer user)
{
    auto *total = static_cast<qint64 *>(user);
    // Multipart containers also arrive here and have no content of their own to decode.
    if (!GMIME_IS_PART(part))
        return;
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part));
    if (!content)
        return;
    // The null stream throws the data away but counts it. Writing the wrapper to it undoes the
    // transfer encoding, so the count is of decoded bytes. Only the sink is released, because the
    // content still belongs to the part.
    GMimeStream *sink = g_mime_stream_null_new();
    g_mime_data_wrapper_write_to_stream(content, sink);
    *total += static_cast<qint64>(GMIME_STREAM_NULL(sink)->written);
    g_object_unref(sink);
}

Result runGmime(const QList<QByteArray> &messages)
{
    Result r;
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &raw : messages) {
        GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw.constData(), static_cast<size_t>(raw.size()));
        GMimeParser *parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
        if (message) {
            // A message whose body is not MIME is one part; uuencoded blocks
            // in it are not split out by GMime.
            g_mime_message_foreach(message, gmimeVisit, &r.decoded);
            if (GMimeObject *body = g_mime_message_get_mime_part(message); body && GMIME_IS_PART(body))
                gmimeVisit(nullptr, body, &r.decoded);
            // The subject string belongs to the message, so it has to be measured before the
            // message is released.
            const char *subject = g_mime_message_get_subject(message);
            r.decoded += subject ? static_cast<qint64>(strlen(subject)) : 0;
            InternetAddressList *from = g_mime_message_get_from(message);
            r.decoded += from ? internet_address_list_length(from) : 0;
            g_object_unref(message);
        }
        // Released outside the branch, so that a message GMime could not construct does not leak
        // its parser and stream.
        g_object_unref(parser);
        g_object_unref(stream);
    }
    r.seconds = timer.nsecsElapsed() / 1e9;
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int generate = 3000;
    // The option and its value are both removed from the list, so the first argument left over is
    // the folder. A value that is no number becomes 0, which generates nothing and ends with the
    // "no messages" error.
    const qsizetype g = args.indexOf(QStringLiteral("--generate"));
    if (g >= 0 && g + 1 < args.size()) {
        generate = args.at(g + 1).toInt();
        args.remove(g, 2);
    }
    // Lives until main returns, because its destructor deletes the folder with the generated
    // messages.
    QTemporaryDir temp;
    QString folder = args.isEmpty() ? QString() : args.first();
    if (folder.isEmpty()) {
        folder = temp.path();
        // The fixed seed makes the generated mail repeatable, so that results of separate runs can
        // be compared.
        QRandomGenerator rng(4711);
        for (int i = 0; i < generate; ++i) {
            // Padding to five digits, as in 00042.eml, makes the name order used for reading equal
            // the order of generation.
            QFile f(QDir(folder).filePath(QStringLiteral("%1.eml").arg(i, 5, 10, QLatin1Char('0'))));
            if (!f.open(QIODevice::WriteOnly))
                return 1;
            f.write(generateMessage(rng, i));
        }
    }
    // Everything is read into memory before any clock starts, so disk speed does not enter the
    // figures. Files that cannot be opened are skipped, and subfolders are not searched.
    QList<QByteArray> messages;
    qint64 bytes = 0;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
        QFile f(info.filePath());
        if (f.open(QIODevice::ReadOnly)) {
            messages.append(f.readAll());
            bytes += messages.last().size();
        }
    }
    if (messages.isEmpty()) {
        std::fprintf(stderr, "no messages in %s\n", qPrintable(folder));
        return 1;
    }
    g_mime_init();
    std::printf("%lld messages, %.1f MB, folder %s\n", static_cast<long long>(messages.size()), bytes / 1e6,
                qPrintable(folder));
    Result ours, theirs;
    // Both runners take turns in every round, so a slow phase of the machine is less likely to hit
    // only one of them. The fastest pass of each counts; the test for round 0 is needed because
    // the initial 0 seconds could never be beaten.
    for (int round = 0; round < 3; ++round) {
        const Result o = runOurs(messages);
        const Result t = runGmime(messages);
        if (round == 0 || o.seconds < ours.seconds)
            ours = o;
        if (round == 0 || t.seconds < theirs.seconds)
            theirs = t;
    }
    // Rates use the raw message size, not the decoded bytes: 3000 messages in 0.5 s print as 6000
    // messages/s.
    auto line = [&](const char *name, const Result &r) {
        std::printf("%-8s %10.0f messages/s %8.1f MB/s  (%.3f s, %lld bytes decoded)\n", name,
                    messages.size() / r.seconds, bytes / 1e6 / r.seconds, r.seconds,
                    static_cast<long long>(r.decoded));
    };
    line("quorvex", ours);
    line("gmime", theirs);
    // GMime's time is the numerator, so 0.8 s against 0.4 s prints 2.00x, and values above 1 mean
    // this program was faster.
    std::printf("ratio quorvex/gmime: %.2fx %s\n", theirs.seconds / ours.seconds,
                theirs.seconds >= ours.seconds ? "(quorvex faster)" : "(gmime faster)");
    g_mime_shutdown();
    return 0;
}
