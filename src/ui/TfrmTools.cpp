/*
 * Builds the filter dialog as four pages in a stack, switched by an exclusive group of side
 * buttons whose ids are the stack indexes. The constructor creates every page and control once;
 * showEvent() loads the slider marks and the white list copy into them, and done() writes both
 * back. Between these two calls the marks live in m_band alone, and showBandLabels() turns them
 * into the three range texts. The settings are therefore read at each showing and changed at
 * closing, not while a mark is being dragged.
 */
#include "ui/TfrmTools.h"

#include "core/Settings.h"
#include "ui/CalibrationBox.h"
#include "ui/HelpViewer.h"
#include "ui/ProbabilityBand.h"
#include "ui/RulesPage.h"
#include "ui/VirusPage.h"
#include "ui/WhiteListPage.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv::ui {
namespace {

// One side button: its object name, and its caption as UTF-8 bytes, which is why the caption goes
// through fromUtf8().
struct PageInfo {
    const char *button;
    const char *caption;
};
// The position in this table is the button's id and the page's index in the stack, so it must keep
// the order of the Page enum and of the addWidget() calls in the constructor.
constexpr PageInfo kPages[] = {
    {"btnWhiteList", "Белый список"},
    {"btnRules", "Правила"},
    {"btnProbability", "Процент вероятности"},
    {"btnViruses", "Вирусы"},
};

// A box with rounded corners, filled with `fill`.
QFrame *roundedBox(const char *name, const QColor &fill, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(QLatin1String(name));
    // The rule is tied to the object name because a QLabel is a QFrame too: a plain QFrame rule
    // would also frame the labels inside the box. The border is the fill with its HSV value
    // divided by 1.4, so 255 becomes 182.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
                           .arg(QLatin1String(name), fill.name(), fill.darker(140).name()));
    return box;
}

} // namespace

