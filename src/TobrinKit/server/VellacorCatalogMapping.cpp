#include "server/VellacorCatalogMapping.h"

#include "model/VellacorError.h"
#include "support/LocaleCompare.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>
#include <cmath>
#include <limits>

// The shared rules, the query items of each request and the page envelope. The dates are read in
// VellacorDateParsing.cpp, the records of each response in VellacorCatalogRecords.cpp.
namespace tobrin::VellacorCatalogMapping {

namespace {

using VellacorOrigin::QueryItem;
using VellacorOrigin::QueryItems;

QString decimal(qint64 number)
{
    return QString::number(number);
}

int clampedToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Plain string order by Unicode code point (not by UTF-16 unit, which puts characters beyond
// U+FFFF before U+E000…U+FFFF).
bool codePointLess(const QString &a, const QString &b)
{
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

void appendSorted(QStringList values, const QString &name, QueryItems &items)
{
    std::stable_sort(values.begin(), values.end(), codePointLess);
    for (const QString &value : values) {
        if (!value.isEmpty())
            items.push_back(QueryItem{name, value});
    }
}

// Supplies no resources to the HTML parser. A description is server text, and its markup may
// name files on this computer (a style sheet, an image); by default Qt would read them while
// parsing. Nothing is ever loaded for a description.
class ResourcelessDocument final : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

QString authorLine(const BookSummary &book)
{
    return book.authorLine();
}

} // namespace

// --- Shared rules --------------------------------------------------------------------------

std::optional<QString> nilIfBlank(const QString &text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> nilIfBlank(const std::optional<QString> &text)
{
    return text ? nilIfBlank(*text) : std::nullopt;
}

std::optional<double> readingProgress(std::optional<double> value)
{
    // Always a percentage: the server keeps the figure it was sent, so a place in the first 1 %
    // of a book (0.86) is that, not a fraction of the whole.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return std::clamp(*value, 0.0, 100.0);
}

std::optional<QString> normalizedDescription(const std::optional<QString> &text)
{
    const std::optional<QString> trimmed = nilIfBlank(text);
    if (!trimmed)
        return std::nullopt;
    if (!trimmed->contains(QLatin1Char('<')) && !trimmed->contains(QLatin1Char('&')))
        return trimmed;
    // Qt's HTML import resolves fonts (a <pre> or <code> asks for a fixed-pitch one), which
    // crashes a process without a GUI application; there the parser counts as unavailable and
    // the text stays as sent.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return trimmed;
    // The parser is lenient (a stray "&" or an unclosed tag is no error). An image or other
    // embedded object leaves U+FFFC in the text, which is no text at all; simplified() turns
    // every run of white space, the breaks between blocks included, into one space.
    const ResourcelessDocument resources;
    QString plain = QTextDocumentFragment::fromHtml(*trimmed, &resources).toPlainText();
    plain.remove(QChar::ObjectReplacementCharacter);
    plain = plain.simplified();
    if (plain.isEmpty())
        return trimmed;
    return plain;
}

QueryItems bookQueryItems(const BookQuery &query, int page)
{
    QueryItems items;
    items.push_back({QStringLiteral("page"), decimal(std::max(page, 0))});
    items.push_back({QStringLiteral("size"), decimal(BookQuery::clampedPageSize(query.pageSize))});
    if (const QString sort = apiValue(query.sort); !sort.isEmpty())
        items.push_back({QStringLiteral("sort"), sort});
    items.push_back({QStringLiteral("dir"),
                     query.direction == SortDirection::descending ? QStringLiteral("desc") : QStringLiteral("asc")});

    const CatalogScope &scope = query.scope;
    switch (scope.kind()) {
    case CatalogScope::Kind::all:
        break;
    case CatalogScope::Kind::library:
        items.push_back({QStringLiteral("libraryId"), decimal(scope.id())});
        break;
    case CatalogScope::Kind::shelf:
        items.push_back({QStringLiteral("shelfId"), decimal(scope.id())});
        break;
    case CatalogScope::Kind::magicShelf:
        items.push_back({QStringLiteral("magicShelfId"), decimal(scope.id())});
        break;
    case CatalogScope::Kind::unshelved:
        items.push_back({QStringLiteral("facet"), QStringLiteral("unshelved:1")});
        break;
    case CatalogScope::Kind::category:
        items.push_back({QStringLiteral("category"), scope.text()});
        break;
    case CatalogScope::Kind::tag:
        items.push_back({QStringLiteral("tag"), scope.text()});
        break;
    case CatalogScope::Kind::author:
        items.push_back({QStringLiteral("authors"), scope.text()});
        break;
    case CatalogScope::Kind::series:
        items.push_back({QStringLiteral("series"), scope.text()});
        break;
    }

    if (const QString search = query.search.trimmed(); !search.isEmpty())
        items.push_back({QStringLiteral("search"), search});

    // A library filter wins over a library scope: the server gets one "libraryId".
    if (const auto libraryID = query.filters.libraryID) {
        std::erase_if(items, [](const QueryItem &item) { return item.name == QLatin1String("libraryId"); });
        items.push_back({QStringLiteral("libraryId"), decimal(*libraryID)});
    }

    appendSorted(query.filters.readStatuses, QStringLiteral("status"), items);
    appendSorted(query.readableOnly().filters.fileTypes, QStringLiteral("fileType"), items);
    appendSorted(query.filters.categories, QStringLiteral("category"), items);
    appendSorted(query.filters.tags, QStringLiteral("tag"), items);
    return items;
}

QueryItems pageQueryItems(int page, int size)
{
    return {
        {QStringLiteral("page"), decimal(std::max(page, 0))},
        {QStringLiteral("size"), decimal(BookQuery::clampedPageSize(size))},
    };
}

QueryItems indexQueryItems(int page, int size, const std::optional<QString> &search)
{
    QueryItems items = pageQueryItems(page, size);
    items.push_back({QStringLiteral("sort"), QStringLiteral("name")});
    items.push_back({QStringLiteral("dir"), QStringLiteral("asc")});
    if (search && !search->isEmpty())
        items.push_back({QStringLiteral("search"), *search});
    return items;
}

QueryItems filterOptionsQueryItems(const CatalogScope &scope)
{
    switch (scope.kind()) {
    case CatalogScope::Kind::library:
        return {{QStringLiteral("libraryId"), decimal(scope.id())}};
    case CatalogScope::Kind::shelf:
        return {{QStringLiteral("shelfId"), decimal(scope.id())}};
    case CatalogScope::Kind::magicShelf:
        return {{QStringLiteral("magicShelfId"), decimal(scope.id())}};
    default:
        return {};
    }
}

BookQuery seriesBooksQuery(const QString &seriesName, int size)
{
    return BookQuery::seriesBooks(seriesName, size);
}

void sortByAuthor(std::vector<BookSummary> &books, SortDirection direction)
{
    const bool ascending = direction == SortDirection::ascending;
    std::stable_sort(books.begin(), books.end(), [ascending](const BookSummary &a, const BookSummary &b) {
        const int byAuthor = localeCaseInsensitiveCompare(authorLine(a), authorLine(b));
        if (byAuthor != 0)
            return ascending ? byAuthor < 0 : byAuthor > 0;
        return localeCaseInsensitiveCompare(a.title, b.title) < 0;
    });
}

// --- Page envelope -------------------------------------------------------------------------

PageShape pageShape(std::optional<qint64> page, std::optional<qint64> size, std::optional<qint64> totalElements,
                    std::optional<qint64> totalPages, std::optional<bool> hasNext, std::optional<bool> hasPrevious,
                    qsizetype rowCount)
{
    PageShape shape;
    shape.page = clampedToInt(page.value_or(0));
    shape.size = clampedToInt(size.value_or(std::max<qint64>(rowCount, 1)));
    shape.totalElements = totalElements.value_or(rowCount);
    if (totalPages) {
        shape.totalPages = clampedToInt(*totalPages);
    } else if (shape.size >= 1) {
        // The ceiling of totalElements / size, without overflowing near the limits.
        const qint64 whole = shape.totalElements / shape.size;
        const bool remainder = shape.totalElements % shape.size != 0;
        shape.totalPages = clampedToInt(whole + (remainder && shape.totalElements > 0 ? 1 : 0));
    } else {
        shape.totalPages = 0;
    }
    shape.hasNext = hasNext.value_or(qint64(shape.page) < qint64(shape.totalPages) - 1);
    shape.hasPrevious = hasPrevious.value_or(shape.page > 0);
    return shape;
}

void throwMissingContent()
{
    throw VellacorError::invalidResponse(QStringLiteral("Paged response did not include content"));
}

// --- Whole responses ---------------------------------------------------------------------

PagedResult<BookSummary> bookPage(const JsonReader &body, std::optional<SortDirection> authorSort,
                                  std::optional<int> askedSize)
{
    const auto dto = PageDTO<BookSummaryDTO>::read(body, askedSize);
    PagedResult<BookSummary> page = dto.map([](const BookSummaryDTO &row) { return row.domain(); });
    if (authorSort)
        sortByAuthor(page.content, *authorSort);
    return page;
}

BookDetail bookDetail(const JsonReader &body)
{
    return BookDetailDTO::read(body).domain();
}

FilterOptions filterOptions(const JsonReader &body)
{
    return FilterOptionsDTO::read(body).domain();
}

std::vector<LibrarySummary> libraries(const JsonReader &body)
{
    return LibraryListDTO::read(body).domain();
}

PagedResult<AuthorSummary> authorPage(const JsonReader &body, std::optional<int> askedSize)
{
    return PageDTO<AuthorDTO>::read(body, askedSize).map([](const AuthorDTO &row) { return row.domain(); });
}

PagedResult<SeriesSummary> seriesPage(const JsonReader &body, std::optional<int> askedSize)
{
    return PageDTO<SeriesDTO>::read(body, askedSize).map([](const SeriesDTO &row) { return row.domain(); });
}

std::vector<ShelfSummary> shelves(const JsonReader &body)
{
    return body.map([](const JsonReader &row) { return ShelfDTO::read(row).domain(); });
}

std::vector<MagicShelfSummary> magicShelves(const JsonReader &body)
{
    return body.map([](const JsonReader &row) { return MagicShelfDTO::read(row).domain(); });
}

} // namespace tobrin::VellacorCatalogMapping
