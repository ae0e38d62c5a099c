#pragma once

namespace tobrin {

// The column fit of an index grid: as many equal columns as the offered width holds at the
// screen's minimum column width, 16 apart inside 24 of padding, never fewer than one.
struct CatalogIndexGridFit {
    static constexpr int kPadding = 24;
    static constexpr int kSpacing = 16;

    int columnCount = 1;
    // The width each column gets, at least 1.
    int columnWidth = 1;

    bool operator==(const CatalogIndexGridFit &) const = default;
};

CatalogIndexGridFit fitIndexGrid(int offeredWidth, int minimumColumnWidth);

} // namespace tobrin
