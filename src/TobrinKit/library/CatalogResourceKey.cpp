#include "library/CatalogResourceKey.h"

#include <utility>
#include <vector>

namespace tobrin {

namespace {

QString joined(const char *prefix, const QString &middle, qint64 last)
{
    return QString::fromLatin1(prefix) + middle + QLatin1Char(':') + QString::number(last);
}

QString pageKey(const char *prefix, int page, int size)
{
    return QString::fromLatin1(prefix) + QString::number(page) + QLatin1Char(':') + QString::number(size);
}

// The key text of the query's readable-only form. Making it means writing the query as JSON,
// which costs more than reading a stored page, and the window asks for the keys of the same few
// queries again and again (each page of a list it shows), so the last few are remembered.
QString readableQueryKey(const BookQuery &query)
{
    constexpr size_t kRemembered = 8;
    thread_local std::vector<std::pair<BookQuery, QString>> recent;
    for (const auto &[known, key] : recent) {
        if (known == query)
            return key;
    }
    QString key = query.readableOnly().cacheKey();
    if (recent.size() >= kRemembered)
        recent.erase(recent.begin());
    recent.emplace_back(query, key);
    return key;
}

} // namespace

QString CatalogResourceKey::readableBooks(const BookQuery &query, int page)
{
    return joined("readable-books-v1:", readableQueryKey(query), page);
}

QString CatalogResourceKey::bookDetail(qint64 bookID)
{
    return QStringLiteral("book-detail:") + QString::number(bookID);
}

QString CatalogResourceKey::readableFilterOptions(const CatalogScope &scope)
{
    return QStringLiteral("readable-filter-options-v1:") + optionsQuery(scope).cacheKey();
}

QString CatalogResourceKey::readableAuthors(int page, int size)
{
    return pageKey("readable-authors-v1:", page, size);
}

QString CatalogResourceKey::readableSeries(int page, int size)
{
    return pageKey("readable-series-v1:", page, size);
}

QString CatalogResourceKey::legacyBooks(const BookQuery &query, int n)
{
    return joined("books:", query.cacheKey(), n);
}

QString CatalogResourceKey::legacyFilterOptions(const CatalogScope &scope)
{
    return QStringLiteral("filter-options:") + optionsQuery(scope).cacheKey();
}

QString CatalogResourceKey::legacyAuthors(int n, int size)
{
    return pageKey("authors:", n, size);
}

QString CatalogResourceKey::legacySeries(int n, int size)
{
    return pageKey("series:", n, size);
}

BookQuery CatalogResourceKey::optionsQuery(const CatalogScope &scope)
{
    return BookQuery(scope, BookFilters(), QString(), BookSort::title, SortDirection::ascending, 50);
}

} // namespace tobrin
