/*
 * Edits a private copy of the program's settings, m_edit, through pages of bound controls, and
 * hands it to the shared Settings object only on Apply. OptionBinder and the header lists write
 * user changes into m_edit and then run afterEdit(), which settles dependent options, enabled
 * states and labels; showValues() goes the other way and puts m_edit on the controls. apply()
 * pushes the copy through core::applySettings() and may be refused, while Cancel reads the
 * settings file again and reloads the copy. The skin tick lives in its list rather than in m_edit,
 * and column widths and slider positions are carried over from the settings in force.
 */
#include "ui/TfrmOptions.h"

#include "archive/ArchiveStore.h"
#include "core/Settings.h"
#include "core/SettingsApply.h"
#include "store/AccountList.h"
#include "ui/ColourPanel.h"
#include "ui/HeaderOrderList.h"
#include "ui/HelpViewer.h"
#include "ui/LanguageList.h"
#include "ui/OptionBinder.h"
#include "ui/SkinList.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qv::ui {

using core::SettingsPage;
using core::SettingsValues;

namespace {

// Grid of the word-count slider. Both ends of its range, 20 and 1000, are multiples of the step,
// so rounding to the grid cannot push a value outside.
constexpr int kAiLinesStep = 20;

// Builds the style sheet of one sample line on the Look page. QColor::name() gives #rrggbb, so an
// alpha part of a colour has no effect here. The four values go in through one arg() call, which
// replaces all the places in a single pass.
QString sampleStyle(const QColor &background, const QColor &text, bool bold, bool italic)
{
    return QStringLiteral("QLabel { background: %1; color: %2; font-weight: %3; font-style: %4; padding: 2px; }")
        .arg(background.name(), text.name(), bold ? QStringLiteral("bold") : QStringLiteral("normal"),
             italic ? QStringLiteral("italic") : QStringLiteral("normal"));
}

} // namespace

