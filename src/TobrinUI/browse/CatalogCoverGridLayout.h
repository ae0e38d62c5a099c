#pragma once

namespace tobrin {

// The column fit of a grid of covers: as many columns of about the preferred width as the
// available width holds, an extra column only while the columns are wider than 1.2 × the
// preferred width and the narrower ones would still be at least 0.8 × it. A width at or below
// one column's worth (zero, negative) still gives one column, at least 1 wide.
struct CatalogCoverGridLayout {
    static constexpr double kUpperFit = 1.2;
    static constexpr double kLowerFit = 0.8;

    int columnCount = 1;
    double coverWidth = 1;

    CatalogCoverGridLayout() = default;
    CatalogCoverGridLayout(double availableWidth, double spacing, double preferredWidth);

    bool operator==(const CatalogCoverGridLayout &) const = default;
};

} // namespace tobrin
