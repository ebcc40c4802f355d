#pragma once

#include <QString>

namespace qv::core {

// rgAnalyzerMode (0 classic, 1 statistical) lives in a small file of its own
// beside settings.dat, whose byte layout has no room for it:
// analyzer.cfg in the data directory, one line "rgAnalyzerMode=<n>".
// A missing file means classic; a damaged one is logged and means classic.
class AnalyzerModeFile
{
public:
    static QString fileName() { return QStringLiteral("analyzer.cfg"); }
    static QString path();

    static qint32 read();
    // Writes atomically when the value differs from the stored one (a
    // missing file stands for 0). False with `error` when it could not be
    // written; the previous file is then intact.
    static bool write(qint32 mode, QString *error = nullptr);
};

} // namespace qv::core
