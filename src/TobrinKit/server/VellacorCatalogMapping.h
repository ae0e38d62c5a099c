#pragma once

#include "model/AuthorSummary.h"
#include "model/BookDetail.h"
#include "model/BookFile.h"
#include "model/BookQuery.h"
#include "model/BookSummary.h"
#include "model/FilterOptions.h"
#include "model/LibrarySummary.h"
#include "model/MagicShelfSummary.h"
#include "model/PagedResult.h"
#include "model/SeriesSummary.h"
#include "model/ShelfSummary.h"
#include "server/VellacorOrigin.h"
#include "support/Clock.h"
#include "support/Json.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <vector>

namespace tobrin {

// The server's catalogue JSON as private transfer records, and the pure rules that turn them
// into model values. Nothing here touches the network, so every rule can be tested on JSON text.
//
// Reading is strict and separate from mapping: each record's `read` checks every key it knows
// (absent and null are the same; a present value of another JSON type throws JsonError, which
// fails the whole response), and `domain()` then supplies the fallbacks and cannot fail.
namespace VellacorCatalogMapping {

// --- Shared rules --------------------------------------------------------------------------

// The text trimmed of white space and line breaks at both ends; nullopt when nothing is left.
std::optional<QString> nilIfBlank(const QString &text);
std::optional<QString> nilIfBlank(const std::optional<QString> &text);

// The server's dates arrive as text; these read them and never fail.
namespace DateParser {
// An ISO 8601 internet date-time with a time-zone designator ("Z" or "+hh:mm"), with or without
// fractional seconds, e.g. "2024-05-01T10:20:30.123Z". Anything else (no zone, no time, extra
// text, an impossible date) gives nullopt. The text is not trimmed.
std::optional<Timestamp> parse(const std::optional<QString> &text);
// A calendar day "yyyy-MM-dd" as midnight UTC; any other text gives nullopt.
std::optional<Timestamp> parseDay(const std::optional<QString> &text);
} // namespace DateParser

// The server's reading progress, a percentage from 0 to 100 whatever its size (0.86 is less
// than 1 %, not 86 %), clamped to 0...100. NaN and infinities give nullopt.
std::optional<double> readingProgress(std::optional<double> value);

// A book description as plain text: trimmed; markup (only looked for when the text holds "<"
// or "&") dropped, character references decoded and white space runs collapsed to one space.
// A text whose markup leaves nothing readable is kept as it came, trimmed. Blank gives nullopt.
// The markup never makes anything load (no style sheet, no image, no local file). Parsing needs
// the GUI application; without one the trimmed text is returned unparsed.
std::optional<QString> normalizedDescription(const std::optional<QString> &text);

// The query items of one book-list page request: page (negative → 0), size (clamped to
// 1...100), sort (an author sort asks for a title sort), dir, the scope item, the trimmed
// search, the library filter (replacing a library scope's item), then the read statuses,
// readable file types, categories and tags, each sorted by code point, empty entries skipped.
VellacorOrigin::QueryItems bookQueryItems(const BookQuery &query, int page);

// The query items of an author or series index page: page, size, sort "name", dir "asc", and
// the search text exactly as given when it is not empty.
VellacorOrigin::QueryItems indexQueryItems(int page, int size, const std::optional<QString> &search);

// The query items of a page without sort or search: page and size only.
VellacorOrigin::QueryItems pageQueryItems(int page, int size);

// The one query item of a filter-options request: the library, shelf or magic-shelf id; none
// for every other scope.
VellacorOrigin::QueryItems filterOptionsQueryItems(const CatalogScope &scope);

// The books of a series as a book-list query: series scope, no filters, no search, series
// order ascending, `size` clamped to 1...100.
BookQuery seriesBooksQuery(const QString &seriesName, int size);

// Re-sorts one page of books by author line (locale-aware, case ignored) in the given
// direction; books of one author line are ordered by title ascending in both directions, and
// books equal on both keep their order.
void sortByAuthor(std::vector<BookSummary> &books, SortDirection direction);

// --- Page envelope -------------------------------------------------------------------------

// One page of any list. `content` stays absent when the key is absent or null.
template<typename Row>
struct PageDTO {
    std::optional<std::vector<Row>> content;
    std::optional<qint64> page;
    std::optional<qint64> size;
    std::optional<qint64> totalElements;
    std::optional<qint64> totalPages;
    std::optional<bool> hasNext;
    std::optional<bool> hasPrevious;

