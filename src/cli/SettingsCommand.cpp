/*
 * Shows, changes and resets the stored settings from the command line. runSettings takes the first
 * word off the arguments and passes the rest to runShow, runSet or runReset. The two that write
 * check their arguments first, then take the data lock, read the whole set, change it in memory
 * and write it back, so the lock must come before the read or a change made in between would be
 * lost. Output is text or JSON, as the context asks.
 */
#include "cli/CliCommand.h"

#include "core/SettingsFields.h"
#include "core/SettingsFile.h"
#include "core/SettingsPages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qv::cli {
namespace {

using core::SettingField;
using core::SettingsValues;

// The analyzer mode is not in settings.dat's block (analyzer.cfg holds it).
constexpr char kAnalyzerMode[] = "rgAnalyzerMode";

const QString kSynopsis = QStringLiteral(
    "settings show | settings set NAME VALUE | settings reset PAGE");

// The command line never knows the language files, so the language stored in
// the file is kept as it is.
core::SettingsFile::ReadResult readSettings(Context &ctx, SettingsValues &values)
{
    const auto result = core::SettingsFile::read(values, core::KnownLanguages::anyLanguage());
    // A read error is only a warning here: the caller goes on with whatever the values hold after
    // the read.
    if (!result.error.isEmpty())
        ctx.err() << "warning: settings.dat: " << result.error << Qt::endl;
    return result;
}

// Turns each entry into a two-element array, the type number and then the shown state. The order
// of the entries is kept, and N lets lists of different lengths share this code.
template <std::size_t N>
QJsonArray headerPairs(const std::array<core::HeaderEntry, N> &list)
{
    QJsonArray pairs;
    for (const core::HeaderEntry &e : list)
        pairs.append(QJsonArray{int(e.type), e.shown});
    return pairs;
}

QJsonObject toJson(const SettingsValues &values)
{
    QJsonObject object;
    // The kind decides which of the two member pointers is followed, so a flag becomes a JSON
    // boolean and anything else a number. runShow relies on that difference when it prints.
    for (const SettingField &f : core::settingFields()) {
        if (f.kind == SettingField::Kind::Flag)
            object.insert(f.fieldName(), values.*f.flag);
        else
            object.insert(f.fieldName(), values.*f.number);
    }
    // These members are added by hand beside the field table. runShow looks the lists up under the
    // same keys, so a key renamed here must be renamed there too, or the text output shows an
    // empty array.
    object.insert(QStringLiteral("chListHeaders"), headerPairs(values.chListHeaders));
    QJsonArray widths;
    for (qint32 w : values.columnWidths)
        widths.append(w);
    object.insert(QStringLiteral("columnWidths"), widths);
    object.insert(QStringLiteral("chViewHeaders"), headerPairs(values.chViewHeaders));
    object.insert(QStringLiteral("langId"), int(values.langId));
    object.insert(QString::fromLatin1(kAnalyzerMode), values.rgAnalyzerMode);
    object.insert(QStringLiteral("sliders"), QJsonArray{values.slider1, values.slider2});
    return object;
}

QString compact(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

int runShow(Context &ctx)
{
    if (!ctx.args().isEmpty())
        return ctx.usage(QStringLiteral("settings show"));
    SettingsValues values;
    readSettings(ctx, values);
    // Text output is taken from this object as well, so that both forms show the same fields and
    // lists.
    const QJsonObject object = toJson(values);
    if (ctx.json()) {
        ctx.printJson(object);
        return kOk;
    }
    // Text: the block options in file order, then the lists.
    for (const SettingField &f : core::settingFields()) {
        // A boolean prints as true or false, a number as an integer.
        const QJsonValue v = object.value(f.fieldName());
        ctx.out() << f.fieldName() << " = "
                  << (v.isBool() ? (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                                 : QString::number(v.toInteger()))
                  << '\n';
    }
    for (const char *name : {"chListHeaders", "columnWidths", "chViewHeaders", "sliders"}) {
        const QString key = QString::fromLatin1(name);
        ctx.out() << key << " = " << compact(object.value(key).toArray()) << '\n';
    }
    ctx.out() << "langId = " << values.langId << '\n';
    ctx.out() << kAnalyzerMode << " = " << values.rgAnalyzerMode << Qt::endl;
    return kOk;
}

// true/false/on/off/1/0 for check boxes; decimal (or 0x hexadecimal) integers
// otherwise.
std::optional<qint64> parseValue(const SettingField &field, const QString &text)
{
    // Trimming and lowering the case first lets " ON " and "0X1F" through. For a flag only the
    // four words are handled here; 1, 0 and any other integer fall to the number parser below, and
    // runSet hands the result to the range check.
    const QString t = text.trimmed().toLower();
    if (field.kind == SettingField::Kind::Flag) {
        if (t == u"true" || t == u"on")
            return 1;
        if (t == u"false" || t == u"off")
            return 0;
    }
    bool ok = false;
    // "0x1f" gives 31. The prefix must come first, so "-0x10" goes to the decimal parser and is
    // refused, as is "0x" with no digits after it.
    const qint64 value = t.startsWith(u"0x") ? t.mid(2).toLongLong(&ok, 16) : t.toLongLong(&ok, 10);
    if (!ok || t.isEmpty())
        return std::nullopt;
    return value;
}

int setAnalyzerMode(Context &ctx, const QString &text)
{
    bool ok = false;
    const int mode = text.trimmed().toInt(&ok);
    // Text that is not a number and numbers such as 2 or -1 stop here, before the lock is taken or
    // the settings are read.
    if (!ok || mode < 0 || mode > 1)
        return ctx.fail(QStringLiteral("settings set: rgAnalyzerMode must be 0 (classic) or 1 (statistical); "
                                       "nothing written"));
    if (!ctx.lockDataForChange())
        return kFailed;
    // The write takes the whole set, so the stored values are read first and only the mode is
    // replaced.
    SettingsValues values;
    readSettings(ctx, values);
    values.rgAnalyzerMode = mode;
    QString error;
    if (!core::SettingsFile::write(values, &error))
        return ctx.fail(QStringLiteral("settings set: cannot write the settings: ") + error);
    if (ctx.json())
        ctx.printJson(QJsonObject{{QStringLiteral("name"), QString::fromLatin1(kAnalyzerMode)},
                                  {QStringLiteral("value"), mode}});
    else
        ctx.out() << kAnalyzerMode << " = " << mode << Qt::endl;
    return kOk;
}

int runSet(Context &ctx)
{
    // The subcommand word is already gone, so exactly the name and the value remain. A value with
    // spaces has to arrive as one quoted argument.
    if (ctx.args().size() != 2)
        return ctx.usage(QStringLiteral("settings set NAME VALUE"));
    const QString name = ctx.args().at(0);
    // This name is handled before the table lookup and has its own range check and messages.
    if (name == QLatin1String(kAnalyzerMode))
        return setAnalyzerMode(ctx, ctx.args().at(1));
    const SettingField *field = core::findSettingField(name);
    if (!field)
        return ctx.usage(QStringLiteral("settings set NAME VALUE: unknown setting %1").arg(name));
    const auto value = parseValue(*field, ctx.args().at(1));
    // A value of the wrong form is a usage error, while one that parses but is out of range is a
    // plain failure below.
    if (!value)
        return ctx.usage(QStringLiteral("settings set NAME VALUE: %1 takes %2, not \"%3\"")
                             .arg(name,
                                  field->kind == SettingField::Kind::Flag
                                      ? QStringLiteral("true/false/on/off/1/0")
                                      : QStringLiteral("an integer"),
                                  ctx.args().at(1)));
    // Needs only the field and the value, so it can refuse before the lock is taken.
    if (const QString why = core::rangeError(*field, *value); !why.isEmpty())
        return ctx.fail(QStringLiteral("settings set: ") + why + QStringLiteral("; nothing written"));
    if (!ctx.lockDataForChange())
        return kFailed;

    SettingsValues values;
    readSettings(ctx, values);
    // This second check works on the complete set just read under the lock. Any reason it returns
    // ends the command before the write, so the file stays as it was.
    if (const QString why = core::setAsWindowWould(values, *field, *value); !why.isEmpty())
        return ctx.fail(QStringLiteral("settings set: ") + why + QStringLiteral("; nothing written"));
    QString error;
    if (!core::SettingsFile::write(values, &error))
        return ctx.fail(QStringLiteral("settings set: cannot write settings.dat: ") + error);

    // Reported from the changed set and not from the argument, so the output shows what was
    // written: "on" for a flag is echoed as true, "0x1f" for a number as 31.
    const qint64 stored = core::fieldValue(values, *field);
    if (ctx.json()) {
        ctx.printJson(QJsonObject{{QStringLiteral("name"), name},
                                  {QStringLiteral("value"),
                                   field->kind == SettingField::Kind::Flag ? QJsonValue(stored != 0)
                                                                           : QJsonValue(stored)}});
    } else {
        ctx.out() << name << " = "
                  << (field->kind == SettingField::Kind::Flag
                          ? (stored ? QStringLiteral("true") : QStringLiteral("false"))
                          : QString::number(stored))
                  << Qt::endl;
    }
    return kOk;
}

int runReset(Context &ctx)
{
    // A Russian title may arrive as one quoted argument or as its words.
    const QString pageName = ctx.args().join(u' ');
    const auto page = core::settingsPageByName(pageName);
    if (!page) {
        // With no matching page, the answer lists the aliases that are accepted.
        QStringList names;
        for (const auto &info : core::settingsPages())
            names << info.alias;
        return ctx.usage(QStringLiteral("settings reset PAGE (a page title or one of: %1)")
                             .arg(names.join(QStringLiteral(", "))));
    }
    if (!ctx.lockDataForChange())
        return kFailed;

    // The other pages must keep their stored values. Without this read they would be written back
    // with whatever a fresh SettingsValues holds.
    SettingsValues values;
    readSettings(ctx, values);
    core::resetSettingsPage(values, *page);
    QString error;
    if (!core::SettingsFile::write(values, &error))
        return ctx.fail(QStringLiteral("settings reset: cannot write settings.dat: ") + error);

    const core::SettingsPageInfo &info = core::settingsPageInfo(*page);
    if (ctx.json())
        ctx.printJson(QJsonObject{{QStringLiteral("page"), info.alias},
                                  {QStringLiteral("title"), info.title}});
    else
        ctx.out() << "reset page " << info.title << Qt::endl;
    return kOk;
}

int runSettings(Context &ctx)
{
    if (ctx.args().isEmpty())
        return ctx.usage(kSynopsis);
    // Removing the word matters for the argument counts that follow: "set NAME VALUE" leaves two
    // arguments for runSet, and "show" leaves none for runShow.
    const QString sub = ctx.args().takeFirst();
    if (sub == u"show")
        return runShow(ctx);
    if (sub == u"set")
        return runSet(ctx);
    if (sub == u"reset")
        return runReset(ctx);
    return ctx.usage(kSynopsis);
}

// Objects at namespace scope in one source file are initialised from top to bottom, so kSynopsis
// must stay above this line.
const CommandRegistration registration({QStringLiteral("settings"), kSynopsis, runSettings});

} // namespace
} // namespace qv::cli