// The order matters: the binder comes first because the page builders ask it for controls, the
// pages come next because they create the lists, and values are shown last, when every control
// that showValues() and afterEdit() touch exists.
TfrmOptions::TfrmOptions(core::Settings &settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_edit(settings.values())
    , m_executablePath(QCoreApplication::applicationFilePath())
{
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Настройки"));

    // The binder gets m_edit itself, not m_settings, so a change in a control stays in the
    // window's copy until apply().
    m_binder = new OptionBinder(m_edit, this);
    connect(m_binder, &OptionBinder::edited, this, &TfrmOptions::afterEdit);
    buildPages();

    // The banner is a left-over without function: always off and out of sight.
    m_edit.chShowBanner = false;
    // The languages are listed before showValues() sets the mark of the chosen one among them.
    m_listLang->fill();
    m_chListSkins->fill();
    showValues();

    connect(&core::Catalogue::instance(), &core::Catalogue::languageChanged, this, &TfrmOptions::retranslate);
    // While hidden the window mirrors the options in force, so that an Apply
    // run for another part of the program (the tray menu) never brings back
    // older values.
    connect(&m_settings, &core::Settings::changed, this, [this] {
        // A visible window holds edits the user has not applied, so a change from outside must not
        // overwrite them. For the same reason apply() and readSettings() refresh m_edit themselves
        // instead of relying on this handler.
        if (!isVisible())
            loadFromModel();
    });
}

TfrmOptions::~TfrmOptions() = default;

// ---------------------------------------------------------------- pages

void TfrmOptions::buildPages()
{
    // The list on the left and the stack on the right are filled side by side, so row n of the
    // list is page n of the stack and entry n of core::settingsPages(). currentPage() and
    // setCurrentPage() depend on that.
    m_pageList = new QListWidget(this);
    m_pageList->setObjectName(QStringLiteral("listPages"));
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("pages"));

    for (const core::SettingsPageInfo &info : core::settingsPages()) {
        QWidget *page = nullptr;
        // Every page that settingsPages() returns needs a case here, since the pointer is used
        // straight after the switch.
        switch (info.page) {
        case SettingsPage::Misc: page = buildMiscPage(); break;
        case SettingsPage::CheckMode: page = buildCheckModePage(); break;
        case SettingsPage::AutoCheck: page = buildAutoCheckPage(); break;
        case SettingsPage::Analyzer: page = buildAnalyzerPage(); break;
        case SettingsPage::Preview: page = buildPreviewPage(); break;
        case SettingsPage::Stats: page = buildStatsPage(); break;
        case SettingsPage::Look: page = buildLookPage(); break;
        case SettingsPage::Archive: page = buildArchivePage(); break;
        case SettingsPage::Viruses: page = buildVirusesPage(); break;
        case SettingsPage::Languages: page = buildLanguagesPage(); break;
        case SettingsPage::Skins: page = buildSkinsPage(); break;
        }
        page->setObjectName(QStringLiteral("page_") + info.alias);
        m_pages->addWidget(page);
        m_pageList->addItem(info.title);
    }
    // Measured once all titles are in the list, so the widest one decides; the 24 extra pixels
    // leave room around the text.
    m_pageList->setMaximumWidth(m_pageList->sizeHintForColumn(0) + 24);
    // Done before the connection below, which is harmless: a stacked widget already shows its
    // first page, index 0.
    m_pageList->setCurrentRow(0);
    connect(m_pageList, &QListWidget::currentRowChanged, m_pages, &QStackedWidget::setCurrentIndex);

    auto *applyButton = new QPushButton(QStringLiteral("При&менить"), this);
    applyButton->setObjectName(QStringLiteral("btnApply"));
    // The default button also answers the Enter key.
    applyButton->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    auto *defaults = new QPushButton(QStringLiteral("По умолчанию"), this);
    defaults->setObjectName(QStringLiteral("btnDefault"));
    // The question comes first because a No unticks the autostart box, and that has to be in
    // m_edit before apply() copies it. If apply() is refused, the window simply stays open, so its
    // result is not needed here.
    connect(applyButton, &QPushButton::clicked, this, [this] {
        askAutostart();
        apply();
    });
    connect(cancel, &QPushButton::clicked, this, &TfrmOptions::reject);
    connect(defaults, &QPushButton::clicked, this, &TfrmOptions::resetCurrentPage);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(defaults);
    buttons->addStretch();
    buttons->addWidget(applyButton);
    buttons->addWidget(cancel);

    auto *body = new QHBoxLayout;
    body->addWidget(m_pageList);
    body->addWidget(m_pages, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
}

// Makes a link whose address is the help topic itself. On a click QLabel hands that address back
// through linkActivated, so openHelpTopic() receives for example "6.13" without a table of links.
QLabel *TfrmOptions::helpLink(const QString &topic)
{
    auto *link = new QLabel(QStringLiteral("<a href=\"%1\">Подробнее...</a>").arg(topic));
    // Dots become underscores in the object name: topic 6.13 gives lbHelp6_13.
    link->setObjectName(QStringLiteral("lbHelp") + QString(topic).replace(QLatin1Char('.'), QLatin1Char('_')));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setProperty("helpKeyword", topic);
    connect(link, &QLabel::linkActivated, this, &TfrmOptions::openHelpTopic);
    return link;
}

namespace {

// A page: its controls from the top, the help link at the bottom.
QVBoxLayout *pageLayout(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

// The stretch takes the spare height, which keeps the help link at the bottom edge however tall
// the page is. Pages whose list should grow instead add their link directly.
void finishPage(QVBoxLayout *layout, QLabel *help)
{
    layout->addStretch(1);
    layout->addWidget(help, 0, Qt::AlignLeft);
}

QLabel *caption(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

} // namespace

QWidget *TfrmOptions::buildMiscPage()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page);
    // Kept as a member because askAutostart() may have to untick it.
    m_chAutoRun = m_binder->check("chAutoRun", QStringLiteral("Запускать программу при старте системы"),
                                  &SettingsValues::chAutoRun);
    m_chAutoRun->setToolTip(QStringLiteral("Запись автозапуска: %1")
                                .arg(QDir::toNativeSeparators(core::Autostart::entryPath())));
    // clicked is sent for a user's action but not for setChecked(), so showing stored values does
    // not count as a choice. askAutostart() relies on the difference.
    connect(m_chAutoRun, &QCheckBox::clicked, this, [this] { m_autoRunClicked = true; });
    layout->addWidget(m_chAutoRun);
    layout->addWidget(m_binder->check("chHideToTray", QStringLiteral("При запуске сворачивать программу в трей"),
                            &SettingsValues::chHideToTray));
    layout->addWidget(m_binder->check("chAutoStartMailClient",
                            QStringLiteral("Запускать почтовую программу вместе с программой"),
                            &SettingsValues::chAutoStartMailClient));
    layout->addWidget(m_binder->check("chOnMinToTray", QStringLiteral("При сворачивании помещать программу в трей"),
                            &SettingsValues::chOnMinToTray));
    layout->addWidget(m_binder->check("chCheckUpdate", QStringLiteral("Проверять наличие новой версии программы"),
                            &SettingsValues::chCheckUpdate));
    QCheckBox *banner = m_binder->check("chShowBanner", QStringLiteral("Показывать баннер"), &SettingsValues::chShowBanner);
    QCheckBox *fake = m_binder->check("fake", QStringLiteral("fake"), &SettingsValues::fake);
    QCheckBox *sovet = m_binder->check("SovetDayCheck", QStringLiteral("Показывать совет дня"), &SettingsValues::SovetDayCheck);
    // These three stay bound although nobody sees them, so their options still travel with the
    // rest of m_edit. A hidden widget takes no room in the layout.
    for (QCheckBox *hidden : {banner, fake, sovet}) {
        hidden->setVisible(false);
        layout->addWidget(hidden);
    }
    banner->setEnabled(false);

    auto *ports = new QGroupBox(QStringLiteral("Фильтрующие прокси-серверы"), page);
    auto *grid = new QGridLayout(ports);
    grid->addWidget(caption(ports, "lbPOP3port", QStringLiteral("Порт POP3 сервера:")), 0, 0);
    // Port 0 is excluded, as it does not name a port a mail program could be set to; 65535 is the
    // highest TCP port.
    grid->addWidget(m_binder->number("sePOP3port", 1, 65535, &SettingsValues::sePOP3port), 0, 1);
    grid->addWidget(caption(ports, "lbIMAPport", QStringLiteral("Порт IMAP сервера:")), 1, 0);
    grid->addWidget(m_binder->number("seIMAPport", 1, 65535, &SettingsValues::seIMAPport), 1, 1);
    grid->addWidget(helpLink(QStringLiteral("6.13")), 2, 0, 1, 2, Qt::AlignLeft);
    // Column 2 is empty and takes the spare width, which keeps the number fields close to their
    // captions.
    grid->setColumnStretch(2, 1);
    layout->addWidget(ports);
    finishPage(layout, helpLink(QStringLiteral("6.1")));
    return page;
}

QWidget *TfrmOptions::buildCheckModePage()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page);
    layout->addWidget(m_binder->radioGroup("rgCheckMode", QStringLiteral("Режим проверки"),
                                 {QStringLiteral("Строгий"), QStringLiteral("Осторожный")},
                                 &SettingsValues::rgCheckMode));
    layout->addWidget(m_binder->radioGroup("rgWorkMode", QStringLiteral("Загрузка писем"),
                                 {QStringLiteral("Загружать все письмо"),
                                  QStringLiteral("Загружать только заголовок письма")},
                                 &SettingsValues::rgWorkMode));
    layout->addWidget(m_binder->check("ReloadMailChk", QStringLiteral("Не перекачивать уже прочитанные письма"),
                            &SettingsValues::ReloadMailChk));
    finishPage(layout, helpLink(QStringLiteral("6.2")));
    return page;
}

