#pragma once

#include "model/BookSort.h"
#include "model/BookSummary.h"
#include "support/Clock.h"

#include <QHash>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tobrin {

// One downloaded book in the storage report.
struct DeviceStorageEntry {
    qint64 bookID = 0;
    QString title{}; // the listed title, else the cached detail's, else "Book <id>"
    qint64 bytes = 0;
    bool pinned = false;
    std::optional<QString> fileName{};

    bool operator==(const DeviceStorageEntry &) const = default;
};

// The storage report of the settings window.
struct DeviceStorageSnapshot {
    int bookCount = 0;
    qint64 bookBytes = 0;
    qint64 coverBytes = 0;
    int pinnedCount = 0;
    // Every unpinned book: what removing the unpinned downloads frees. The covers are not
    // part of it; they have their own figure and their own button.
    qint64 reclaimableBytes = 0;
    std::vector<DeviceStorageEntry> entries{}; // by title, ignoring case

    bool operator==(const DeviceStorageSnapshot &) const = default;
};

// The orders the store applies itself to books on this device. All are stable, compare texts
// by the user's locale ignoring case, and treat a time or number that is not finite as missing.
namespace LocalOrders {

// The on-device collection: by the sort key in the given direction (a missing date is the
// distant past, a missing series number 0; this device's last-opened time wins over the
// server's last-read time), equal keys by title ascending whatever the direction.
void sortOnDevice(std::vector<BookSummary> &books, BookSort sort, SortDirection direction,
                  const QHash<qint64, Timestamp> &lastOpened);

// The continue-reading order: newest opening first; equal times keep the map's order.
std::vector<std::pair<qint64, Timestamp>> continueReading(const QHash<qint64, Timestamp> &lastOpened);

// The storage report: by title ascending; equal titles keep the download store's order.
void sortStorageEntries(std::vector<DeviceStorageEntry> &entries);

} // namespace LocalOrders

} // namespace tobrin
