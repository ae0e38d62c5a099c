/*
 * Paints scroll bars as a flat track with a faint edge line, two arrows and a rounded translucent
 * handle, and leaves other complex controls to the base style. Arrow and handle positions still
 * come from subControlRect, so the painted parts stay where the style's geometry puts them.
 * Colours come from the option's palette, so the bar follows light and dark windows.
 */
#include "shell/CatalogStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>

namespace tobrin {

CatalogStyle::CatalogStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void CatalogStyle::install()
{
    // QApplication takes ownership of the style, so nothing here deletes it.
    QApplication::setStyle(new CatalogStyle);
}

void CatalogStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                      const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const bool enabled = bar->state.testFlag(State_Enabled);
    const QPalette &palette = bar->palette;

    painter->save();
    painter->fillRect(bar->rect, palette.color(QPalette::Window));
    QColor edge = palette.color(QPalette::WindowText);
    edge.setAlphaF(0.08f);
    painter->setPen(edge);
    if (horizontal)
        painter->drawLine(bar->rect.topLeft(), bar->rect.topRight());
    else
        painter->drawLine(bar->rect.topLeft(), bar->rect.bottomLeft());

    // The arrows are small: Fusion draws them as it always does.
    for (const SubControl line : {SC_ScrollBarSubLine, SC_ScrollBarAddLine}) {
        if (!bar->subControls.testFlag(line))
            continue;
        QStyleOption arrow(*bar);
        arrow.rect = subControlRect(CC_ScrollBar, bar, line, widget).adjusted(3, 3, -3, -3);
        // The sunken state belongs to the whole bar, so it is cleared and put back only for the
        // arrow being pressed; otherwise pressing one would show both pressed.
        arrow.state = bar->state & ~State_Sunken;
        if (bar->activeSubControls.testFlag(line) && bar->state.testFlag(State_Sunken))
            arrow.state |= State_Sunken;
        const bool back = line == SC_ScrollBarSubLine;
        const PrimitiveElement element = horizontal ? (back ? PE_IndicatorArrowLeft : PE_IndicatorArrowRight)
                                                    : (back ? PE_IndicatorArrowUp : PE_IndicatorArrowDown);
        proxy()->drawPrimitive(element, &arrow, painter, widget);
    }

    // With an empty range (maximum equal to minimum) or a disabled bar, only the track and arrows
    // remain.
    if (bar->subControls.testFlag(SC_ScrollBarSlider) && enabled && bar->maximum > bar->minimum) {
        const QRect slider = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget).adjusted(3, 2, -3, -2);
        // One pixel is given back at each end along the bar: a vertical 16 by 40 slider is cut to
        // 10 by 36, then becomes 10 by 38 with a radius of 5.
        const QRect handle = horizontal ? slider.adjusted(-1, 0, 1, 0) : slider.adjusted(0, -1, 0, 1);
        const bool active = bar->activeSubControls.testFlag(SC_ScrollBarSlider) &&
            (bar->state.testFlag(State_Sunken) || bar->state.testFlag(State_MouseOver));
        QColor fill = palette.color(QPalette::WindowText);
        fill.setAlphaF(active ? 0.5f : 0.32f);
        const qreal radius = std::min(handle.width(), handle.height()) / 2.0;
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(handle), radius, radius);
    }
    painter->restore();
}

} // namespace tobrin