QWidget *TfrmOptions::buildAutoCheckPage()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page);
    auto *grid = new QGridLayout;
    m_chAutoChech = m_binder->check("chAutoChech", QStringLiteral("Автоматически проверять почту каждые"),
                          &SettingsValues::chAutoChech);
    QSpinBox *autoTime = m_binder->number("seAutoTime", 1, 300, &SettingsValues::seAutoTime);
    QLabel *autoTimeUnit = caption(page, "lbAutoTime", QStringLiteral("мин."));
    m_chAutoGo = m_binder->check("chAutoGo", QStringLiteral("Автоматически обрабатывать почту через"),
                       &SettingsValues::chAutoGo);
    QSpinBox *autoGoTime = m_binder->number("seAutoGoTime", 1, 300, &SettingsValues::seAutoGoTime);
    QLabel *autoGoUnit = caption(page, "lbAutoGoTime", QStringLiteral("мин."));
    grid->addWidget(m_chAutoChech, 0, 0);
    grid->addWidget(autoTime, 0, 1);
    grid->addWidget(autoTimeUnit, 0, 2);
    grid->addWidget(m_chAutoGo, 1, 0);
    grid->addWidget(autoGoTime, 1, 1);
    grid->addWidget(autoGoUnit, 1, 2);
    grid->setColumnStretch(3, 1);
    layout->addLayout(grid);
    // afterEdit() greys these out with their check boxes. It also keeps the two check boxes from
    // being ticked together.
    m_autoTimeWidgets = {autoTime, autoTimeUnit};
    m_autoGoWidgets = {autoGoTime, autoGoUnit};
    finishPage(layout, helpLink(QStringLiteral("6.3")));
    return page;
}

