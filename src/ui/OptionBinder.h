#pragma once

#include "core/SettingsValues.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <vector>

class QCheckBox;
class QSpinBox;
class QToolButton;
class QWidget;

namespace qv::ui {

class ColourPanel;

// The options window's controls bound to fields of its edited copy of the
// options: each control is made with its option's name as objectName, shows
// its field, and writes a change back and reports it by edited(). While the
// controls are set from the values (showAll, quietly) their changes are no
// edits. Number fields take digits only. User-interface thread only.
class OptionBinder : public QObject
{
    Q_OBJECT
public:
    // `values` is the edited copy, kept by the owner; controls are made as
    // children of `window`, which is also the colour dialog's parent.
    OptionBinder(core::SettingsValues &values, QWidget *window);

    QCheckBox *check(const char *name, const QString &caption, bool core::SettingsValues::*field);
    QSpinBox *number(const char *name, int minimum, int maximum, qint32 core::SettingsValues::*field);
    QWidget *radioGroup(const char *name, const QString &title, const QStringList &captions,
                        qint32 core::SettingsValues::*field);
    // A colour swatch; a click picks the colour in the colour dialog.
    ColourPanel *colour(const char *name, qint32 core::SettingsValues::*field);
    // A checkable bold or italic button.
    QToolButton *style(const char *name, const QString &caption, bool core::SettingsValues::*field);
    // A control the owner binds itself: `show` sets it from the values.
    void addShower(std::function<void()> show) { m_showers.push_back(std::move(show)); }

    // Sets every bound control from the values.
    void showAll();
    // Runs `change`, which sets controls from the values, without edits.
    void quietly(const std::function<void()> &change);
    // True while controls are set from the values.
    bool showing() const { return m_showing; }

    // A stored colour (0x00BBGGRR) as a colour.
    static QColor toColour(qint32 stored);
    // The colours offered as custom colours of the colour dialog.
    static QList<QColor> customColours();

Q_SIGNALS:
    void edited();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pickColour(ColourPanel *panel, qint32 core::SettingsValues::*field);

    core::SettingsValues &m_values;
    QWidget *m_window;
    bool m_showing = false;
    std::vector<std::function<void()>> m_showers; // one per bound control: value from the values
    QList<QSpinBox *> m_numberFields;
};

} // namespace qv::ui
