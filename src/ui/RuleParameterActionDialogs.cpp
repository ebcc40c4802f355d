/*
 * These two dialogs fill in the parameters of a rule's actions: a reply with its recipients, and a
 * background colour picked from a drawn palette. The base class's edit() calls load(), shows the
 * dialog and calls save() after acceptance, so the rule stays untouched while the user works.
 * Reply text has LF line ends in the editor and CR LF in the rule. The palette image is both the
 * picture shown and the source from which a clicked pixel's colour is read.
 */
#include "ui/RuleParameterActionDialogs.h"

#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "store/RuleEditing.h"
#include "ui/ColourPanel.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qv::ui {

using store::TRule;

namespace {

// Swatches of the palette: a row of greys, then rows of twelve hues from
// pale to dark, each swatch framed by the background colour.
constexpr int kSwatch = 18;
constexpr int kGap = 3;
constexpr int kColumns = 12;
// Must differ from every swatch, because eventFilter() takes this colour as "no choice". It does:
// the greys have three equal components, and the largest component in the hue rows is 255, 200,
// 150 or 100, not 212.
const QColor kPaletteBackground(212, 208, 200);

QImage makePalette()
{
    struct Shade {
        int saturation, value;
    };
    // One entry makes one row: saturation rises at full brightness first, then brightness falls at
    // full saturation.
    const Shade shades[] = {{40, 255}, {90, 255}, {160, 255}, {255, 255}, {255, 200}, {255, 150}, {255, 100}};
    const int rows = 1 + int(std::size(shades));
    // Twelve columns and eight rows of 18 pixels with 3-pixel gaps give 3 + 12 * 21 = 255 by 3 + 8
    // * 21 = 171 pixels.
    QImage image(kGap + kColumns * (kSwatch + kGap), kGap + rows * (kSwatch + kGap), QImage::Format_RGB32);
    image.fill(kPaletteBackground);
    QPainter painter(&image);
    // Row 1, column 2 starts at x = 3 + 2 * 21 = 45 and y = 3 + 21 = 24.
    const auto swatch = [&](int row, int column, const QColor &colour) {
        painter.fillRect(kGap + column * (kSwatch + kGap), kGap + row * (kSwatch + kGap), kSwatch, kSwatch, colour);
    };
    for (int column = 0; column < kColumns; ++column) {
        // Integer steps from white to black: column 0 gives 255, column 1 gives 255 - 23 = 232,
        // column 11 gives 0.
        const int grey = 255 - column * 255 / (kColumns - 1);
        swatch(0, column, QColor(grey, grey, grey));
    }
    for (int row = 1; row < rows; ++row) {
        // Twelve hues 30 degrees apart, 0 to 330. Row 0 holds the greys, hence row - 1 as the
        // index into shades.
        for (int column = 0; column < kColumns; ++column)
            swatch(row, column, QColor::fromHsv(column * 30, shades[row - 1].saturation, shades[row - 1].value));
    }
    return image;
}

} // namespace

RuleReplyDialog::RuleReplyDialog(QWidget *parent)
    : RuleParameterDialog(QStringLiteral("frmReply"), QStringLiteral("Укажите текст сообщения"),
                          QStringLiteral("2.8"), parent)
{
    m_memReply = new QPlainTextEdit(this);
    m_memReply->setObjectName(QStringLiteral("memReply"));
    auto *label = new QLabel(QStringLiteral("Укажите &текст сообщения, которое будет отослано назад:"), this);
    label->setBuddy(m_memReply);
    auto *loadButton = new QPushButton(QStringLiteral("Загрузить из файла..."), this);
    loadButton->setObjectName(QStringLiteral("btnLoad"));
    // Push buttons in a QDialog are auto-default; without this, Enter on the focused button would
    // open the file chooser instead of pressing "ОК".
    loadButton->setAutoDefault(false);
    auto *group = new QGroupBox(QStringLiteral(" &Адресаты: "), this);
    group->setObjectName(QStringLiteral("gbRecipients"));
    m_rbFrom = radio("rbFrom", QStringLiteral("Адрес из поля \"От\""), group);
    m_rbFound = radio("rbFound", QStringLiteral("Адреса, найденные в теле письма"), group);
    auto *inner = new QVBoxLayout(group);
    inner->addWidget(m_rbFrom);
    inner->addWidget(m_rbFound);
    auto *loadRow = new QHBoxLayout;
    loadRow->addStretch();
    loadRow->addWidget(loadButton);
    auto *layout = new QVBoxLayout;
    layout->addWidget(label);
    layout->addWidget(m_memReply, 1);
    layout->addLayout(loadRow);
    layout->addWidget(group);
    setContent(layout);
    setMinimumSize(340, 230);
    resize(420, 320);
    // setOkEnabled() uses the button that setContent() creates, so the text must not change
    // through this connection before that call.
    connect(m_memReply, &QPlainTextEdit::textChanged, this,
            [this] { setOkEnabled(!m_memReply->toPlainText().isEmpty()); });
    connect(loadButton, &QPushButton::clicked, this, &RuleReplyDialog::chooseFile);
}

