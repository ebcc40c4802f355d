/*
 * Lists the available languages with flag, name and origin, and marks one of them. fill() must
 * come first: it takes the languages from the catalogue and makes one row for each, so a row
 * number is also an index into m_languages, and the other methods rest on that match. The tick
 * shows the language given to showMark(), while selectedLanguage() reads the highlighted row; the
 * two are independent.
 */
#include "ui/LanguageList.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QPainter>

namespace qv::ui {

namespace {

constexpr int kIdRole = Qt::UserRole;

// Small painted flags for the languages that have one; no picture files to
// ship or lose.
QIcon flagIcon(quint16 languageId)
{
    constexpr int w = 20;
    constexpr int h = 14;
    QPixmap pixmap(w, h);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    switch (languageId) {
    case 1049: // Russian
        p.fillRect(0, 0, w, h / 3, Qt::white);
        p.fillRect(0, h / 3, w, h / 3 + 1, QColor(0, 57, 166));
        p.fillRect(0, 2 * h / 3 + 1, w, h - 2 * h / 3 - 1, QColor(213, 43, 30));
        break;
    case 1058: // Ukrainian
        p.fillRect(0, 0, w, h / 2, QColor(0, 87, 183));
        p.fillRect(0, h / 2, w, h - h / 2, QColor(255, 215, 0));
        break;
    case 1033: // English (United States)
        // One-pixel stripes at y = 0, 2, ... 12; the white fill shows between them. The blue
        // corner is painted afterwards so that it covers their left ends.
        for (int stripe = 0; stripe < 7; ++stripe)
            p.fillRect(0, stripe * 2, w, 1, QColor(178, 34, 52));
        p.fillRect(0, 0, 9, 7, QColor(60, 59, 110));
        break;
    default:
        // A language without a flag gets a null icon, and its row shows text only.
        return QIcon();
    }
    p.setPen(Qt::gray);
    // With a one-pixel pen drawRect reaches one pixel beyond the given size, hence w - 1 and h -
    // 1.
    p.drawRect(0, 0, w - 1, h - 1);
    p.end();
    return QIcon(pixmap);
}

} // namespace

LanguageList::LanguageList(QWidget *parent)
    : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("listLang"));
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Язык"), QStringLiteral("Тип")});
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
}

void LanguageList::fill()
{
    m_languages = core::availableLanguages();
    clear();
    for (int i = 0; i < m_languages.size(); ++i) {
        const core::LanguageInfo &info = m_languages[i];
        auto *item = new QTreeWidgetItem(this);
        // An empty path marks the language built into the program, which has no file name to show.
        const bool builtIn = info.path.isEmpty();
        item->setText(0, builtIn ? QStringLiteral("Русский") : info.name);
        item->setText(1, builtIn ? core::msg(u"txt_LangInternal") : QFileInfo(info.path).fileName());
        item->setIcon(0, flagIcon(info.id));
        item->setData(0, kIdRole, int(info.id));
        // Without Qt::ItemIsUserCheckable a click cannot change the tick; only showMark() does.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(0, Qt::Unchecked);
    }
}

void LanguageList::showMark(quint16 languageId)
{
    // Row 0 stays marked when no listed id matches.
    int marked = 0;
    for (int i = 0; i < m_languages.size(); ++i) {
        if (m_languages[i].id == languageId) {
            marked = i;
            break;
        }
    }
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = topLevelItem(i);
        item->setCheckState(0, i == marked ? Qt::Checked : Qt::Unchecked);
        QFont font = item->font(0);
        font.setBold(i == marked);
        item->setFont(0, font);
    }
}

std::optional<quint16> LanguageList::selectedLanguage() const
{
    QTreeWidgetItem *item = currentItem();
    if (!item)
        return std::nullopt;
    const int row = indexOfTopLevelItem(item);
    if (row < 0 || row >= m_languages.size())
        return std::nullopt;
    return m_languages[row].id;
}

core::KnownLanguages LanguageList::knownLanguages() const
{
    core::KnownLanguages known;
    known.ids.clear();
    for (const core::LanguageInfo &info : m_languages)
        known.ids.append(info.id);
    // Before fill(), or with nothing found, the list still offers the built-in language.
    if (known.ids.isEmpty())
        known.ids.append(core::SettingsValues::kBuiltInLanguage);
    // The current language is the one the catalogue has loaded, not the ticked or selected row.
    known.current = core::Catalogue::instance().languageId();
    return known;
}

// Relies on the built-in language being in row 0. Rows of language files show a file name, which
// needs no translation.
void LanguageList::retranslate()
{
    if (topLevelItemCount() > 0)
        topLevelItem(0)->setText(1, core::msg(u"txt_LangInternal"));
}

} // namespace qv::ui
