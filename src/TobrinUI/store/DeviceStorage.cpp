/*
 * Orders the on-device books, the last-opened times and the storage report. Values that are
 * missing or not finite are replaced before they are compared, because a NaN would break the
 * strict weak ordering std::stable_sort requires. Sorting is stable throughout, so entries that
 * compare equal keep the order in which they came in.
 */
#include "store/DeviceStorage.h"

#include "support/LocaleCompare.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tobrin::LocalOrders {

namespace {

// Sorts below every finite time and equals itself, so two undated books tie and are ordered by
// title.
constexpr double kDistantPast = -std::numeric_limits<double>::infinity();

double finiteOr(const std::optional<double> &value, double missing)
{
    return value && std::isfinite(*value) ? *value : missing;
}

int compareNumbers(double a, double b)
{
    return a < b ? -1 : (a == b ? 0 : 1);
}

} // namespace

void sortOnDevice(std::vector<BookSummary> &books, BookSort sort, SortDirection direction,
                  const QHash<qint64, Timestamp> &lastOpened)
{
    // The local time wins even when it is older: opened here at 100 and read on the server at 200,
    // a book sorts at 100.
    const auto lastRead = [&](const BookSummary &book) {
        const auto opened = lastOpened.constFind(book.id);
        if (opened != lastOpened.constEnd() && std::isfinite(*opened))
            return *opened;
        return finiteOr(book.lastReadTime, kDistantPast);
    };
    const auto compareKeys = [&](const BookSummary &a, const BookSummary &b) {
        switch (sort) {
        case BookSort::title:
            return localeCaseInsensitiveCompare(a.title, b.title);
        case BookSort::author:
            return localeCaseInsensitiveCompare(a.authorLine(), b.authorLine());
        case BookSort::addedOn:
            return compareNumbers(finiteOr(a.addedOn, kDistantPast), finiteOr(b.addedOn, kDistantPast));
        case BookSort::lastReadTime:
            return compareNumbers(lastRead(a), lastRead(b));
        case BookSort::seriesNumber:
            return compareNumbers(finiteOr(a.seriesNumber, 0), finiteOr(b.seriesNumber, 0));
        }
        return 0;
    };
    const bool ascending = direction == SortDirection::ascending;
    std::stable_sort(books.begin(), books.end(), [&](const BookSummary &a, const BookSummary &b) {
        const int order = compareKeys(a, b);
        // Ties are settled before the direction is applied, so a descending sort still lists equal
        // keys from A to Z.
        if (order == 0)
            return localeCaseInsensitiveCompare(a.title, b.title) < 0;
        return ascending ? order < 0 : order > 0;
    });
}

std::vector<std::pair<qint64, Timestamp>> continueReading(const QHash<qint64, Timestamp> &lastOpened)
{
    std::vector<std::pair<qint64, Timestamp>> entries;
    entries.reserve(lastOpened.size());
    // Openings without a finite time are kept, not dropped, and end up last.
    for (auto it = lastOpened.constBegin(); it != lastOpened.constEnd(); ++it)
        entries.emplace_back(it.key(), std::isfinite(it.value()) ? it.value() : kDistantPast);
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    return entries;
}

void sortStorageEntries(std::vector<DeviceStorageEntry> &entries)
{
    stableSortByLocale(entries, [](const DeviceStorageEntry &entry) { return entry.title; });
}

} // namespace tobrin::LocalOrders
