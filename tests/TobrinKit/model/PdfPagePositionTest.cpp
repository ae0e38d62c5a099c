#include "model/PdfPagePosition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tobrin;

namespace {

// A fraction as a server keeps it: a per-cent figure with `decimals` decimals (42.86 for 3 ÷ 7
// at two), read back as a fraction.
double keptByServer(double fraction, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(fraction * 100.0 * scale) / scale / 100.0;
}

} // namespace

// A page handed to another computer as a fraction must come back as the same page, whatever
// the document's length and however the server rounded the figure; the ends of the book stay
// the ends.
TEST(PdfPagePosition, EveryPageComesBackAsItselfFromTheServersFigure)
{
    for (const qint64 pages : {1, 2, 3, 7, 13, 59, 400, 9999}) {
        for (qint64 page = 1; page <= pages; ++page) {
            const double fraction = pdfFractionForPage(page, pages);
            EXPECT_EQ(pdfPageForFraction(fraction, pages), page) << page << " of " << pages;
            for (const int decimals : {2, 4}) {
                EXPECT_EQ(pdfPageForFraction(keptByServer(fraction, decimals), pages), page)
                    << page << " of " << pages << " kept to " << decimals << " decimals";
            }
        }
        EXPECT_EQ(pdfPageForFraction(0, pages), 1) << pages;
        EXPECT_EQ(pdfPageForFraction(1, pages), pages) << pages;
    }
}

TEST(PdfPagePosition, FractionsBetweenPagesAndOutOfRange)
{
    struct Case {
        double fraction;
        std::optional<qint64> pages;
        int page;
    };
    const Case cases[] = {
        {0.4286, 7, 3},                                    // 42.86 %, a hair above page 3's report
        {0.6154, 13, 8},                                   // 61.54 %, likewise for page 8 of 13
        {0.5, 13, 7},                                      // 6.5 pages: halves go up
        {8.49 / 13.0, 13, 8},                              // under half a page past page 8
        {0.42, 2, 1},                                      // 0.84 pages
        {0.01, 13, 1},                                     // before the first page's report
        {-0.5, 13, 1},                                     // below the book
        {7.0, 13, 13},                                     // past the book
        {std::numeric_limits<double>::quiet_NaN(), 13, 1}, // no number
        {std::numeric_limits<double>::infinity(), 13, 1},  // no number either
        {0.7, std::nullopt, 1},                            // no page count
        {0.7, 0, 1},                                       // an empty count
        {1.0, qint64(std::numeric_limits<int>::max()) * 4, std::numeric_limits<int>::max()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pdfPageForFraction(c.fraction, c.pages), c.page) << c.fraction;
    EXPECT_EQ(pdfFractionForPage(3, 0), 0);
    EXPECT_EQ(pdfFractionForPage(0, 4), 0.25); // pages count from 1
    EXPECT_EQ(pdfFractionForPage(9, 4), 1.0);
}
