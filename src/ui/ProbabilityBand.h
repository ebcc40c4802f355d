#pragma once

#include <QWidget>
#include <QString>

namespace qv::ui {

class ProbabilityMark;

// The colour band of the filters window's probability page with its strip of
// two draggable marks. The band is 363 x 15 pixels inside a lowered 365 x 17
// panel; the marks (9 x 9, objectNames "imgSlider1" and "imgSlider2") move in
// the 365-pixel strip below it. A mark's position is its left offset in the
// strip; its centre (offset + 4) stands for the probability centre * 100 / 363.
// The marks may pass each other: the smaller centre is always the not-spam
// threshold.
class ProbabilityBand : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kBandWidth = 363;
    static constexpr int kBandHeight = 15;
    static constexpr int kStripWidth = kBandWidth + 2;
    static constexpr int kMarkSize = 9;
    // A centre may go from the band's left edge to its right edge.
    static constexpr int kMinOffset = -kMarkSize / 2;
    static constexpr int kMaxOffset = kBandWidth - kMarkSize / 2;
    // Room beside the strip for a mark whose centre sits on the band's edge.
    static constexpr int kMargin = kMarkSize / 2;

    // The range texts of the three legend boxes.
    struct Labels {
        QString notSpam;
        QString unsure;
        QString spam;
        bool operator==(const Labels &) const = default;
    };
    // The texts for marks at the left offsets `first` and `second` (in either
    // order), from the thresholds the marks give: "0 - 30%", "31 - 69%",
    // "70 - 100%" for the default marks 250 and 104.
    static Labels labels(int first, int second);

    explicit ProbabilityBand(QWidget *parent = nullptr);

    int firstOffset() const;
    int secondOffset() const;
    // Places the marks (offsets outside the strip are pulled into it).
    void setOffsets(int first, int second);
    // Places the marks as a drag would: marksMoved() follows.
    void moveMarks(int first, int second);
    Labels labels() const { return labels(firstOffset(), secondOffset()); }

    ProbabilityMark *firstMark() const { return m_first; }
    ProbabilityMark *secondMark() const { return m_second; }

Q_SIGNALS:
    // A mark moved (while it is dragged, at every step).
    void marksMoved();

private:
    friend class ProbabilityMark;
    void markDragged();

    QWidget *m_band = nullptr;
    QWidget *m_strip = nullptr;
    ProbabilityMark *m_first = nullptr;
    ProbabilityMark *m_second = nullptr;
};

// One 9 x 9 mark. Pressing the button on it starts a drag: while the button is
// held, the mark's left offset follows the mouse's x position minus the point
// where it was grabbed, inside the strip.
class ProbabilityMark : public QWidget
{
    Q_OBJECT
public:
    ProbabilityMark(ProbabilityBand *band, QWidget *strip);

    // Strip x = margin + panel frame + offset.
    int offset() const { return x() - ProbabilityBand::kMargin - 1; }
    void setOffset(int offset);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ProbabilityBand *m_bandWidget;
    int m_grab = -1; // x inside the mark where it was grabbed; -1: no drag
};

} // namespace qv::ui
