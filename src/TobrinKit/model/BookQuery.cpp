/*
 * Builds, narrows, keys and serialises the description of a book list. The constructor clamps the
 * page size, readableOnly returns an adjusted copy, and cacheKey encodes the JSON that toJson
 * produces. Changing a key or value format in toJson therefore changes the cache keys as well as
 * the stored form.
 */
#include "model/BookQuery.h"

#include "model/ReadableBookPolicy.h"
#include "model/ValueHash.h"

#include <algorithm>

namespace tobrin {

BookQuery::BookQuery(CatalogScope scope, BookFilters filters, QString search, BookSort sort, SortDirection direction,
                     int pageSize)
    : scope(std::move(scope))
    , filters(std::move(filters))
    , search(std::move(search))
    , sort(sort)
    , direction(direction)
    , pageSize(clampedPageSize(pageSize))
{
}

BookQuery BookQuery::seriesBooks(const QString &seriesName, int size)
{
    // The constructor clamps `size`, so 500 becomes 100 and 0 becomes 1.
    return BookQuery(CatalogScope::series(seriesName), BookFilters(), QString(), BookSort::seriesNumber,
                     SortDirection::ascending, size);
}

int BookQuery::clampedPageSize(int size)
{
    return std::clamp(size, kMinPageSize, kMaxPageSize);
}

QString BookQuery::cacheKey() const
{
    // QJsonObject keeps its keys sorted and the writer adds no white space, so the text (and
    // with it the key) depends only on the field values. The query holds no floating-point
    // number, so the encoding cannot fail.
    return QString::fromLatin1(compactJson(toJson()).toBase64());
}

BookQuery BookQuery::readableOnly() const
{
    BookQuery copy = *this;
    copy.filters.fileTypes = ReadableBookPolicy::normalizedFileTypes(filters.fileTypes);
    // The list is also empty when the filters named only types that cannot be read; such a query
    // then covers every readable type instead of matching nothing.
    if (copy.filters.fileTypes.isEmpty())
        copy.filters.fileTypes = ReadableBookPolicy::fileTypes();
    return copy;
}

QJsonObject BookQuery::toJson() const
{
    JsonWriter writer;
    writer.set(QStringLiteral("scope"), scope.toJson());
    writer.set(QStringLiteral("filters"), filters.toJson());
    writer.set(QStringLiteral("search"), search);
    // The namespace is spelled out because a plain toJson here would find the member function,
    // which hides the free functions for the sort and direction.
    writer.set(QStringLiteral("sort"), tobrin::toJson(sort));
    writer.set(QStringLiteral("direction"), tobrin::toJson(direction));
    writer.set(QStringLiteral("pageSize"), pageSize);
    return writer.object();
}

BookQuery BookQuery::fromJson(const JsonReader &reader)
{
    const JsonReader filtersReader = reader[QStringLiteral("filters")];
    filtersReader.toObject(); // required, although every key inside is optional
    BookQuery query(CatalogScope::fromJson(reader[QStringLiteral("scope")]), BookFilters::fromJson(filtersReader),
                    reader.string(QStringLiteral("search")), tobrin::fromJson<BookSort>(reader[QStringLiteral("sort")]),
                    tobrin::fromJson<SortDirection>(reader[QStringLiteral("direction")]), 1);
    // Assigned after construction to bypass the clamp, the 1 passed above being only a filler: a
    // stored 250 stays 250, so the decoded query still equals the one that was written.
    query.pageSize = reader.integer(QStringLiteral("pageSize"));
    return query;
}

// Hashes the same six fields that operator== compares, page size included.
size_t qHash(const BookQuery &query, size_t seed)
{
    return hashFields(seed, query.scope, query.filters, query.search, query.sort, query.direction, query.pageSize);
}

} // namespace tobrin
