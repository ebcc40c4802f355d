/*
 * Checks, without opening a socket, how client bytes become IMAP commands, how a login name is
 * split into host, login and port, and how a relayed stream is searched for LOGOUT or COMPRESS.
 * Test rows hold literal protocol text; assemble() plays the network by cutting it into pieces and
 * feeding them to a fresh assembler until a command completes or is refused. The watcher tests cut
 * their streams the same way. Results must not depend on where the cuts fall, so most inputs run
 * at many piece sizes. A seeded random test drives assembler and watcher together and checks their
 * byte counts and limits.
 */
#include "proxy/ImapClientStreamWatcher.h"
#include "proxy/ImapCommandAssembler.h"
#include "proxy/ImapProxySession.h"

#include <QRandomGenerator>
#include <QTest>

using namespace qv::proxy;
using Status = ImapCommandAssembler::Status;

namespace {

// Feeds `input` in pieces of `chunk` bytes, answering continuation requests
// by counting them, until a command completes or the assembler refuses.
struct Outcome {
    // NeedMore doubles as "the input ran out": a test that expects Complete or a refusal then
    // fails on the status instead of hanging.
    Status status = Status::NeedMore;
    // Filled from take() on Complete alone; after a refusal or a shortage of input it is still a
    // default command.
    ImapCommand command;
    int continuations = 0;
    QByteArray rest; // input left after the command
};

// Keeps two stores of unread input: `pending`, the part of the current piece the assembler has not
// used, and everything from `next` on, which has not been cut yet. `chunk` must be positive, since
// a piece of zero bytes would never move `next`. The loop also relies on feed() using at least one
// byte whenever it returns NeedMore.
Outcome assemble(const QByteArray &input, qsizetype chunk)
{
    ImapCommandAssembler assembler;
    Outcome outcome;
    QByteArray pending;
    qsizetype next = 0;
    for (;;) {
        // A new piece is cut only once the old one is used up, so bytes left behind by a
        // continuation request are fed again before anything newer.
        if (pending.isEmpty()) {
            if (next >= input.size())
                break;
            pending = input.mid(next, chunk);
            // Advances by what mid() really gave, because the last piece may be shorter than
            // `chunk`.
            next += pending.size();
        }
        qsizetype used = 0;
        const Status status = assembler.feed(pending, &used);
        pending.remove(0, used);
        // The literal is already in the input, so counting the request is enough; a real client
        // would hold the literal back until it is answered.
        if (status == Status::NeedContinuation) {
            ++outcome.continuations;
            continue;
        }
        if (status == Status::NeedMore)
            continue;
        outcome.status = status;
        if (status == Status::Complete)
            outcome.command = assembler.take();
        // Both stores are joined here. With "c CAPABILITY\r\nn NOOP\r\n" in one piece, "n
        // NOOP\r\n" is left in `pending`; byte by byte, it is still in `input` after `next`.
        outcome.rest = pending + input.mid(next);
        return outcome;
    }
    outcome.status = Status::NeedMore;
    return outcome;
}

} // namespace

