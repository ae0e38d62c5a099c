#pragma once

#include "model/BookSummary.h"
#include "store/OwnReadingPositions.h"

#include <QString>

#include <optional>

namespace tobrin::CatalogBookTexts {

// What the book page's head says, worked out from the book alone.

// "Tides · Book 2.5" ("Tides" without a number); shown upper-cased. Asked only for a book in a
// series.
QString seriesLabel(const QString &seriesName, std::optional<double> seriesNumber);

// The page reached at `progress` percent of `pageCount` pages: "Page 150 of 300", by the same
// rule the PDF reader opens a fraction at (the nearest page, held to 1…N, so any progress gives
// a page and what a reader reported as page p reads as page p); "In progress" without a page
// count of at least 1.
QString pageText(double progress, std::optional<qint64> pageCount);
// The page alone (1…N); none without a page count of at least 1.
std::optional<qint64> pageReached(double progress, std::optional<qint64> pageCount);

// The Read button's title: "Continue Reading" while reading, else "Read" on this device, else
// "Download and Read".
QString readTitle(const ShownProgress &progress, bool onDevice);

// The toolbar title's hysteresis: shown once the hero's top edge is more than 80 px above the
// viewport's top (y < −80), hidden again only once it comes back within 56 px (y ≥ −56).
bool chromeTitleShown(bool shownNow, double heroTop);

// The toolbar title while hidden: a zero-width space, so the window keeps no visible title.
QString hiddenChromeTitle();

} // namespace tobrin::CatalogBookTexts
