#pragma once

#include <QColor>
#include <QFrame>

namespace qv::ui {

// A framed swatch that shows one colour and reports clicks; the owner decides
// what a click does (the options window opens the colour dialog).
class ColourPanel : public QFrame
{
    Q_OBJECT
public:
    explicit ColourPanel(QWidget *parent = nullptr);

    QColor colour() const { return m_colour; }
    void setColour(const QColor &colour);

    QSize sizeHint() const override { return {40, 20}; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QColor m_colour = Qt::white;
};

} // namespace qv::ui
