/*
 * Finds the trained bases in the data directory and gives them readable language names.
 * standardBases scans the directory, reads the digits of a file name as a locale id and passes the
 * id to languageNameForLcid, which has localeFromLcid look it up in a fixed table. A base whose id
 * is not in the table is still listed, under its hex text. No state is kept between calls, so a
 * later call sees files added since.
 */
#include "store/StandardBases.h"

#include "core/DataDir.h"

#include <QDir>

namespace qv::store {
namespace {

struct LcidEntry
{
    quint32 lcid;
    QLocale::Language language;
    QLocale::Territory territory;
};

// The Windows locale ids a trained base is likely to be named after: the
// languages of the program's users and their neighbours, and the big ones.
constexpr LcidEntry kLcids[] = {
    {0x0401, QLocale::Arabic, QLocale::SaudiArabia},
    {0x0402, QLocale::Bulgarian, QLocale::Bulgaria},
    {0x0404, QLocale::Chinese, QLocale::Taiwan},
    {0x0405, QLocale::Czech, QLocale::CzechRepublic},
    {0x0406, QLocale::Danish, QLocale::Denmark},
    {0x0407, QLocale::German, QLocale::Germany},
    {0x0408, QLocale::Greek, QLocale::Greece},
    {0x0409, QLocale::English, QLocale::UnitedStates},
    {0x040B, QLocale::Finnish, QLocale::Finland},
    {0x040C, QLocale::French, QLocale::France},
    {0x040D, QLocale::Hebrew, QLocale::Israel},
    {0x040E, QLocale::Hungarian, QLocale::Hungary},
    {0x0410, QLocale::Italian, QLocale::Italy},
    {0x0411, QLocale::Japanese, QLocale::Japan},
    {0x0412, QLocale::Korean, QLocale::SouthKorea},
    {0x0413, QLocale::Dutch, QLocale::Netherlands},
    {0x0414, QLocale::NorwegianBokmal, QLocale::Norway},
    {0x0415, QLocale::Polish, QLocale::Poland},
    {0x0416, QLocale::Portuguese, QLocale::Brazil},
    {0x0418, QLocale::Romanian, QLocale::Romania},
    {0x0419, QLocale::Russian, QLocale::Russia},
    {0x041A, QLocale::Croatian, QLocale::Croatia},
    {0x041B, QLocale::Slovak, QLocale::Slovakia},
    {0x041D, QLocale::Swedish, QLocale::Sweden},
    {0x041F, QLocale::Turkish, QLocale::Turkey},
    {0x0422, QLocale::Ukrainian, QLocale::Ukraine},
    {0x0423, QLocale::Belarusian, QLocale::Belarus},
    {0x0424, QLocale::Slovenian, QLocale::Slovenia},
    {0x0425, QLocale::Estonian, QLocale::Estonia},
    {0x0426, QLocale::Latvian, QLocale::Latvia},
    {0x0427, QLocale::Lithuanian, QLocale::Lithuania},
    {0x0437, QLocale::Georgian, QLocale::Georgia},
    {0x042B, QLocale::Armenian, QLocale::Armenia},
    {0x042C, QLocale::Azerbaijani, QLocale::Azerbaijan},
    {0x043F, QLocale::Kazakh, QLocale::Kazakhstan},
    {0x0443, QLocale::Uzbek, QLocale::Uzbekistan},
    {0x0804, QLocale::Chinese, QLocale::China},
    {0x0809, QLocale::English, QLocale::UnitedKingdom},
    {0x0816, QLocale::Portuguese, QLocale::Portugal},
    {0x0819, QLocale::Russian, QLocale::Moldova},
    {0x0C0A, QLocale::Spanish, QLocale::Spain},
    {0x0C1A, QLocale::Serbian, QLocale::Serbia},
};

} // namespace

// A linear search, as the table is not in strict id order: 0x0437 stands before 0x042B. The whole
// id must match, with no fallback to the main language, so 0x0807 gives nullopt although 0x0407 is
// listed.
std::optional<QLocale> localeFromLcid(quint32 lcid)
{
    for (const LcidEntry &e : kLcids) {
        if (e.lcid == lcid)
            return QLocale(e.language, e.territory);
    }
    return std::nullopt;
}

QString languageNameForLcid(quint32 lcid)
{
    const auto locale = localeFromLcid(lcid);
    // The hex text has no prefix and no leading zeros: 0x0807 becomes "807".
    if (!locale)
        return QString::number(lcid, 16).toUpper();
    return QStringLiteral("%1 (%2)").arg(QLocale::languageToString(locale->language()),
                                         QLocale::territoryToString(locale->territory()));
}

QList<StandardBase> standardBases()
{
    // The scan cannot list this base a second time, since the stem "default" fails the digit test
    // below.
    QList<StandardBase> bases{{QStringLiteral("default.sdb"), QStringLiteral("Russian")}};
    const QDir dir(core::DataDir::path());
    const QStringList files =
        dir.entryList({QStringLiteral("*.sdb")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString &file : files) {
        const QString stem = file.section(QLatin1Char('.'), 0, 0);
        // all_of is true for an empty range, so an empty stem needs its own test. The letters A to
        // F do not pass, although the stem is read in base 16 afterwards.
        if (stem.isEmpty()
            || !std::all_of(stem.begin(), stem.end(), [](QChar c) {
                   return c >= QLatin1Char('0') && c <= QLatin1Char('9');
               }))
            continue;
        // toUInt fails when the value does not fit 32 bits: "123456789" would be 0x123456789, so
        // that file is skipped.
        bool ok = false;
        const quint32 lcid = stem.toUInt(&ok, 16);
        if (!ok)
            continue;
        bases.append({file, languageNameForLcid(lcid)});
    }
    return bases;
}

} // namespace qv::store
