/*
 * Prints per-mailbox mail statistics, either for one day or summed over a range, as text or JSON.
 * The runner consumes its options, turns the two date texts into dates and collects the mailbox
 * names, either the single one asked for or the whole account list. For each name it fetches one
 * record, converts it to a JSON object and then either stores that object in an array or prints it
 * at once. Text output is made from the same object as the JSON, so a field must be in both the
 * object and the text order list to appear in both forms.
 */
#include "cli/CliCommand.h"
#include "cli/CliData.h"

#include "core/Cp1251.h"
#include "core/OleDate.h"
#include "stats/StatFile.h"
#include "store/AccountList.h"

#include <QJsonArray>
#include <QJsonObject>

namespace qv::cli {
namespace {

// Inside this unnamed namespace the name hides cli::kUsage, the exit code that main() returns, so
// functions here that mean the text must stay inside the namespace.
const QString kUsage = QStringLiteral("stats [--mailbox NAME] [--from YYYY-MM-DD [--to YYYY-MM-DD]]");

// Volumes are cast to qint64 so that each picks one exact QJsonValue constructor. The name is
// converted from Windows-1251 because JSON strings are Unicode.
QJsonObject toJson(const QByteArray &mailbox, const stats::TStatDay &d)
{
    // A Date of 0, or one that gives no valid calendar date, goes out as the raw number, so
    // readers of the JSON must accept a string or a number here.
    const QDate date = core::oleDateToDate(d.Date);
    return QJsonObject{
        {QStringLiteral("Mailbox"), core::fromCp1251(mailbox)},
        {QStringLiteral("Date"), d.Date != 0 && date.isValid() ? QJsonValue(date.toString(Qt::ISODate))
                                                               : QJsonValue(d.Date)},
        {QStringLiteral("SpamCount"), d.SpamCount},
        {QStringLiteral("GoodCount"), d.GoodCount},
        {QStringLiteral("UnknownCount"), d.UnknownCount},
        {QStringLiteral("WhiteCount"), d.WhiteCount},
        {QStringLiteral("SpamVolume"), qint64(d.SpamVolume)},
        {QStringLiteral("GoodVolume"), qint64(d.GoodVolume)},
        {QStringLiteral("UnknownVolume"), qint64(d.UnknownVolume)},
        {QStringLiteral("MinSpeed"), d.MinSpeed},
        {QStringLiteral("MaxSpeed"), d.MaxSpeed},
        {QStringLiteral("ClientCount"), d.ClientCount},
    };
}

void printText(Context &ctx, const QJsonObject &o)
{
    static const QStringList kOrder{
        QStringLiteral("Mailbox"),      QStringLiteral("Date"),         QStringLiteral("SpamCount"),
        QStringLiteral("GoodCount"),    QStringLiteral("UnknownCount"), QStringLiteral("WhiteCount"),
        QStringLiteral("SpamVolume"),   QStringLiteral("GoodVolume"),   QStringLiteral("UnknownVolume"),
        QStringLiteral("MinSpeed"),     QStringLiteral("MaxSpeed"),     QStringLiteral("ClientCount")};
    // QJsonObject keeps its keys sorted by name, so the fixed list is what gives the text its
    // order.
    for (const QString &key : kOrder) {
        const QJsonValue v = o.value(key);
        // Numbers come back from JSON as doubles; 15 significant digits print a count such as
        // 1234567 in full, where the default 6 would give 1.23457e+06.
        ctx.out() << key << ": " << (v.isString() ? v.toString() : QString::number(v.toDouble(), 'g', 15))
                  << '\n';
    }
}

int runStats(Context &ctx)
{
    bool mailboxGiven = false;
    bool fromGiven = false;
    bool toGiven = false;
    const QString mailbox = ctx.takeOption(QStringLiteral("mailbox"), &mailboxGiven);
    const QString fromText = ctx.takeOption(QStringLiteral("from"), &fromGiven);
    const QString toText = ctx.takeOption(QStringLiteral("to"), &toGiven);
    // The flag is taken first so that it leaves the arguments even when ctx.json() is already
    // true; the other order would skip the call and the leftover check would refuse it.
    const bool json = ctx.takeFlag(QStringLiteral("json")) || ctx.json();
    // Whatever the calls above did not take is unknown, so this check has to come after them. An
    // end date needs a start date.
    if (!ctx.args().isEmpty() || (toGiven && !fromGiven))
        return ctx.usage(kUsage);
    const QDate from = fromGiven ? QDate::fromString(fromText, Qt::ISODate) : QDate::currentDate();
    // Without an end date the range is the single day `from`, which also lets one validity check
    // cover both dates.
    const QDate to = toGiven ? QDate::fromString(toText, Qt::ISODate) : from;
    if (!from.isValid() || !to.isValid())
        return ctx.usage(kUsage);

    QList<QByteArray> names;
    if (mailboxGiven) {
        const auto account = findMailbox(ctx, mailbox);
        if (!account)
            return kFailed;
        names.append(account->Name);
    } else {
        store::AccountList accounts;
        QString message;
        accounts.load(&message);
        for (int i = 0; i < accounts.count(); ++i)
            names.append(accounts.at(i).Name);
    }

    QJsonArray array;
    for (const QByteArray &name : names) {
        const QString path = store::AccountList::statisticsFile(name);
        // One day is the stored record of that day; a range is summed.
        const stats::TStatDay day = toGiven ? stats::SumStat(path, from, to) : stats::LoadDayStat(path, from);
        const QJsonObject object = toJson(name, day);
        if (json) {
            array.append(object);
        } else {
            // Compares addresses, not texts, so the blank line goes before each record but the
            // first. The list must not change during the loop.
            if (&name != &names.first())
                ctx.out() << '\n';
            printText(ctx, object);
        }
    }
    // A named mailbox gives one bare object, and the list then holds exactly one name, so first()
    // has an element. Otherwise the result is an array, even for one account or none.
    if (json) {
        if (mailboxGiven)
            ctx.printJson(array.first());
        else
            ctx.printJson(array);
    }
    return kOk;
}

const CommandRegistration registration({QStringLiteral("stats"), kUsage, runStats});

} // namespace
} // namespace qv::cli
