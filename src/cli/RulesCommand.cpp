/*
 * Lists, adds, removes and switches mail rules, translating between TRule records and JSON.
 * runRules takes the first argument as the subcommand and passes the rest on. One table of field
 * descriptors drives both directions of the translation, so names and kinds agree between what
 * list prints and what add accepts. The changing subcommands keep one order: check the arguments,
 * lock the data, load, change the list in memory, save; a failure before the save leaves the
 * stored rules as they were.
 */
#include "cli/CliCommand.h"

#include "core/Cp1251.h"
#include "store/RuleEditing.h"
#include "store/RuleList.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace qv::cli {
namespace {

using store::RuleList;
using store::TRule;

const QString kUsage = QStringLiteral(
    "rules list | add --file F.json | remove INDEX | enable INDEX on|off");

// Every TRule field under its own name, in record order. List fields are
// texts of CR LF-ended lines shown as arrays of strings.
struct FieldSpec {
    // Text and List both use the text pointer and differ only in their JSON shape.
    enum Kind { Text, List, Byte, Int32 };
    const char *name;
    Kind kind;
    // Exactly one of the three pointers is set, the one that kind calls for. Going through an
    // unset one is undefined behaviour, so kind and pointer must be chosen together.
    QByteArray TRule::*text = nullptr;
    quint8 TRule::*byte = nullptr;
    qint32 TRule::*int32 = nullptr;
};

// These helpers tie each kind to its pointer. The arguments follow the member order of FieldSpec:
// name, kind, text, byte, int32.
FieldSpec text(const char *name, QByteArray TRule::*m) { return {name, FieldSpec::Text, m}; }
FieldSpec list(const char *name, QByteArray TRule::*m) { return {name, FieldSpec::List, m}; }
FieldSpec byte(const char *name, quint8 TRule::*m) { return {name, FieldSpec::Byte, nullptr, m}; }

const QList<FieldSpec> &fields()
{
    // Built on the first call and kept until the program ends, so pointers into it stay valid. A
    // new plain field of TRule needs an entry here to be listed and accepted. Conditions and
    // Actions are missing on purpose of shape: they are arrays, handled by name in ruleToJson and
    // applyJson.
    static const QList<FieldSpec> specs = {
        text("Name", &TRule::Name),
        byte("Enabled", &TRule::Enabled),
        byte("AnyCondition", &TRule::AnyCondition),
        list("FromAddresses", &TRule::FromAddresses),
        byte("FromNegate", &TRule::FromNegate),
        byte("FromAny", &TRule::FromAny),
        list("ToAddresses", &TRule::ToAddresses),
        byte("ToNegate", &TRule::ToNegate),
        byte("ToAny", &TRule::ToAny),
        list("SubjectWords", &TRule::SubjectWords),
        byte("SubjectNegate", &TRule::SubjectNegate),
        byte("SubjectAny", &TRule::SubjectAny),
        list("TextWords", &TRule::TextWords),
        byte("TextNegate", &TRule::TextNegate),
        byte("TextAny", &TRule::TextAny),
        text("Account", &TRule::Account),
        {"SizeKB", FieldSpec::Int32, nullptr, nullptr, &TRule::SizeKB},
        list("Extensions", &TRule::Extensions),
        byte("ExtNegate", &TRule::ExtNegate),
        byte("ExtAny", &TRule::ExtAny),
        byte("Reserved", &TRule::Reserved),
        byte("Category", &TRule::Category),
        byte("MarkChosen", &TRule::MarkChosen),
        byte("MarkAsSpam", &TRule::MarkAsSpam),
        byte("AddSenderFlag", &TRule::AddSenderFlag),
        text("ReplyMessage", &TRule::ReplyMessage),
        byte("ReplyTo", &TRule::ReplyTo),
        byte("Reserved2", &TRule::Reserved2),
        text("HeaderName", &TRule::HeaderName),
        text("HeaderText", &TRule::HeaderText),
        byte("HeaderEquals", &TRule::HeaderEquals),
        text("Colour", &TRule::Colour),
    };
    return specs;
}

// The reverse of ruleListField in applyJson: each stored line becomes one array element.
QJsonArray linesToArray(const QByteArray &text)
{
    QJsonArray out;
    for (const QByteArray &entry : store::ruleListEntries(text))
        out.append(core::fromCp1251(entry));
    return out;
}

// The length is deduced from the member, so the same code serves both Conditions and Actions.
template<std::size_t N>
QJsonArray flagsToArray(const std::array<quint8, N> &flags)
{
    QJsonArray out;
    for (const quint8 f : flags)
        out.append(int(f));
    return out;
}

// QJsonObject keeps its keys sorted, so the printed order is alphabetical and not that of the
// table.
QJsonObject ruleToJson(const TRule &rule)
{
    QJsonObject object;
    for (const FieldSpec &f : fields()) {
        const QString key = QLatin1String(f.name);
        switch (f.kind) {
        case FieldSpec::Text:
            object.insert(key, core::fromCp1251(rule.*f.text));
            break;
        case FieldSpec::List:
            object.insert(key, linesToArray(rule.*f.text));
            break;
        case FieldSpec::Byte:
            object.insert(key, int(rule.*f.byte));
            break;
        case FieldSpec::Int32:
            object.insert(key, rule.*f.int32);
            break;
        }
    }
    object.insert(QStringLiteral("Conditions"), flagsToArray(rule.Conditions));
    object.insert(QStringLiteral("Actions"), flagsToArray(rule.Actions));
    return object;
}

// JSON has a single number type, so whole numbers are told apart here. For a byte field 3.0 passes
// as 3, while 3.5, -1 and 256 fail. The range is checked before the cast, which therefore cannot
// overflow, and out is left alone on failure.
bool integerIn(const QJsonValue &v, double low, double high, qint64 &out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (d != std::floor(d) || d < low || d > high)
        return false;
    out = static_cast<qint64>(d);
    return true;
}

template<std::size_t N>
bool arrayToFlags(const QJsonValue &v, std::array<quint8, N> &out)
{
    // The length must match exactly; a short array is refused, not padded.
    if (!v.isArray() || v.toArray().size() != qsizetype(N))
        return false;
    const QJsonArray a = v.toArray();
    for (std::size_t i = 0; i < N; ++i) {
        qint64 n = 0;
        if (!integerIn(a.at(qsizetype(i)), 0, 255, n))
            return false;
        // Elements are stored as they are checked, so a bad one leaves those before it already
        // replaced. The caller has to give up the rule on failure.
        out[i] = static_cast<quint8>(n);
    }
    return true;
}

// Applies the fields present in `object` to `rule`. Unknown keys and values
// of the wrong shape are errors, so a typo never passes silently.
bool applyJson(const QJsonObject &object, TRule &rule, QString &error)
{
    // Fields missing from the object keep the value the rule came with. On an error, keys handled
    // earlier have already been applied, so the rule must not be used; runAdd drops it.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == QStringLiteral("Conditions")) {
            if (!arrayToFlags(value, rule.Conditions)) {
                // The counts 10 here and 5 below are plain text in the messages, while the check
                // takes them from the array types; keep them in step with TRule.
                error = QStringLiteral("Conditions must be an array of 10 integers 0..255");
                return false;
            }
            continue;
        }
        if (key == QStringLiteral("Actions")) {
            if (!arrayToFlags(value, rule.Actions)) {
                error = QStringLiteral("Actions must be an array of 5 integers 0..255");
                return false;
            }
            continue;
        }
        const FieldSpec *fieldSpec = nullptr;
        for (const FieldSpec &f : fields()) {
            if (key == QLatin1String(f.name))
                fieldSpec = &f;
        }
        if (!fieldSpec) {
            error = QStringLiteral("unknown rule field: ") + key;
            return false;
        }
        // Filled by integerIn for the two numeric kinds. The ranges passed there match the target
        // types, so the narrowing casts lose nothing.
        qint64 n = 0;
        switch (fieldSpec->kind) {
        case FieldSpec::Text:
            if (!value.isString()) {
                error = key + QStringLiteral(" must be a string");
                return false;
            }
            rule.*fieldSpec->text = core::toCp1251(value.toString());
            break;
        case FieldSpec::List: {
            if (!value.isArray()) {
                error = key + QStringLiteral(" must be an array of strings");
                return false;
            }
            QList<QByteArray> entries;
            for (const QJsonValue &line : value.toArray()) {
                const QString s = line.toString();
                // The stored field separates entries by line ends, so one inside an entry would
                // split it in two. toString gives an empty text for a number such as 5, which is
                // why isString is tested as well.
                if (!line.isString() || s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'))) {
                    error = key + QStringLiteral(" must be an array of one-line strings");
                    return false;
                }
                entries.append(core::toCp1251(s));
            }
            rule.*fieldSpec->text = store::ruleListField(entries);
            break;
        }
        case FieldSpec::Byte:
            if (!integerIn(value, 0, 255, n)) {
                error = key + QStringLiteral(" must be an integer 0..255");
                return false;
            }
            rule.*fieldSpec->byte = static_cast<quint8>(n);
            break;
        case FieldSpec::Int32:
            // Both limits of a 32-bit integer are exact as doubles, so 2147483647 passes and
            // 2147483648 is refused.
            if (!integerIn(value, -2147483648.0, 2147483647.0, n)) {
                error = key + QStringLiteral(" must be a 32-bit integer");
                return false;
            }
            rule.*fieldSpec->int32 = static_cast<qint32>(n);
            break;
        }
    }
    return true;
}

