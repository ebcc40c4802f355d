#pragma once

#include "core/SettingsValues.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <span>

namespace qv::core {

// The pages of the options window, in the order of the window.
enum class SettingsPage {
    Misc,       // Разное
    CheckMode,  // Режим проверки
    AutoCheck,  // Автопроверка
    Analyzer,   // Анализатор
    Preview,    // Просмотр писем
    Stats,      // Статистика
    Look,       // Оформление
    Archive,    // Архив писем
    Viruses,    // Вирусы
    Languages,  // Языки
    Skins,      // Скины
};

struct SettingsPageInfo {
    SettingsPage page;
    QString title; // the page's caption
    QString alias; // short ASCII name for the command line
};

std::span<const SettingsPageInfo> settingsPages();
const SettingsPageInfo &settingsPageInfo(SettingsPage page);
// By caption (exact) or alias (any letter case).
std::optional<SettingsPage> settingsPageByName(QStringView name);

// "По умолчанию": puts the options of `page` back to their reset values. Some
// differ from the start defaults (Оформление: spam background 255,202,202,
// unsure background white, crDelItalic up). Options of no page's reset
// (seIMAPport, SovetDayCheck, ReloadMailChk, chArchiveClear,
// lbArchiveClearDays, chReplaceNetLinks, fake, the header lists, widths,
// language, sliders) and the pages Языки and Скины change nothing.
void resetSettingsPage(SettingsValues &values, SettingsPage page);

} // namespace qv::core