QWidget *TfrmOptions::buildAnalyzerPage()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page);
    layout->addWidget(m_binder->check("chAIWork", QStringLiteral("Обучать анализатор при обработке почты"),
                            &SettingsValues::chAIWork));

    QLabel *title = caption(page, "lbAIlinesTitle", QStringLiteral("Количество анализируемых слов письма:"));
    // Built by hand rather than by the binder because its value must be rounded to the grid before
    // it is stored. The handler, the shower and the follower below do together what the binder
    // does for an ordinary control.
    m_tbAIlines = new QSlider(Qt::Horizontal, page);
    m_tbAIlines->setObjectName(QStringLiteral("tbAIlines"));
    m_tbAIlines->setRange(20, 1000);
    m_tbAIlines->setSingleStep(kAiLinesStep);
    // Five steps make 100, the distance between two tick marks.
    m_tbAIlines->setPageStep(5 * kAiLinesStep);
    m_tbAIlines->setTickInterval(100);
    m_tbAIlines->setTickPosition(QSlider::TicksBelow);
    m_lbAIlines = caption(page, "lbAIlines", QString());
    // Room for five digits is reserved, so the slider beside the label does not change its width
    // when 980 becomes 1000.
    m_lbAIlines->setMinimumWidth(m_lbAIlines->fontMetrics().horizontalAdvance(QStringLiteral("00000")));
    // Rounds to the nearest multiple of 20: 347 gives (347 + 10) / 20 = 17 and so 340, while 350
    // gives 18 and so 360.
    connect(m_tbAIlines, &QSlider::valueChanged, this, [this](int value) {
        // The slider moves in steps of 20 whatever the mouse does.
        const int snapped = qBound(20, (value + kAiLinesStep / 2) / kAiLinesStep * kAiLinesStep, 1000);
        // setValue() runs this handler again with the rounded value, and that inner run updates
        // the label and m_edit. The outer run must stop here, or it would write the unrounded
        // value over them.
        if (snapped != value) {
            m_tbAIlines->setValue(snapped);
            return;
        }
        m_lbAIlines->setText(QString::number(value));
        // While the binder is showing values, only the label follows. A stored 30 would thus
        // appear as 40, yet stay 30 in m_edit until the user moves the slider.
        if (m_binder->showing())
            return;
        m_edit.tbAIlines = value;
        afterEdit();
    });
    // Lets the slider take part in the binder's showAll() like the controls the binder made
    // itself.
    m_binder->addShower([this] { m_tbAIlines->setValue(m_edit.tbAIlines); });
    // The handler alone would not always fill the label. setRange() has already moved the slider
    // from 0 to 20 before the connection exists, so showing a stored 20 changes nothing and sends
    // no signal; the follower sets the text after each afterEdit().
    m_followers.push_back([this] { m_lbAIlines->setText(QString::number(m_tbAIlines->value())); });
    auto *row = new QHBoxLayout;
    row->addWidget(m_tbAIlines, 1);
    row->addWidget(m_lbAIlines);
    layout->addWidget(title);
    layout->addLayout(row);
    // Title, slider and number are greyed out together when learning is off.
    m_aiLinesWidgets = {title, m_tbAIlines, m_lbAIlines};

    layout->addWidget(m_binder->check("chAIDelSpam", QStringLiteral("Помечать для удаления письма, признанные спамом"),
                            &SettingsValues::chAIDelSpam));
    // Kept in analyzer.cfg beside settings.dat; both analyzers keep learning.
    layout->addWidget(m_binder->radioGroup("rgAnalyzerMode", QStringLiteral("Анализатор"),
                                 {QStringLiteral("Классический (списки слов)"),
                                  QStringLiteral("Статистический (счётчики слов)")},
                                 &SettingsValues::rgAnalyzerMode));

    auto *rollback = new QPushButton(QStringLiteral("Откат Базы анализатора"), page);
    rollback->setObjectName(QStringLiteral("btnBaseRollback"));
    connect(rollback, &QPushButton::clicked, this, &TfrmOptions::requestRollback);
    layout->addSpacing(12);
    layout->addWidget(rollback, 0, Qt::AlignLeft);
    finishPage(layout, helpLink(QStringLiteral("6.4")));
    return page;
}

QWidget *TfrmOptions::buildPreviewPage()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page);
    layout->addWidget(m_binder->check("chViewPreviewPanel", QStringLiteral("Показывать панель просмотра письма"),
                            &SettingsValues::chViewPreviewPanel));
    layout->addWidget(m_binder->check("chViewBlockJava",
                            QStringLiteral("Блокировать скрипты, Java и активное содержимое писем"),
                            &SettingsValues::chViewBlockJava));
    layout->addWidget(m_binder->check("chViewRFC822", QStringLiteral("Показывать закладку с заголовками письма (RFC-822)"),
                            &SettingsValues::chViewRFC822));
    layout->addWidget(m_binder->check("chReplaceNetLinks", QStringLiteral("Загружать в письма картинки из интернета"),
                            &SettingsValues::chReplaceNetLinks));
    auto *box = new QGroupBox(QStringLiteral("Заголовки в окне просмотра"), page);
    auto *boxLayout = new QHBoxLayout(box);
    // The HeaderOrderList supplies the list and both move buttons, and the page only places them.
    // false selects the preview lines, true on the Look page the list columns.
    m_viewHeaders = headerList("chViewHeaders", false, "btnViewHeaderUp", "btnViewHeaderDown");
    boxLayout->addWidget(m_viewHeaders->list(), 1);
    auto *moves = new QVBoxLayout;
    moves->addWidget(m_viewHeaders->upButton());
    moves->addWidget(m_viewHeaders->downButton());
    moves->addStretch(1);
    boxLayout->addLayout(moves);
    layout->addWidget(box);
    finishPage(layout, helpLink(QStringLiteral("6.5")));
    return page;
}

QWidget *TfrmOptions::buildStatsPage()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page);
    layout->addWidget(m_binder->check("chUseStatistic", QStringLiteral("Вести статистику почтовых ящиков"),
                            &SettingsValues::chUseStatistic));
    finishPage(layout, helpLink(QStringLiteral("6.6")));
    return page;
}

