/*
 * Holds the list of option pages with their titles and aliases, and the default values each page
 * restores. Lookups by page and by name share one table. A reset changes only the values passed
 * in; writing them to disk is left to the caller.
 */
#include "core/SettingsPages.h"

#include <array>

namespace qv::core {
namespace {

const std::array<SettingsPageInfo, 11> &pages()
{
    // Built on the first call and kept until the program ends, so references and spans into it
    // stay valid. The rows must follow the order of the SettingsPage enumerators, because
    // settingsPageInfo uses the enumerator as an index.
    static const std::array<SettingsPageInfo, 11> table = {{
        {SettingsPage::Misc, QStringLiteral("Разное"), QStringLiteral("misc")},
        {SettingsPage::CheckMode, QStringLiteral("Режим проверки"), QStringLiteral("checkmode")},
        {SettingsPage::AutoCheck, QStringLiteral("Автопроверка"), QStringLiteral("autocheck")},
        {SettingsPage::Analyzer, QStringLiteral("Анализатор"), QStringLiteral("analyzer")},
        {SettingsPage::Preview, QStringLiteral("Просмотр писем"), QStringLiteral("preview")},
        {SettingsPage::Stats, QStringLiteral("Статистика"), QStringLiteral("stats")},
        {SettingsPage::Look, QStringLiteral("Оформление"), QStringLiteral("look")},
        {SettingsPage::Archive, QStringLiteral("Архив писем"), QStringLiteral("archive")},
        {SettingsPage::Viruses, QStringLiteral("Вирусы"), QStringLiteral("viruses")},
        {SettingsPage::Languages, QStringLiteral("Языки"), QStringLiteral("languages")},
        {SettingsPage::Skins, QStringLiteral("Скины"), QStringLiteral("skins")},
    }};
    return table;
}

} // namespace

std::span<const SettingsPageInfo> settingsPages()
{
    return pages();
}

const SettingsPageInfo &settingsPageInfo(SettingsPage page)
{
    // There is no bounds check, so the page must be one of the enumerators in the table.
    return pages()[static_cast<std::size_t>(page)];
}

std::optional<SettingsPage> settingsPageByName(QStringView name)
{
    // The title must match exactly, while the alias ignores case: "LOOK" finds the Look page, but
    // its title in lower case does not.
    for (const SettingsPageInfo &info : pages())
        if (name == info.title || name.compare(info.alias, Qt::CaseInsensitive) == 0)
            return info.page;
    return std::nullopt;
}

// Assigns just the members named under the page and leaves the others as they are; for example,
// Archive does not touch chArchiveClear or lbArchiveClearDays.
void resetSettingsPage(SettingsValues &v, SettingsPage page)
{
    switch (page) {
    case SettingsPage::Misc:
        v.chAutoRun = true;
        v.chHideToTray = false;
        v.chOnMinToTray = true;
        v.chAutoStartMailClient = false;
        v.chShowBanner = false;
        v.chCheckUpdate = true;
        v.sePOP3port = 110;
        break;
    case SettingsPage::CheckMode:
        v.rgCheckMode = 1;
        v.rgWorkMode = 0;
        break;
    case SettingsPage::AutoCheck:
        // Both automatic options go off together, which keeps the rule that they are never on at
        // the same time.
        v.chAutoChech = false;
        v.seAutoTime = 15;
        v.chAutoGo = false;
        v.seAutoGoTime = 20;
        break;
    case SettingsPage::Analyzer:
        v.chAIWork = true;
        // A new default has to fit the field table: 300 lies in 20..1000 and is a whole number of
        // steps of 20 above the minimum.
        v.tbAIlines = 300;
        v.chAIDelSpam = true;
        // This value is not in the option block; SettingsFile::write saves it through
        // AnalyzerModeFile.
        v.rgAnalyzerMode = 0;
        break;
    case SettingsPage::Preview:
        v.chViewPreviewPanel = true;
        v.chViewBlockJava = true;
        v.chViewRFC822 = false;
        break;
    case SettingsPage::Stats:
        v.chUseStatistic = true;
        break;
    case SettingsPage::Look:
        v.chListRectangle = true;
        v.crSpamBg = rgbColour(255, 202, 202);
        v.crSpamFg = colours::kGray;
        v.crNoSpamBg = rgbColour(202, 255, 216);
        v.crNoSpamFg = colours::kBlack;
        v.crUnkSpamBg = colours::kWhite;
        v.crUnkSpamFg = colours::kBlack;
        v.crDelBg = colours::kWhite;
        v.crDelFg = colours::kNavy;
        v.crSpamBold = v.crSpamItalic = false;
        v.crNoSpamBold = v.crNoSpamItalic = false;
        v.crUnkSpamBold = v.crUnkSpamItalic = false;
        v.crDelBold = v.crDelItalic = false;
        v.chDelHigh = false;
        break;
    case SettingsPage::Archive:
        v.chArchive = true;
        v.chArchiveNoSpam = true;
        v.chArchiveSpam = true;
        v.chArchiveDel = false;
        v.chArchiveFiles = true;
        break;
    case SettingsPage::Viruses:
        v.chCheckVir = true;
        v.chMarkVirForDel = true;
        break;
    // These pages have no values to reset here. They are listed instead of using a default label,
    // so compilers that check enum switches can warn when a new page is not handled.
    case SettingsPage::Languages:
    case SettingsPage::Skins:
        break;
    }
}

} // namespace qv::core