    // Rows beyond `maxRows` (the page size asked for) are not read: a server that sends more
    // than was asked does not make the page longer.
    static PageDTO read(const JsonReader &reader, std::optional<qsizetype> maxRows = std::nullopt)
    {
        PageDTO dto;
        const auto rows = reader[QStringLiteral("content")].toOptionalArray();
        if (rows) {
            const std::size_t kept =
                maxRows ? std::min(std::size_t(std::max<qsizetype>(*maxRows, 0)), rows->size()) : rows->size();
            dto.content.emplace();
            dto.content->reserve(kept);
            for (std::size_t i = 0; i < kept; ++i)
                dto.content->push_back(Row::read((*rows)[i]));
        }
        dto.page = reader.optionalInt64(QStringLiteral("page"));
        dto.size = reader.optionalInt64(QStringLiteral("size"));
        dto.totalElements = reader.optionalInt64(QStringLiteral("totalElements"));
        dto.totalPages = reader.optionalInt64(QStringLiteral("totalPages"));
        dto.hasNext = reader.optionalBool(QStringLiteral("hasNext"));
        dto.hasPrevious = reader.optionalBool(QStringLiteral("hasPrevious"));
        return dto;
    }

    // The PagedResult of this page: every row mapped with `mapRow`, in server order, none
    // dropped; the numbers and flags the server left out are derived. Fails with
    // invalidResponse("Paged response did not include content") when "content" is absent.
    template<typename Map>
    auto map(Map mapRow) const -> PagedResult<std::decay_t<std::invoke_result_t<Map, const Row &>>>;
};

// The envelope's numbers and flags with the fallbacks for those the server left out.
struct PageShape {
    int page = 0;
    int size = 0;
    qint64 totalElements = 0;
    int totalPages = 0;
    bool hasNext = false;
    bool hasPrevious = false;
};
PageShape pageShape(std::optional<qint64> page, std::optional<qint64> size, std::optional<qint64> totalElements,
                    std::optional<qint64> totalPages, std::optional<bool> hasNext, std::optional<bool> hasPrevious,
                    qsizetype rowCount);

// Throws VellacorError::invalidResponse("Paged response did not include content").
[[noreturn]] void throwMissingContent();

template<typename Row>
template<typename Map>
auto PageDTO<Row>::map(Map mapRow) const -> PagedResult<std::decay_t<std::invoke_result_t<Map, const Row &>>>
{
    if (!content)
        throwMissingContent();
    PagedResult<std::decay_t<std::invoke_result_t<Map, const Row &>>> result;
    result.content.reserve(content->size());
    for (const Row &row : *content)
        result.content.push_back(mapRow(row));
    const PageShape shape =
        pageShape(page, size, totalElements, totalPages, hasNext, hasPrevious, qsizetype(content->size()));
    result.page = shape.page;
    result.size = shape.size;
    result.totalElements = shape.totalElements;
    result.totalPages = shape.totalPages;
    result.hasNext = shape.hasNext;
    result.hasPrevious = shape.hasPrevious;
    return result;
}

// --- Books -------------------------------------------------------------------------------

// One row of the book list.
struct BookSummaryDTO {
    std::optional<qint64> id;
    std::optional<QString> title;
    std::optional<QStringList> authors;
    std::optional<QString> readStatus;
    std::optional<qint64> personalRating;
    std::optional<QString> seriesName;
    std::optional<double> seriesNumber;
    std::optional<qint64> libraryId;
    std::optional<QString> addedOn;
    std::optional<QString> lastReadTime;
    std::optional<double> readProgress;
    std::optional<qint64> primaryFileId;
    std::optional<QString> primaryFileType;
    std::optional<QString> primaryFileName;
    std::optional<QString> coverUpdatedOn;
    std::optional<bool> isPhysical;
    std::optional<QString> publisher;
    std::optional<QStringList> categories;
    std::optional<QStringList> tags;
    std::optional<QString> language;
    std::optional<QString> isbn13;
    std::optional<QString> isbn10;
    std::optional<QString> publishedDate;
    std::optional<qint64> pageCount;
    std::optional<qint64> fileSizeKb;
    std::optional<double> amazonRating;
    std::optional<qint64> amazonReviewCount;
    std::optional<double> goodreadsRating;
    std::optional<qint64> goodreadsReviewCount;
    std::optional<double> hardcoverRating;
    std::optional<qint64> hardcoverReviewCount;
    std::optional<double> ranobedbRating;
    std::optional<double> lubimyczytacRating;
    std::optional<double> audibleRating;
    std::optional<qint64> audibleReviewCount;