QWidget *TfrmOptions::buildLookPage()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page);
    auto *box = new QGroupBox(QStringLiteral("Цвета списка писем"), page);
    auto *grid = new QGridLayout(box);
    grid->addWidget(new QLabel(QStringLiteral("Фон"), box), 0, 1, Qt::AlignHCenter);
    grid->addWidget(new QLabel(QStringLiteral("Текст"), box), 0, 2, Qt::AlignHCenter);

    // One row of the colour table. The members are pointers into SettingsValues rather than
    // values, so one loop can build all rows and the samples can read the current m_edit at any
    // later time.
    struct RowSpec {
        const char *prefix;
        QString title;
        qint32 SettingsValues::*bg;
        qint32 SettingsValues::*fg;
        bool SettingsValues::*bold;
        bool SettingsValues::*italic;
    };
    // The empty title of the last row is a mark, not a gap: it tells the loop to put the chDelHigh
    // check box where the other rows have a plain caption.
    const RowSpec rows[] = {
        {"crSpam", QStringLiteral("Спам:"), &SettingsValues::crSpamBg, &SettingsValues::crSpamFg,
         &SettingsValues::crSpamBold, &SettingsValues::crSpamItalic},
        {"crNoSpam", QStringLiteral("Не спам:"), &SettingsValues::crNoSpamBg, &SettingsValues::crNoSpamFg,
         &SettingsValues::crNoSpamBold, &SettingsValues::crNoSpamItalic},
        {"crUnkSpam", QStringLiteral("Не определенные:"), &SettingsValues::crUnkSpamBg, &SettingsValues::crUnkSpamFg,
         &SettingsValues::crUnkSpamBold, &SettingsValues::crUnkSpamItalic},
        {"crDel", QString(), &SettingsValues::crDelBg, &SettingsValues::crDelFg, &SettingsValues::crDelBold,
         &SettingsValues::crDelItalic},
    };
    // Row 0 holds the column headings.
    int r = 1;
    for (const RowSpec &row : rows) {
        const QByteArray prefix(row.prefix);
        if (row.title.isEmpty())
            grid->addWidget(m_binder->check("chDelHigh", QStringLiteral("Письма для удаления:"), &SettingsValues::chDelHigh), r, 0);
        else
            grid->addWidget(new QLabel(row.title, box), r, 0);
        // Prefix and suffix together give the control's name, so crSpam yields crSpamBg, crSpamFg,
        // crSpamBold and crSpamItalic.
        grid->addWidget(m_binder->colour(QByteArray(prefix + "Bg").constData(), row.bg), r, 1);
        grid->addWidget(m_binder->colour(QByteArray(prefix + "Fg").constData(), row.fg), r, 2);
        QToolButton *bold = m_binder->style(QByteArray(prefix + "Bold").constData(), QStringLiteral("Ж"), row.bold);
        QFont boldFont = bold->font();
        boldFont.setBold(true);
        bold->setFont(boldFont);
        bold->setToolTip(QStringLiteral("Жирный"));
        QToolButton *italic = m_binder->style(QByteArray(prefix + "Italic").constData(), QStringLiteral("К"), row.italic);
        QFont italicFont = italic->font();
        italicFont.setItalic(true);
        italic->setFont(italicFont);
        italic->setToolTip(QStringLiteral("Курсив"));
        grid->addWidget(bold, r, 3);
        grid->addWidget(italic, r, 4);
        auto *sample = new QLabel(QStringLiteral("Пример письма"), box);
        sample->setObjectName(QString::fromLatin1(prefix + "Sample"));
        grid->addWidget(sample, r, 5);
        // The row is captured by value because the rows array ends with this method, while the
        // follower runs for as long as the window lives. It reads m_edit on each run, so the
        // sample also follows a page reset and a reload.
        m_followers.push_back([this, sample, row] {
            sample->setStyleSheet(sampleStyle(OptionBinder::toColour(m_edit.*row.bg),
                                              OptionBinder::toColour(m_edit.*row.fg), m_edit.*row.bold,
                                              m_edit.*row.italic));
        });
        ++r;
    }
    // After four rows r is 5, the first free line; the link spans all six columns, 0 to 5.
    grid->addWidget(helpLink(QStringLiteral("6.7")), r, 0, 1, 6, Qt::AlignLeft);
    grid->setColumnStretch(5, 1);
    layout->addWidget(box);
    layout->addWidget(m_binder->check("chListRectangle", QStringLiteral("Разделительные линии в списке писем"),
                            &SettingsValues::chListRectangle));

    auto *columns = new QGroupBox(QStringLiteral("Колонки списка писем"), page);
    auto *columnsLayout = new QHBoxLayout(columns);
    m_listHeaders = headerList("chListHeaders", true, "btnListHeaderUp", "btnListHeaderDown");
    columnsLayout->addWidget(m_listHeaders->list(), 1);
    auto *moves = new QVBoxLayout;
    moves->addWidget(m_listHeaders->upButton());
    moves->addWidget(m_listHeaders->downButton());
    moves->addStretch(1);
    moves->addWidget(helpLink(QStringLiteral("6.8")));
    columnsLayout->addLayout(moves);
    layout->addWidget(columns);
    return page;
}

