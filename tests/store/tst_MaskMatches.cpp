/*
 * Tests MaskMatches, which compares a byte text with a mask made of literals, "*", "?" and "[...]"
 * sets. A table fixes the rules one by one, then thousands of random pairs are compared with a
 * slow but simple matcher in the anonymous namespace, and last come long inputs that would stall a
 * backtracking matcher. The slow matcher goes through reference(), which rejects malformed masks
 * before it starts the recursion. A change to the mask rules has to be made in that matcher and in
 * the table as well.
 */
#include "store/MaskMatches.h"

#include <QRandomGenerator>
#include <QTest>

using qv::store::MaskMatches;

namespace {

// A direct, backtracking reading of the matching rules, used only to check
// the real matcher on many small random cases (exponential, so small inputs
// only). Validity is checked beforehand by maskValid.
unsigned char up(unsigned char c)
{
    // Folds only Latin letters, so 'a' (97) becomes 'A' (65) while bytes from 0x80 up stay as they
    // are. The result does not depend on the locale.
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

// Compares the text from ti with the mask from mi and returns 1 for a match, 0 for none and -1 for
// a malformed set. afterStar tells that the mask characters just before mi were a "*", possibly
// followed by "?" signs; a literal or a set clears it.
int referenceMatch(const QByteArray &t, qsizetype ti, const QByteArray &m, qsizetype mi, bool afterStar)
{
    if (mi == m.size())
        return ti == t.size() ? 1 : 0;
    const auto c = static_cast<unsigned char>(m[mi]);
    if (c == '*') {
        // Lets the star cover nothing first, then one byte more each time, up to the whole rest,
        // which is why k may equal the text size. With text "ab" and mask "*b", k = 0 fails on 'a'
        // and k = 1 matches. A -1 also ends the loop, as a malformed set stays malformed wherever
        // the star stops.
        for (qsizetype k = ti; k <= t.size(); ++k) {
            const int r = referenceMatch(t, k, m, mi + 1, true);
            if (r != 0)
                return r;
        }
        return 0;
    }
    if (c == '?') {
        if (afterStar)
            return referenceMatch(t, ti, m, mi + 1, true);
        if (ti == t.size())
            return 0;
        return referenceMatch(t, ti + 1, m, mi + 1, false);
    }
    if (c == '[') {
        qsizetype j = mi + 1;
        bool negate = false;
        // Only a "!" directly after the bracket negates; further on it is an ordinary member, as
        // in "[a!]".
        if (j < m.size() && m[j] == '!') {
            negate = true;
            ++j;
        }
        bool in = false;
        // At the end of the text x is only a placeholder. The set is still read to its end, so
        // that a malformed one gives -1, and the size check after the loop then refuses the match.
        const unsigned char x = ti < t.size() ? up(static_cast<unsigned char>(t[ti])) : 0;
        bool haveLast = false;
        unsigned char last = 0;
        while (true) {
            if (j >= m.size())
                return -1;
            const auto d = static_cast<unsigned char>(m[j]);
            if (d == ']')
                break;
            if (d == '-') {
                // A range needs a single character before the dash that is not itself the end of
                // another range, and a character other than "]" after it. So "[-a]", "[a-]" and
                // "[a-c-e]" are all malformed.
                if (!haveLast || j + 1 >= m.size() || m[j + 1] == ']')
                    return -1;
                const unsigned char hi = up(static_cast<unsigned char>(m[j + 1]));
                // Both ends are folded like the text: "[a-z]" becomes 65 to 90, and 'm' is tested
                // as 77. The first end was already tested as a single member, so the reversed
                // "[c-a]" still matches 'c', but not 'a'.
                if (x >= up(last) && x <= hi)
                    in = true;
                haveLast = false;
                j += 2;
                continue;
            }
            if (up(d) == x)
                in = true;
            last = d;
            haveLast = true;
            ++j;
        }
        // Equality covers both misses: not found in a plain set, and found in a negated one. By
        // the same test "[]" matches nothing and "[!]" matches any one byte.
        if (ti == t.size() || in == negate)
            return 0;
        return referenceMatch(t, ti + 1, m, j + 1, false);
    }
    // Everything else is a literal, including "]", "!" and "-" outside a set.
    if (ti == t.size() || up(static_cast<unsigned char>(t[ti])) != up(c))
        return 0;
    return referenceMatch(t, ti + 1, m, mi + 1, false);
}

// True when every "[" of the mask has a valid set.
bool maskValid(const QByteArray &m)
{
    // Walks through the sets by the same rules as referenceMatch, but without a text. The two must
    // be changed together.
    for (qsizetype i = 0; i < m.size(); ++i) {
        if (m[i] != '[')
            continue;
        qsizetype j = i + 1;
        if (j < m.size() && m[j] == '!')
            ++j;
        bool haveLast = false;
        while (true) {
            if (j >= m.size())
                return false;
            if (m[j] == ']')
                break;
            if (m[j] == '-') {
                if (!haveLast || j + 1 >= m.size() || m[j + 1] == ']')
                    return false;
                haveLast = false;
                j += 2;
                continue;
            }
            haveLast = true;
            ++j;
        }
        // Jumps to the closing bracket, so that a "[" inside a set, as in "[[]", is not taken for
        // the start of another one.
        i = j;
    }
    return true;
}

bool reference(const QByteArray &text, const QByteArray &mask)
{
    if (!maskValid(mask))
        return false;
    // Only 1 counts as a match; 0 and -1 both become false.
    return referenceMatch(text, 0, mask, 0, false) == 1;
}

} // namespace

class tst_MaskMatches : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void table_data();
    void table();
    void agreesWithDirectReading();
    void pathologicalMasksAreFast();
};

