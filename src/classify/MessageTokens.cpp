#include "classify/MessageTokens.h"

#include "core/Cp1251.h"

#include <QChar>

#include <algorithm>
#include <array>

namespace qv::classify {
namespace {

constexpr int kMinTokenLength = 3;
constexpr int kMaxTokenLength = 40;

// Which bytes of Windows-1251 are letters or digits, decided from the
// characters they stand for.
const std::array<bool, 256> &wordBytes()
{
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            const QString s = core::fromCp1251(QByteArrayView(&c, 1));
            t[static_cast<std::size_t>(b)] = s.size() == 1 && s.at(0).isLetterOrNumber();
        }
        return t;
    }();
    return table;
}

bool isWordByte(char c)
{
    return wordBytes()[static_cast<unsigned char>(c)];
}

bool isInnerByte(char c)
{
    return c == '\'' || c == '-' || c == '.' || c == '_' || c == '$';
}

bool isHostByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool startsWithNoCase(QByteArrayView text, qsizetype at, QByteArrayView prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (core::lowerCp1251(text[at + i]) != prefix[i])
            return false;
    }
    return true;
}

class Tokenizer
{
public:
    explicit Tokenizer(QList<QByteArray> &out) : m_out(out) {}

    void addWord(QByteArrayView word, QByteArrayView prefix)
    {
        if (word.size() < kMinTokenLength)
            return;
        if (word.size() > kMaxTokenLength) {
            m_out.append(prefix.toByteArray() + "skip:" + core::lowerCp1251(word.first(1))
                         + QByteArray::number(word.size() / 10 * 10));
            return;
        }
        // One allocation per token: they are the bulk of the work.
        QByteArray token(prefix.size() + word.size(), Qt::Uninitialized);
        char *out = token.data();
        std::copy(prefix.begin(), prefix.end(), out);
        std::transform(word.begin(), word.end(), out + prefix.size(), [](char c) { return core::lowerCp1251(c); });
        m_out.append(std::move(token));
    }

    void addHost(QByteArrayView host)
    {
        while (!host.isEmpty() && host.back() == '.')
            host.chop(1);
        if (host.isEmpty())
            return;
        const QByteArray lower = core::lowerCp1251(host);
        m_out.append("url:" + lower);
        const qsizetype last = lower.lastIndexOf('.');
        const qsizetype previous = last > 0 ? lower.lastIndexOf('.', last - 1) : -1;
        if (previous >= 0)
            m_out.append("url:" + lower.mid(previous + 1));
    }

    // At `at` a URL starts when one of the markers does; returns the index
    // after it (its host recorded), or `at` when there is none.
    qsizetype url(QByteArrayView text, qsizetype at)
    {
        qsizetype hostStart = -1;
        for (QByteArrayView marker : {QByteArrayView("https://"), QByteArrayView("http://")}) {
            if (startsWithNoCase(text, at, marker)) {
                hostStart = at + marker.size();
                break;
            }
        }
        if (hostStart < 0 && startsWithNoCase(text, at, "www."))
            hostStart = at;
        if (hostStart < 0)
            return at;
        qsizetype end = hostStart;
        while (end < text.size() && isHostByte(text[end]))
            ++end;
        addHost(text.sliced(hostStart, end - hostStart));
        // The path and query are one-off noise; skip to the next blank or quote.
        while (end < text.size() && !QChar::isSpace(uchar(text[end])) && text[end] != '"' && text[end] != '\''
               && text[end] != '<' && text[end] != '>')
            ++end;
        return end;
    }

