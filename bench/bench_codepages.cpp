// Code-page recognition on short and long Russian and Ukrainian texts in
// every Cyrillic code page: the share each recognizer recovers exactly, for
// the program beside enca and uchardet, in one run.
//
// Every text of bench_codepages_texts.h (and its capitals-only copy) is
// encoded with iconv into Windows-1251, KOI8-R, ISO-8859-5, IBM866 and KOI8-U
// (a code page that lacks one of the text's letters is skipped for that text;
// signs it lacks, such as « » in KOI8-R, are transliterated). A recognizer
// recovers a text when its Windows-1251 result equals the text's own
// Windows-1251 form; a recognizer that names no code page keeps the bytes.
// enca is told the text's language, uchardet guesses on its own.
//
// The weights of the recognition were chosen looking only at the even lines
// of the text table ("tuning half"); the odd lines ("reported half") are
// the figure to quote.
//
// Needs the Debian packages libenca-dev and libuchardet-dev. Run:
//   build-bench/bench/bench_codepages [--misses]
//
// bench-libs: qv_mail
// bench-pkg: enca uchardet
#include "bench_codepages_texts.h"
#include "mail/CyrillicCodePages.h"

#include <enca.h>
#include <iconv.h>
#include <uchardet.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>

namespace {

struct Page {
    const char *label;
    const char *iconvName;
};
constexpr std::array<Page, 5> kPages = {{
    {"Windows-1251", "WINDOWS-1251"},
    {"KOI8-R", "KOI8-R"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"IBM866", "IBM866"},
    {"KOI8-U", "KOI8-U"},
}};

std::optional<QByteArray> convert(const QByteArray &bytes, const char *from, const QByteArray &to)
{
    iconv_t cd = iconv_open(to.constData(), from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QByteArray out(bytes.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char *dst = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return std::nullopt;
    out.truncate(out.size() - static_cast<qsizetype>(outLeft));
    return out;
}

QString cyrillicLetters(const QString &text)
{
    QString letters;
    for (const QChar c : text) {
        if (c.unicode() >= 0x400 && c.unicode() <= 0x4FF)
            letters.append(c);
    }
    return letters;
}

struct Sample {
    QByteArray bytes;    // the text in its code page
    QByteArray expected; // the same text in Windows-1251
    QByteArray language; // "ru" or "uk"
    int page = 0;
    bool reported = false;
};

QList<Sample> makeSamples()
{
    QList<Sample> samples;
    const QList<QByteArray> lines = QByteArray(kCodePageBenchTexts).split('\n');
    int lineNumber = 0;
    for (const QByteArray &line : lines) {
        const qsizetype bar = line.indexOf('|');
        if (bar < 0)
            continue;
        const bool reported = lineNumber++ % 2 == 1;
        const QByteArray language = line.left(bar);
        const QString text = QString::fromUtf8(line.mid(bar + 1));
        QList<QString> variants{text};
        if (text.toUpper() != text)
            variants.append(text.toUpper());
        for (const QString &variant : variants) {
            for (int p = 0; p < static_cast<int>(kPages.size()); ++p) {
                const QByteArray target = QByteArray(kPages[p].iconvName) + "//TRANSLIT";
                const auto bytes = convert(variant.toUtf8(), "UTF-8", target);
                if (!bytes)
                    continue;
                const auto back = convert(*bytes, kPages[p].iconvName, "UTF-8");
                if (!back || cyrillicLetters(QString::fromUtf8(*back)) != cyrillicLetters(variant))
                    continue; // the code page lacks one of the letters
                const auto expected = convert(*back, "UTF-8", "WINDOWS-1251//TRANSLIT");
                if (!expected)
                    continue;
                samples.append({*bytes, *expected, language, p, reported});
            }
        }
    }
    return samples;
}

QByteArray ours(const Sample &s)
{
    return qv::mail::RecognizeCyrillic(s.bytes);
}

QByteArray fromNamed(const QByteArray &bytes, const char *name)
{
    if (!name || !*name)
        return bytes;
    const auto converted = convert(bytes, name, "WINDOWS-1251//TRANSLIT");
    return converted ? *converted : QByteArray(); // every expected text is non-empty
}

QByteArray viaEnca(const Sample &s)
{
    EncaAnalyser analyser = enca_analyser_alloc(s.language.constData());
    if (!analyser)
        return s.bytes;
    const EncaEncoding found = enca_analyse_const(
        analyser, reinterpret_cast<const unsigned char *>(s.bytes.constData()), static_cast<size_t>(s.bytes.size()));
    enca_analyser_free(analyser);
    if (!enca_charset_is_known(found.charset))
        return s.bytes;
    return fromNamed(s.bytes, enca_charset_name(found.charset, ENCA_NAME_STYLE_ICONV));
}

QByteArray viaUchardet(const Sample &s)
{
    uchardet_t detector = uchardet_new();
    uchardet_handle_data(detector, s.bytes.constData(), static_cast<size_t>(s.bytes.size()));
    uchardet_data_end(detector);
    const QByteArray name = uchardet_get_charset(detector);
    uchardet_delete(detector);
    if (name == "ASCII")
        return s.bytes;
    return fromNamed(s.bytes, name.constData());
}

struct Tally {
    int total = 0;
    int ours = 0;
    int enca = 0;
    int uchardet = 0;
};

void printRow(const char *label, const Tally &t)
{
    const auto share = [&](int n) { return t.total ? 100.0 * n / t.total : 0.0; };
    std::printf("%-28s %6d %9.1f%% %9.1f%% %9.1f%%\n", label, t.total, share(t.ours), share(t.enca),
                share(t.uchardet));
}

} // namespace

// With --misses, the tuning half's texts the program does not recover are
// listed (as Windows-1251 bytes: expected, then what came out).
int main(int argc, char **argv)
{
    const bool listMisses = argc > 1 && QByteArray(argv[1]) == "--misses";
    const QList<Sample> samples = makeSamples();
    std::array<std::array<Tally, 5>, 2> byPage{};
    std::array<Tally, 2> all{};
    std::array<Tally, 2> shortTexts{};
    for (const Sample &s : samples) {
        const int half = s.reported ? 1 : 0;
        const QByteArray result = ours(s);
        const bool o = result == s.expected;
        if (listMisses && !o && !s.reported) {
            std::printf("%s: %s -> %s\n", kPages[s.page].label, s.expected.toHex().constData(),
                        result.toHex().constData());
        }
        const bool e = viaEnca(s) == s.expected;
        const bool u = viaUchardet(s) == s.expected;
        for (Tally *t : {&byPage[half][s.page], &all[half]}) {
            ++t->total;
            t->ours += o;
            t->enca += e;
            t->uchardet += u;
        }
        if (s.bytes.size() <= 60) {
            Tally &t = shortTexts[half];
            ++t.total;
            t.ours += o;
            t.enca += e;
            t.uchardet += u;
        }
    }
    for (int half : {1, 0}) {
        std::printf("\n%s half: texts recovered exactly\n", half ? "Reported" : "Tuning");
        std::printf("%-28s %6s %10s %10s %10s\n", "code page", "texts", "quorvex", "enca", "uchardet");
        for (int p = 0; p < static_cast<int>(kPages.size()); ++p)
            printRow(kPages[p].label, byPage[half][p]);
        printRow("short (up to 60 bytes)", shortTexts[half]);
        printRow("all code pages", all[half]);
    }
    return 0;
}
