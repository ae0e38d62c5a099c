#pragma once

#include "model/BookFilters.h"
#include "model/BookSort.h"
#include "model/CatalogScope.h"

namespace tobrin {

// Everything that describes one book list: where the books come from, the filters, the search
// text, the sort and the page size.
struct BookQuery {
    CatalogScope scope;
    BookFilters filters;
    QString search{}; // kept untrimmed; the request trims it
    BookSort sort;
    SortDirection direction;
    int pageSize;

    // The page sizes the server is asked for.
    static constexpr int kMinPageSize = 1;
    static constexpr int kMaxPageSize = 100;
    // `size` clamped into 1...100: every page size that reaches the server, or cuts a page from
    // a whole list, goes through this.
    static int clampedPageSize(int size);

    // The books of a series: no filters, no search, series order ascending, `size` a page.
    static BookQuery seriesBooks(const QString &seriesName, int size);

    // Clamps `pageSize` into 1...100. Assigning it later, and decoding, keep the value as it is.
    BookQuery(CatalogScope scope, BookFilters filters, QString search, BookSort sort, SortDirection direction,
              int pageSize);

    // The standard Base64 of the query's compact JSON with sorted keys, e.g. for the default
    // query {"direction":"asc","filters":{...},"pageSize":50,"scope":{"all":{}},"search":"",
    // "sort":"title"}. Equal queries give equal keys; any differing field gives another key.
    QString cacheKey() const;

    // A copy whose filter file types are the readable ones named, or both readable types when
    // the filters name none, so the server is only ever asked for books that can be read.
    BookQuery readableOnly() const;

    QJsonObject toJson() const;
    // All six keys are required.
    static BookQuery fromJson(const JsonReader &reader);

    bool operator==(const BookQuery &) const = default;
};

size_t qHash(const BookQuery &query, size_t seed = 0);

} // namespace tobrin