// Loads rules.dat. A damaged file is reported; `forChange` refuses to go
// on with it, so that a change never writes the partial list over it.
bool load(Context &ctx, RuleList &rules, bool forChange)
{
    QString error;
    if (rules.LoadRules(&error) == RuleList::LoadStatus::Ok)
        return true;
    if (forChange) {
        // The code returned by fail is not needed here, because the callers return kFailed
        // themselves.
        ctx.fail(error + QStringLiteral(" (nothing changed)"));
        return false;
    }
    ctx.err() << error << Qt::endl;
    return true;
}

// Checks only that the text is an integer. Whether a rule with that index exists, and so the
// refusal of -1, is left to setEnabled and remove.
bool parseIndex(const QString &text, int &index)
{
    bool ok = false;
    index = text.toInt(&ok);
    return ok;
}

int save(Context &ctx, const RuleList &rules)
{
    QString error;
    if (!rules.SaveRules(&error))
        return ctx.fail(QStringLiteral("cannot write %1: %2").arg(RuleList::fileName(), error));
    return kOk;
}

int runList(Context &ctx)
{
    if (!ctx.args().isEmpty())
        return ctx.usage(kUsage);
    RuleList rules;
    QString error;
    // Damage does not stop the listing: the rules that could be read are printed first, then the
    // error is reported and the command fails.
    const bool damaged = rules.LoadRules(&error) != RuleList::LoadStatus::Ok;
    const QList<TRule> all = rules.rules();
    if (ctx.json()) {
        QJsonArray array;
        for (const TRule &rule : all)
            array.append(ruleToJson(rule));
        ctx.printJson(array);
    } else {
        // The index counts from 0 and is the number that remove and enable expect.
        for (qsizetype i = 0; i < all.size(); ++i)
            ctx.out() << i << '\t' << (all[i].Enabled ? "on" : "off") << '\t'
                      << core::fromCp1251(all[i].Name) << '\n';
    }
    return damaged ? ctx.fail(error) : kOk;
}

