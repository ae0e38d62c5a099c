#include "model/PdfPagePosition.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tobrin {

double pdfFractionForPage(qint64 page, qint64 pageCount)
{
    if (pageCount < 1)
        return 0;
    return double(std::clamp<qint64>(page, 1, pageCount)) / double(pageCount);
}

int pdfPageForFraction(double fraction, std::optional<qint64> pageCount)
{
    if (!pageCount || *pageCount < 1)
        return 1;
    const qint64 pages = std::min<qint64>(*pageCount, std::numeric_limits<int>::max());
    const double share = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    // The nearest page, not the next one: a figure the server rounded up by a hair is still the
    // page it came from. Limited to the document before it becomes an integer, so no fraction
    // overflows.
    const double page = std::round(share * double(pages));
    return int(std::clamp<qint64>(qint64(std::clamp(page, 1.0, double(pages))), 1, pages));
}

std::optional<int> pdfStartPage(std::optional<int> page, std::optional<qint64> pagesOfPage,
                                std::optional<double> fraction, qint64 pageCount)
{
    if (pageCount < 1)
        return std::nullopt;
    const bool hasFraction = fraction && std::isfinite(*fraction);
    if (page && *page >= 1 && (pagesOfPage ? *pagesOfPage == pageCount : *page <= pageCount))
        return *page;
    if (hasFraction && *fraction > 0)
        return pdfPageForFraction(*fraction, pageCount);
    return std::nullopt;
}

} // namespace tobrin
