#pragma once

#include "core/Catalogue.h"
#include "core/SettingsFile.h"

#include <QList>
#include <QTreeWidget>

#include <optional>

namespace qv::ui {

// The options window's language list (listLang): the built-in language and
// every language file found, with its flag and type; the language of the
// options is ticked and bold. User-interface thread only.
class LanguageList : public QTreeWidget
{
    Q_OBJECT
public:
    explicit LanguageList(QWidget *parent = nullptr);

    // Lists the languages available now.
    void fill();
    // Ticks the language `languageId` (the first row when it is not listed).
    void showMark(quint16 languageId);
    // The language of the selected row; none without a selection.
    std::optional<quint16> selectedLanguage() const;
    // The languages listed, for reading the settings file.
    core::KnownLanguages knownLanguages() const;
    // The built-in language's type text in the language now in use.
    void retranslate();

private:
    QList<core::LanguageInfo> m_languages;
};

} // namespace qv::ui