int runAdd(Context &ctx)
{
    bool present = false;
    const QString path = ctx.takeOption(QStringLiteral("file"), &present);
    if (!present || !ctx.args().isEmpty())
        return ctx.usage(kUsage);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ctx.fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QJsonParseError parseError;
    // The input is parsed before the lock is taken, so a malformed file never gets as far as the
    // stored rules.
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return ctx.fail(QStringLiteral("%1 is not one JSON object: %2").arg(path, parseError.errorString()));

    // The lock comes before the load, so the list that is read, changed and written back is the
    // same one throughout.
    if (!ctx.lockDataForChange())
        return kFailed;
    RuleList rules;
    if (!load(ctx, rules, true))
        return kFailed;
    // The new rule starts from NewRule's values, so the JSON needs to name only the fields that
    // differ.
    TRule rule = TRule::NewRule(rules.count());
    QString error;
    if (!applyJson(doc.object(), rule, error))
        return ctx.fail(error);
    if (!rules.append(rule, &error))
        return ctx.fail(QStringLiteral("rule refused: ") + error);
    const int rc = save(ctx, rules);
    // The new rule is the last one, so its index is the count less one: added to three rules, it
    // is reported as 3.
    if (rc == kOk)
        ctx.out() << "added " << rules.count() - 1 << Qt::endl;
    return rc;
}

int runRemoveOrEnable(Context &ctx, bool enable)
{
    QStringList &args = ctx.args();
    // enable takes INDEX and on or off; remove takes INDEX alone.
    if (args.size() != (enable ? 2 : 1))
        return ctx.usage(kUsage);
    int index = 0;
    if (!parseIndex(args.at(0), index))
        return ctx.usage(kUsage);
    bool on = false;
    if (enable) {
        if (args.at(1) != QStringLiteral("on") && args.at(1) != QStringLiteral("off"))
            return ctx.usage(kUsage);
        on = args.at(1) == QStringLiteral("on");
    }
    if (!ctx.lockDataForChange())
        return kFailed;
    RuleList rules;
    if (!load(ctx, rules, true))
        return kFailed;
    // A false result means the index matched no rule. The list is then unchanged, so the count in
    // the message is the true one, and nothing is saved.
    const bool done = enable ? rules.setEnabled(index, on) : rules.remove(index);
    if (!done)
        return ctx.fail(QStringLiteral("no rule %1 (there are %2)").arg(index).arg(rules.count()));
    return save(ctx, rules);
}

int runRules(Context &ctx)
{
    if (ctx.args().isEmpty())
        return ctx.usage(kUsage);
    // Takes the subcommand out of args, so each handler counts only its own arguments. takeFirst
    // needs a list that is not empty, which the check above ensures.
    const QString sub = ctx.args().takeFirst();
    if (sub == QStringLiteral("list"))
        return runList(ctx);
    if (sub == QStringLiteral("add"))
        return runAdd(ctx);
    if (sub == QStringLiteral("remove"))
        return runRemoveOrEnable(ctx, false);
    if (sub == QStringLiteral("enable"))
        return runRemoveOrEnable(ctx, true);
    return ctx.usage(kUsage);
}

const CommandRegistration registration({QStringLiteral("rules"), kUsage, runRules});

} // namespace
} // namespace qv::cli
