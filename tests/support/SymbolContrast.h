#pragma once

// Whether the symbols of a window can be seen: the colour a button's icon or a label's picture
// is drawn in, taken from its own pixels, against the colour actually painted behind it in a grab
// of the window. A symbol is a non-text element: it needs 3:1.

#include "support/TextContrast.h"

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

#include <cstdlib>
#include <optional>
#include <set>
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
// (a grab of root's top-level window) shows behind it by less than 3:1. Controls named in
// `leftOut` are not looked at.
inline std::vector<FaintSymbol> faintSymbols(const QWidget &root, const QImage &grab,
                                             const std::set<QString> &leftOut = {})
{
    std::vector<FaintSymbol> found;
    QList<QWidget *> widgets = root.findChildren<QWidget *>();
    widgets.prepend(const_cast<QWidget *>(&root));
    for (const QWidget *widget : widgets) {
        if (!widget->isVisible() || !widget->isEnabled() || leftOut.count(widget->objectName()))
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

} // namespace tobrin::test