class tst_ImapCommandAssembler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Expected arguments are the decoded values: quotes and escapes gone, literals byte for byte.
    // `continuations` counts synchronising literals, those written {n} without a plus sign.
    void parsesAtEveryChunkSize_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QList<QByteArray>>("args");
        QTest::addColumn<int>("continuations");

        QTest::newRow("atoms") << QByteArray("a1 LOGIN host:joe secret\r\n") << QByteArray("a1")
                               << QByteArray("LOGIN") << QList<QByteArray>{"host:joe", "secret"} << 0;
        QTest::newRow("lower case, bare LF") << QByteArray("x login h:u pw\n") << QByteArray("x")
                                             << QByteArray("login") << QList<QByteArray>{"h:u", "pw"} << 0;
        QTest::newRow("quoted with space and escapes")
            << QByteArray("a2 LOGIN \"h:joe\" \"pa ss\\\"wo\\\\rd\"\r\n") << QByteArray("a2") << QByteArray("LOGIN")
            << QList<QByteArray>{"h:joe", "pa ss\"wo\\rd"} << 0;
        QTest::newRow("empty quoted password") << QByteArray("a3 LOGIN h:joe \"\"\r\n") << QByteArray("a3")
                                               << QByteArray("LOGIN") << QList<QByteArray>{"h:joe", ""} << 0;
        // The literal lengths count raw bytes: "h:joe" is 5, and "pa", CR, LF, "ss", space is 7.
        // The CRLF within the second one is therefore data, and only the CRLF after it ends the
        // command.
        QTest::newRow("two literals") << QByteArray("a4 LOGIN {5}\r\nh:joe {7}\r\npa\r\nss \r\n") << QByteArray("a4")
                                      << QByteArray("LOGIN") << QList<QByteArray>{"h:joe", "pa\r\nss "} << 2;
        // With {3+} the client does not wait, so no continuation is asked for; both spaces around
        // the "a" belong to the 3 bytes.
        QTest::newRow("non-synchronising literal") << QByteArray("a5 LOGIN h:joe {3+}\r\n a \r\n")
                                                   << QByteArray("a5") << QByteArray("LOGIN")
                                                   << QList<QByteArray>{"h:joe", " a "} << 0;
        // A length of 0 still needs its continuation, as the client waits for it before it sends
        // the rest of the line.
        QTest::newRow("empty literal") << QByteArray("a6 LOGIN h:joe {0}\r\n\r\n") << QByteArray("a6")
                                       << QByteArray("LOGIN") << QList<QByteArray>{"h:joe", ""} << 1;
        QTest::newRow("8-bit password literal")
            << QByteArray("a7 LOGIN h:joe {6}\r\n\xef\xe0\xf0\xee\xeb\xfc\r\n") << QByteArray("a7")
            << QByteArray("LOGIN") << QList<QByteArray>{"h:joe", "\xef\xe0\xf0\xee\xeb\xfc"} << 1;
        QTest::newRow("no arguments") << QByteArray("c CAPABILITY\r\n") << QByteArray("c")
                                      << QByteArray("CAPABILITY") << QList<QByteArray>{} << 0;
    }

    void parsesAtEveryChunkSize()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, tag);
        QFETCH(QByteArray, name);
        QFETCH(QList<QByteArray>, args);
        QFETCH(int, continuations);
        const QByteArray next = "n NOOP\r\n";
        // Runs from single bytes up to one piece that holds both commands, so a cut falls at every
        // position, including between CR and LF and inside a literal header.
        for (qsizetype chunk = 1; chunk <= input.size() + next.size(); ++chunk) {
            const Outcome outcome = assemble(input + next, chunk);
            QCOMPARE(outcome.status, Status::Complete);
            QVERIFY(outcome.command.valid);
            QCOMPARE(outcome.command.tag, tag);
            QCOMPARE(outcome.command.name, name);
            QCOMPARE(outcome.command.args, args);
            QCOMPARE(outcome.continuations, continuations);
            // A pipelined command stays for the next read.
            QCOMPARE(outcome.rest, next);
        }
    }

    // A malformed line still completes, with `valid` false, so that the caller can answer it and
    // go on with the next line.
    void invalidLines_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("tag only") << QByteArray("CAPABILITY\r\n");
        QTest::newRow("empty line") << QByteArray("\r\n");
        QTest::newRow("leading space") << QByteArray(" a LOGIN x y\r\n");
        // The line end closes the command even inside an open quote; a quoted string cannot run on
        // into the next line.
        QTest::newRow("unterminated quote") << QByteArray("a LOGIN \"h:joe pw\r\n");
        // In a quoted string the backslash may precede a quote or another backslash; before an "o"
        // it spoils the line.
        QTest::newRow("bad escape") << QByteArray("a LOGIN \"h:j\\oe\" pw\r\n");
    }

    void invalidLines()
    {
        QFETCH(QByteArray, input);
        const Outcome outcome = assemble(input, input.size());
        QCOMPARE(outcome.status, Status::Complete);
        QVERIFY(!outcome.command.valid);
    }

    void boundsCutHostileInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        // One byte past the limit and no line end at all: the refusal has to come from the length,
        // not from a finished line.
        QTest::newRow("endless line") << QByteArray(ImapCommandAssembler::kMaxLine + 1, 'x')
                                      << int(Status::LineTooLong);
        // 4294967296 is 2 to the power 32, which would wrap to 0 in a 32-bit length and then look
        // like an empty literal.
        QTest::newRow("huge literal") << QByteArray("a LOGIN h:joe {4294967296}\r\n") << int(Status::LiteralTooLarge);
        // The 8193 is written out, not derived from kMaxLiteral, so raising that limit to 8193 or
        // more breaks this row.
        QTest::newRow("literal just over") << QByteArray("a LOGIN h:joe {8193}\r\n") << int(Status::LiteralTooLarge);
        QByteArray many = "a LOGIN";
        // The `<=` makes one literal more than allowed. Each carries a single byte and is
        // non-synchronising, so neither its size nor a continuation request gets in the way of the
        // count.
        for (int i = 0; i <= ImapCommandAssembler::kMaxLiterals; ++i)
            many += " {1+}\r\nx";
        many += "\r\n";
        QTest::newRow("too many literals") << many << int(Status::TooManyLiterals);
    }

    void boundsCutHostileInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        // Refusals must come out the same whether the limit is crossed by one byte or in the
        // middle of a large piece.
        for (qsizetype chunk : {qsizetype(1), qsizetype(7), qsizetype(4096), input.size()}) {
            const Outcome outcome = assemble(input, chunk);
            QCOMPARE(int(outcome.status), status);
        }
    }

    // Random bytes (with many line ends, braces and quotes) in random
    // pieces: every piece is taken within its bounds, nothing grows past the
    // limits, and the parser never reads outside what it was given.
    void randomInputStaysBounded()
    {
        // The fixed seed gives the same inputs on each run, so a failing round can be repeated.
        QRandomGenerator random(20261215);
        static const char alphabet[] = "ab {}+~\"\\\r\n0123456789";
        for (int round = 0; round < 2000; ++round) {
            QByteArray input(random.bounded(1, 3000), Qt::Uninitialized);
            // About a quarter of the bytes take any value from 0 to 255; the others come from the
            // alphabet. The 1 taken off its size leaves out the terminating zero.
            for (char &c : input)
                c = random.bounded(4) == 0 ? char(random.bounded(256)) : alphabet[random.bounded(int(sizeof alphabet) - 1)];
            ImapCommandAssembler assembler;
            ImapClientStreamWatcher watcher;
            qsizetype at = 0;
            while (at < input.size()) {
                const qsizetype piece = qMin<qsizetype>(random.bounded(1, 64), input.size() - at);
                const QByteArrayView view = QByteArrayView(input).sliced(at, piece);
                // Starts at -1, outside the accepted range, so a feed() that forgets to set it is
                // caught.
                qsizetype used = -1;
                const Status status = assembler.feed(view, &used);
                QVERIFY(used >= 0 && used <= piece);
                qsizetype end = -1;
                // The watcher sees just the bytes the assembler accepted, and its own end must lie
                // within those. Which event it reports does not matter here.
                watcher.feed(view.first(used), &end);
                QVERIFY(end >= 0 && end <= used);
                at += used;
                if (status == Status::Complete) {
                    // The same assembler carries on after take(), so state left over from one
                    // command would show up in the next.
                    const ImapCommand command = assembler.take();
                    for (const QByteArray &arg : command.args)
                        QVERIFY(arg.size() <= ImapCommandAssembler::kMaxLine + ImapCommandAssembler::kMaxLiteral);
                } else if (status != Status::NeedMore && status != Status::NeedContinuation) {
                    break; // cut off, as the session would
                }
            }
        }
    }

    // Counterpart of the refusals above: a literal of exactly kMaxLiteral bytes passes. At 1000
    // bytes a piece it can arrive in several parts and is joined again.
    void literalAtLimitIsTaken()
    {
        const QByteArray password(ImapCommandAssembler::kMaxLiteral, 'p');
        const QByteArray input = "a LOGIN h:joe {" + QByteArray::number(password.size()) + "}\r\n" + password + "\r\n";
        const Outcome outcome = assemble(input, 1000);
        QCOMPARE(outcome.status, Status::Complete);
        // value(1) gives an empty array when the argument is missing, so the comparison fails
        // cleanly instead of reading past the list.
        QCOMPARE(outcome.command.args.value(1), password);
    }

    // Failed rows pin the other fields too: "h:" keeps host "h" and port 143, while a bad port
    // leaves 0. Callers must therefore look at `ok` before they use host, login or port.
    void loginNames_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<int>("port");
        QTest::newRow("default port") << QByteArray("mail.example.org:joe") << true << QByteArray("mail.example.org")
                                      << QByteArray("joe") << 143;
        QTest::newRow("port") << QByteArray("Mail.Example.org:Joe:993") << true << QByteArray("Mail.Example.org")
                              << QByteArray("Joe") << 993;
        QTest::newRow("login with @") << QByteArray("h:joe@example.org:1143") << true << QByteArray("h")
                                      << QByteArray("joe@example.org") << 1143;
        QTest::newRow("no colon") << QByteArray("joe") << false << QByteArray() << QByteArray() << 0;
        QTest::newRow("empty host") << QByteArray(":joe") << false << QByteArray() << QByteArray("joe") << 143;
        QTest::newRow("empty login") << QByteArray("h:") << false << QByteArray("h") << QByteArray() << 143;
        QTest::newRow("port not a number") << QByteArray("h:joe:x1") << false << QByteArray("h") << QByteArray("joe")
                                           << 0;
        // 65536 is one above the highest port and would become 0 in 16 bits.
        QTest::newRow("port too large") << QByteArray("h:joe:65536") << false << QByteArray("h")
                                        << QByteArray("joe") << 0;
        QTest::newRow("port zero") << QByteArray("h:joe:0") << false << QByteArray("h") << QByteArray("joe") << 0;
    }

    void loginNames()
    {
        QFETCH(QByteArray, field);
        QFETCH(bool, ok);
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, login);
        QFETCH(int, port);
        const ProxyLoginName name = ProxyLoginName::parse(field, 143);
        QCOMPARE(name.ok, ok);
        QCOMPARE(name.host, host);
        QCOMPARE(name.login, login);
        QCOMPARE(int(name.port), port);
    }

    void watcherFindsLogout_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("event");
        QTest::addColumn<qsizetype>("end");
        QTest::addColumn<QByteArray>("tag");

        // The literal is 40 bytes: three lines of 10 bytes that look like LOGOUT commands, then 10
        // digits. With its 22-byte command line and the closing CRLF, `append` is 64 bytes long.
        const QByteArray append = "a1 APPEND INBOX {40}\r\n" + QByteArray("x LOGOUT\r\ny LOGOUT\r\nz LOGOUT\r\n1234567890") + "\r\n";
        QTest::newRow("LOGOUT inside an APPEND literal is data")
            << append + "a2 NOOP\r\n" << int(ImapClientStreamWatcher::Event::None) << qsizetype(-1) << QByteArray("a2");
        // "a3 logout" with its CRLF is 11 bytes, so the end is 64 + 11 = 75 and "rest" lies beyond
        // it.
        QTest::newRow("LOGOUT after a literal")
            << append + "a3 logout\r\nrest" << int(ImapClientStreamWatcher::Event::Logout)
            << qsizetype(append.size() + 11) << QByteArray("a3");
        QTest::newRow("a folder named LOGOUT")
            << QByteArray("a4 SELECT LOGOUT\r\n") << int(ImapClientStreamWatcher::Event::None) << qsizetype(-1)
            << QByteArray("a4");
        // DONE has no tag and must not be taken for a command. The end is 9 + 6 + 11 = 26.
        QTest::newRow("IDLE and DONE, then LOGOUT")
            << QByteArray("a5 IDLE\r\nDONE\r\na6 LOGOUT\r\n") << int(ImapClientStreamWatcher::Event::Logout)
            << qsizetype(26) << QByteArray("a6");
        // The 12 bytes of "b LOGOUT", CRLF and "xy" are data. The end is 23 + 12 + 2 + 11 = 48.
        QTest::newRow("non-synchronising literal")
            << QByteArray("a7 APPEND INBOX {12+}\r\nb LOGOUT\r\nxy\r\na8 LOGOUT\r\n")
            << int(ImapClientStreamWatcher::Event::Logout) << qsizetype(48) << QByteArray("a8");
        // The end is 21, right after the command line; the two bytes behind it are no longer plain
        // IMAP text and must not be counted in.
        QTest::newRow("COMPRESS") << QByteArray("a9 COMPRESS DEFLATE\r\n\x78\x9c")
                                  << int(ImapClientStreamWatcher::Event::Compress) << qsizetype(21)
                                  << QByteArray("a9");
    }

    void watcherFindsLogout()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, event);
        QFETCH(qsizetype, end);
        QFETCH(QByteArray, tag);
        if (end < 0)
            end = stream.size();
        for (qsizetype chunk = 1; chunk <= stream.size(); ++chunk) {
            ImapClientStreamWatcher watcher;
            int seen = int(ImapClientStreamWatcher::Event::None);
            qsizetype seenAt = -1;
            // Steps by `chunk`, not by `used`, which relies on the watcher taking a whole piece
            // when it reports no event. The first event ends the loop.
            for (qsizetype at = 0; at < stream.size() && seenAt < 0; at += chunk) {
                const QByteArrayView piece = QByteArrayView(stream).sliced(at, qMin(chunk, stream.size() - at));
                qsizetype used = 0;
                const auto e = watcher.feed(piece, &used);
                QVERIFY(used <= piece.size());
                if (e != ImapClientStreamWatcher::Event::None) {
                    seen = int(e);
                    // Turns the offset within the piece into one within the stream: for the IDLE
                    // row at 10 bytes a piece, 20 + 6 = 26.
                    seenAt = at + used;
                }
            }
            QCOMPARE(seen, event);
            if (seen != int(ImapClientStreamWatcher::Event::None))
                QCOMPARE(seenAt, end);
            // The tag belongs to the last command seen, also when no event was reported; lines
            // within a literal and DONE leave it alone.
            QCOMPARE(watcher.lastTag(), tag);
        }
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ImapCommandAssembler)
#include "tst_ImapCommandAssembler.moc"
