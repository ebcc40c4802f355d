/*
 * Ties a settings field to a Qt control through a pointer to member. A factory method makes the
 * control, connects a handler that writes the field and emits edited(), and appends a closure to
 * m_showers that copies the field back into the control. showAll runs those closures in order of
 * registration with m_showing set, which makes the toggle and value handlers return early. Colours
 * take another path: a click opens a modal dialog in pickColour, which writes the field itself. A
 * new control keeps Qt's start value until showAll runs.
 */
#include "ui/OptionBinder.h"

#include "ui/ColourPanel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv::ui {

using core::SettingsValues;

namespace {

qint32 fromColour(const QColor &colour)
{
    return core::rgbColour(colour.red(), colour.green(), colour.blue());
}

} // namespace

OptionBinder::OptionBinder(core::SettingsValues &values, QWidget *window)
    : QObject(window)
    , m_values(values)
    , m_window(window)
{
}

QColor OptionBinder::toColour(qint32 stored)
{
    // Red sits in the lowest byte: 0x00CACAFF gives red 255, green 202, blue 202. The top byte is
    // ignored.
    const auto v = static_cast<quint32>(stored);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

QCheckBox *OptionBinder::check(const char *name, const QString &text, bool SettingsValues::*field)
{
    auto *box = new QCheckBox(text, m_window);
    box->setObjectName(QLatin1String(name));
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
        if (m_showing)
            return;
        // Written before the signal, so that a slot of edited() already reads the new value.
        m_values.*field = on;
        Q_EMIT edited();
    });
    m_showers.push_back([this, box, field] { box->setChecked(m_values.*field); });
    return box;
}

QSpinBox *OptionBinder::number(const char *name, int minimum, int maximum, qint32 SettingsValues::*field)
{
    auto *spin = new QSpinBox(m_window);
    spin->setObjectName(QLatin1String(name));
    // Set before the connection below: a range without 0 moves the fresh box's value, and a
    // connected handler would take that for an edit.
    spin->setRange(minimum, maximum);
    spin->installEventFilter(this);
    m_numberFields.append(spin);
    connect(spin, &QSpinBox::valueChanged, this, [this, field](int value) {
        if (m_showing)
            return;
        m_values.*field = value;
        Q_EMIT edited();
    });
    // setValue pulls the value into the range, but nothing is written back while showing: with a
    // range of 1 to 10 and a stored 25 the box shows 10 and the field stays 25 until the user
    // changes the box.
    m_showers.push_back([this, spin, field] { spin->setValue(m_values.*field); });
    return spin;
}

QWidget *OptionBinder::radioGroup(const char *name, const QString &title, const QStringList &captions,
                                  qint32 SettingsValues::*field)
{
    auto *box = new QGroupBox(title, m_window);
    box->setObjectName(QLatin1String(name));
    auto *layout = new QVBoxLayout(box);
    auto *group = new QButtonGroup(box);
    for (int i = 0; i < captions.size(); ++i) {
        auto *radio = new QRadioButton(captions[i], box);
        radio->setObjectName(QLatin1String(name) + QString::number(i));
        // The id is the caption's index and also the stored value: the third caption writes 2, so
        // reordering captions changes what saved values mean.
        group->addButton(radio, i);
        layout->addWidget(radio);
    }
    // A new choice toggles the old button off and the new one on; the handler skips the first, so
    // one choice makes one edit.
    connect(group, &QButtonGroup::idToggled, this, [this, field](int id, bool on) {
        if (m_showing || !on)
            return;
        m_values.*field = id;
        Q_EMIT edited();
    });
    // A stored value without a button of that id leaves both the group and the field as they are.
    m_showers.push_back([this, group, field] {
        if (QAbstractButton *button = group->button(m_values.*field))
            button->setChecked(true);
    });
    return box;
}

ColourPanel *OptionBinder::colour(const char *name, qint32 SettingsValues::*field)
{
    auto *panel = new ColourPanel(m_window);
    panel->setObjectName(QLatin1String(name));
    connect(panel, &ColourPanel::clicked, this, [this, panel, field] { pickColour(panel, field); });
    m_showers.push_back([this, panel, field] { panel->setColour(toColour(m_values.*field)); });
    return panel;
}

QToolButton *OptionBinder::style(const char *name, const QString &text, bool SettingsValues::*field)
{
    auto *button = new QToolButton(m_window);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setCheckable(true);
    connect(button, &QToolButton::toggled, this, [this, field](bool on) {
        if (m_showing)
            return;
        m_values.*field = on;
        Q_EMIT edited();
    });
    m_showers.push_back([this, button, field] { button->setChecked(m_values.*field); });
    return button;
}

void OptionBinder::showAll()
{
    m_showing = true;
    for (const auto &show : m_showers)
        show();
    m_showing = false;
}

void OptionBinder::quietly(const std::function<void()> &change)
{
    // A plain flag, not a depth count: a nested showAll or quietly would clear it while the outer
    // call is still setting controls.
    m_showing = true;
    change();
    m_showing = false;
}

QList<QColor> OptionBinder::customColours()
{
    // Written blue-green-red: CACAFF, D8FFCA, CAF3FF, FFF0CA, FFCCF3.
    const quint32 bgr[] = {0xCACAFF, 0xD8FFCA, 0xCAF3FF, 0xFFF0CA, 0xFFCCF3};
    QList<QColor> colours;
    for (quint32 value : bgr)
        colours.append(QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF)));
    return colours;
}

void OptionBinder::pickColour(ColourPanel *panel, qint32 SettingsValues::*field)
{
    const QList<QColor> custom = customColours();
    for (int i = 0; i < custom.size(); ++i)
        QColorDialog::setCustomColor(i, custom[i]);
    QColorDialog dialog(toColour(m_values.*field), m_window);
    dialog.setObjectName(QStringLiteral("colourDialog"));
    // Cancelling leaves the field and the swatch untouched and reports no edit.
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QColor chosen = dialog.currentColor();
    m_values.*field = fromColour(chosen);
    panel->setColour(toColour(m_values.*field));
    Q_EMIT edited();
}

bool OptionBinder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);

    if (m_numberFields.contains(watched)) {
        // Typed characters: digits and backspace only. Keys without text
        // (arrows, Delete, Tab, Enter) and shortcuts keep their meaning.
        const QString text = key->text();
        if (!text.isEmpty() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            for (const QChar c : text) {
                const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
                // Control characters such as backspace (0x08) pass on to the spin box. Returning
                // true below swallows the key, so a typed minus sign or letter never reaches it.
                const bool control = c.unicode() < 0x20 || c.unicode() == 0x7F;
                if (!digit && !control)
                    return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qv::ui
