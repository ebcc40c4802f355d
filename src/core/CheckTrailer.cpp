#include "core/CheckTrailer.h"

#include "core/AtomicFile.h"
#include "core/DataDir.h"
#include "core/TLogSession.h"

namespace qv::core {

quint16 CheckValue(QByteArrayView bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    // A 32-bit accumulator that wraps, as the files already on disk were
    // stamped with it; changing it would make large old files fail to verify.
    quint32 sum = static_cast<quint32>(n % 2);
    qsizetype i = 0;
    for (; i + 1 < n; i += 2)
        sum += b[i] + 256u * b[i + 1];
    if (i < n)
        sum += b[i];
    quint32 s = sum;
    s = (s >> 16) + (s & 0xFFFF);
    s = s + (s >> 16);
    return static_cast<quint16>(~s & 0xFFFF);
}

bool StampFile(const QString &name)
{
    const QString path = DataDir::file(name);
    QByteArray content;
    if (!readWholeFile(path, content))
        return false;
    const quint16 c = CheckValue(content);
    if (c == 0 || c == 0xFFFF)
        return true;
    content.append(static_cast<char>(c & 0xFF));
    content.append(static_cast<char>(c >> 8));
    QString error;
    if (!writeFileAtomically(path, content, &error))
        logText(QStringLiteral("error: stamp %1: %2").arg(name, error));
    return true;
}

bool VerifyFile(const QString &name)
{
    QByteArray content;
    return readWholeFile(DataDir::file(name), content) && CheckValue(content) == 0;
}

} // namespace qv::core
