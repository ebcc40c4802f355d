/*
 * Shows one message with its header lines, spam picture and verdict reason, and offers a reply and
 * printing. ShowPreview hands the text to the MessageView first, then takes the decoded sender,
 * recipient and subject from it into m_fields, which later feeds the header lines, quickReply and
 * printTo. ClearPreview empties the same state and disables the two commands. Option changes
 * arrive through followSettings, which compares them with m_rfcShown and m_blockRemote, the values
 * the view was last given, and touches the view just where they differ.
 */
#include "ui/PreviewPanel.h"

#include "classify/MessageJudge.h"
#include "classify/RuleEvaluation.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/Settings.h"
#include "core/TLogSession.h"
#include "ui/MainPictures.h"
#include "ui/MessagePrinter.h"
#include "ui/SafeHtmlView.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace qv::ui {

PreviewPanel::PreviewPanel(core::Settings &settings, core::TTempFilesStack &tempFiles, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_view(new MessageView(tempFiles, true, this))
{
    setObjectName(QStringLiteral("PanelPreview"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    // Object names count from 1 and the arrays from 0: row 0 holds lbHeader1 and edHeader1. What a
    // row shows is decided later, in fillHeaderLines.
    for (int i = 0; i < 3; ++i) {
        auto *title = new QLabel(this);
        title->setObjectName(QStringLiteral("lbHeader%1").arg(i + 1));
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("edHeader%1").arg(i + 1));
        edit->setReadOnly(true);
        edit->setFrame(false);
        grid->addWidget(title, i, 0);
        grid->addWidget(edit, i, 1);
        m_titles[std::size_t(i)] = title;
        m_edits[std::size_t(i)] = edit;
    }
    grid->setColumnStretch(1, 1);
    top->addLayout(grid, 1);

    m_spamPicture = new QLabel(this);
    m_spamPicture->setObjectName(QStringLiteral("imgPreviewSpam"));
    // The fixed size keeps the room when ClearPreview removes the picture, so the header lines do
    // not shift.
    m_spamPicture->setFixedSize(16, 16);
    top->addWidget(m_spamPicture, 0, Qt::AlignTop);
    // The buttons stand beside the header lines, one under the other, so
    // the lines keep the width.
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(0);
    top->addLayout(buttons);
    // Makes a button as a child of the panel and stacks it below the earlier ones, so the order of
    // the calls is the order on screen.
    const auto button = [this, buttons](const char *name, const QString &text) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setAutoRaise(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(b);
        return b;
    };
    m_quickReply = button("btnQuickReply", QStringLiteral("Быстрый ответ..."));
    m_print = button("btnPrint", QStringLiteral("Печать..."));
    QToolButton *hide = button("btnHidePreviewPanel", QStringLiteral("Скрыть панель просмотра"));
    layout->addLayout(top);
    // Message text may be hostile: the reason (sender, rule names, words)
    // is shown as plain text.
    m_reason = new QLabel(this);
    m_reason->setObjectName(QStringLiteral("lbVerdictReason"));
    m_reason->setTextFormat(Qt::PlainText);
    m_reason->setWordWrap(true);
    m_reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_reason->setContentsMargins(4, 1, 4, 1);
    // The rule selects by the object name set above, so the two must change together. Both colours
    // are fixed to keep the text readable under a dark palette.
    m_reason->setStyleSheet(QStringLiteral("QLabel#lbVerdictReason { background: #fffbe6; color: #202020; }"));
    layout->addWidget(m_reason);
    layout->addWidget(m_view, 1);

    connect(m_quickReply, &QToolButton::clicked, this, &PreviewPanel::quickReply);
    connect(m_print, &QToolButton::clicked, this, &PreviewPanel::print);
    connect(hide, &QToolButton::clicked, this, &PreviewPanel::hideRequested);
    // The handler changes just the setting; the tab itself follows in followSettings, by way of
    // Settings::changed. A failed save is logged, and the changed value is not taken back here.
    connect(m_view, &MessageView::rfcToggleRequested, this, [this] {
        m_settings.edit([](core::SettingsValues &v) { v.chViewRFC822 = !v.chViewRFC822; });
        QString error;
        if (!m_settings.save(&error))
            core::logText(QStringLiteral("error: save settings: ") + error);
    });
    connect(&m_settings, &core::Settings::changed, this, &PreviewPanel::followSettings);
    // The titles are catalogue texts, so a new language needs them fetched again.
    connect(&core::Catalogue::instance(), &core::Catalogue::languageChanged, this, &PreviewPanel::fillHeaderLines);

    // The remembered options must be set before the first message is shown, as viewOptions reads
    // them and not the settings. ClearPreview comes last because it uses the labels and buttons
    // made above.
    const core::SettingsValues v = m_settings.values();
    m_rfcShown = v.chViewRFC822;
    m_blockRemote = !v.chReplaceNetLinks;
    ClearPreview();
}

MessageView::Options PreviewPanel::viewOptions() const
{
    MessageView::Options options;
    options.blockRemoteImages = m_blockRemote;
    options.rfcTab = m_rfcShown;
    return options;
}

void PreviewPanel::ShowPreview(const check::MessageEntry &entry, const QByteArray &text)
{
    // Must come first: prepared() below describes the message the view was last given.
    m_view->showMessage(text, viewOptions());
    // The characters as sent; where the stored text yields nothing (a text
    // that could not be fetched), what the entry holds.
    const mail::UnicodeFields &sent = m_view->prepared().fields;
    // The choice is made field by field: a message with a decoded subject but no decoded sender
    // takes only the sender from the entry, whose bytes are read as Windows-1251.
    const auto field = [&entry](const QString &unicode, int index) {
        return unicode.isEmpty() ? core::fromCp1251(entry.value(index)) : unicode;
    };
    m_fields = {field(sent.From, classify::kFrom), field(sent.To, classify::kTo),
                field(sent.Subject, classify::kSubject)};
    fillHeaderLines();
    m_spamPicture->setPixmap(pictures::mark(entry.value(classify::kSpamMark) == "1" ? 1 : 0));
    m_reason->hide();
    m_quickReply->setEnabled(true);
    m_print->setEnabled(true);
}

void PreviewPanel::ClearPreview()
{
    m_view->clearMessage();
    m_fields = {};
    fillHeaderLines();
    m_spamPicture->clear();
    m_reason->hide();
    m_quickReply->setEnabled(false);
    m_print->setEnabled(false);
}

void PreviewPanel::ShowReason(const classify::JudgeReason &reason)
{
    m_reason->setText(reasonText(reason));
    m_reason->show();
}

// Joins the parts in a fixed order: white list, virus, rules, spam words, other words. One rule X
// and the word foo of weight 97 give "Почему: правило «X»; слова спама: foo 97".
QString PreviewPanel::reasonText(const classify::JudgeReason &reason)
{
    const auto quoted = [](const QList<QByteArray> &names) {
        QStringList out;
        for (const QByteArray &name : names)
            out << QStringLiteral("«%1»").arg(core::fromCp1251(name));
        return out.join(QStringLiteral(", "));
    };
    QStringList parts;
    if (!reason.whiteListSender.isEmpty())
        parts << QStringLiteral("отправитель %1 в белом списке").arg(core::fromCp1251(reason.whiteListSender));
    if (!reason.virusName.isEmpty())
        parts << QStringLiteral("вирус %1").arg(core::fromCp1251(reason.virusName));
    if (!reason.rules.isEmpty())
        parts << (reason.rules.size() == 1 ? QStringLiteral("правило ") : QStringLiteral("правила "))
                     + quoted(reason.rules);
    QStringList spamWords;
    QStringList goodWords;
    for (const classify::WordClue &clue : reason.words) {
        // A weight of exactly 50 counts as a spam word, 49 as a good one.
        const int weight = classify::ClueWeight(clue);
        (weight >= 50 ? spamWords : goodWords) << QStringLiteral("%1 %2").arg(core::fromCp1251(clue.token)).arg(weight);
    }
    if (!spamWords.isEmpty())
        parts << QStringLiteral("слова спама: ") + spamWords.join(QStringLiteral(", "));
    if (!goodWords.isEmpty())
        parts << QStringLiteral("слова не спама: ") + goodWords.join(QStringLiteral(", "));
    if (parts.isEmpty())
        parts << QStringLiteral("анализатор не нашёл знакомых слов");
    return QStringLiteral("Почему: ") + parts.join(QStringLiteral("; "));
}

void PreviewPanel::fillHeaderLines()
{
    const core::SettingsValues v = m_settings.values();
    for (int i = 0; i < 3; ++i) {
        const core::HeaderEntry &e = v.chViewHeaders[std::size_t(i)];
        // The clamped type picks both the title and the value, so they stay a pair even for a
        // stored number out of range: 7 becomes 2, the subject.
        const int type = qBound(0, int(e.type), 2);
        m_titles[std::size_t(i)]->setText(core::msg(QStringLiteral("ViewHeaderTypeStr%1").arg(type)) + QLatin1Char(':'));
        const QString value = type == 0 ? m_fields.From : type == 1 ? m_fields.To : m_fields.Subject;
        m_edits[std::size_t(i)]->setText(value);
        // setText leaves the cursor at the end, which would scroll a long line to its tail.
        m_edits[std::size_t(i)]->setCursorPosition(0);
        m_titles[std::size_t(i)]->setVisible(e.shown);
        m_edits[std::size_t(i)]->setVisible(e.shown);
    }
}

// Runs on every settings change, whichever option it concerns, hence the comparisons before the
// view is touched.
void PreviewPanel::followSettings()
{
    const core::SettingsValues v = m_settings.values();
    fillHeaderLines();
    // The option is the reverse of the flag: chReplaceNetLinks on means remote pictures are not
    // blocked.
    const bool block = !v.chReplaceNetLinks;
    if (v.chViewRFC822 != m_rfcShown) {
        m_rfcShown = v.chViewRFC822;
        m_view->setRfcTabShown(m_rfcShown);
    }
    if (block != m_blockRemote) {
        // Stored before the message is shown again, since viewOptions builds from the remembered
        // flags.
        m_blockRemote = block;
        // Pictures follow the option at once: show the message again.
        if (m_view->hasMessage() && m_view->prepared().htmlMode) {
            const QString tab = m_view->currentTabCaption();
            // Goes to the view directly and not through ShowPreview, so the header fields, the
            // spam picture and a visible reason stay. The view gets a separate QByteArray because
            // showMessage may replace the text it holds. The tab is then found again by caption;
            // if none matches, the view's own choice stands.
            m_view->showMessage(QByteArray(m_view->storedText()), viewOptions());
            for (int i = 0; i < m_view->tabs()->count(); ++i)
                if (m_view->tabs()->tabText(i) == tab)
                    m_view->tabs()->setCurrentIndex(i);
        }
    }
}

void PreviewPanel::quickReply()
{
    // A message without text can still be answered when its entry supplied a sender.
    if (!m_view->hasMessage() && m_fields.From.isEmpty())
        return;
    const QString address = m_view->prepared().senderAddress.isEmpty() ? m_fields.From : m_view->prepared().senderAddress;
    // The URL is already percent-encoded, so fromEncoded keeps it from being encoded twice; strict
    // mode rejects a malformed one instead of repairing it.
    QDesktopServices::openUrl(QUrl::fromEncoded(mail::quickReplyUrl(address, m_fields.Subject), QUrl::StrictMode));
}

void PreviewPanel::print()
{
    if (!m_view->hasMessage())
        return;
    QPrinter printer(QPrinter::HighResolution);
    // The runner fills in the printer from the user's choices; a false result means nothing is
    // printed.
    if (printing::printDialogRunner()(printer, this))
        printTo(printer);
}

void PreviewPanel::printTo(QPrinter &printer)
{
    // The current view is recognised by its tab caption in the present language. The HTML branch
    // passes on the subject alone, while the text branch builds its document from all of m_fields.
    // Any tab other than these two prints the text view.
    const QString tab = m_view->currentTabCaption();
    if (tab == core::msg(u"txt_HTML_Tab")) {
        printing::printHtml(*m_view->htmlView()->document(), m_fields.Subject, printer);
        return;
    }
    const QString body = tab == core::msg(u"txt_RFC_Tab") ? m_view->sourceView()->toPlainText()
                                                          : m_view->textView()->toPlainText();
    printing::printText(mail::printDocument(m_fields, body), printer);
}

} // namespace qv::ui
