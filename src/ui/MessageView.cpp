/*
 * Shows one stored mail message as text, as HTML and as raw source, with a list of attachments
 * that can be saved to disk. showMessage keeps the raw bytes, has them parsed into a prepared
 * form, and fills every view from that. The three views are pages of one stack, and the tab strip
 * picks a page through the number kept in each tab's data. The raw bytes and the parsed message
 * stay until the next message or clearMessage, because re-encoding the text and saving an
 * attachment go back to them. Embedded pictures live in temporary files whose paths are collected
 * while a message is prepared and deleted before the next one is.
 */
#include "ui/MessageView.h"

#include "core/AtomicFile.h"
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/DataDir.h"
#include "core/TLogSession.h"
#include "core/TTempFilesStack.h"
#include "mail/CharsetDecoder.h"
#include "mail/TMailError.h"
#include "ui/SafeHtmlView.h"

#include <QDir>
#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace qv::ui {
namespace {

// Each value is both the page's index in m_stack and the data of its tab. A tab's position may
// differ: in an HTML message tab 0 carries page 1 and tab 1 carries page 0.
enum Page { kTextPage = 0, kHtmlPage = 1, kSourcePage = 2 };

const QColor kMaroon(0x80, 0x00, 0x00);
const QColor kOlive(0x80, 0x80, 0x00);

} // namespace

// Returns a reference to one chooser shared by all views, so assigning to it replaces the dialog
// everywhere until it is assigned again.
MessageView::SaveFileChooser &MessageView::saveFileChooser()
{
    static SaveFileChooser chooser = [](QWidget *parent, const QString &caption, const QString &suggested,
                                        const QString &filter) {
        return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
    };
    return chooser;
}

// Builds all the widgets once; later calls only fill, show or hide them. `tempFiles` is kept by
// reference and must outlive the use of this view.
MessageView::MessageView(core::TTempFilesStack &tempFiles, bool withTabs, QWidget *parent)
    : QWidget(parent), m_tempFiles(tempFiles), m_withTabs(withTabs)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setObjectName(QStringLiteral("SplitterAttach"));
    m_stack = new QStackedWidget(m_split);
    m_text = new QTextEdit(m_stack);
    m_text->setObjectName(QStringLiteral("mm"));
    m_text->setReadOnly(true);
    m_text->setAcceptRichText(false);
    m_text->setUndoRedoEnabled(false);
    m_text->setContextMenuPolicy(Qt::CustomContextMenu);
    m_html = new SafeHtmlView(m_stack);
    m_source = new QPlainTextEdit(m_stack);
    m_source->setObjectName(QStringLiteral("mmRFC"));
    m_source->setReadOnly(true);
    m_source->setUndoRedoEnabled(false);
    m_source->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Inserted in ascending order into an empty stack, so that each index matches its Page value.
    m_stack->insertWidget(kTextPage, m_text);
    m_stack->insertWidget(kHtmlPage, m_html);
    m_stack->insertWidget(kSourcePage, m_source);
    m_attachments = new QListWidget(m_split);
    m_attachments->setObjectName(QStringLiteral("ListAttach"));
    m_attachments->setContextMenuPolicy(Qt::CustomContextMenu);
    m_split->addWidget(m_stack);
    m_split->addWidget(m_attachments);
    // Only the message side has a stretch factor, so it takes the extra width when the window
    // grows.
    m_split->setStretchFactor(0, 1);
    m_split->setSizes({500, 140});
    m_attachments->hide();
    layout->addWidget(m_split, 1);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("TabSet"));
    m_tabs->setShape(QTabBar::RoundedSouth);
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->hide();
    layout->addWidget(m_tabs);
    // Tab changes reach the stack only through this connection; code that blocks the strip's
    // signals must set the page itself.
    connect(m_tabs, &QTabBar::currentChanged, this, &MessageView::showTabFor);

    buildTextMenu();
    // The position arrives in viewport coordinates, hence the mapping from the viewport and not
    // from the widget.
    connect(m_text, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_textMenu->popup(m_text->viewport()->mapToGlobal(pos)); });

    m_attachMenu = new QMenu(this);
    m_attachMenu->setObjectName(QStringLiteral("pmAttach"));
    QAction *save = m_attachMenu->addAction(QStringLiteral("&Сохранить вложение как..."));
    save->setObjectName(QStringLiteral("mnuSaveAttach"));
    connect(save, &QAction::triggered, this, [this] { saveAttachment(m_attachments->currentRow()); });
    // The clicked row is made current before the menu opens, because the save action takes its
    // index from currentRow(). A click on the empty area opens no menu.
    connect(m_attachments, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QListWidgetItem *item = m_attachments->itemAt(pos);
        if (!item)
            return;
        m_attachments->setCurrentItem(item);
        m_attachMenu->popup(m_attachments->viewport()->mapToGlobal(pos));
    });
}