void tst_MaskMatches::table_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<bool>("expected");

    // Literals and case.
    QTest::newRow("exact") << QByteArray("abc") << QByteArray("abc") << true;
    QTest::newRow("latin case ignored") << QByteArray("ABC") << QByteArray("abc") << true;
    QTest::newRow("whole text needed") << QByteArray("abcd") << QByteArray("abc") << false;
    QTest::newRow("text shorter") << QByteArray("ab") << QByteArray("abc") << false;
    QTest::newRow("empty both") << QByteArray() << QByteArray() << true;
    QTest::newRow("empty mask, text") << QByteArray("a") << QByteArray() << false;
    // Cyrillic (Windows-1251 "а" 0xE0, "А" 0xC0) is compared as bytes.
    QTest::newRow("cyrillic same") << QByteArray("\xE0") << QByteArray("\xE0") << true;
    QTest::newRow("cyrillic case not folded") << QByteArray("\xE0") << QByteArray("\xC0") << false;

    // "?"
    QTest::newRow("a?c abc") << QByteArray("abc") << QByteArray("a?c") << true;
    QTest::newRow("a?c ac") << QByteArray("ac") << QByteArray("a?c") << false;
    QTest::newRow("?? one char") << QByteArray("a") << QByteArray("??") << false;
    QTest::newRow("? before star counts") << QByteArray("") << QByteArray("?*") << false;
    QTest::newRow("? before star one") << QByteArray("x") << QByteArray("?*") << true;

    // "*"
    QTest::newRow("* empty") << QByteArray() << QByteArray("*") << true;
    QTest::newRow("* anything") << QByteArray("anything at all") << QByteArray("*") << true;
    QTest::newRow("*@domain") << QByteArray("john@Example.COM") << QByteArray("*@example.com") << true;
    QTest::newRow("*@domain other") << QByteArray("john@example.org") << QByteArray("*@example.com") << false;
    QTest::newRow("*@domain suffix only") << QByteArray("john@example.com.evil") << QByteArray("*@example.com") << false;
    QTest::newRow("a*b*c") << QByteArray("axxbyyc") << QByteArray("a*b*c") << true;
    QTest::newRow("a*b*c missing b") << QByteArray("axxyyc") << QByteArray("a*b*c") << false;
    // The first piece uses up both bytes, leaving none for the final "b": pieces may not overlap.
    QTest::newRow("overlap first and last") << QByteArray("ab") << QByteArray("ab*b") << false;
    QTest::newRow("star middle needs room") << QByteArray("abab") << QByteArray("ab*ab") << true;
    QTest::newRow("many stars") << QByteArray("abc") << QByteArray("***a**b**c***") << true;

    // The "?" absorbed by a preceding "*".
    QTest::newRow("a*? a") << QByteArray("a") << QByteArray("a*?") << true;
    QTest::newRow("*?? empty") << QByteArray() << QByteArray("*??") << true;
    // The star and the "?" both cover nothing here, which leaves the "a" for the literal.
    QTest::newRow("*?a a") << QByteArray("a") << QByteArray("*?a") << true;
    QTest::newRow("a*?b ab") << QByteArray("ab") << QByteArray("a*?b") << true;
    // The first "?" takes the only byte; the star and the "?" after it need none.
    QTest::newRow("?*? one char") << QByteArray("a") << QByteArray("?*?") << true;
    QTest::newRow("?*? empty") << QByteArray() << QByteArray("?*?") << false;

    // Sets.
    QTest::newRow("set hit") << QByteArray("b") << QByteArray("[abc]") << true;
    QTest::newRow("set miss") << QByteArray("d") << QByteArray("[abc]") << false;
    QTest::newRow("set case") << QByteArray("B") << QByteArray("[abc]") << true;
    QTest::newRow("range") << QByteArray("m") << QByteArray("[a-z]") << true;
    QTest::newRow("range upper text") << QByteArray("M") << QByteArray("[a-z]") << true;
    QTest::newRow("range digits") << QByteArray("user7") << QByteArray("user[0-9]") << true;
    QTest::newRow("range miss") << QByteArray("userx") << QByteArray("user[0-9]") << false;
    QTest::newRow("range and singles") << QByteArray("_") << QByteArray("[a-c_x]") << true;
    QTest::newRow("negated hit") << QByteArray("d") << QByteArray("[!abc]") << true;
    // Negation looks at the folded letter, so 'A' counts as a member and is refused.
    QTest::newRow("negated miss") << QByteArray("A") << QByteArray("[!abc]") << false;
    QTest::newRow("negated range") << QByteArray("5") << QByteArray("[!a-z]") << true;
    QTest::newRow("set is one char") << QByteArray("ab") << QByteArray("[ab]") << false;
    QTest::newRow("set needs a char") << QByteArray() << QByteArray("[!a]") << false;
    QTest::newRow("bang later is literal") << QByteArray("!") << QByteArray("[a!]") << true;
    QTest::newRow("set with star") << QByteArray("b@x.ru") << QByteArray("[ab]*") << true;
    QTest::newRow("set after star") << QByteArray("xxb") << QByteArray("*[ab]") << true;
    QTest::newRow("star in set literal") << QByteArray("*") << QByteArray("[*]") << true;
    QTest::newRow("star in set not wild") << QByteArray("x") << QByteArray("[*]") << false;
    QTest::newRow("cyrillic range") << QByteArray("\xE5") << QByteArray("[\xE0-\xFF]") << true;
    // The "]" closes the set at once. It is not read as a first member, as POSIX patterns would
    // do.
    QTest::newRow("empty set matches nothing") << QByteArray("a") << QByteArray("[]") << false;

    // Invalid masks match nothing.
    QTest::newRow("unclosed [") << QByteArray("[abc") << QByteArray("[abc") << false;
    QTest::newRow("unclosed [ after star") << QByteArray("abc") << QByteArray("*[a") << false;
    // The text already fails on the first letter, so the answer is false with or without a look at
    // the broken set.
    QTest::newRow("unclosed [ even if prefix fails") << QByteArray("zzz") << QByteArray("a*[") << false;
    QTest::newRow("range without first") << QByteArray("-") << QByteArray("[-a]") << false;
    QTest::newRow("range without last") << QByteArray("a") << QByteArray("[a-]") << false;
}

