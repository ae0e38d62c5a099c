#pragma once

#include <QProxyStyle>

namespace tobrin {

// The application's widget style: Fusion, with
// - flat scroll bars. Fusion draws a scroll bar's groove and handle from tall cached pixmaps,
//   and Qt's raster engine splits every blend of an image that tall over its thread pool and
//   waits for it: a scroll bar cost more to paint than the grid of covers beside it, on every
//   scroll. These keep Fusion's sizes, hit areas and arrows and fill the groove and handle as
//   plain shapes;
// - a keyboard focus ring that every control shows (CatalogTheme::paintFocusRing), where
//   Fusion's faint outline is lost on most faces;
// - checked buttons filled flat with their palette's button colour, so that a colour chosen
//   for its contrast (CatalogTheme::markWhenChecked) is the colour shown.
// It only draws: the keys and the palettes of menus and dialogs follow the application's own
// rules (the shell's ApplicationEventRules).
class CatalogStyle : public QProxyStyle {
public:
    CatalogStyle();

    // Makes the style the application's (QApplication takes it over), unless it already is.
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

private:
    void drawScrollBar(const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const;
};

} // namespace tobrin
