#pragma once

#include "ui/RuleParameterDialog.h"

#include <QColor>
#include <QImage>

class QLabel;
class QPlainTextEdit;

namespace qv::ui {

class ColourPanel;

// Action 3: the reply's text (typed or loaded from a text file) and its
// recipients. "ОК" is enabled while the text is not empty.
class RuleReplyDialog : public RuleParameterDialog
{
    Q_OBJECT
public:
    explicit RuleReplyDialog(QWidget *parent);

    // Replaces the text with the file's, as "Загрузить из файла..." does;
    // false (with a message box) when it cannot be read.
    bool loadFile(const QString &path);

protected:
    void load(const store::TRule &rule) override;
    void save(store::TRule &rule) const override;

private:
    void chooseFile();

    QPlainTextEdit *m_memReply = nullptr;
    QRadioButton *m_rbFrom = nullptr;
    QRadioButton *m_rbFound = nullptr;
};

// Action 5: the row colour, picked from a palette by releasing the mouse over
// a swatch (the palette's background is no colour).
class RuleColourDialog : public RuleParameterDialog
{
    Q_OBJECT
public:
    explicit RuleColourDialog(QWidget *parent);

    QColor chosen() const { return m_chosen; }
    // The palette picture; exposed for tests that click a known swatch.
    const QImage &palette() const { return m_palette; }

protected:
    void load(const store::TRule &rule) override;
    void save(store::TRule &rule) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void choose(const QColor &colour);

    QImage m_palette;
    QColor m_chosen = Qt::white;
    QLabel *m_imgPalette = nullptr;
    ColourPanel *m_pnlColour = nullptr;
};

} // namespace qv::ui
