/*
 * Converts message text between its plain and wire forms by copying it into a new array, with
 * dotTerminatedBody building on dotStuff.
 */
#include "mail/DotStuffing.h"

namespace qv::mail {

QByteArray dotStuff(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 64 + 2);
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

QByteArray dotUnstuff(QByteArrayView wire)
{
    QByteArray out;
    out.reserve(wire.size());
    const qsizetype n = wire.size();
    // i stands at a line start on each round, so a line loses at most one dot: "..a" gives ".a",
    // and a lone "." stays.
    qsizetype i = 0;
    while (i < n) {
        // At a line start.
        if (i + 1 < n && wire[i] == '.' && wire[i + 1] == '.')
            ++i;
        const qsizetype lf = wire.indexOf('\n', i);
        const qsizetype end = lf < 0 ? n : lf + 1;
        out.append(wire.constData() + i, end - i);
        i = end;
    }
    return out;
}

QByteArray dotTerminatedBody(QByteArrayView text)
{
    QByteArray out = dotStuff(text);
    // Empty text gets just the terminator, without a blank line before it; "a\n" becomes
    // "a\r\n.\r\n".
    if (!out.isEmpty() && !out.endsWith("\r\n")) {
        if (out.endsWith('\r'))
            out += '\n';
        else if (out.endsWith('\n'))
            out.insert(out.size() - 1, '\r');
        else
            out += "\r\n";
    }
    out += ".\r\n";
    return out;
}

} // namespace qv::mail
