#pragma once

#include "check/MessageEntry.h"
#include "ui/MessageView.h"

#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;
class QPrinter;
class QToolButton;

namespace qv::classify {
struct JudgeReason;
} // namespace qv::classify
namespace qv::core {
class Settings;
class TTempFilesStack;
} // namespace qv::core

namespace qv::ui {

// The preview panel below the main window's message list: three header
// lines (`lbHeader1`-`lbHeader3`, `edHeader1`-`edHeader3`) ordered and shown
// by the preview header list, the spam picture `imgPreviewSpam`, the line
// `lbVerdictReason` telling what decided the verdict, the
// buttons `btnQuickReply`, `btnPrint`, `btnHidePreviewPanel`, and the views
// of MessageView. It follows the settings model: header lines, the RFC-822
// tab and remote pictures change at once when the options change.
class PreviewPanel : public QWidget
{
    Q_OBJECT
public:
    PreviewPanel(core::Settings &settings, core::TTempFilesStack &tempFiles, QWidget *parent = nullptr);

    // Shows a message entry and its stored text.
    void ShowPreview(const check::MessageEntry &entry, const QByteArray &text);
    void ClearPreview();
    // Shows what decided the shown message's verdict (hidden until given,
    // and again by every ShowPreview and ClearPreview).
    void ShowReason(const classify::JudgeReason &reason);
    // "Почему: ..." for a reason.
    static QString reasonText(const classify::JudgeReason &reason);
    bool hasMessage() const { return m_view->hasMessage(); }

    MessageView *view() const { return m_view; }
    QLineEdit *headerLine(int i) const { return m_edits.at(std::size_t(i)); }

    // The commands.
    void quickReply();
    // The print dialog, then printTo.
    void print();
    // Prints the HTML view when the strip's current tab is "HTML", else the
    // text document (headers, then the source or the text view).
    void printTo(QPrinter &printer);

Q_SIGNALS:
    // btnHidePreviewPanel: the owner unchecks its menu item and hides us.
    void hideRequested();

private:
    void followSettings();
    void fillHeaderLines();
    MessageView::Options viewOptions() const;

    core::Settings &m_settings;
    MessageView *m_view;
    std::array<QLabel *, 3> m_titles{};
    std::array<QLineEdit *, 3> m_edits{};
    QLabel *m_spamPicture = nullptr;
    QLabel *m_reason = nullptr;
    QToolButton *m_quickReply = nullptr;
    QToolButton *m_print = nullptr;
    mail::UnicodeFields m_fields;
    bool m_rfcShown = false;
    bool m_blockRemote = true;
};

} // namespace qv::ui