QWidget *TfrmOptions::buildArchivePage()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page);
    layout->addWidget(m_binder->check("chArchive", QStringLiteral("Сохранять письма в архиве при обработке"),
                            &SettingsValues::chArchive));
    QCheckBox *noSpam = m_binder->check("chArchiveNoSpam", QStringLiteral("письма, помеченные как не спам"),
                              &SettingsValues::chArchiveNoSpam);
    QCheckBox *spam = m_binder->check("chArchiveSpam", QStringLiteral("письма, помеченные как спам"),
                            &SettingsValues::chArchiveSpam);
    QCheckBox *del = m_binder->check("chArchiveDel", QStringLiteral("письма, помеченные для удаления"),
                           &SettingsValues::chArchiveDel);
    // The indent shows that these kinds depend on chArchive above them; afterEdit() enables them
    // only while that option is on.
    for (QCheckBox *kind : {noSpam, spam, del}) {
        auto *indent = new QHBoxLayout;
        indent->addSpacing(20);
        indent->addWidget(kind);
        layout->addLayout(indent);
    }
    m_archiveKindWidgets = {noSpam, spam, del};
    QCheckBox *files = m_binder->check("chArchiveFiles", QStringLiteral("сохранять вложенные файлы"),
                             &SettingsValues::chArchiveFiles);
    // Still bound, so its option is kept in m_edit. It is left out of m_archiveKindWidgets on
    // purpose of the loop there: being in it would enable the box again whenever chArchive is on.
    files->setVisible(false);
    files->setEnabled(false);
    layout->addWidget(files);

    auto *clearRow = new QHBoxLayout;
    clearRow->addWidget(m_binder->check("chArchiveClear", QStringLiteral("Автоматически очищать архив через"),
                              &SettingsValues::chArchiveClear));
    QSpinBox *days = m_binder->number("lbArchiveClearDays", 1, 999, &SettingsValues::lbArchiveClearDays);
    QLabel *daysUnit = caption(page, "lbArchiveClearDaysUnit", QStringLiteral("дней"));
    clearRow->addWidget(days);
    clearRow->addWidget(daysUnit);
    clearRow->addStretch(1);
    layout->addSpacing(8);
    layout->addLayout(clearRow);
    m_archiveClearWidgets = {days, daysUnit};

    auto *clearNow = new QPushButton(QStringLiteral("Очистить &сейчас"), page);
    clearNow->setObjectName(QStringLiteral("btnArchiveClear"));
    connect(clearNow, &QPushButton::clicked, this, &TfrmOptions::clearArchiveNow);
    layout->addWidget(clearNow, 0, Qt::AlignLeft);
    finishPage(layout, helpLink(QStringLiteral("6.9")));
    return page;
}

QWidget *TfrmOptions::buildVirusesPage()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page);
    layout->addWidget(m_binder->check("chCheckVir", QStringLiteral("Проверять письма на вирусы"), &SettingsValues::chCheckVir));
    // Kept as a member because afterEdit() enables it only while virus checking is on.
    m_chMarkVirForDel = m_binder->check("chMarkVirForDel", QStringLiteral("Помечать для удаления письма с вирусами"),
                              &SettingsValues::chMarkVirForDel);
    layout->addWidget(m_chMarkVirForDel);
    finishPage(layout, helpLink(QStringLiteral("6.10")));
    return page;
}

QWidget *TfrmOptions::buildLanguagesPage()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page);
    m_listLang = new LanguageList(page);
    // A double click does the same as the button below. Both only set the choice in m_edit; the
    // language itself is loaded by apply().
    connect(m_listLang, &QTreeWidget::itemDoubleClicked, this, [this] { markSelectedLanguage(); });
    layout->addWidget(m_listLang, 1);
    auto *makeDefault = new QPushButton(QStringLiteral("Сделать по умолчанию"), page);
    makeDefault->setObjectName(QStringLiteral("btnLangDefault"));
    connect(makeDefault, &QPushButton::clicked, this, &TfrmOptions::markSelectedLanguage);
    layout->addWidget(makeDefault, 0, Qt::AlignLeft);
    layout->addWidget(helpLink(QStringLiteral("6.11")), 0, Qt::AlignLeft);
    return page;
}

QWidget *TfrmOptions::buildSkinsPage()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page);
    // The tick in this list is not part of m_edit, so page resets and reloads of the copy do not
    // move it; apply() asks the list directly.
    m_chListSkins = new SkinList(page);
    layout->addWidget(m_chListSkins, 1);
    layout->addWidget(helpLink(QStringLiteral("6.12")), 0, Qt::AlignLeft);
    return page;
}

// Makes one list of headers with its two move buttons, working on m_edit, and sends its edits
// through afterEdit() like those of the binder's controls.
HeaderOrderList *TfrmOptions::headerList(const char *name, bool columns, const char *upName, const char *downName)
{
    const auto kind = columns ? HeaderOrderList::Kind::ListColumns : HeaderOrderList::Kind::PreviewLines;
    auto *list = new HeaderOrderList(m_edit, kind, name, upName, downName, this);
    connect(list, &HeaderOrderList::edited, this, &TfrmOptions::afterEdit);
    return list;
}

// ---------------------------------------------------------------- values

void TfrmOptions::loadFromModel()
{
    // Replaces the whole copy, so edits not yet applied are gone after this call.
    m_edit = m_settings.values();
    m_edit.chShowBanner = false;
    showValues();
}

void TfrmOptions::showValues()
{
    // The controls are filled first and afterEdit() comes last, since its followers read both
    // m_edit and the slider that showAll() has just set.
    m_binder->showAll();
    fillHeaderLists();
    showLanguageMark();
    afterEdit();
}

