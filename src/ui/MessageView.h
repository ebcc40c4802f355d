#pragma once

#include "mail/MessagePreview.h"
#include "mail/TMailMessage2000.h"

#include <QWidget>

#include <functional>

class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPrinter;
class QSplitter;
class QStackedWidget;
class QTabBar;
class QTextEdit;

namespace qv::core {
class TTempFilesStack;
}

namespace qv::ui {

class SafeHtmlView;

// The machinery both message previews share (the main window's panel and the
// archive window): the attachment list `ListAttach` with its splitter, the
// text view `mm` (quote colouring, the context menu with "Копировать",
// "Выделить в&се" and the encoding submenu), the HTML view `HTML`, and, with
// tabs, the source view `mmRFC` and the tab strip `TabSet`.
class MessageView : public QWidget
{
    Q_OBJECT
public:
    struct Options {
        bool blockRemoteImages = true;
        bool rfcTab = false; // chViewRFC822
    };

    // `withTabs`: the main window's panel (tabs, source view, the RFC-822
    // menu item); without, the archive window's views.
    MessageView(core::TTempFilesStack &tempFiles, bool withTabs, QWidget *parent = nullptr);
    ~MessageView() override;

    // Parses and shows a stored message. Its embedded pictures are written
    // to private temporary files, which are deleted when the view shows
    // another message or none.
    void showMessage(const QByteArray &stored, const Options &options);
    // Tabs and attachment list hidden, views empty, the text view in front.
    void clearMessage();
    bool hasMessage() const { return m_hasMessage; }
    const QByteArray &storedText() const { return m_stored; }
    const mail::PreparedMessage &prepared() const { return m_prepared; }

    // Adds the "RFC-822" tab when the strip has two tabs, removes the third
    // when `shown` is off.
    void setRfcTabShown(bool shown);
    // Whether the tab strip is shown and which tab is current ("HTML",
    // "Текст", "RFC-822" as captioned), empty when hidden.
    QString currentTabCaption() const;
    // Converts the message's text by an encoding submenu item into the text
    // view (the HTML view is left as it is).
    void applyEncoding(mail::PreviewEncoding encoding);
    // "&Сохранить вложение как..." for attachment `index`.
    void saveAttachment(int index);

    QTextEdit *textView() const { return m_text; }
    SafeHtmlView *htmlView() const { return m_html; }
    QPlainTextEdit *sourceView() const { return m_source; }
    QTabBar *tabs() const { return m_tabs; }
    QListWidget *attachmentList() const { return m_attachments; }
    QMenu *textMenu() const { return m_textMenu; }
    QWidget *frontView() const;

    // How a save dialog is asked (tests answer it themselves): parent,
    // caption, suggested path, filter; empty means cancelled.
    using SaveFileChooser = std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;
    static SaveFileChooser &saveFileChooser();

Q_SIGNALS:
    // The context menu's "Отображать заголовки &RFC-822".
    void rfcToggleRequested();

private:
    void buildTextMenu();
    void setText(const QString &text);
    void showTabFor(int index);
    void rebuildTabs(bool htmlMode, bool rfc);
    // The shown message's embedded pictures leave with it.
    void deleteMessageFiles();

    core::TTempFilesStack &m_tempFiles;
    QStringList m_messageFiles;
    bool m_withTabs;
    mail::TMailMessage2000 m_message;
    QByteArray m_stored;
    mail::PreparedMessage m_prepared;
    bool m_hasMessage = false;
    QSplitter *m_split = nullptr;
    QStackedWidget *m_stack = nullptr;
    QTextEdit *m_text = nullptr;
    SafeHtmlView *m_html = nullptr;
    QPlainTextEdit *m_source = nullptr;
    QTabBar *m_tabs = nullptr;
    QListWidget *m_attachments = nullptr;
    QMenu *m_textMenu = nullptr;
    QMenu *m_attachMenu = nullptr;
};

} // namespace qv::ui
