/*
 * Converts a file or standard input to Windows-1251 and writes the resulting bytes to standard
 * output, or the decoded text as JSON. The source charset must be named: auto leaves the choice to
 * RecognizeCyrillic, and the other names go to charsetToCp1251. The input is read whole and
 * checked for errors before it is converted, and output starts only after the conversion.
 */
#include "cli/CliCommand.h"

#include "core/Cp1251.h"
#include "mail/CharsetDecoder.h"
#include "mail/CyrillicCodePages.h"

#include <QFile>
#include <QJsonObject>

#include <cstdio>

namespace qv::cli {
namespace {

const QString kSynopsis = QStringLiteral(
    "recode --from auto|koi8-r|iso-8859-5|ibm866|koi8-u|utf-8 [FILE]   "
    "converts FILE (or stdin) to Windows-1251 on stdout");

int runRecode(Context &ctx)
{
    bool hasFrom = false;
    // Lower-cased, so that KOI8-R matches the list below and reaches charsetToCp1251 in one
    // spelling.
    const QString from = ctx.takeOption(QStringLiteral("from"), &hasFrom).toLower();
    static const QStringList kSources = {
        QStringLiteral("auto"), QStringLiteral("koi8-r"), QStringLiteral("iso-8859-5"),
        QStringLiteral("ibm866"), QStringLiteral("koi8-u"), QStringLiteral("utf-8"),
    };
    // A leftover argument starting with two dashes is taken for a mistyped option, not a file
    // name. A file really named that way can be given with a path, as in ./--name.
    if (!hasFrom || !kSources.contains(from) || ctx.args().size() > 1
        || (ctx.args().size() == 1 && ctx.args().first().startsWith(QStringLiteral("--"))))
        return ctx.usage(kSynopsis);

    QFile input;
    if (ctx.args().isEmpty()) {
        if (!input.open(stdin, QIODevice::ReadOnly))
            return ctx.fail(QStringLiteral("cannot read standard input: ") + input.errorString());
    } else {
        input.setFileName(ctx.args().first());
        if (!input.open(QIODevice::ReadOnly))
            return ctx.fail(QStringLiteral("cannot read ") + input.fileName() + QStringLiteral(": ") + input.errorString());
    }
    const QByteArray text = input.readAll();
    // readAll returns whatever it got before an error, and an empty result may just be an empty
    // file, so the error state has to be asked for separately.
    if (input.error() != QFileDevice::NoError)
        return ctx.fail(QStringLiteral("cannot read ") + (ctx.args().isEmpty() ? QStringLiteral("standard input") : input.fileName())
                        + QStringLiteral(": ") + input.errorString());

    const QByteArray result = from == QStringLiteral("auto")
                                  ? mail::RecognizeCyrillic(text)
                                  : mail::charsetToCp1251(text, from.toLatin1());

    if (ctx.json()) {
        // JSON carries Unicode text, so the converted bytes are decoded again for this form.
        ctx.printJson(QJsonObject{{QStringLiteral("text"), core::fromCp1251(result)}});
        return kOk;
    }
    // The converted bytes themselves, not their UTF-8 form: this command is
    // how a text gets into Windows-1251.
    ctx.out().flush();
    if (!result.isEmpty() && std::fwrite(result.constData(), 1, static_cast<size_t>(result.size()), stdout) != static_cast<size_t>(result.size()))
        return ctx.fail(QStringLiteral("cannot write standard output"));
    // fwrite may only have filled the C library's buffer; a failure such as a full disk can show
    // up first at this flush.
    if (std::fflush(stdout) != 0)
        return ctx.fail(QStringLiteral("cannot write standard output"));
    return kOk;
}

const CommandRegistration registration({QStringLiteral("recode"), kSynopsis, runRecode});

} // namespace
} // namespace qv::cli