    static BookSummaryDTO read(const JsonReader &reader);
    // One rating per service whose rating is present (and finite), in a fixed service order.
    std::vector<BookRating> ratings() const;
    // Never carries availableFileTypes: the row names only its primary file's type.
    BookSummary domain() const;
};

// One file (edition) in a book's detail.
struct BookFileDTO {
    std::optional<qint64> id;
    std::optional<QString> fileName;
    std::optional<QString> bookType;
    std::optional<qint64> fileSizeKb;
    std::optional<QString> extension;
    std::optional<bool> primary;
    std::optional<bool> isPrimary;
    std::optional<bool> isBookFormat;
    std::optional<bool> book;
    std::optional<QString> partialMd5;
    std::optional<QString> md5;
    std::optional<QString> hash;

    static BookFileDTO read(const JsonReader &reader);
    // Needs an id; the caller leaves out entries without one.
    BookFile domain(qint64 fileID) const;
};

// One shelf, in the shelf list and in a book's detail.
struct ShelfDTO {
    std::optional<qint64> id;
    std::optional<QString> name;
    std::optional<QString> icon;
    std::optional<QString> iconType;
    std::optional<qint64> bookCount;
    std::optional<bool> publicShelf;

    static ShelfDTO read(const JsonReader &reader);
    ShelfSummary domain() const;
};

// The whole answer for one book.
struct BookDetailDTO {
    std::optional<qint64> id;
    std::optional<QString> title;
    std::optional<QStringList> authors;
    std::optional<QString> readStatus;
    std::optional<qint64> personalRating;
    std::optional<QString> seriesName;
    std::optional<double> seriesNumber;
    std::optional<qint64> libraryId;
    std::optional<QString> addedOn;
    std::optional<QString> lastReadTime;
    std::optional<QString> subtitle;
    std::optional<QString> description;
    std::optional<QStringList> categories;
    std::optional<QString> publisher;
    std::optional<QString> publishedDate;
    std::optional<qint64> pageCount;
    std::optional<QString> isbn13;
    std::optional<QString> language;
    std::optional<double> goodreadsRating;
    std::optional<qint64> goodreadsReviewCount;
    std::optional<QString> libraryName;
    std::optional<std::vector<ShelfDTO>> shelves;
    std::optional<double> readProgress;
    std::optional<QString> primaryFileType;
    std::optional<QStringList> fileTypes;
    std::optional<std::vector<BookFileDTO>> files;
    std::optional<QString> coverUpdatedOn;
    std::optional<bool> isPhysical;

    static BookDetailDTO read(const JsonReader &reader);
    // The primary file (the first file marked primary) supplies the summary's primary file id,
    // name and size; the primary type is the detail's own key.
    BookDetail domain() const;
};

// --- Indexes -----------------------------------------------------------------------------

struct CountedOptionDTO {
    std::optional<QString> name;
    std::optional<qint64> count;

