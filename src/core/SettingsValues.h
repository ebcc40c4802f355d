#pragma once

#include <QtGlobal>

#include <array>

namespace qv::core {

// A colour as stored: low byte red, then green, then blue, high byte 0.
constexpr qint32 rgbColour(int red, int green, int blue)
{
    return static_cast<qint32>(static_cast<quint32>(red & 0xFF)
                               | (static_cast<quint32>(green & 0xFF) << 8)
                               | (static_cast<quint32>(blue & 0xFF) << 16));
}

namespace colours {
constexpr qint32 kBlack = rgbColour(0, 0, 0);
constexpr qint32 kWhite = rgbColour(255, 255, 255);
constexpr qint32 kGray = rgbColour(128, 128, 128);
constexpr qint32 kNavy = rgbColour(0, 0, 128);
} // namespace colours

// One entry of a header list: which field it shows and whether it is shown.
struct HeaderEntry {
    quint8 type = 0;
    bool shown = true;
    friend bool operator==(const HeaderEntry &, const HeaderEntry &) = default;
};

// Every option of the options window, with the defaults of a first start.
// A plain value: Settings hands out immutable snapshots of it, so a reader on
// any thread sees one consistent set.
struct SettingsValues {
    static constexpr int kColumnCount = 11;    // column types 0..10 of the message list
    static constexpr int kViewHeaderCount = 3; // 0 From, 1 To, 2 Subject
    static constexpr quint16 kBuiltInLanguage = 1049;
    static constexpr qint32 kDefaultSlider1 = 250;
    static constexpr qint32 kDefaultSlider2 = 104;

    // Разное
    bool chAutoRun = true;
    bool fake = false;
    bool chHideToTray = false;
    bool chAutoStartMailClient = false;
    bool chShowBanner = false;
    qint32 sePOP3port = 110;
    bool chOnMinToTray = true;
    bool chCheckUpdate = true;
    bool SovetDayCheck = false;
    qint32 seIMAPport = 143;
    // Режим проверки
    qint32 rgCheckMode = 1; // 0 strict, 1 careful
    qint32 rgWorkMode = 0;  // 0 whole messages, 1 headers only
    bool ReloadMailChk = true;
    // Автопроверка
    bool chAutoChech = false;
    qint32 seAutoTime = 15;
    bool chAutoGo = false;
    qint32 seAutoGoTime = 20;
    // Анализатор
    qint32 tbAIlines = 300;
    bool chAIDelSpam = true;
    bool chAIWork = true;
    qint32 rgAnalyzerMode = 0; // 0 classic, 1 statistical; kept in analyzer.cfg, not settings.dat
    // Архив писем
    bool chArchive = true;
    bool chArchiveNoSpam = true;
    bool chArchiveSpam = true;
    bool chArchiveClear = true;
    qint32 lbArchiveClearDays = 45;
    bool chArchiveDel = false;
    bool chArchiveFiles = true;
    // Оформление
    bool crSpamBold = false;
    bool crSpamItalic = false;
    bool crNoSpamItalic = false;
    bool crNoSpamBold = false;
    bool crUnkSpamItalic = false;
    bool crUnkSpamBold = false;
    bool crDelItalic = true;
    bool crDelBold = false;
    qint32 crSpamBg = rgbColour(255, 185, 185);
    qint32 crNoSpamBg = rgbColour(202, 255, 216);
    qint32 crUnkSpamBg = rgbColour(255, 249, 221);
    bool chListRectangle = true;
    qint32 crSpamFg = colours::kGray;
    qint32 crNoSpamFg = colours::kBlack;
    qint32 crUnkSpamFg = colours::kBlack;
    qint32 crDelBg = colours::kWhite;
    qint32 crDelFg = colours::kNavy;
    bool chDelHigh = false;
    // Статистика
    bool chUseStatistic = true;
    // Вирусы
    bool chCheckVir = true;
    bool chMarkVirForDel = true;
    // Просмотр писем
    bool chViewBlockJava = true;
    bool chViewRFC822 = false;
    bool chViewPreviewPanel = true;
    bool chReplaceNetLinks = false;

    // The column list of the message list in left-to-right order; the
    // white-list column (type 8) comes first.
    std::array<HeaderEntry, kColumnCount> chListHeaders = defaultListHeaders();
    // Column widths in pixels, indexed by column type.
    std::array<qint32, kColumnCount> columnWidths = {130, 20, 20, 80, 80, 200, 70, 70, 20, 20, 20};
    // The preview header lines in order.
    std::array<HeaderEntry, kViewHeaderCount> chViewHeaders = defaultViewHeaders();
    // LANGID of the language marked current.
    quint16 langId = kBuiltInLanguage;
    // Positions of the two threshold sliders of the filters window.
    qint32 slider1 = kDefaultSlider1;
    qint32 slider2 = kDefaultSlider2;

    static constexpr std::array<HeaderEntry, kColumnCount> defaultListHeaders()
    {
        return {{{8, true}, {0, true}, {1, true}, {2, true}, {3, true}, {4, true},
                 {5, true}, {6, true}, {7, true}, {9, true}, {10, true}}};
    }
    static constexpr std::array<HeaderEntry, kViewHeaderCount> defaultViewHeaders()
    {
        return {{{0, true}, {1, true}, {2, true}}};
    }

    // True when the column list has entries but none of them is shown.
    bool noColumnShown() const
    {
        for (const HeaderEntry &e : chListHeaders)
            if (e.shown)
                return false;
        return !chListHeaders.empty();
    }

    friend bool operator==(const SettingsValues &, const SettingsValues &) = default;
};

} // namespace qv::core
