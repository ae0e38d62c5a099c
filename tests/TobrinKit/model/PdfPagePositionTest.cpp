#include "model/PdfPagePosition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tobrin;

// A page handed to another computer as a fraction must come back as the same page, whatever
// the document's length; the ends of the book stay the ends.
TEST(PdfPagePosition, EveryPageComesBackAsItself)
{
    for (const qint64 pages : {1, 2, 13, 400}) {
        for (qint64 page = 1; page <= pages; ++page) {
            const double fraction = pdfFractionForPage(page, pages);
            EXPECT_EQ(pdfPageForFraction(fraction, pages), page) << page << " of " << pages;
            // The server keeps it as a per-cent figure, which the client divides again.
            EXPECT_EQ(pdfPageForFraction(fraction * 100.0 / 100.0, pages), page) << page << " of " << pages;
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
        {0.5, 13, 7},                                      // 6.5 pages read: the seventh shows
        {8.0 / 13.0 + 1e-6, 13, 9},                        // just past page 8's report
        {0.42, 2, 1},                                      // a page holds everything up to its end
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