MessageView::~MessageView() = default;

void MessageView::buildTextMenu()
{
    m_textMenu = new QMenu(this);
    m_textMenu->setObjectName(QStringLiteral("pmText"));
    QAction *copy = m_textMenu->addAction(QStringLiteral("Копировать"));
    copy->setObjectName(QStringLiteral("mnuCopy"));
    connect(copy, &QAction::triggered, m_text, &QTextEdit::copy);
    QAction *all = m_textMenu->addAction(QStringLiteral("Выделить в&се"));
    all->setObjectName(QStringLiteral("mnuSelectAll"));
    connect(all, &QAction::triggered, m_text, &QTextEdit::selectAll);
    QMenu *encodings = m_textMenu->addMenu(QStringLiteral("&Кодировка"));
    encodings->setObjectName(QStringLiteral("mnuEncoding"));
    for (int i = 0; i < mail::kPreviewEncodingCount; ++i) {
        const auto encoding = static_cast<mail::PreviewEncoding>(i);
        QAction *item = encodings->addAction(mail::previewEncodingCaption(encoding));
        item->setObjectName(QStringLiteral("mnuEncoding%1").arg(i));
        // `encoding` is captured by value: each item needs its own, and the loop variable is gone
        // when the item is triggered.
        connect(item, &QAction::triggered, this, [this, encoding] { applyEncoding(encoding); });
    }
    if (m_withTabs) {
        m_textMenu->addSeparator();
        QAction *rfc = m_textMenu->addAction(QStringLiteral("Отображать заголовки &RFC-822"));
        rfc->setObjectName(QStringLiteral("mnuViewRFC822"));
        // This only emits the signal; the tab itself changes when setRfcTabShown is called.
        connect(rfc, &QAction::triggered, this, &MessageView::rfcToggleRequested);
    }
}

