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
//   for its contrast (CatalogTheme::markWhenChecked) is the colour shown;
// - Return and Enter pressing a focused button as Space does, and the arrow keys in a list
//   counting as moving the focus by keyboard, so that its current item shows the ring;
// - menus, popups and dialogs taking the palette of the window they belong to, so that they
//   are dark in a dark window and light in a light one.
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

    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void drawScrollBar(const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const;
};

} // namespace tobrin
