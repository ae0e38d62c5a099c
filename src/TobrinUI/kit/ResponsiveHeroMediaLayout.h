#pragma once

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;

namespace tobrin {

enum class HeroCoverPlacement { leading, trailing };

// A picture (the media, a book's cover) beside a block of text (the copy) in one row, the
// picture on the leading or the trailing side. The media is mediaWidth × 1.5·mediaWidth; the
// slot on its side is mediaWidth + spacing wide with the media at its outer edge, so the gap
// lies between media and copy; the slot on the other side is empty and 0 wide. The copy's top
// is level with the media's; the row is at least as tall as the media.
//
// A fully opaque media may draw up to 28 px beyond its slot (a shadow effect on it, say); a
// fading one is clipped to its slot. The side (placementProgress), width, spacing and opacity
// are properties, so a caller can animate the media fading out, the copy sliding across and
// the media fading in on the other side. The empty slot is hidden from assistive technologies
// and the tab chain; the media comes before the copy in both when it leads.
class ResponsiveHeroMediaLayout : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal mediaWidth READ mediaWidth WRITE setMediaWidth)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing)
    Q_PROPERTY(qreal mediaOpacity READ mediaOpacity WRITE setMediaOpacity)
    Q_PROPERTY(qreal placementProgress READ placementProgress WRITE setPlacementProgress)

public:
    static constexpr int kOpaqueOverflow = 28;

    // Takes both widgets as children.
    ResponsiveHeroMediaLayout(HeroCoverPlacement placement, qreal mediaWidth, qreal spacing, qreal mediaOpacity,
                              QWidget *media, QWidget *copy, QWidget *parent = nullptr);

    HeroCoverPlacement placement() const { return m_placement; }
    qreal mediaWidth() const { return m_mediaWidth; }
    qreal spacing() const { return m_spacing; }
    qreal mediaOpacity() const { return m_mediaOpacity; }
    // 0 with the leading slot fully open, 1 with the trailing one; in between while animating.
    qreal placementProgress() const { return m_progress; }
    QWidget *media() const { return m_media; }
    QWidget *copy() const { return m_copy; }

    // Moves the media to `placement`'s slot and opens that slot at once (animate
    // placementProgress afterwards for a sliding change).
    void setPlacement(HeroCoverPlacement placement);
    void setMediaWidth(qreal width);
    void setSpacing(qreal spacing);
    void setMediaOpacity(qreal opacity);
    void setPlacementProgress(qreal progress);

    qreal mediaHeight() const { return m_mediaWidth * 1.5; }
    // The slot's rectangle in this widget (0 wide when closed), and the rectangle its drawing is
    // clipped to: 28 px larger on every side while the media is opaque.
    QRect slotRect(HeroCoverPlacement slot) const;
    QRect slotClipRect(HeroCoverPlacement slot) const;
    // Where the media is, in this widget.
    QRect mediaFrame() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    int slotWidth(HeroCoverPlacement slot) const;
    int copyHeight(int width) const;
    QWidget *slotWidget(HeroCoverPlacement slot) const;
    void relayout();

    HeroCoverPlacement m_placement;
    qreal m_mediaWidth;
    qreal m_spacing;
    qreal m_mediaOpacity;
    qreal m_progress;
    QWidget *m_leadingSlot;
    QWidget *m_trailingSlot;
    QPointer<QWidget> m_media;
    QPointer<QWidget> m_copy;
    QGraphicsOpacityEffect *m_leadingOpacity;
    QGraphicsOpacityEffect *m_trailingOpacity;
};

} // namespace tobrin
