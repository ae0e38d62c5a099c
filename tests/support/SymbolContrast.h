#pragma once

// Whether a symbol can be seen: its own pixels in a grab of its window against the colour
// painted around it.

#include "TextContrast.h"

#include <QImage>
#include <QRect>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <vector>

namespace tobrin::test {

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
