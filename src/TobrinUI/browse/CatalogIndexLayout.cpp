#include "browse/CatalogIndexLayout.h"

#include <algorithm>

namespace tobrin {

CatalogIndexGridFit fitIndexGrid(int offeredWidth, int minimumColumnWidth)
{
    constexpr int padding = CatalogIndexGridFit::kPadding;
    constexpr int spacing = CatalogIndexGridFit::kSpacing;
    CatalogIndexGridFit fit;
    const int inner = offeredWidth - 2 * padding;
    const int step = std::max(1, minimumColumnWidth + spacing);
    // Integer floor of a possibly negative numerator: a width below one column still gives one.
    const int fitting = inner + spacing >= 0 ? (inner + spacing) / step : 0;
    fit.columnCount = std::max(1, fitting);
    fit.columnWidth = std::max(1, (inner - spacing * (fit.columnCount - 1)) / fit.columnCount);
    return fit;
}

} // namespace tobrin