void tst_MaskMatches::table()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, mask);
    QFETCH(bool, expected);
    QCOMPARE(MaskMatches(text, mask), expected);
}

void tst_MaskMatches::agreesWithDirectReading()
{
    // Small alphabets make collisions (and so real matches) frequent.
    static const char textChars[] = "abAB-!";
    static const char maskChars[] = "abAB*?[]!-";
    // The fixed seed gives the same pairs on every run, so a failure can be repeated.
    QRandomGenerator rng(20261215);
    int matches = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray text;
        // bounded(7) gives 0 to 6, so empty texts occur too; masks are 0 to 7 bytes long.
        const int tl = int(rng.bounded(7));
        // The minus one leaves out the NUL that ends the character array.
        for (int i = 0; i < tl; ++i)
            text.append(textChars[rng.bounded(int(sizeof(textChars) - 1))]);
        QByteArray mask;
        const int ml = int(rng.bounded(8));
        for (int i = 0; i < ml; ++i)
            mask.append(maskChars[rng.bounded(int(sizeof(maskChars) - 1))]);
        const bool expected = reference(text, mask);
        matches += expected ? 1 : 0;
        if (MaskMatches(text, mask) != expected)
            QFAIL(qPrintable(QStringLiteral("text \"%1\" mask \"%2\": expected %3")
                                 .arg(QString::fromLatin1(text), QString::fromLatin1(mask))
                                 .arg(expected)));
    }
    // The generator must actually produce both outcomes.
    QVERIFY(matches > 500);
    QVERIFY(matches < 19500);
}

void tst_MaskMatches::pathologicalMasksAreFast()
{
    // A backtracking matcher takes exponential time on these; ours is linear
    // per segment, so they finish at once (a hang here is the failure).
    const QByteArray longText = QByteArray(200000, 'a');
    // Thirty "a*" pairs, then one last letter. With "b" the text never fits, and plain
    // backtracking would try every way of dividing the letters among the stars before giving up.
    QByteArray mask;
    for (int i = 0; i < 30; ++i)
        mask += "a*";
    QVERIFY(!MaskMatches(longText, mask + "b"));
    QVERIFY(MaskMatches(longText, mask + "a"));

    QByteArray abText;
    for (int i = 0; i < 50000; ++i)
        abText += "ab";
    // The same idea with two-byte pieces: each "ab" fits at many places, and only the missing "c"
    // decides.
    QByteArray abMask;
    for (int i = 0; i < 40; ++i)
        abMask += "ab*";
    QVERIFY(!MaskMatches(abText, abMask + "c"));
    QVERIFY(MaskMatches(abText + "c", abMask + "c"));

    // A long segment (over 64 positions) uses the direct search.
    const QByteArray longSegment = QByteArray(100, 'a') + "b";
    // The segment is 101 bytes long. Every start before offset 5000 agrees on 100 letters and
    // fails only on the "b", so the search has to move on by one byte and try again until it gets
    // there.
    QVERIFY(MaskMatches(QByteArray(5000, 'a') + longSegment + "z", "*" + longSegment + "*"));
    QVERIFY(!MaskMatches(QByteArray(5000, 'a'), "*" + longSegment + "*"));
}

QTEST_GUILESS_MAIN(tst_MaskMatches)
#include "tst_MaskMatches.moc"
