#pragma once

// Whether the symbols of a window can be seen, against the colour actually painted behind them in
// a grab of the window. A symbol is a non-text element: it needs 3:1. Where a widget shows its
// symbol as an icon or a picture, its colour is taken from that picture's own pixels (text beside
// it cannot hide a faint symbol); where a symbol is only painted, from its pixels in the grab.

#include "support/TextContrast.h"

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::test {

// The colour of a symbol's own pixels: that of its most opaque pixel. None when it has no pixel
// that is nearly opaque (nothing drawn), or when its opaque pixels are of more than one colour:
// a picture (the application's icon, a swatch), not a symbol.
inline std::optional<QColor> symbolInk(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int best = 0;
    QRgb ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) > best) {
                best = qAlpha(pixel);
                ink = pixel;
            }
        }
    }
    if (best < 200)
        return std::nullopt;
    const auto near = [ink](QRgb pixel) {
        return std::abs(qRed(pixel) - qRed(ink)) + std::abs(qGreen(pixel) - qGreen(ink)) +
            std::abs(qBlue(pixel) - qBlue(ink)) <=
            12;
    };
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) >= 250 && !near(pixel))
                return std::nullopt;
        }
    }
    return QColor(qRed(ink), qGreen(ink), qBlue(ink));
}

// The picture a visible, enabled button or label shows as its symbol, if any.
inline QImage shownSymbol(const QWidget *widget)
{
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        if (button->icon().isNull() || button->iconSize().isEmpty())
            return {};
        // A tool button meant to show only its text leaves its icon out.
        if (const auto *tool = qobject_cast<const QToolButton *>(widget);
            tool && tool->toolButtonStyle() == Qt::ToolButtonTextOnly)
            return {};
        return button->icon()
            .pixmap(button->iconSize(), QIcon::Normal, button->isChecked() ? QIcon::On : QIcon::Off)
            .toImage();
    }
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->pixmap().toImage();
    return {};
}

struct FaintSymbol {
    std::string what;
    double ratio = 0;
};

// Every visible, enabled button and label under `root` whose symbol stands out from what `grab`
// (a grab of root's top-level window) shows behind it by less than 3:1.
inline std::vector<FaintSymbol> faintSymbols(const QWidget &root, const QImage &grab)
{
    std::vector<FaintSymbol> found;
    QList<QWidget *> widgets = root.findChildren<QWidget *>();
    widgets.prepend(const_cast<QWidget *>(&root));
    for (const QWidget *widget : widgets) {
        if (!widget->isVisible() || !widget->isEnabled())
            continue;
        const std::optional<QColor> ink = symbolInk(shownSymbol(widget));
        if (!ink)
            continue;
        const QRect area = shownArea(widget);
        if (area.width() < 4 || area.height() < 4)
            continue;
        // A button's edge is its frame: its face starts a few pixels in.
        const bool framed = qobject_cast<const QAbstractButton *>(widget) != nullptr;
        const QColor behind = backgroundAround(grab, framed ? area.adjusted(3, 3, -3, -3) : area);
        const double ratio = contrastRatio(*ink, behind);
        if (ratio < 3.0) {
            found.push_back({widget->metaObject()->className() + std::string(" ") + widget->objectName().toStdString() +
                                 " " + ink->name().toStdString() + " on " + behind.name().toStdString(),
                             ratio});
        }
    }
    return found;
}

// The contrast of the symbol drawn inside `area` of `grab` (an image of the whole window)
// against what is behind it. Behind is the colour along a ring just outside `area`. The
// symbol's ink is taken from its own pixels, those that differ from that colour: the one at
// the upper quartile of their contrast, so that antialiased edges fading into the background
// do not lower the figure and a stray pixel does not raise it. A symbol that draws nothing
// gives 1.
inline double symbolContrast(const QImage &grab, const QRect &area)
{
    const QColor behind = backgroundAround(grab, area.adjusted(-2, -2, 2, 2));
    std::vector<double> ratios;
    const QRect inside = area & grab.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const double ratio = contrastRatio(QColor(grab.pixel(x, y)), behind);
            if (ratio > 1.05)
                ratios.push_back(ratio);
        }
    }
    if (ratios.empty())
        return 1.0;
    const auto quartile = ratios.begin() + std::ptrdiff_t(ratios.size() / 4);
    std::nth_element(ratios.begin(), quartile, ratios.end(), std::greater<>());
    return *quartile;
}

// Where a tool button that shows only its icon draws it, in the coordinates of its top-level
// window: its icon size, centred in the button.
inline QRect iconArea(const QToolButton *button)
{
    QRect icon(QPoint(0, 0), button->iconSize());
    icon.moveCenter(button->rect().center());
    return icon.translated(button->mapTo(button->window(), QPoint(0, 0)));
}

} // namespace tobrin::test