void MessageView::showMessage(const QByteArray &stored, const Options &options)
{
    // Must run before the new message is prepared: the path list is shared, and clearing it later
    // would also delete the new message's pictures.
    deleteMessageFiles();
    m_stored = stored;
    mail::PreviewOptions preview;
    preview.blockRemoteImages = options.blockRemoteImages;
    preview.placeholderPath = QDir(core::DataDir::pictureDir())
                                  .filePath(core::Catalogue::instance().languageId() == 1049
                                                ? QStringLiteral("NetLinkRu.bmp")
                                                : QStringLiteral("NetLinkEn.bmp"));
    // Writes one embedded picture to a private file and returns its path. On failure the error is
    // logged, the path is empty and nothing is added to the list to delete.
    preview.storePicture = [this](const QByteArray &data, const QString &extension) {
        QString error;
        const QString path = m_tempFiles.writePrivateFile(
            QStringLiteral("vud"), extension.isEmpty() ? QString() : QLatin1Char('.') + extension, data, &error);
        if (path.isEmpty())
            core::logText(QStringLiteral("error: embedded picture: ") + error);
        else
            m_messageFiles.append(path);
        return path;
    };
    // m_message is filled here too and kept, since saveAttachment decodes its parts later.
    m_prepared = mail::prepareMessage(m_message, m_stored, preview);
    m_hasMessage = true;

    m_attachments->clear();
    m_attachments->addItems(m_prepared.attachments);
    m_attachments->setVisible(!m_prepared.attachments.isEmpty());
    // The source is read as UTF-8 only if it holds non-ASCII UTF-8; otherwise as CP1251, which
    // gives the same result for plain ASCII.
    m_source->setPlainText(mail::isNonAsciiUtf8(m_stored) ? QString::fromUtf8(m_stored)
                                                          : core::fromCp1251(m_stored));

    // Filled for an HTML message too, for its text tab.
    setText(m_prepared.text);
    if (m_prepared.htmlMode) {
        m_html->showHtml(m_prepared.html, m_prepared.localFiles, !options.blockRemoteImages);
        // The archive window has no tabs to reach the text view by.
        if (!m_withTabs)
            m_text->clear();
    } else {
        m_html->clearPage();
    }
    rebuildTabs(m_prepared.htmlMode, options.rfcTab);
    // Set directly, as rebuildTabs keeps the strip silent. It agrees with tab 0, which is the HTML
    // tab in HTML mode and the text tab otherwise.
    m_stack->setCurrentIndex(m_prepared.htmlMode ? kHtmlPage : kTextPage);
    m_text->moveCursor(QTextCursor::Start);
}

void MessageView::clearMessage()
{
    deleteMessageFiles();
    m_hasMessage = false;
    m_stored.clear();
    m_prepared = {};
    m_message.Clear();
    m_tabs->hide();
    m_attachments->clear();
    m_attachments->hide();
    m_text->clear();
    m_source->clear();
    m_html->clearPage();
    m_stack->setCurrentIndex(kTextPage);
}

void MessageView::deleteMessageFiles()
{
    m_tempFiles.deleteFiles(m_messageFiles);
    m_messageFiles.clear();
}

// Makes the strip anew in the fixed order HTML, text, source. With `htmlMode` and `rfc` the tab
// data are 1, 0, 2; with neither there is a lone text tab and the strip stays hidden.
void MessageView::rebuildTabs(bool htmlMode, bool rfc)
{
    // The first tab added becomes current before its data is set; unblocked, showTabFor would read
    // the missing data as 0 and switch to the text page.
    const QSignalBlocker blocker(m_tabs);
    while (m_tabs->count() > 0)
        m_tabs->removeTab(0);
    if (!m_withTabs) {
        m_tabs->hide();
        return;
    }
    if (htmlMode)
        m_tabs->setTabData(m_tabs->addTab(core::msg(u"txt_HTML_Tab")), kHtmlPage);
    m_tabs->setTabData(m_tabs->addTab(core::msg(u"txt_TEXT_Tab")), kTextPage);
    if (rfc)
        m_tabs->setTabData(m_tabs->addTab(core::msg(u"txt_RFC_Tab")), kSourcePage);
    m_tabs->setCurrentIndex(0);
    m_tabs->setVisible(htmlMode || rfc);
}

// Does nothing without tabs or a message, or when the tab is already as asked. A text message goes
// from a hidden strip with one tab to a visible one with two, and back.
void MessageView::setRfcTabShown(bool shown)
{
    if (!m_withTabs || !m_hasMessage)
        return;
    // The source tab is only ever added last, so looking at the last tab is enough.
    const bool present = m_tabs->count() > 0 && m_tabs->tabData(m_tabs->count() - 1).toInt() == kSourcePage;
    if (present == shown)
        return;
    if (shown) {
        m_tabs->setTabData(m_tabs->addTab(core::msg(u"txt_RFC_Tab")), kSourcePage);
        m_tabs->show();
        return;
    }
    // Must be read before the removal, which changes both the count and the current index.
    const bool wasCurrent = m_tabs->currentIndex() == m_tabs->count() - 1;
    m_tabs->removeTab(m_tabs->count() - 1);
    if (wasCurrent)
        showTabFor(m_tabs->currentIndex());
    // A text message has no strip without the source view.
    if (!m_prepared.htmlMode) {
        m_tabs->hide();
        m_stack->setCurrentIndex(kTextPage);
    }
}