// Runs after each edit and each showing of values, and brings everything that depends on another
// option back in line. It can be called at any time once the pages exist, and calling it twice
// changes nothing more.
void TfrmOptions::afterEdit()
{
    // While the automatic check runs on a timer, processing is not started
    // by a second timer of its own.
    m_binder->quietly([this] {
        // With both options on, the second one loses: chAutoGo is cleared in m_edit and its box
        // unticked. The field is set by hand because the box is changed inside quietly().
        if (m_edit.chAutoChech && m_edit.chAutoGo) {
            m_edit.chAutoGo = false;
            m_chAutoGo->setChecked(false);
        }
    });
    // While the automatic check is on, the other box cannot be ticked at all, so the pair cannot
    // come up again through the controls.
    m_chAutoGo->setEnabled(!m_edit.chAutoChech);
    for (QWidget *w : std::as_const(m_autoTimeWidgets))
        w->setEnabled(m_edit.chAutoChech);
    // Reads chAutoGo after the rule above may have cleared it, so its minutes are greyed out in
    // the same pass.
    for (QWidget *w : std::as_const(m_autoGoWidgets))
        w->setEnabled(m_edit.chAutoGo);
    for (QWidget *w : std::as_const(m_archiveKindWidgets))
        w->setEnabled(m_edit.chArchive);
    for (QWidget *w : std::as_const(m_archiveClearWidgets))
        w->setEnabled(m_edit.chArchiveClear);
    for (QWidget *w : std::as_const(m_aiLinesWidgets))
        w->setEnabled(m_edit.chAIWork);
    m_chMarkVirForDel->setEnabled(m_edit.chCheckVir);
    // The followers run last and therefore see the settled values.
    for (const auto &follow : m_followers)
        follow();
}

core::SettingsPage TfrmOptions::currentPage() const
{
    return core::settingsPages()[std::size_t(m_pages->currentIndex())].page;
}

// Only the row is set; the connection made in buildPages() turns the stack. A page that is not in
// the table leaves the selection as it is.
void TfrmOptions::setCurrentPage(SettingsPage page)
{
    const auto pages = core::settingsPages();
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i].page == page)
            m_pageList->setCurrentRow(int(i));
}

void TfrmOptions::resetCurrentPage()
{
    // Only the fields of the visible page go back to their defaults, and only in m_edit. Edits on
    // other pages stay, and nothing is in force before Apply.
    core::resetSettingsPage(m_edit, currentPage());
    showValues();
}

// ---------------------------------------------------------------- header lists and typed numbers

void TfrmOptions::fillHeaderLists()
{
    m_listHeaders->fill();
    m_viewHeaders->fill();
}

// ---------------------------------------------------------------- languages

void TfrmOptions::showLanguageMark()
{
    m_listLang->showMark(m_edit.langId);
}

void TfrmOptions::markSelectedLanguage()
{
    const std::optional<quint16> selected = m_listLang->selectedLanguage();
    // Without a selected row the earlier choice stays.
    if (!selected)
        return;
    m_edit.langId = *selected;
    showLanguageMark();
}

void TfrmOptions::retranslate()
{
    fillHeaderLists();
    m_listLang->retranslate();
}

// ---------------------------------------------------------------- skins

QString TfrmOptions::tickedSkin() const
{
    return m_chListSkins->tickedSkin();
}

bool TfrmOptions::skinPicked() const
{
    return m_chListSkins->picked();
}

// ---------------------------------------------------------------- editors

void TfrmOptions::clearArchiveNow()
{
    // Override cursors are stacked, so each one set needs exactly one restore. The clearing acts
    // at once and does not wait for Apply.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    archive::ClearArchive();
    QApplication::restoreOverrideCursor();
}

void TfrmOptions::requestRollback()
{
    // This also guards at(0) below: without a list, or with an empty one, nothing is requested.
    if (!m_accounts || m_accounts->count() == 0)
        return;
    // The window only asks for the rollback, passing on the BackUpEvery value of the first
    // account; whoever is connected carries it out.
    Q_EMIT rollbackRequested(int(m_accounts->at(0).BackUpEvery));
}

void TfrmOptions::openHelpTopic(const QString &key)
{
    // The qualified name is needed. Inside this method the plain name would find the method itself
    // and call it without end.
    qv::ui::openHelpTopic(key);
}

// ---------------------------------------------------------------- read, Apply, Cancel

void TfrmOptions::showEvent(QShowEvent *event)
{
    // Opening the window starts from the options in force (the tray menu
    // may have changed some); a restore from minimised keeps the edits.
    if (!event->spontaneous()) {
        loadFromModel();
        // The skin list has its own state outside m_edit, so it is refreshed separately.
        m_chListSkins->fill();
    }
    QDialog::showEvent(event);
}

core::SettingsFile::ReadResult TfrmOptions::readSettings()
{
    // Kept to find out at the end whether anything in force has really changed.
    const SettingsValues before = m_settings.values();
    // The read goes over what the window shows, so that without a file the
    // window's values stay; the sliders and widths are not the window's.
    SettingsValues shown = m_edit;
    shown.columnWidths = before.columnWidths;
    shown.slider1 = before.slider1;
    shown.slider2 = before.slider2;
    core::SettingsFile::ReadResult result;
    {
        // Values are set twice here, first from the window and then from the file. Followers must
        // not act on the state in between, which may contain edits the user is just giving up.
        const QSignalBlocker quiet(&m_settings);
        m_settings.setValues(shown);
        result = m_settings.load(m_listLang->knownLanguages());
    }
    // The blocker is out of scope by now, so followers get a single signal for the whole read, and
    // none if the result equals the old values.
    if (m_settings.values() != before)
        Q_EMIT m_settings.changed();
    // Called directly because the handler of changed() skips a visible window, and because no
    // signal comes when the values in force are the same although m_edit still differs from them.
    loadFromModel();
    return result;
}