    static CountedOptionDTO read(const JsonReader &reader);
};

struct FilterOptionsDTO {
    std::optional<std::vector<CountedOptionDTO>> authors;
    std::optional<std::vector<CountedOptionDTO>> readStatuses;
    std::optional<std::vector<CountedOptionDTO>> fileTypes;
    std::optional<std::vector<CountedOptionDTO>> categories;
    std::optional<std::vector<CountedOptionDTO>> series;
    std::optional<std::vector<CountedOptionDTO>> tags;
    std::optional<std::vector<CountedOptionDTO>> libraries;

    static FilterOptionsDTO read(const JsonReader &reader);
    // Each list: entries without a (non-blank) name dropped, names trimmed, missing counts 0,
    // sorted by name (locale-aware, case ignored; equal names keep the server's order).
    FilterOptions domain() const;
};

struct LibraryDTO {
    std::optional<qint64> id;
    std::optional<qint64> libraryId;
    std::optional<QString> name;
    std::optional<QString> title;
    std::optional<QString> icon;
    std::optional<QString> iconType;
    std::optional<qint64> bookCount;
    std::optional<qint64> count;
    std::optional<QStringList> allowedFormats;

    static LibraryDTO read(const JsonReader &reader);
    LibrarySummary domain() const;
};

// The library list in any of the server's shapes: a bare array, or an object whose "content"
// (taken even when empty) or else "libraries" holds the rows; an object with neither has none.
struct LibraryListDTO {
    std::vector<LibraryDTO> rows;

    static LibraryListDTO read(const JsonReader &reader);
    // The rows in server order, without those that have no id (or id 0).
    std::vector<LibrarySummary> domain() const;
};

struct AuthorDTO {
    std::optional<qint64> id;
    std::optional<QString> name;
    std::optional<qint64> bookCount;
    std::optional<bool> hasPhoto;

    static AuthorDTO read(const JsonReader &reader);
    AuthorSummary domain() const;
};

struct SeriesCoverDTO {
    std::optional<qint64> bookId;
    std::optional<QString> coverUpdatedOn;
    std::optional<double> seriesNumber;
    std::optional<QString> primaryFileType;

    static SeriesCoverDTO read(const JsonReader &reader);
};

struct SeriesDTO {
    std::optional<QString> seriesName;
    std::optional<qint64> bookCount;
    std::optional<qint64> seriesTotal;
    std::optional<QStringList> authors;
    std::optional<qint64> booksRead;
    std::optional<QString> latestAddedOn;
    std::optional<std::vector<SeriesCoverDTO>> coverBooks;

    static SeriesDTO read(const JsonReader &reader);
    // Cover books without a book id are left out.
    SeriesSummary domain() const;
};

struct MagicShelfDTO {
    std::optional<qint64> id;
    std::optional<QString> name;
    std::optional<QString> icon;
    std::optional<QString> iconType;
    std::optional<bool> publicShelf;

    static MagicShelfDTO read(const JsonReader &reader);
    // Never carries a book count: the server's list has none.
    MagicShelfSummary domain() const;
};

// --- Whole responses ---------------------------------------------------------------------
// Each reads a parsed body and maps it; a JsonError means the body does not have the shape.

// A book-list page; re-sorted by author when `authorSort` names a direction. The pages keep at
// most `askedSize` rows (the page size asked for), the first ones the server sent.
PagedResult<BookSummary> bookPage(const JsonReader &body, std::optional<SortDirection> authorSort = std::nullopt,
                                  std::optional<int> askedSize = std::nullopt);
BookDetail bookDetail(const JsonReader &body);
FilterOptions filterOptions(const JsonReader &body);
std::vector<LibrarySummary> libraries(const JsonReader &body);
PagedResult<AuthorSummary> authorPage(const JsonReader &body, std::optional<int> askedSize = std::nullopt);
PagedResult<SeriesSummary> seriesPage(const JsonReader &body, std::optional<int> askedSize = std::nullopt);
// A bare array of shelves; an object fails.
std::vector<ShelfSummary> shelves(const JsonReader &body);
std::vector<MagicShelfSummary> magicShelves(const JsonReader &body);

} // namespace VellacorCatalogMapping

} // namespace tobrin
