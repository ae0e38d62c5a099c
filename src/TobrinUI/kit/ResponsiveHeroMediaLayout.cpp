/*
 * Lays out a picture beside a block of text in one row and lets the picture change sides. A slot
 * widget stands at each edge, the media is a child of the slot its placement names, and the copy
 * fills the width between them. Setters store their value and end in relayout(), which derives all
 * the geometry from width, spacing, opacity and progress. Placement says which slot holds the
 * media and progress how wide each slot is, so the two can differ during an animation.
 */
#include "kit/ResponsiveHeroMediaLayout.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>

#include <algorithm>
#include <cmath>

namespace tobrin {

namespace {

// Rounds to the nearest pixel and turns a negative length into 0; 162.5 gives 163.
int px(qreal value)
{
    return int(std::lround(std::max<qreal>(0, value)));
}

} // namespace

ResponsiveHeroMediaLayout::ResponsiveHeroMediaLayout(HeroCoverPlacement placement, qreal mediaWidth, qreal spacing,
                                                     qreal mediaOpacity, QWidget *media, QWidget *copy, QWidget *parent)
    : QWidget(parent)
    , m_placement(placement)
    , m_mediaWidth(mediaWidth)
    , m_spacing(spacing)
    , m_mediaOpacity(mediaOpacity)
    , m_progress(placement == HeroCoverPlacement::leading ? 0 : 1)
    // Made in reading order: leading slot, copy, trailing slot; the tab chain and assistive
    // technologies follow it.
    , m_leadingSlot(new QWidget(this))
    , m_trailingSlot(nullptr)
    , m_media(media)
    , m_copy(copy)
    , m_leadingOpacity(new QGraphicsOpacityEffect(m_leadingSlot))
    , m_trailingOpacity(nullptr)
{
    m_leadingSlot->setObjectName(QStringLiteral("heroLeadingSlot"));
    if (m_copy)
        m_copy->setParent(this);
    m_trailingSlot = new QWidget(this);
    m_trailingSlot->setObjectName(QStringLiteral("heroTrailingSlot"));
    m_trailingOpacity = new QGraphicsOpacityEffect(m_trailingSlot);
    // A graphics effect can be installed on one widget at a time, so each slot has its own.
    m_leadingSlot->setGraphicsEffect(m_leadingOpacity);
    m_trailingSlot->setGraphicsEffect(m_trailingOpacity);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Both calls end in relayout(), which uses the slots and the copy, so they come after
    // everything is created. The second also clamps the opacity, stored unchecked until then.
    setPlacement(placement);
    setMediaOpacity(mediaOpacity);
}

QWidget *ResponsiveHeroMediaLayout::slotWidget(HeroCoverPlacement slot) const
{
    return slot == HeroCoverPlacement::leading ? m_leadingSlot : m_trailingSlot;
}

void ResponsiveHeroMediaLayout::setPlacement(HeroCoverPlacement placement)
{
    m_placement = placement;
    m_progress = placement == HeroCoverPlacement::leading ? 0 : 1;
    if (m_media) {
        m_media->setParent(slotWidget(placement));
        // Qt hides a widget when its parent changes, so the media has to be shown again.
        m_media->show();
        // Reparenting appends to the focus chain; the Tab key follows the reading order.
        if (m_copy && (m_media->focusPolicy() & Qt::TabFocus) && (m_copy->focusPolicy() & Qt::TabFocus)) {
            if (placement == HeroCoverPlacement::leading)
                QWidget::setTabOrder(m_media, m_copy);
            else
                QWidget::setTabOrder(m_copy, m_media);
        }
    }
    relayout();
}

void ResponsiveHeroMediaLayout::setMediaWidth(qreal width)
{
    m_mediaWidth = std::max<qreal>(0, width);
    // The size hints are built from this width, so an enclosing layout has to ask for them again.
    updateGeometry();
    relayout();
}

void ResponsiveHeroMediaLayout::setSpacing(qreal spacing)
{
    m_spacing = std::max<qreal>(0, spacing);
    updateGeometry();
    relayout();
}

void ResponsiveHeroMediaLayout::setMediaOpacity(qreal opacity)
{
    m_mediaOpacity = std::clamp<qreal>(opacity, 0, 1);
    // Full opacity needs no offscreen pass, and lets a shadow on the media reach past the slot.
    m_leadingOpacity->setOpacity(m_mediaOpacity);
    m_trailingOpacity->setOpacity(m_mediaOpacity);
    m_leadingOpacity->setEnabled(m_mediaOpacity < 1);
    m_trailingOpacity->setEnabled(m_mediaOpacity < 1);
    // The clip rectangles change size when the opacity reaches or leaves 1.
    relayout();
}

void ResponsiveHeroMediaLayout::setPlacementProgress(qreal progress)
{
    m_progress = std::clamp<qreal>(progress, 0, 1);
    // The slots' widths keep the same sum, apart from rounding, so the size hints need no update
    // here.
    relayout();
}

int ResponsiveHeroMediaLayout::slotWidth(HeroCoverPlacement slot) const
{
    // With a media width of 200, a spacing of 24 and a progress of 0.25, the leading slot is 168
    // wide and the trailing one 56, together the 224 of one open slot.
    const qreal open = m_mediaWidth + m_spacing;
    return px(slot == HeroCoverPlacement::leading ? (1 - m_progress) * open : m_progress * open);
}

QRect ResponsiveHeroMediaLayout::slotRect(HeroCoverPlacement slot) const
{
    const int height = px(mediaHeight());
    if (slot == HeroCoverPlacement::leading)
        return QRect(0, 0, slotWidth(slot), height);
    // Anchored to the right edge, so this slot grows leftwards as it opens.
    const int w = slotWidth(slot);
    return QRect(width() - w, 0, w, height);
}

QRect ResponsiveHeroMediaLayout::slotClipRect(HeroCoverPlacement slot) const
{
    // A widget clips its children to its own rectangle, so the slot itself must be larger for a
    // shadow to show around the media.
    const int overflow = m_mediaOpacity >= 1 ? kOpaqueOverflow : 0;
    return slotRect(slot).adjusted(-overflow, -overflow, overflow, overflow);
}

QRect ResponsiveHeroMediaLayout::mediaFrame() const
{
    const QRect slot = slotRect(m_placement);
    const int w = px(m_mediaWidth);
    // The media keeps its full width at the slot's outer edge even while the slot is narrower, and
    // the slot then cuts it off. In a 600 wide row with media 200 and spacing 24, an open trailing
    // slot starts at 376 and the media at 400.
    const int x = m_placement == HeroCoverPlacement::leading ? slot.left() : slot.left() + slot.width() - w;
    return QRect(x, 0, w, px(mediaHeight()));
}

int ResponsiveHeroMediaLayout::copyHeight(int width) const
{
    if (!m_copy)
        return 0;
    // Wrapped text grows taller as it gets narrower; a copy without height-for-width has its
    // hinted height at every width.
    return m_copy->hasHeightForWidth() ? m_copy->heightForWidth(width) : m_copy->sizeHint().height();
}

int ResponsiveHeroMediaLayout::heightForWidth(int width) const
{
    const int copyWidth =
        std::max(0, width - slotWidth(HeroCoverPlacement::leading) - slotWidth(HeroCoverPlacement::trailing));
    // With media 200 wide, and so 300 tall, a copy that needs 340 makes the row 340 tall, and one
    // that needs 120 leaves it at 300.
    return std::max(px(mediaHeight()), copyHeight(copyWidth));
}

QSize ResponsiveHeroMediaLayout::sizeHint() const
{
    const int slotWidths = slotWidth(HeroCoverPlacement::leading) + slotWidth(HeroCoverPlacement::trailing);
    const int copyWidth = m_copy ? m_copy->sizeHint().width() : 0;
    return QSize(slotWidths + copyWidth, std::max(px(mediaHeight()), copyHeight(copyWidth)));
}

QSize ResponsiveHeroMediaLayout::minimumSizeHint() const
{
    // The copy's width is left out, so the row may shrink until no width remains for the copy.
    const int slotWidths = slotWidth(HeroCoverPlacement::leading) + slotWidth(HeroCoverPlacement::trailing);
    return QSize(slotWidths, px(mediaHeight()));
}

void ResponsiveHeroMediaLayout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool ResponsiveHeroMediaLayout::event(QEvent *event)
{
    // This widget has no QLayout, so a change in the copy's size hint arrives here as an event.
    if (event->type() == QEvent::LayoutRequest) {
        // The copy's size changed: our own height may have too.
        updateGeometry();
        relayout();
    }
    return QWidget::event(event);
}

void ResponsiveHeroMediaLayout::relayout()
{
    for (HeroCoverPlacement slot : {HeroCoverPlacement::leading, HeroCoverPlacement::trailing}) {
        QWidget *widget = slotWidget(slot);
        const QRect clip = slotClipRect(slot);
        widget->setGeometry(clip);
        // The slot without the media is invisible to assistive technologies and the tab chain.
        widget->setVisible(slot == m_placement);
    }
    if (m_media) {
        const QRect clip = slotClipRect(m_placement);
        // mediaFrame() is in this widget's coordinates, but the media is positioned within its
        // slot. An opaque leading media goes to 28, 28 in a slot that starts at -28, -28.
        m_media->setGeometry(mediaFrame().translated(-clip.topLeft()));
    }
    if (m_copy) {
        const int leading = slotWidth(HeroCoverPlacement::leading);
        const int copyWidth = std::max(0, width() - leading - slotWidth(HeroCoverPlacement::trailing));
        m_copy->setGeometry(leading, 0, copyWidth, copyHeight(copyWidth));
    }
}

} // namespace tobrin