    // Words of `text`, at most `limit` of them (no limit when negative).
    void words(QByteArrayView text, QByteArrayView prefix, int limit, bool markup)
    {
        int count = 0;
        qsizetype i = 0;
        const qsizetype n = text.size();
        while (i < n && (limit < 0 || count < limit)) {
            const char c = text[i];
            if (markup && c == '<' && i + 1 < n
                && (isWordByte(text[i + 1]) || text[i + 1] == '/' || text[i + 1] == '!')) {
                i = tag(text, i);
                continue;
            }
            if (markup && c == '&') {
                qsizetype j = i + 1;
                while (j < n && j - i <= 10 && (isWordByte(text[j]) || text[j] == '#'))
                    ++j;
                if (j < n && text[j] == ';' && j > i + 1) {
                    i = j + 1;
                    continue;
                }
            }
            if ((c == 'h' || c == 'H' || c == 'w' || c == 'W')
                && (i == 0 || !isWordByte(text[i - 1]))) {
                const qsizetype after = url(text, i);
                if (after != i) {
                    i = after;
                    continue;
                }
            }
            if (!isWordByte(c)) {
                ++i;
                continue;
            }
            qsizetype end = i + 1;
            while (end < n && (isWordByte(text[end]) || (isInnerByte(text[end]) && end + 1 < n && isWordByte(text[end + 1]))))
                ++end;
            const qsizetype before = m_out.size();
            addWord(text.sliced(i, end - i), prefix);
            count += m_out.size() > before ? 1 : 0;
            i = end;
        }
    }

private:
    // Skips the tag at `at`, recording the hosts its attributes link to.
    qsizetype tag(QByteArrayView text, qsizetype at)
    {
        qsizetype end = at + 1;
        while (end < text.size() && text[end] != '>')
            ++end;
        const QByteArrayView inside = text.sliced(at, end - at);
        for (qsizetype i = 0; i < inside.size(); ++i) {
            const char c = inside[i];
            if ((c == 'h' || c == 'H') && i > 0 && !isWordByte(inside[i - 1])) {
                const qsizetype after = url(inside, i);
                if (after != i)
                    i = after - 1;
            }
        }
        return end < text.size() ? end + 1 : end;
    }

    QList<QByteArray> &m_out;
};

// Fields left out: those read elsewhere (subject, sender); those that differ
// in every message and would only fill the base; the recipient and delivery
// fields, which name the user's own addresses in spam and good mail alike;
// and the mailing-list machinery, which makes spam sent through a list look
// like the list's good mail (measured with bench_tune_statistical).
bool skippedHeader(QByteArrayView name)
{
    static const QList<QByteArrayView> skipped = {
        "subject", "from", "date", "message-id", "content-length", "lines", "status", "x-status", "x-uid",
        "x-keywords", "to", "cc", "delivered-to", "x-original-to", "envelope-to", "return-path", "delivery-date",
        "sender", "errors-to", "precedence", "x-beenthere", "x-mailman-version"};
    return name.startsWith("list-") || skipped.contains(name);
}

// Words of each header field under the field's name.
void headerTokens(Tokenizer &tokenizer, QList<QByteArray> &tokens, const QList<QByteArray> &lines)
{
    const qsizetype start = tokens.size();
    for (const QByteArray &line : lines) {
        const qsizetype room = kMaxHeaderTokens - (tokens.size() - start);
        if (room <= 0)
            break;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || colon > 40 || line.first(colon).contains(' '))
            continue; // not a field: an mbox "From " line or garbage
        const QByteArray name = core::lowerCp1251(line.first(colon));
        if (skippedHeader(name))
            continue;
        tokenizer.words(QByteArrayView(line).sliced(colon + 1), name + ':', int(room), false);
    }
}

} // namespace

QList<QByteArray> MessageTokens(const TokenSource &source, int wordLimit)
{
    QList<QByteArray> tokens;
    Tokenizer tokenizer(tokens);
    tokenizer.words(source.subject, "subj:", -1, false);
    if (!source.sender.isEmpty()) {
        const QByteArray sender = core::lowerCp1251(source.sender);
        tokens.append("from:" + sender);
        const qsizetype at = sender.lastIndexOf('@');
        if (at >= 0)
            tokens.append("from:" + sender.mid(at));
    }
    headerTokens(tokenizer, tokens, source.headerLines);
    tokenizer.words(source.body, {}, wordLimit, true);
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

} // namespace qv::classify
