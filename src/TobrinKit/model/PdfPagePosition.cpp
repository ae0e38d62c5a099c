#include "model/PdfPagePosition.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tobrin {

namespace {

// A fraction computed as p ÷ n and multiplied back can land a hair above p; this much below a
// whole page still counts as that page.
constexpr double kPageTolerance = 1e-9;

} // namespace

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
    // Limited to the document before it becomes an integer, so no fraction overflows.
    const double page = std::ceil(share * double(pages) - kPageTolerance);
    return int(std::clamp<qint64>(qint64(std::clamp(page, 1.0, double(pages))), 1, pages));
}

} // namespace tobrin