// The context is copied into m_context before the body runs, since probabilityPage(), called from
// here, passes that member on to the calibration box.
TfrmTools::TfrmTools(const FiltersContext &context, QWidget *parent)
    : QDialog(parent), m_context(context)
{
    setObjectName(QStringLiteral("frmTools"));
    setWindowTitle(QStringLiteral("Фильтры"));

    // The dialog is the parent for the moment only; the layout in page() moves each of these
    // widgets under its page.
    m_whiteList = new WhiteListPage(context, this);
    m_rules = new RulesPage(context, this);
    m_viruses = new VirusPage(this);

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("pcFilters"));
    m_pages->addWidget(page(QStringLiteral("Письма от адресов из белого списка никогда не считаются спамом. Внесите "
                                           "сюда адреса друзей и коллег; в шаблонах можно использовать знаки * и ?."),
                            QStringLiteral("2.2"), m_whiteList));
    m_pages->addWidget(page(QStringLiteral("Правила применяются к каждому новому письму по порядку. Снимите отметку, "
                                           "чтобы правило больше не применялось, не удаляя его."),
                            QStringLiteral("2.3"), m_rules));
    // This call also sets m_band, m_calibration and the three range labels, which showEvent() and
    // done() later use without a null check.
    m_pages->addWidget(page(QStringLiteral("Передвигая метки под полосой, задайте, до какой вероятности письмо "
                                           "считается не спамом и начиная с какой — спамом."),
                            QStringLiteral("2.4"), probabilityPage()));
    m_pages->addWidget(page(QStringLiteral("Письма с темами и вложениями известных почтовых вирусов помечаются. "
                                           "Регулярно обновляйте базу описаний вирусов с сервера."),
                            QStringLiteral("2.55"), m_viruses));

    auto *side = new QVBoxLayout;
    m_pageButtons = new QButtonGroup(this);
    m_pageButtons->setExclusive(true);
    // The bound must equal the number of kPages entries and of stack pages. The loop index becomes
    // the id, so a click on "Вирусы" sends 3 and shows the fourth page.
    for (int i = 0; i < 4; ++i) {
        auto *button = new QToolButton(this);
        button->setObjectName(QLatin1String(kPages[i].button));
        button->setText(QString::fromUtf8(kPages[i].caption));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumHeight(44);
        m_pageButtons->addButton(button, i);
        side->addWidget(button);
    }
    side->addStretch(1);
    // Checking a button from code emits no idClicked; the stack already stands on its first page,
    // so button and page agree.
    m_pageButtons->button(WhiteListPageIndex)->setChecked(true);
    connect(m_pageButtons, &QButtonGroup::idClicked, m_pages, &QStackedWidget::setCurrentIndex);

    auto *close = new QPushButton(QStringLiteral("&Закрыть"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setDefault(true);
    // accept() ends in done(), and so do Esc and the window's close button by way of reject().
    // Each way out keeps the changes; there is no cancelling.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto *body = new QHBoxLayout;
    auto *sideBox = new QWidget(this);
    sideBox->setFixedWidth(150);
    sideBox->setLayout(side);
    side->setContentsMargins(0, 0, 0, 0);
    body->addWidget(sideBox);
    body->addWidget(m_pages, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(bottom);
    resize(640, 440);
}

// Puts the explanation box above `content` and returns the page for the stack. The topic serves as
// link target, as help keyword and, altered, as part of the link's object name.
QWidget *TfrmTools::page(const QString &explanation, const QString &helpTopic, QWidget *content)
{
    auto *page = new QWidget(this);
    QFrame *box = roundedBox("pnlExplanation", QColor(255, 251, 230), page);
    auto *text = new QLabel(explanation, box);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    auto *link = new QLabel(QStringLiteral("<a href=\"%1\">Подробнее...</a>").arg(helpTopic), box);
    // Dots become underscores, so topic 2.55 gives lbHelp2_55. The topic is copied first because
    // replace() changes the string it is called on.
    link->setObjectName(QStringLiteral("lbHelp") + QString(helpTopic).replace(QLatin1Char('.'), QLatin1Char('_')));
    link->setProperty("helpKeyword", helpTopic);
    link->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The signal carries the link's href, which is the topic itself, so one handler suits every
    // page.
    connect(link, &QLabel::linkActivated, this, [](const QString &topic) { openHelpTopic(topic); });
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(10, 6, 10, 6);
    boxLayout->addWidget(text);
    boxLayout->addWidget(link, 0, Qt::AlignRight);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    layout->addWidget(content, 1);
    return page;
}

// The order matters here: the band comes first because the calibration box takes a pointer to it,
// and the labels must exist before showBandLabels() fills them.
QWidget *TfrmTools::probabilityPage()
{
    auto *page = new QWidget(this);
    m_band = new ProbabilityBand(page);
    auto *legend = new QHBoxLayout;
    struct Box {
        const char *name;
        QColor fill;
        const char *caption;
        // Address of the member that receives the label created in the loop, so that
        // showBandLabels() can reach it later.
        QLabel **range;
        const char *rangeName;
    };
    const Box boxes[] = {
        {"pnlNotSpam", QColor(128, 255, 128), "Не спам", &m_lbNotSpam, "lbNotSpamRange"},
        {"pnlUnsure", QColor(255, 245, 128), "Не уверен", &m_lbUnsure, "lbUnsureRange"},
        {"pnlSpam", QColor(255, 159, 128), "Спам", &m_lbSpam, "lbSpamRange"},
    };
    for (const Box &b : boxes) {
        QFrame *frame = roundedBox(b.name, b.fill, page);
        frame->setMinimumSize(110, 56);
        auto *caption = new QLabel(QString::fromUtf8(b.caption), frame);
        caption->setStyleSheet(QStringLiteral("background: transparent; border: none; font-weight: bold;"));
        *b.range = new QLabel(frame);
        (*b.range)->setObjectName(QLatin1String(b.rangeName));
        (*b.range)->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        auto *inner = new QVBoxLayout(frame);
        inner->addWidget(caption, 0, Qt::AlignHCenter);
        inner->addWidget(*b.range, 0, Qt::AlignHCenter);
        legend->addWidget(frame);
    }
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->addWidget(m_band, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addLayout(legend);
    layout->addSpacing(16);
    m_calibration = new CalibrationBox(m_context, m_band, page);
    layout->addWidget(m_calibration);
    layout->addStretch(1);
    connect(m_band, &ProbabilityBand::marksMoved, this, &TfrmTools::showBandLabels);
    showBandLabels();
    return page;
}

// Called after each move of a mark and after the marks are placed from the settings, so the texts
// follow the band in both cases.
void TfrmTools::showBandLabels()
{
    const ProbabilityBand::Labels labels = m_band->labels();
    m_lbNotSpam->setText(labels.notSpam);
    m_lbUnsure->setText(labels.unsure);
    m_lbSpam->setText(labels.spam);
}

int TfrmTools::currentPage() const
{
    return m_pages->currentIndex();
}

// An id without a button changes nothing. The stack is switched explicitly, since setChecked()
// does not emit the idClicked signal that a user's click does.
void TfrmTools::setCurrentPage(int page)
{
    if (QAbstractButton *button = m_pageButtons->button(page)) {
        button->setChecked(true);
        m_pages->setCurrentIndex(page);
    }
}

void TfrmTools::setFileChooser(FileChooser chooser)
{
    m_whiteList->setFileChooser(std::move(chooser));
}

void TfrmTools::showEvent(QShowEvent *event)
{
    // A spontaneous event comes from the window system, for example when a minimized window is
    // restored. Loading then would throw away marks moved since the dialog was opened.
    if (!event->spontaneous()) {
        const core::SettingsValues values = m_context.settings->values();
        m_band->setOffsets(values.slider1, values.slider2);
        showBandLabels();
        m_whiteList->takeCopy();
        m_calibration->refreshMailboxes();
    }
    QDialog::showEvent(event);
}

void TfrmTools::done(int result)
{
    // Must be tested before QDialog::done() hides the window. A dialog that is not showing has
    // nothing to hand back, and its marks may be older than the settings.
    if (isVisible()) {
        m_whiteList->handBack();
        const int first = m_band->firstOffset();
        const int second = m_band->secondOffset();
        // Read anew, so the comparison is with the settings as they are now rather than as they
        // were at showing.
        const core::SettingsValues values = m_context.settings->values();
        // Unmoved marks cause neither an edit nor a save. If the settings hold 20 and 80 and the
        // marks stand at 20 and 85, both values are stored in a single edit.
        if (values.slider1 != first || values.slider2 != second) {
            m_context.settings->edit([&](core::SettingsValues &v) {
                v.slider1 = first;
                v.slider2 = second;
            });
            // The save callback is optional; without one the new values stay in the settings
            // object only.
            if (m_context.saveSettings)
                m_context.saveSettings();
        }
    }
    QDialog::done(result);
}

} // namespace qv::ui
