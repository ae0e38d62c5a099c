#pragma once

#include <QProxyStyle>

namespace tobrin {

// The application's widget style: Fusion, with flat scroll bars. Fusion draws a scroll bar's
// groove and handle from tall cached pixmaps, and Qt's raster engine splits every blend of an
// image that tall over its thread pool and waits for it: a scroll bar cost more to paint than the
// grid of covers beside it, on every scroll. These keep Fusion's sizes, hit areas and arrows and
// fill the groove and handle as plain shapes.
class CatalogStyle : public QProxyStyle {
public:
    CatalogStyle();

    // Makes the style the application's (QApplication takes it over).
    static void install();

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
};

} // namespace tobrin