// The index is -1 when the strip has no current tab; the page then stays as it is.
void MessageView::showTabFor(int index)
{
    if (index < 0)
        return;
    m_stack->setCurrentIndex(m_tabs->tabData(index).toInt());
}

QString MessageView::currentTabCaption() const
{
    // isHidden() tells whether the strip itself was hidden, so the caption is also right while the
    // window is not yet on screen.
    if (m_tabs->isHidden() || m_tabs->currentIndex() < 0)
        return {};
    return m_tabs->tabText(m_tabs->currentIndex());
}

QWidget *MessageView::frontView() const
{
    return m_stack->currentWidget();
}

void MessageView::setText(const QString &text)
{
    m_text->setPlainText(text);
    // Quoted lines: an odd number of ">" maroon and bold, an even number olive.
    QTextCharFormat odd;
    odd.setForeground(kMaroon);
    odd.setFontWeight(QFont::Bold);
    QTextCharFormat even;
    even.setForeground(kOlive);
    QTextCursor cursor(m_text->document());
    // Groups the format changes into one edit, so the document is not updated line by line.
    cursor.beginEditBlock();
    for (QTextBlock block = m_text->document()->begin(); block.isValid(); block = block.next()) {
        const mail::QuoteStyle style = mail::quoteStyle(mail::quoteLevel(block.text()));
        if (style == mail::QuoteStyle::None)
            continue;
        cursor.setPosition(block.position());
        // A block's length counts its paragraph separator, which is left out: a line of 4
        // characters has length 5, and 4 are selected.
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        cursor.setCharFormat(style == mail::QuoteStyle::Odd ? odd : even);
    }
    cursor.endEditBlock();
    m_text->moveCursor(QTextCursor::Start);
}

void MessageView::applyEncoding(mail::PreviewEncoding encoding)
{
    if (!m_hasMessage)
        return;
    // Starts from the stored bytes each time, not from the text shown, so trying several encodings
    // in turn does not add up their conversions.
    setText(mail::convertByEncoding(mail::encodingSubmenuText(m_stored), encoding));
}

void MessageView::saveAttachment(int index)
{
    // The name list and the part list are indexed alike, so the row must lie within both. With no
    // current row the index is -1 and nothing happens.
    if (!m_hasMessage || index < 0 || index >= m_prepared.attachments.size()
        || index >= m_message.AttachedParts().Count())
        return;
    const QString name = m_prepared.attachments.at(index);
    // The warning does not stop the saving; the file dialog follows once it is closed.
    if (mail::hasSeveralExtensions(name)) {
        QMessageBox box(QMessageBox::Warning, core::msg(u"msg_Warning"),
                        QStringLiteral("Внимание! Прикрепленный файл имеет более одного расширения. Возможно это вирус!"),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("WarningBox"));
        box.exec();
    }
    const QString path = saveFileChooser()(this, QStringLiteral("Сохранить вложение как"),
                                           QDir::home().filePath(name), QString());
    if (path.isEmpty())
        return;
    // Decoding waits until a path is chosen, so a cancelled dialog costs nothing. If it throws,
    // the user is told and no file is written.
    mail::TMailPart *part = m_message.AttachedParts().at(index);
    try {
        part->DecodeBody();
    } catch (const mail::TMailError &) {
        core::logText(QStringLiteral("Error while decoding Attach File"));
        QMessageBox::critical(this, core::msg(u"msg_AttentionHeader"), QStringLiteral("Error while decoding Attach File"));
        return;
    }
    QString error;
    if (!core::writeFileAtomically(path, part->DecodedBody(), &error))
        QMessageBox::critical(this, core::msg(u"msg_AttentionHeader"), error);
}

} // namespace qv::ui
