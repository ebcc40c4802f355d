/*
 * Shows, matches, edits, imports and exports the white list. Each run takes the subcommand, checks
 * the argument count, takes the data lock if the subcommand changes the list, and only then loads
 * the list. Changing subcommands work on that copy in memory and store it through save(), so an
 * early return leaves the stored list as it was. Text crosses between Unicode on the command line
 * and Windows-1251 in the list.
 */
#include "cli/CliCommand.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "store/ContactsImport.h"
#include "store/WhiteList.h"

#include <QJsonArray>

namespace qv::cli {
namespace {

// The same text serves the usage error and the registration, and hides the exit code cli::kUsage
// within this namespace.
const QString kUsage = QStringLiteral(
    "whitelist list | add TEXT | remove TEXT | clear | match ADDRESS | import FILE"
    " | export FILE | import-contacts FILE");

// Reports the failure itself, so a caller that gets false only returns kFailed and prints nothing
// more.
bool load(Context &ctx, store::WhiteList &list)
{
    QString error;
    if (list.load(&error))
        return true;
    ctx.fail(QStringLiteral("cannot read %1: %2").arg(store::WhiteList::fileName(), error));
    return false;
}

// Returns an exit code and not a bool, so that a changing subcommand can end with it directly.
int save(Context &ctx, store::WhiteList &list)
{
    QString error;
    if (!list.save(&error))
        return ctx.fail(QStringLiteral("cannot write %1: %2").arg(store::WhiteList::fileName(), error));
    return kOk;
}

int runWhiteList(Context &ctx)
{
    // A reference, so takeFirst() below removes the subcommand from the context's own list and
    // args.first() is then its argument.
    QStringList &args = ctx.args();
    if (args.isEmpty())
        return ctx.usage(kUsage);
    const QString sub = args.takeFirst();
    // A new subcommand that alters the list must be added here, or it would load and save without
    // the lock.
    const bool changes = sub == QStringLiteral("add") || sub == QStringLiteral("remove")
                         || sub == QStringLiteral("clear") || sub == QStringLiteral("import")
                         || sub == QStringLiteral("import-contacts");
    // An unknown word counts as taking an argument: "foo" alone fails the count check at once,
    // while "foo bar" passes it and ends at the usage return at the bottom.
    const bool takesArgument = sub != QStringLiteral("list") && sub != QStringLiteral("clear");
    if (args.size() != (takesArgument ? 1 : 0))
        return ctx.usage(kUsage);
    // The lock comes before the load so that reading, changing and writing happen under it.
    // Locking later could overwrite what another process stored in between.
    if (changes && !ctx.lockDataForChange())
        return kFailed;

    store::WhiteList list;
    if (!load(ctx, list))
        return kFailed;

    if (sub == QStringLiteral("list")) {
        const QList<QByteArray> entries = list.entries();
        if (ctx.json()) {
            QJsonArray array;
            for (const QByteArray &e : entries)
                array.append(core::fromCp1251(e));
            ctx.printJson(array);
        } else {
            for (const QByteArray &e : entries)
                ctx.out() << core::fromCp1251(e) << '\n';
        }
        return kOk;
    }
    if (sub == QStringLiteral("match")) {
        // The exit code is kOk for both answers, so a script has to read the printed text.
        ctx.out() << (list.MatchWhiteList(core::toCp1251(args.first())) ? "match" : "no match")
                  << Qt::endl;
        return kOk;
    }
    if (sub == QStringLiteral("add")) {
        const QByteArray text = core::toCp1251(args.first());
        // An entry is one line, so a line break inside the text would not stay a single entry.
        if (text.isEmpty() || text.contains('\r') || text.contains('\n'))
            return ctx.fail(QStringLiteral("an entry must be one non-empty line"));
        // A duplicate is no failure: the entry is shown in its stored spelling, found without
        // regard to case, and nothing is saved. The given text stands in when no such entry is
        // found.
        if (!list.AddWhiteListEntry(text)) {
            const QList<QByteArray> entries = list.entries();
            const int existing = list.indexOfIgnoringCase(text);
            ctx.out() << "already listed: "
                      << core::fromCp1251(existing >= 0 ? entries.value(existing) : text) << Qt::endl;
            return kOk;
        }
        return save(ctx, list);
    }
    if (sub == QStringLiteral("remove")) {
        if (!list.removeEntry(core::toCp1251(args.first())))
            return ctx.fail(QStringLiteral("not in the white list: ") + args.first());
        return save(ctx, list);
    }
    if (sub == QStringLiteral("clear")) {
        list.clear();
        return save(ctx, list);
    }
    if (sub == QStringLiteral("import")) {
        QString error;
        // A negative count means the file could not be read. Zero is a valid result and is still
        // saved and reported.
        const int added = list.importTextFile(args.first(), &error);
        if (added < 0)
            return ctx.fail(QStringLiteral("cannot read %1: %2").arg(args.first(), error));
        const int rc = save(ctx, list);
        // The count is printed only after a successful save, so "added" is never claimed for a
        // list that was not stored.
        if (rc == kOk)
            ctx.out() << "added " << added << Qt::endl;
        return rc;
    }
    if (sub == QStringLiteral("import-contacts")) {
        QString error;
        const QByteArray addresses = store::ContactsImport::importFile(args.first(), &error);
        // An empty result has two causes: with an error text the file could not be read, without
        // one it was read but gave no addresses.
        if (addresses.isEmpty()) {
            if (!error.isEmpty())
                return ctx.fail(QStringLiteral("cannot read %1: %2").arg(args.first(), error));
            return ctx.fail(core::msg(u"msg_outlook_empty"));
        }
        const int added = list.addLines(addresses);
        const int rc = save(ctx, list);
        if (rc == kOk)
            ctx.out() << "added " << added << Qt::endl;
        return rc;
    }
    if (sub == QStringLiteral("export")) {
        QString written;
        QString error;
        if (!list.exportTextFile(args.first(), &written, &error))
            return ctx.fail(QStringLiteral("cannot write %1: %2").arg(written, error));
        // Prints the name that exportTextFile reported, which the caller of the command may need
        // if it differs from the argument.
        ctx.out() << written << Qt::endl;
        return kOk;
    }
    return ctx.usage(kUsage);
}

const CommandRegistration registration({QStringLiteral("whitelist"), kUsage, runWhiteList});

} // namespace
} // namespace qv::cli
