#pragma once

#include "model/AuthorSummary.h"
#include "model/BookDetail.h"
#include "model/BookQuery.h"
#include "model/BookSummary.h"
#include "model/CatalogScope.h"
#include "model/FacetOption.h"
#include "model/FilterOptions.h"
#include "model/PagedResult.h"
#include "model/SeriesSummary.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <vector>

// What the catalogue repository computes from rows it already has: pages cut from whole lists,
// counts, merged details. Pure functions, no cache and no server.
namespace tobrin::catalogrows {

// One page cut from a complete list: size clamped as every page size is (BookQuery), page at
// least 0.
template<typename Row>
PagedResult<Row> paged(const std::vector<Row> &rows, int page, int size)
{
    size = BookQuery::clampedPageSize(size);
    page = std::max(page, 0);
    const qint64 count = qint64(rows.size());
    const qint64 start = std::min(qint64(page) * size, count);
    const qint64 end = std::min(start + size, count);
    PagedResult<Row> result;
    result.content.assign(rows.begin() + start, rows.begin() + end);
    result.page = page;
    result.size = size;
    result.totalElements = count;
    result.totalPages = int((count + size - 1) / size);
    result.hasNext = start + size < count;
    result.hasPrevious = page > 0;
    return result;
}

// One option per distinct non-empty value with its number of occurrences, sorted by name in the
// user's locale, ignoring case.
std::vector<FacetOption> counted(const QStringList &values);
// The facets of the server's options recounted over the readable rows: authors, read statuses
// ("UNREAD" for none), genres, series and tags from the rows; library facets in the server's
// order, kept only for libraries with rows and counted by them; the file types as given.
FilterOptions metadataOptions(const FilterOptions &options, const std::vector<BookSummary> &rows);
// The fetched detail completed from the list row it was opened from (when that row is of the
// same book): values the detail lacks are taken from the row, and the row's ratings from
// sources the detail lacks are added after the detail's own.
BookDetail mergedDetail(const BookDetail &detail, const std::optional<BookSummary> &fallback);
// "EPUB" or "PDF" per readable file of the detail, in file order.
QStringList readableTypes(const BookDetail &detail);
// The scope with no filters, no search, title ascending, `pageSize` a page.
BookQuery listingQuery(const CatalogScope &scope, int pageSize);

// The number of readable books per name: each row's distinct authors (or its series), names
// compared exactly.
QHash<QString, qint64> authorCounts(const std::vector<BookSummary> &rows);
QHash<QString, qint64> seriesCounts(const std::vector<BookSummary> &rows);
// The readable types a stored row says it has: its learned types when it has them (even none),
// else its primary type when that is one of them.
QStringList storedFileTypes(const BookSummary &row);

// What makes an author or series row the same as another in a list.
inline QString rowIdentity(const AuthorSummary &row)
{
    return QString::number(row.id);
}
inline QString rowIdentity(const SeriesSummary &row)
{
    return row.seriesName;
}

} // namespace tobrin::catalogrows
