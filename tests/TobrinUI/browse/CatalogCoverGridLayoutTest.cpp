#include "browse/CatalogCoverGridLayout.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tobrin;

namespace {

struct FitCase {
    double available;
    double preferred;
    int columns;
    double width;
};

class CoverGridFit : public testing::TestWithParam<FitCase> { };

TEST_P(CoverGridFit, FitsColumnsAroundThePreferredWidth)
{
    const FitCase c = GetParam();
    const CatalogCoverGridLayout layout(c.available, 20, c.preferred);
    EXPECT_EQ(layout.columnCount, c.columns) << "width " << c.available << ", preferred " << c.preferred;
    EXPECT_NEAR(layout.coverWidth, c.width, 0.05) << "width " << c.available << ", preferred " << c.preferred;
}

INSTANTIATE_TEST_SUITE_P(Table, CoverGridFit,
                         testing::Values(
                             // A split when the columns are too wide and the narrower ones still fit.
                             FitCase{652, 150, 4, 148}, FitCase{300, 150, 2, 140}, FitCase{332, 150, 2, 156},
                             // The lower bound is inclusive.
                             FitCase{400, 150, 3, 120},
                             // Too wide, but a split would go below the lower bound: the wide columns stay.
                             FitCase{390, 150, 2, 185},
                             // A larger preference at the same width.
                             FitCase{652, 220, 3, 204},
                             // Many small columns.
                             FitCase{2000, 110, 15, 114.67},
                             // Narrower than one column, or no room at all: one column, at least 1 wide.
                             FitCase{100, 150, 1, 100}, FitCase{0, 150, 1, 1}, FitCase{-40, 150, 1, 1},
                             FitCase{std::numeric_limits<double>::quiet_NaN(), 150, 1, 1},
                             FitCase{std::numeric_limits<double>::infinity(), 150, 1, 1}));

} // namespace