// Puts the window's copy in force, saves it and closes the window. Returns false only when
// core::applySettings() does not accept the values; the old ones are then back in m_settings and
// the window stays open with the edits.
bool TfrmOptions::apply()
{
    // Without a new pick the skin is not applied again. The ticked skin has to become the current
    // one before the request below is built, as that takes the current name and index.
    if (m_chListSkins->picked()) {
        Q_EMIT skinApplyRequested(m_chListSkins->tickedSkin());
        m_chListSkins->makeTickedCurrent();
    }
    m_edit.chShowBanner = false;

    core::Catalogue &catalogue = core::Catalogue::instance();
    if (m_edit.langId != catalogue.languageId())
        catalogue.loadLanguageId(m_edit.langId);
    // The file keeps the language actually in use (a vanished file falls back).
    m_edit.langId = catalogue.languageId();
    // langId may just have changed to the language actually loaded, so the mark is set again to
    // match it.
    showLanguageMark();
    fillHeaderLists();

    // Serves three purposes: the source of the fields the window does not own, the state to return
    // to on refusal, and the measure of whether followers need to be told.
    const SettingsValues before = m_settings.values();
    SettingsValues next = m_edit;
    // Widths and slider positions can change elsewhere while this window is open, so the copy in
    // m_edit may be out of date and must not win.
    next.columnWidths = before.columnWidths;
    next.slider1 = before.slider1;
    next.slider2 = before.slider2;

    const core::SettingsApplyRequest request{m_executablePath, m_chListSkins->currentSkinName(),
                                                  m_chListSkins->currentSkinIndex()};

    core::SettingsApplyOutcome outcome;
    {
        // Nobody follows an Apply that may still be refused.
        const QSignalBlocker quiet(&m_settings);
        // applySettings() works on the Settings object, so the new values go in first. On refusal
        // the old ones return under the same blocker, and no follower ever sees the rejected set.
        m_settings.setValues(next);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        outcome = core::applySettings(m_settings, request);
        QApplication::restoreOverrideCursor();
        if (!outcome.accepted())
            m_settings.setValues(before);
    }

    const QString warning = core::msg(u"msg_Warning");
    if (outcome.portsNotice)
        QMessageBox::warning(this, warning, core::msg(u"msg_reboot_app"));
    // The refusal concerns the list's columns, so the page that holds them is brought up before
    // the message box covers the window.
    if (!outcome.accepted()) {
        setCurrentPage(SettingsPage::Look);
        QMessageBox::warning(this, warning, core::msg(u"msg_no_headers"));
        return false;
    }

    // Sent after the blocker has ended and only for a real difference.
    if (m_settings.values() != before)
        Q_EMIT m_settings.changed();

    // The options are in force either way; a file that could not be written
    // is said, not passed over.
    if (!outcome.written)
        QMessageBox::warning(this, warning,
                             QStringLiteral("Не удалось сохранить настройки в файл settings.dat: %1").arg(outcome.error));
    if (outcome.autostart == core::Autostart::Change::Failed)
        QMessageBox::warning(this, warning, QStringLiteral("Не удалось изменить автозапуск программы."));

    // Takes back what is now in force, so the copy and m_settings agree when the window closes.
    // accept() does not pass through reject(), so the file is not read again.
    m_edit = m_settings.values();
    accept();
    return true;
}

// Settles whether the program may start with the system, before Apply writes anything. It can
// change the autostart box but never stops the Apply.
void TfrmOptions::askAutostart()
{
    // Someone who clicked the box has already answered, whichever way it now stands, so the choice
    // is recorded and no question follows.
    if (m_autoRunClicked) {
        core::rememberAutostartChoice();
        return;
    }
    if (!core::autostartChoicePending(m_edit))
        return;
    const auto answer = QMessageBox::question(
        this, windowTitle(),
        QStringLiteral("Запускать Quorvex при входе в систему?\n\n"
                       "Для этого будет создан файл %1. Изменить выбор можно в настройках, "
                       "на странице «Разное».")
            .arg(QDir::toNativeSeparators(core::Autostart::entryPath())),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // Recorded for Yes and No alike, since a refusal is an answer too.
    core::rememberAutostartChoice();
    // Unticking the bound box carries the No towards m_edit, from which apply() takes its values.
    // Yes leaves the box as it is.
    if (answer != QMessageBox::Yes)
        m_chAutoRun->setChecked(false);
}

// Besides the Cancel button, QDialog calls this for the Escape key and for closing the window by
// its frame, so all these ways give up the edits alike. The settings are read back before the
// window is hidden.
void TfrmOptions::reject()
{
    readSettings();
    QDialog::reject();
}

} // namespace qv::ui