void RuleReplyDialog::load(const TRule &rule)
{
    QString text = core::fromCp1251(rule.ReplyMessage);
    // Undone by save(): "a\r\nb" is edited as "a\nb" and goes back as "a\r\nb".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_memReply->setPlainText(text);
    (rule.ReplyTo == 1 ? m_rbFound : m_rbFrom)->setChecked(true);
    // Set directly, so the state does not depend on setPlainText() emitting textChanged.
    setOkEnabled(!text.isEmpty());
    m_memReply->setFocus();
}

void RuleReplyDialog::save(TRule &rule) const
{
    // The reply goes out as mail, whose lines end in CR LF.
    QString text = m_memReply->toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    rule.ReplyMessage = core::toCp1251(text);
    // 1 means the addresses found in the body, 0 the "От" field. load() takes any value other than
    // 1 as the latter.
    rule.ReplyTo = m_rbFound->isChecked() ? 1 : 0;
}

bool RuleReplyDialog::loadFile(const QString &path)
{
    QString text, error;
    // On failure the text already in the editor stays as it was.
    if (!store::readRuleTextFile(path, text, &error)) {
        QMessageBox box(QMessageBox::Warning, core::msg(u"msg_AttentionHeader"), error, QMessageBox::Ok, this);
        box.exec();
        return false;
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_memReply->setPlainText(text);
    return true;
}

void RuleReplyDialog::chooseFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                      QStringLiteral("Текстовые файлы (*.txt);;Все файлы (*)"));
    // Cancelling the file chooser gives an empty path.
    if (!path.isEmpty())
        loadFile(path);
}

RuleColourDialog::RuleColourDialog(QWidget *parent)
    : RuleParameterDialog(QStringLiteral("frmColour"), QStringLiteral("Выбор цвета"), {}, parent)
    , m_palette(makePalette())
{
    m_imgPalette = new QLabel(this);
    m_imgPalette->setObjectName(QStringLiteral("imgPalette"));
    m_imgPalette->setPixmap(QPixmap::fromImage(m_palette));
    m_imgPalette->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label is exactly as large as the image and aligned to its top left, so mouse positions
    // in the label are pixel positions in m_palette. eventFilter() relies on this.
    m_imgPalette->setFixedSize(m_palette.size());
    m_imgPalette->setCursor(Qt::PointingHandCursor);
    // QLabel has no clicked signal, so the mouse release is caught here.
    m_imgPalette->installEventFilter(this);
    m_pnlColour = new ColourPanel(this);
    m_pnlColour->setObjectName(QStringLiteral("pnlColour"));
    m_pnlColour->setFixedSize(60, 24);
    auto *chosenRow = new QHBoxLayout;
    chosenRow->addWidget(new QLabel(QStringLiteral("Выбранный цвет:"), this));
    chosenRow->addWidget(m_pnlColour);
    chosenRow->addStretch();
    auto *layout = new QVBoxLayout;
    layout->addWidget(new QLabel(QStringLiteral("Выберите цвет фона для письма:"), this));
    layout->addWidget(m_imgPalette);
    layout->addLayout(chosenRow);
    setContent(layout);
}

bool RuleColourDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_imgPalette && event->type() == QEvent::MouseButtonRelease) {
        const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
        // The label keeps receiving the mouse while the button is held, so a release after
        // dragging can lie outside the image.
        if (m_palette.valid(at)) {
            const QColor colour = m_palette.pixelColor(at);
            // Pixel (0, 0) lies in the margin, as swatches begin at (3, 3), so it supplies the
            // background colour to compare with.
            if (colour != m_palette.pixelColor(0, 0))
                choose(colour);
        }
        return true;
    }
    return RuleParameterDialog::eventFilter(watched, event);
}

void RuleColourDialog::choose(const QColor &colour)
{
    m_chosen = colour;
    m_pnlColour->setColour(colour);
}

void RuleColourDialog::load(const TRule &rule)
{
    // White is the starting value for whatever the call leaves unset. Since load() always chooses
    // some colour, "ОК" needs no disabling in this dialog.
    int red = 255, green = 255, blue = 255;
    store::ruleColourComponents(rule.Colour, red, green, blue);
    choose(QColor(red, green, blue));
}

void RuleColourDialog::save(TRule &rule) const
{
    rule.Colour = store::ruleColourText(m_chosen.red(), m_chosen.green(), m_chosen.blue());
}

} // namespace qv::ui
