/*
 * Lists the virus definitions, shows the state of their base, and fetches and merges updates from
 * a server. A dispatcher looks at the first argument without removing it and calls one handler,
 * which returns the exit code. The update handler drives an asynchronous service from this
 * synchronous program by running a local event loop twice, once for the list of offers and once
 * for the downloads. Without --yes it stops after printing the offers.
 */
#include "cli/CliCommand.h"

#include "classify/VirusUpdateService.h"
#include "classify/WebProxySettings.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/OleDate.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>

namespace qv::cli {
namespace {

QString u(const QByteArray &text1251)
{
    return core::fromCp1251(text1251);
}

// An absent result from LoadVirusBase is a failure, while a base with no definitions is a success:
// it prints nothing as text and [] as JSON.
int listDefinitions(Context &ctx)
{
    const auto definitions = classify::LoadVirusBase();
    if (!definitions)
        return ctx.fail(QStringLiteral("virus list: virlist.vdb is missing or not a virus base"));
    QJsonArray array;
    for (const auto &def : *definitions) {
        if (ctx.json()) {
            array.append(QJsonObject{{QStringLiteral("VirusName"), u(def.VirusName)},
                                     {QStringLiteral("KnownSubjects"), u(def.KnownSubjects)},
                                     {QStringLiteral("KnownAttachments"), u(def.KnownAttachments)}});
        } else {
            // Attachments are separated by line breaks in the base; joining them keeps each
            // definition on one output line, so "a.exe\r\nb.scr" prints as "a.exe, b.scr".
            QString attachments = u(def.KnownAttachments);
            attachments.replace(QStringLiteral("\r\n"), QStringLiteral(", "));
            ctx.out() << u(def.VirusName) << "\tsubjects: " << u(def.KnownSubjects)
                      << "\tattachments: " << attachments << '\n';
        }
    }
    if (ctx.json())
        ctx.printJson(array);
    return kOk;
}

// Each bad header state returns its own message, so the code below the switch runs only for Ok.
int showInfo(Context &ctx)
{
    const auto info = classify::ReadVirusBaseInfo();
    switch (info.header) {
    case classify::VirusHeader::Missing:
        return ctx.fail(QStringLiteral("virus info: there is no virlist.vdb"));
    case classify::VirusHeader::BadSignature:
        return ctx.fail(core::msg(u"msg_bad_virdb"));
    case classify::VirusHeader::BadVersion:
        return ctx.fail(core::msg(u"msg_bad_virdbver"));
    case classify::VirusHeader::Ok:
        break;
    }
    // A date of 0 means no update yet: the empty string goes into the JSON as it is, and the text
    // output shows "never" in its place.
    const QString date = info.date == 0 ? QString() : core::oleDateToDate(info.date).toString(Qt::ISODate);
    if (ctx.json())
        ctx.printJson(QJsonObject{{QStringLiteral("Count"), info.count}, {QStringLiteral("Date"), date}});
    else
        ctx.out() << "definitions: " << info.count << "\nlast update: " << (date.isEmpty() ? QStringLiteral("never") : date)
                  << Qt::endl;
    return kOk;
}

int update(Context &ctx)
{
    bool hasHost = false;
    QString host = ctx.takeOption(QStringLiteral("host"), &hasHost);
    const bool apply = ctx.takeFlag(QStringLiteral("yes"));
    // The word "update" is still in the arguments, since runVirus only peeked at it, so exactly
    // one must remain once the options are taken.
    if (ctx.args().size() != 1)
        return ctx.usage(QStringLiteral("virus update [--host URL] [--yes]"));
    if (!hasHost)
        host = classify::UpdateServerHost();
    // The lock is taken before any network work, so a refused lock costs no download. A run that
    // only lists offers changes no data and takes no lock.
    if (apply && !ctx.lockDataForChange())
        return kFailed;

    classify::VirusUpdateService service(host, classify::LoadWebProxySettings());
    if (!service.hasServer())
        return ctx.fail(QStringLiteral("virus update: no update server is configured"));
    QEventLoop loop;
    QList<classify::VirusUpdateOffer> offers;
    QString error;
    // The lambda writes to locals of this function by reference, which holds because the loop it
    // quits is run and left within the same call. The error is checked before the offers, so a
    // failed request is not reported as "no updates".
    QObject::connect(&service, &classify::VirusUpdateService::listReady, &loop,
                     [&](const QList<classify::VirusUpdateOffer> &o, const QString &e) {
                         offers = o;
                         error = e;
                         loop.quit();
                     });
    service.requestList(); // with a server the answer always comes later, from the loop
    loop.exec();
    if (!error.isEmpty())
        return ctx.fail(error);
    if (offers.isEmpty()) {
        ctx.out() << "no updates" << Qt::endl;
        return kOk;
    }
    // Sizes are shown in units of 1024 bytes with two decimals: 1536 prints as 1.50 KB.
    for (const auto &offer : offers)
        ctx.out() << offer.date.toString(QStringLiteral("dd.MM.yyyy")) << '\t' << offer.count << '\t'
                  << QString::number(offer.size / 1024.0, 'f', 2) << " KB" << '\n';
    if (!apply)
        return kOk;

    QList<classify::VirusDownload> downloads;
    // Connected before download() is called, so the finishing signal cannot be missed.
    QObject::connect(&service, &classify::VirusUpdateService::downloadsFinished, &loop,
                     [&](const QList<classify::VirusDownload> &d) {
                         downloads = d;
                         loop.quit();
                     });
    service.download(offers);
    loop.exec();

    // The names already in the base go to the merge along with the downloads. When no base can be
    // loaded the list stays empty and the merge still runs.
    QList<QByteArray> knownNames;
    if (const auto current = classify::LoadVirusBase()) {
        for (const auto &def : *current)
            knownNames.append(def.VirusName);
    }
    const auto result = classify::MergeVirusUpdates(downloads, knownNames, QDate::currentDate());
    // These two only warn. One bad download does not end the command, because others may have
    // merged; `written` decides that below.
    if (result.badSignature)
        ctx.err() << core::msg(u"msg_bad_virdb") << Qt::endl;
    if (result.badVersion)
        ctx.err() << core::msg(u"msg_bad_virdbver") << Qt::endl;
    // Nothing was written, so the collected problems become the failure text.
    if (!result.written)
        return ctx.fail(result.problems.join(QStringLiteral("; ")));
    ctx.out() << core::formatCatalogue(core::msg(u"msg_virdb_updated"), {QString::number(result.added)})
              << Qt::endl;
    // Part of the updates merged: the rest must not pass for success.
    if (!result.problems.isEmpty())
        return ctx.fail(result.problems.join(QStringLiteral("; ")));
    return kOk;
}

// "list" and "info" accept no further words, while "update" passes its remaining arguments on,
// because its handler must take the options before it can count them.
int runVirus(Context &ctx)
{
    const QString usage = QStringLiteral("virus list | info | update [--host URL] [--yes]");
    if (ctx.args().isEmpty())
        return ctx.usage(usage);
    const QString sub = ctx.args().first();
    if (sub == QStringLiteral("list") && ctx.args().size() == 1)
        return listDefinitions(ctx);
    if (sub == QStringLiteral("info") && ctx.args().size() == 1)
        return showInfo(ctx);
    if (sub == QStringLiteral("update"))
        return update(ctx);
    return ctx.usage(usage);
}

const CommandRegistration registration(
    {QStringLiteral("virus"), QStringLiteral("virus list | info | update [--host URL] [--yes]"), runVirus});

} // namespace
} // namespace qv::cli
