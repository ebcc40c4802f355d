/*
 * Converts between Windows-1251 bytes and Unicode, and changes letter case directly on the bytes.
 * One table for the upper 128 bytes drives both directions: decoding indexes it, while encoding
 * searches a hash map built from it. Bytes below 0x80 bypass it because they equal their code
 * points. The map and the case tables are built on first use and then only read, so concurrent
 * callers need no lock.
 */
#include "core/Cp1251.h"

#include <array>
#include <unordered_map>

namespace qv::core {
namespace {

// Unicode code points of the bytes 0x80..0xFF; 0 marks the one unassigned byte
// (0x98), which is shown as U+FFFD.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

const std::unordered_map<char16_t, char> &reverseTable()
{
    // The language runs a function-local static's initializer once, even when several threads
    // arrive together.
    static const auto table = [] {
        std::unordered_map<char16_t, char> map;
        for (int i = 0; i < 128; ++i) {
            // The unassigned byte gets no entry, so encoding can never produce 0x98.
            if (kHighHalf[i] != 0)
                map.emplace(kHighHalf[i], static_cast<char>(0x80 + i));
        }
        return map;
    }();
    return table;
}

struct CaseTables {
    std::array<char, 256> upper{};
    std::array<char, 256> lower{};
};

const CaseTables &caseTables()
{
    static const CaseTables tables = [] {
        CaseTables t;
        // Identity comes first, so digits, punctuation and symbols without a case partner map to
        // themselves; the later loops overwrite letters only.
        for (int i = 0; i < 256; ++i) {
            t.upper[i] = t.lower[i] = static_cast<char>(i);
        }
        for (int c = 'a'; c <= 'z'; ++c) {
            t.upper[c] = static_cast<char>(c - 32);
            t.lower[c - 32] = static_cast<char>(c);
        }
        // In both alphabets the capital lies 32 below the small letter: 0xE0 (а) minus 0x20 is
        // 0xC0 (А).
        for (int c = 0xE0; c <= 0xFF; ++c) { // а..я <-> А..Я
            t.upper[c] = static_cast<char>(c - 32);
            t.lower[c - 32] = static_cast<char>(c);
        }
        // Pairs outside the two contiguous alphabets: ё Ё, ђ Ђ, ѓ Ѓ, љ Љ, њ Њ,
        // ќ Ќ, ћ Ћ, џ Џ, ў Ў, ј Ј, ґ Ґ, є Є, ї Ї, і І, ѕ Ѕ.
        const int pairs[][2] = {{0xB8, 0xA8}, {0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A},
                                {0x9C, 0x8C}, {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F},
                                {0xA2, 0xA1}, {0xBC, 0xA3}, {0xB4, 0xA5}, {0xBA, 0xAA},
                                {0xBF, 0xAF}, {0xB3, 0xB2}, {0xBE, 0xBD}};
        // Each pair is {small, capital}; swapping the two would reverse the case change for these
        // letters.
        for (const auto &p : pairs) {
            t.upper[p[0]] = static_cast<char>(p[1]);
            t.lower[p[1]] = static_cast<char>(p[0]);
        }
        return t;
    }();
    return tables;
}

} // namespace

QString fromCp1251(QByteArrayView bytes)
{
    // Each byte yields exactly one UTF-16 unit, since the table holds no code point above 0xFFFF,
    // so the loop fills the whole uninitialized buffer.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            *dst++ = QChar(char16_t(b));
        } else {
            // Byte 0xC0 reads index 0x40, which holds U+0410 (А).
            const char16_t u = kHighHalf[b - 0x80];
            *dst++ = QChar(u == 0 ? char16_t(0xFFFD) : u);
        }
    }
    return out;
}

// A byte 0x98 does not survive a round trip: it decodes to U+FFFD, which has no entry here and
// becomes `replacement`.
QByteArray toCp1251(QStringView text, char replacement)
{
    QByteArray out;
    out.reserve(text.size());
    const auto &reverse = reverseTable();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            out.append(static_cast<char>(u));
            continue;
        }
        // `u` keeps the high surrogate, which the map lacks, so the lookup below fails and appends
        // the single replacement. An unpaired surrogate also gives one.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i; // one replacement for the whole pair
        const auto it = reverse.find(u);
        out.append(it == reverse.end() ? replacement : it->second);
    }
    return out;
}

char upperCp1251(char c)
{
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would index
    // before the array.
    return caseTables().upper[static_cast<unsigned char>(c)];
}

char lowerCp1251(char c)
{
    return caseTables().lower[static_cast<unsigned char>(c)];
}

QByteArray upperCp1251(QByteArrayView bytes)
{
    QByteArray out(bytes.size(), Qt::Uninitialized);
    const auto &table = caseTables().upper;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = table[static_cast<unsigned char>(bytes[i])];
    return out;
}

QByteArray lowerCp1251(QByteArrayView bytes)
{
    QByteArray out(bytes.size(), Qt::Uninitialized);
    const auto &table = caseTables().lower;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = table[static_cast<unsigned char>(bytes[i])];
    return out;
}

} // namespace qv::core
