#include "browse/CatalogCoverGridLayout.h"

#include <algorithm>
#include <cmath>

namespace tobrin {

CatalogCoverGridLayout::CatalogCoverGridLayout(double availableWidth, double spacing, double preferredWidth)
{
    // The grid passes finite widths; anything else is treated as no room at all.
    if (!std::isfinite(availableWidth))
        availableWidth = 0;
    if (!std::isfinite(spacing) || spacing < 0)
        spacing = 0;
    if (!std::isfinite(preferredWidth) || preferredWidth < 1)
        preferredWidth = 1;

    const double fitted = std::trunc((availableWidth + spacing) / (spacing + preferredWidth));
    // Clamped before the conversion: a huge width must not overflow the column count.
    int columns = int(std::clamp(fitted, 1.0, 10000.0));
    double width = (availableWidth - spacing * (columns - 1)) / columns;
    while (width > kUpperFit * preferredWidth && columns < 10000) {
        const double narrower = (availableWidth - spacing * columns) / (columns + 1);
        if (narrower < kLowerFit * preferredWidth)
            break;
        ++columns;
        width = narrower;
    }
    columnCount = columns;
    coverWidth = std::max(width, 1.0);
}

} // namespace tobrin
