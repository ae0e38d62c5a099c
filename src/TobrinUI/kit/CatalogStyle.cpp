#include "kit/CatalogStyle.h"

#include "kit/CatalogTheme.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QStyleOptionSlider>
#include <QToolButton>

#include <algorithm>

namespace tobrin {

CatalogStyle::CatalogStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

namespace {

constexpr qreal kFocusRadius = 4;

bool showsKeyboardFocus(const QStyleOption *option)
{
    return option->state.testFlag(QStyle::State_HasFocus) &&
        option->state.testFlag(QStyle::State_KeyboardFocusChange) && option->state.testFlag(QStyle::State_Enabled);
}

// A copy of `option` drawn as if it had no focus: the ring is drawn over it instead.
template<typename Option>
Option withoutFocus(const Option &option)
{
    Option copy = option;
    copy.state &= ~QStyle::State_HasFocus;
    return copy;
}

} // namespace

void CatalogStyle::install()
{
    if (!dynamic_cast<CatalogStyle *>(QApplication::style()))
        QApplication::setStyle(new CatalogStyle);
}

void CatalogStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const
{
    switch (element) {
    case PE_FrameFocusRect:
        // Item views and the rest of the controls that ask for a focus frame of their own, as
        // Fusion draws it: only after the keyboard moved the focus (views claim that it did for
        // their current item, so their window is asked).
        if (option->state.testFlag(State_KeyboardFocusChange) &&
            (!widget || widget->window()->testAttribute(Qt::WA_KeyboardFocusChange)))
            CatalogTheme::paintFocusRing(*painter, QRectF(option->rect), kFocusRadius, option->palette);
        return;
    case PE_PanelLineEdit:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (showsKeyboardFocus(option))
            CatalogTheme::paintFocusRing(*painter, QRectF(option->rect), kFocusRadius, option->palette);
        return;
    case PE_PanelButtonCommand:
        if (option->state.testFlag(State_On) && !option->state.testFlag(State_Sunken)) {
            // Checked: flat in the button colour, which the palette gave for its contrast.
            const QColor face = option->palette.color(QPalette::Button);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(face.darker(125), 1));
            painter->setBrush(face);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
            painter->restore();
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void CatalogStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    if (button && (element == CE_PushButton || element == CE_CheckBox || element == CE_RadioButton)) {
        // The ring goes round the whole control, not the label only.
        const QStyleOptionButton plain = withoutFocus(*button);
        QProxyStyle::drawControl(element, &plain, painter, widget);
        if (showsKeyboardFocus(option))
            CatalogTheme::paintFocusRing(*painter, QRectF(option->rect), kFocusRadius, option->palette);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void CatalogStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                      const QWidget *widget) const
{
    if (control == CC_ScrollBar) {
        drawScrollBar(option, painter, widget);
        return;
    }
    if (control == CC_ToolButton || control == CC_ComboBox) {
        if (!showsKeyboardFocus(option)) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        if (const auto *tool = qstyleoption_cast<const QStyleOptionToolButton *>(option)) {
            const QStyleOptionToolButton plain = withoutFocus(*tool);
            QProxyStyle::drawComplexControl(control, &plain, painter, widget);
        } else if (const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option)) {
            const QStyleOptionComboBox plain = withoutFocus(*combo);
            QProxyStyle::drawComplexControl(control, &plain, painter, widget);
        } else {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
        }
        CatalogTheme::paintFocusRing(*painter, QRectF(option->rect), kFocusRadius, option->palette);
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void CatalogStyle::drawScrollBar(const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (!bar) {
        QProxyStyle::drawComplexControl(CC_ScrollBar, option, painter, widget);
        return;
    }
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const bool enabled = bar->state.testFlag(State_Enabled);
    const QPalette &palette = bar->palette;

    painter->save();
    // The groove is the colour it stands on.
    const QColor groove = widget && CatalogTheme::isOnCatalogBackground(widget) ? CatalogTheme::background(palette)
                                                                                : palette.color(QPalette::Window);
    painter->fillRect(bar->rect, groove);
    // The edge and the handle are faint text over the groove, mixed here into solid colours: the
    // raster engine fills a solid rectangle at once, where a translucent one of more than a few
    // rows goes to its thread pool, span by span, and the painting thread waits for it.
    const QColor text = palette.color(QPalette::WindowText);
    if (horizontal)
        painter->fillRect(QRect(bar->rect.topLeft(), QSize(bar->rect.width(), 1)),
                          CatalogTheme::mixed(groove, text, 0.08));
    else
        painter->fillRect(QRect(bar->rect.topLeft(), QSize(1, bar->rect.height())),
                          CatalogTheme::mixed(groove, text, 0.08));

    // The arrows are small: Fusion draws them as it always does.
    for (const SubControl line : {SC_ScrollBarSubLine, SC_ScrollBarAddLine}) {
        if (!bar->subControls.testFlag(line))
            continue;
        QStyleOption arrow(*bar);
        arrow.rect = subControlRect(CC_ScrollBar, bar, line, widget).adjusted(3, 3, -3, -3);
        arrow.state = bar->state & ~State_Sunken;
        if (bar->activeSubControls.testFlag(line) && bar->state.testFlag(State_Sunken))
            arrow.state |= State_Sunken;
        const bool back = line == SC_ScrollBarSubLine;
        const PrimitiveElement element = horizontal ? (back ? PE_IndicatorArrowLeft : PE_IndicatorArrowRight)
                                                    : (back ? PE_IndicatorArrowUp : PE_IndicatorArrowDown);
        proxy()->drawPrimitive(element, &arrow, painter, widget);
    }

    if (bar->subControls.testFlag(SC_ScrollBarSlider) && enabled && bar->maximum > bar->minimum) {
        const QRect slider = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget).adjusted(3, 2, -3, -2);
        const QRect handle = horizontal ? slider.adjusted(-1, 0, 1, 0) : slider.adjusted(0, -1, 0, 1);
        const bool active = bar->activeSubControls.testFlag(SC_ScrollBarSlider) &&
            (bar->state.testFlag(State_Sunken) || bar->state.testFlag(State_MouseOver));
        const QColor fill = CatalogTheme::mixed(groove, text, active ? 0.5 : 0.32);
        // A capsule: round ends drawn smooth, and the solid length between them.
        const int side = std::min(handle.width(), handle.height());
        const QRect start(handle.topLeft(), QSize(side, side));
        const QRect end =
            horizontal ? start.translated(handle.width() - side, 0) : start.translated(0, handle.height() - side);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawEllipse(QRectF(start));
        painter->drawEllipse(QRectF(end));
        painter->setRenderHint(QPainter::Antialiasing, false);
        const QRect body = horizontal
            ? QRect(QPoint(start.center().x(), handle.top()), QPoint(end.center().x(), handle.bottom()))
            : QRect(QPoint(handle.left(), start.center().y()), QPoint(handle.right(), end.center().y()));
        painter->fillRect(body, fill);
    }
    painter->restore();
}

} // namespace tobrin
