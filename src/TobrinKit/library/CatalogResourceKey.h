#pragma once

#include "model/BookQuery.h"
#include "model/CatalogScope.h"

#include <QString>

namespace tobrin {

// The resource keys under which the catalogue cache keeps each kind of answer. A key carries no
// account; the account is the other half of a row's identity. Numbers are written in decimal,
// with "-" before a negative value.
//
// Current keys are written and read. Legacy keys, of an earlier layout of the cache, are only
// read, as a fallback when the current key has nothing.
struct CatalogResourceKey {
    // "readable-books-v1:" + key of the query's readable-only form + ":" + page. Queries that
    // differ only in file types that cannot be read share a key.
    static QString readableBooks(const BookQuery &query, int page);
    // "book-detail:" + book id
    static QString bookDetail(qint64 bookID);
    // "readable-filter-options-v1:" + key of the scope's options query
    static QString readableFilterOptions(const CatalogScope &scope);
    static QString readableLibraries() { return QStringLiteral("readable-libraries-v1"); }
    // "readable-authors-v1:" + page + ":" + size, the values as the caller passed them
    static QString readableAuthors(int page, int size);
    // "readable-series-v1:" + page + ":" + size, the values as the caller passed them
    static QString readableSeries(int page, int size);
    static QString readableShelves() { return QStringLiteral("readable-shelves-v1"); }
    static QString readableMagicShelves() { return QStringLiteral("readable-magic-shelves-v1"); }

    // Legacy: "books:" + key of the query as given (not its readable-only form) + ":" + n
    static QString legacyBooks(const BookQuery &query, int n);
    // Legacy: "filter-options:" + key of the scope's options query
    static QString legacyFilterOptions(const CatalogScope &scope);
    static QString legacyLibraries() { return QStringLiteral("libraries"); }
    // Legacy: "authors:" + n + ":" + size
    static QString legacyAuthors(int n, int size);
    // Legacy: "series:" + n + ":" + size
    static QString legacySeries(int n, int size);
    static QString legacyShelves() { return QStringLiteral("shelves"); }
    static QString legacyMagicShelves() { return QStringLiteral("magic-shelves"); }

    // The query whose key stands for a scope's filter options: the scope, no filters, no
    // search text, title ascending, 50 a page.
    static BookQuery optionsQuery(const CatalogScope &scope);
};

} // namespace tobrin
