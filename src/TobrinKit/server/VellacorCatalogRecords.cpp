/*
 * Turns the catalogue JSON of a book server into the program's model values in two steps. The
 * static `read` functions copy members into DTOs whose fields are optional, apart from the row
 * list of LibraryListDTO, so "not sent" stays distinct from zero or an empty text. The const
 * `domain()` functions then choose fallbacks, parse dates and drop entries that cannot be used.
 * Nested lists go the same way: the outer `read` calls the inner one for each element, and the
 * outer `domain()` converts the results. No state is kept between calls, so a DTO can be converted
 * more than once.
 */
#include "server/VellacorCatalogMapping.h"

#include "model/ModelJson.h"
#include "support/LocaleCompare.h"

#include <algorithm>

// Each record of the server's catalogue responses: `read` checks the JSON, `domain()` makes the
// model value with its fallbacks.
namespace tobrin::VellacorCatalogMapping {

namespace {

// A member name of the server's JSON as a string that points at the literal, made without
// copying: a page has thousands of members to look up.
template<qsizetype N>
QString memberName(const char16_t (&name)[N])
{
    // N counts the terminating zero, hence N - 1: u"id" has N = 3 and gives a string of length 2.
    // The string does not own its characters, so the array must outlive every use of it. A literal
    // does; a local buffer may not.
    return QString::fromRawData(reinterpret_cast<const QChar *>(name), N - 1);
}

template<qsizetype N>
std::optional<QStringList> optionalStrings(const JsonReader &reader, const char16_t (&key)[N])
{
    // The reader of the member itself is handed over, not the name, because this check lives in
    // modeljson and not in JsonReader.
    return modeljson::readOptionalStrings(reader[memberName(key)]);
}

// A number the server sent that is not finite counts as not sent.
template<qsizetype N>
std::optional<double> optionalFinite(const JsonReader &reader, const char16_t (&key)[N])
{
    return modeljson::finiteOrNone(reader.optionalNumber(memberName(key)));
}

// A reading progress that is not a number (a text, a list) counts as no progress rather than
// making the whole book unreadable.
template<qsizetype N>
std::optional<double> optionalProgress(const JsonReader &reader, const char16_t (&key)[N])
{
    const JsonReader member = reader[memberName(key)];
    // The raw value is tested first, so a wrong type ends here and never reaches the reader's own
    // number check. Whole numbers count as double too: 1 passes like 0.5, while the text "0.5"
    // gives no progress.
    if (!member.value().isDouble())
        return std::nullopt;
    return modeljson::finiteOrNone(member.value().toDouble());
}

template<qsizetype N>
std::optional<QString> optionalString(const JsonReader &reader, const char16_t (&key)[N])
{
    return reader.optionalString(memberName(key));
}

template<qsizetype N>
std::optional<qint64> optionalInt64(const JsonReader &reader, const char16_t (&key)[N])
{
    return reader.optionalInt64(memberName(key));
}

template<qsizetype N>
std::optional<bool> optionalBool(const JsonReader &reader, const char16_t (&key)[N])
{
    return reader.optionalBool(memberName(key));
}

// Callers name the element type, as in optionalRecords<ShelfDTO>(reader, u"shelves"), while N
// still comes from the literal. The type needs a static `read` that takes a JsonReader. A list
// that was not sent stays nullopt, and the `domain()` functions later treat that as an empty list.
template<typename DTO, qsizetype N>
std::optional<std::vector<DTO>> optionalRecords(const JsonReader &reader, const char16_t (&key)[N])
{
    return reader.optionalMap(memberName(key), [](const JsonReader &element) { return DTO::read(element); });
}

// An absent text and a blank one both end in the fallback, so a required name in the model is not
// left empty by the server.
QString trimmedOr(const std::optional<QString> &text, const QString &fallback)
{
    return nilIfBlank(text).value_or(fallback);
}

} // namespace

// --- Books -------------------------------------------------------------------------------

BookSummaryDTO BookSummaryDTO::read(const JsonReader &reader)
{
    // Members are looked up by name, so their order in the JSON does not matter. Dates stay text
    // at this stage and are parsed in domain(), which means a malformed date costs only that one
    // field and not the row.
    BookSummaryDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.title = optionalString(reader, u"title");
    dto.authors = optionalStrings(reader, u"authors");
    dto.readStatus = optionalString(reader, u"readStatus");
    dto.personalRating = optionalInt64(reader, u"personalRating");
    dto.seriesName = optionalString(reader, u"seriesName");
    dto.seriesNumber = optionalFinite(reader, u"seriesNumber");
    dto.libraryId = optionalInt64(reader, u"libraryId");
    dto.addedOn = optionalString(reader, u"addedOn");
    dto.lastReadTime = optionalString(reader, u"lastReadTime");
    dto.readProgress = optionalProgress(reader, u"readProgress");
    dto.primaryFileId = optionalInt64(reader, u"primaryFileId");
    dto.primaryFileType = optionalString(reader, u"primaryFileType");
    dto.primaryFileName = optionalString(reader, u"primaryFileName");
    dto.coverUpdatedOn = optionalString(reader, u"coverUpdatedOn");
    dto.isPhysical = optionalBool(reader, u"isPhysical");
    dto.publisher = optionalString(reader, u"publisher");
    dto.categories = optionalStrings(reader, u"categories");
    dto.tags = optionalStrings(reader, u"tags");
    dto.language = optionalString(reader, u"language");
    dto.isbn13 = optionalString(reader, u"isbn13");
    dto.isbn10 = optionalString(reader, u"isbn10");
    dto.publishedDate = optionalString(reader, u"publishedDate");
    dto.pageCount = optionalInt64(reader, u"pageCount");
    dto.fileSizeKb = optionalInt64(reader, u"fileSizeKb");
    dto.amazonRating = optionalFinite(reader, u"amazonRating");
    dto.amazonReviewCount = optionalInt64(reader, u"amazonReviewCount");
    dto.goodreadsRating = optionalFinite(reader, u"goodreadsRating");
    dto.goodreadsReviewCount = optionalInt64(reader, u"goodreadsReviewCount");
    dto.hardcoverRating = optionalFinite(reader, u"hardcoverRating");
    dto.hardcoverReviewCount = optionalInt64(reader, u"hardcoverReviewCount");
    // This source and the next have no review count member here, which is why ratings() passes
    // nullopt for both.
    dto.ranobedbRating = optionalFinite(reader, u"ranobedbRating");
    dto.lubimyczytacRating = optionalFinite(reader, u"lubimyczytacRating");
    dto.audibleRating = optionalFinite(reader, u"audibleRating");
    dto.audibleReviewCount = optionalInt64(reader, u"audibleReviewCount");
    return dto;
}

// Lists the ratings in the fixed order of the add calls, not by value. A source without a rating
// is left out even when its review count was sent, while a rating of 0 is a value and stays. With
// only audibleRating 4.0 and amazonRating 4.5 present, the result is Amazon 4.5, then Audible 4.0.
std::vector<BookRating> BookSummaryDTO::ratings() const
{
    std::vector<BookRating> ratings;
    auto add = [&ratings](const char *source, std::optional<double> value, std::optional<qint64> reviewCount) {
        if (value)
            ratings.push_back(BookRating{QString::fromUtf8(source), *value, reviewCount});
    };
    add("Amazon", amazonRating, amazonReviewCount);
    add("Goodreads", goodreadsRating, goodreadsReviewCount);
    add("Hardcover", hardcoverRating, hardcoverReviewCount);
    add("RanobeDB", ranobedbRating, std::nullopt);
    // The last letter is not ASCII, so this name depends on add decoding the literal as UTF-8. A
    // Latin-1 conversion would turn that letter into two wrong characters.
    add("LubimyCzytać", lubimyczytacRating, std::nullopt);
    add("Audible", audibleRating, audibleReviewCount);
    return ratings;
}

BookSummary BookSummaryDTO::domain() const
{
    BookSummary book;
    // A row without an id is kept and gets 0, the same value that LibraryListDTO::domain() treats
    // as having no id.
    book.id = id.value_or(0);
    book.title = trimmedOr(title, QStringLiteral("Untitled"));
    book.authors = authors.value_or(QStringList());
    book.readStatus = readStatus;
    book.personalRating = personalRating;
    book.seriesName = seriesName;
    book.seriesNumber = seriesNumber;
    book.libraryID = libraryId;
    // parse needs a full time with "Z" or an offset: "2024-05-01T10:00:00Z" is read, while the
    // bare day "2024-05-01" gives nullopt. The same holds for the other two timestamps of the row.
    book.addedOn = DateParser::parse(addedOn);
    book.lastReadTime = DateParser::parse(lastReadTime);
    book.readProgress = readingProgress(readProgress);
    book.primaryFileID = primaryFileId;
    book.primaryFileType = primaryFileType;
    book.primaryFileName = primaryFileName;
    // The row names only the type of its primary file, so the list of types is left unknown, which
    // is different from an empty list.
    book.availableFileTypes = std::nullopt;
    book.coverUpdatedOn = DateParser::parse(coverUpdatedOn);
    book.isPhysical = isPhysical.value_or(false);
    book.publisher = publisher;
    book.categories = categories.value_or(QStringList());
    book.tags = tags.value_or(QStringList());
    book.language = language;
    book.isbn13 = isbn13;
    book.isbn10 = isbn10;
    // parseDay is the opposite of parse: it takes "2024-05-01" and refuses any text that goes on
    // after the day, such as "2024-05-01T00:00:00Z".
    book.publishedDate = DateParser::parseDay(publishedDate);
    book.pageCount = pageCount;
    book.fileSizeKB = fileSizeKb;
    book.ratings = ratings();
    return book;
}

BookFileDTO BookFileDTO::read(const JsonReader &reader)
{
    BookFileDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.fileName = optionalString(reader, u"fileName");
    dto.bookType = optionalString(reader, u"bookType");
    dto.fileSizeKb = optionalInt64(reader, u"fileSizeKb");
    dto.extension = optionalString(reader, u"extension");
    // Two members can carry the same fact here, as with isBookFormat and book below, and three can
    // carry a digest. All are stored as sent, and domain() decides which one counts.
    dto.primary = optionalBool(reader, u"primary");
    dto.isPrimary = optionalBool(reader, u"isPrimary");
    dto.isBookFormat = optionalBool(reader, u"isBookFormat");
    dto.book = optionalBool(reader, u"book");
    dto.partialMd5 = optionalString(reader, u"partialMd5");
    dto.md5 = optionalString(reader, u"md5");
    dto.hash = optionalString(reader, u"hash");
    return dto;
}

// The id comes in as a plain number because the model requires one while the DTO's own id is
// optional. BookDetailDTO::domain() unwraps it and skips the files that have none.
BookFile BookFileDTO::domain(qint64 fileID) const
{
    BookFile file;
    file.id = fileID;
    file.fileName = fileName;
    file.bookType = bookType;
    file.fileSizeKB = fileSizeKb;
    file.fileExtension = extension;
    // Presence decides, not truth: primary = false together with isPrimary = true gives false.
    // Only when primary is absent does isPrimary count, and with neither the file is not primary.
    file.isPrimary = primary ? *primary : isPrimary.value_or(false);
    // The same order of choice, but the result stays optional, so "the server did not say" is not
    // turned into false.
    file.isBookFormat = isBookFormat ? isBookFormat : book;
    // The order of the list is the order of preference, and the first digest that is not blank
    // wins. With partialMd5 = " " and md5 = "ab12" the result is "ab12", and hash is not looked
    // at. The pointers avoid copying the three optional strings. If all are blank or absent,
    // documentDigest is not assigned.
    for (const auto *digest : {&partialMd5, &md5, &hash}) {
        if (auto trimmed = nilIfBlank(*digest)) {
            file.documentDigest = std::move(trimmed);
            break;
        }
    }
    return file;
}

ShelfDTO ShelfDTO::read(const JsonReader &reader)
{
    ShelfDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.name = optionalString(reader, u"name");
    dto.icon = optionalString(reader, u"icon");
    dto.iconType = optionalString(reader, u"iconType");
    dto.bookCount = optionalInt64(reader, u"bookCount");
    dto.publicShelf = optionalBool(reader, u"publicShelf");
    return dto;
}

ShelfSummary ShelfDTO::domain() const
{
    ShelfSummary shelf;
    shelf.id = id.value_or(0);
    shelf.name = trimmedOr(name, QStringLiteral("Shelf"));
    shelf.icon = icon;
    shelf.iconType = iconType;
    shelf.bookCount = bookCount.value_or(0);
    shelf.isPublic = publicShelf.value_or(false);
    return shelf;
}

BookDetailDTO BookDetailDTO::read(const JsonReader &reader)
{
    // Unlike the summary row, this record reads no id, name or size of the primary file. domain()
    // takes those from the entries of `files`.
    BookDetailDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.title = optionalString(reader, u"title");
    dto.authors = optionalStrings(reader, u"authors");
    dto.readStatus = optionalString(reader, u"readStatus");
    dto.personalRating = optionalInt64(reader, u"personalRating");
    dto.seriesName = optionalString(reader, u"seriesName");
    dto.seriesNumber = optionalFinite(reader, u"seriesNumber");
    dto.libraryId = optionalInt64(reader, u"libraryId");
    dto.addedOn = optionalString(reader, u"addedOn");
    dto.lastReadTime = optionalString(reader, u"lastReadTime");
    dto.subtitle = optionalString(reader, u"subtitle");
    dto.description = optionalString(reader, u"description");
    dto.categories = optionalStrings(reader, u"categories");
    dto.publisher = optionalString(reader, u"publisher");
    dto.publishedDate = optionalString(reader, u"publishedDate");
    dto.pageCount = optionalInt64(reader, u"pageCount");
    dto.isbn13 = optionalString(reader, u"isbn13");
    dto.language = optionalString(reader, u"language");
    dto.goodreadsRating = optionalFinite(reader, u"goodreadsRating");
    dto.goodreadsReviewCount = optionalInt64(reader, u"goodreadsReviewCount");
    dto.libraryName = optionalString(reader, u"libraryName");
    dto.shelves = optionalRecords<ShelfDTO>(reader, u"shelves");
    dto.readProgress = optionalProgress(reader, u"readProgress");
    dto.primaryFileType = optionalString(reader, u"primaryFileType");
    dto.fileTypes = optionalStrings(reader, u"fileTypes");
    dto.files = optionalRecords<BookFileDTO>(reader, u"files");
    dto.coverUpdatedOn = optionalString(reader, u"coverUpdatedOn");
    dto.isPhysical = optionalBool(reader, u"isPhysical");
    return dto;
}

BookDetail BookDetailDTO::domain() const
{
    BookDetail detail;
    // value_or returns a copy that lives as long as the loop, so `entry` must not be kept beyond
    // it. The BookFile values stored in detail.files are independent of it.
    for (const BookFileDTO &entry : files.value_or(std::vector<BookFileDTO>())) {
        // A file that cannot be identified is dropped here, so it cannot become the primary file
        // below either.
        if (entry.id)
            detail.files.push_back(entry.domain(*entry.id));
    }
    // The search has to come after the list is complete, because a push_back could reallocate the
    // vector and leave this iterator dangling. Nothing may be added to detail.files until the last
    // use of `primary` below. If several files are marked primary, the first in server order is
    // taken.
    const auto primary =
        std::find_if(detail.files.begin(), detail.files.end(), [](const BookFile &file) { return file.isPrimary; });

    // A reference into `detail`, not a copy: the assignments below fill the summary that is
    // returned.
    BookSummary &book = detail.summary;
    book.id = id.value_or(0);
    book.title = trimmedOr(title, QStringLiteral("Untitled"));
    book.authors = authors.value_or(QStringList());
    book.readStatus = readStatus;
    book.personalRating = personalRating;
    book.seriesName = seriesName;
    book.seriesNumber = seriesNumber;
    book.libraryID = libraryId;
    book.addedOn = DateParser::parse(addedOn);
    book.lastReadTime = DateParser::parse(lastReadTime);
    book.readProgress = readingProgress(readProgress);
    // Without a file marked as primary, these three fields are not assigned. No other file is
    // picked in its place.
    if (primary != detail.files.end()) {
        book.primaryFileID = primary->id;
        book.primaryFileName = primary->fileName;
        book.fileSizeKB = primary->fileSizeKB;
    }
    // The type comes from the book's own member, so it can be known even when no file is marked as
    // primary.
    book.primaryFileType = primaryFileType;
    book.availableFileTypes = std::nullopt;
    book.coverUpdatedOn = DateParser::parse(coverUpdatedOn);
    book.isPhysical = isPhysical.value_or(false);
    book.publisher = publisher;
    book.categories = categories.value_or(QStringList());
    book.language = language;
    book.isbn13 = isbn13;
    book.publishedDate = DateParser::parseDay(publishedDate);
    book.pageCount = pageCount;
    // Goodreads is the only rating this record reads, so the list holds one entry at most. A
    // review count without a rating is dropped, as in BookSummaryDTO::ratings().
    if (goodreadsRating)
        book.ratings.push_back(BookRating{QStringLiteral("Goodreads"), *goodreadsRating, goodreadsReviewCount});

    detail.subtitle = subtitle;
    detail.description = normalizedDescription(description);
    detail.libraryName = libraryName;
    for (const ShelfDTO &shelf : shelves.value_or(std::vector<ShelfDTO>()))
        detail.shelves.push_back(shelf.domain());
    detail.fileTypes = fileTypes.value_or(QStringList());
    detail.selectedReaderFileID = std::nullopt;
    return detail;
}

// --- Indexes -----------------------------------------------------------------------------

CountedOptionDTO CountedOptionDTO::read(const JsonReader &reader)
{
    CountedOptionDTO dto;
    dto.name = optionalString(reader, u"name");
    dto.count = optionalInt64(reader, u"count");
    return dto;
}

namespace {

// Makes the choices of one filter from the server's counted names. Entries with a blank or absent
// name are dropped, a missing count becomes 0, and a list that was not sent gives an empty one.
// Equal names are not merged.
std::vector<FacetOption> facets(const std::optional<std::vector<CountedOptionDTO>> &entries)
{
    std::vector<FacetOption> options;
    if (!entries)
        return options;
    for (const CountedOptionDTO &entry : *entries) {
        if (auto name = nilIfBlank(entry.name))
            options.push_back(FacetOption{std::move(*name), entry.count.value_or(0)});
    }
    // This replaces the server's order with that of the user's language. The sort is stable, so
    // names that compare as equal keep the order in which the server sent them.
    stableSortByLocale(options, [](const FacetOption &option) { return option.name; });
    return options;
}

} // namespace

FilterOptionsDTO FilterOptionsDTO::read(const JsonReader &reader)
{
    FilterOptionsDTO dto;
    dto.authors = optionalRecords<CountedOptionDTO>(reader, u"authors");
    dto.readStatuses = optionalRecords<CountedOptionDTO>(reader, u"readStatuses");
    dto.fileTypes = optionalRecords<CountedOptionDTO>(reader, u"fileTypes");
    dto.categories = optionalRecords<CountedOptionDTO>(reader, u"categories");
    dto.series = optionalRecords<CountedOptionDTO>(reader, u"series");
    dto.tags = optionalRecords<CountedOptionDTO>(reader, u"tags");
    dto.libraries = optionalRecords<CountedOptionDTO>(reader, u"libraries");
    return dto;
}

FilterOptions FilterOptionsDTO::domain() const
{
    FilterOptions options;
    options.authors = facets(authors);
    options.readStatuses = facets(readStatuses);
    options.fileTypes = facets(fileTypes);
    options.categories = facets(categories);
    options.series = facets(series);
    options.tags = facets(tags);
    options.libraries = facets(libraries);
    return options;
}

LibraryDTO LibraryDTO::read(const JsonReader &reader)
{
    LibraryDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.libraryId = optionalInt64(reader, u"libraryId");
    dto.name = optionalString(reader, u"name");
    dto.title = optionalString(reader, u"title");
    dto.icon = optionalString(reader, u"icon");
    dto.iconType = optionalString(reader, u"iconType");
    dto.bookCount = optionalInt64(reader, u"bookCount");
    dto.count = optionalInt64(reader, u"count");
    dto.allowedFormats = optionalStrings(reader, u"allowedFormats");
    return dto;
}

LibrarySummary LibraryDTO::domain() const
{
    LibrarySummary library;
    // An id that is present wins even when it is 0: id = 0 with libraryId = 5 gives 0, and
    // LibraryListDTO::domain() then leaves the row out.
    library.id = id ? *id : libraryId.value_or(0);
    // Three steps: name, then title, then "Library". A blank name counts as missing, so name = " "
    // with title = "Comics" gives "Comics".
    library.name = nilIfBlank(name).value_or(trimmedOr(title, QStringLiteral("Library")));
    library.icon = icon;
    library.iconType = iconType;
    library.bookCount = bookCount ? *bookCount : count.value_or(0);
    library.allowedFormats = allowedFormats.value_or(QStringList());
    return library;
}

// Accepts the list in two shapes: a bare array, or an object that holds the array under "content"
// or "libraries".
LibraryListDTO LibraryListDTO::read(const JsonReader &reader)
{
    auto rows = [](const JsonReader &array) {
        return array.map([](const JsonReader &row) { return LibraryDTO::read(row); });
    };
    LibraryListDTO list;
    if (reader.isArray()) {
        list.rows = rows(reader);
        return list;
    }
    // Any other kind of JSON is reported as a failure, since an empty list would look like a
    // server without libraries.
    if (!reader.isObject())
        reader.fail(QStringLiteral("Expected an array or an object of libraries"));
    // The first member that is present decides, even if its array is empty; "libraries" is read
    // only when "content" is absent. An object with neither gives an empty list and no failure.
    for (const char *key : {"content", "libraries"}) {
        const JsonReader member = reader[key];
        if (!member.isAbsent()) {
            list.rows = rows(member);
            break;
        }
    }
    return list;
}

std::vector<LibrarySummary> LibraryListDTO::domain() const
{
    std::vector<LibrarySummary> libraries;
    for (const LibraryDTO &row : rows) {
        LibrarySummary library = row.domain();
        // 0 is what LibraryDTO::domain() gives a row with no id, so such rows are left out. The
        // others keep the server's order.
        if (library.id != 0)
            libraries.push_back(std::move(library));
    }
    return libraries;
}

AuthorDTO AuthorDTO::read(const JsonReader &reader)
{
    AuthorDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.name = optionalString(reader, u"name");
    dto.bookCount = optionalInt64(reader, u"bookCount");
    dto.hasPhoto = optionalBool(reader, u"hasPhoto");
    return dto;
}

AuthorSummary AuthorDTO::domain() const
{
    // The values go by position, so id and bookCount, both whole numbers, could change places
    // without a compile error.
    return AuthorSummary{id.value_or(0), trimmedOr(name, QStringLiteral("Unknown Author")), bookCount.value_or(0),
                         hasPhoto.value_or(false)};
}

SeriesCoverDTO SeriesCoverDTO::read(const JsonReader &reader)
{
    SeriesCoverDTO dto;
    dto.bookId = optionalInt64(reader, u"bookId");
    dto.coverUpdatedOn = optionalString(reader, u"coverUpdatedOn");
    dto.seriesNumber = optionalFinite(reader, u"seriesNumber");
    dto.primaryFileType = optionalString(reader, u"primaryFileType");
    return dto;
}

SeriesDTO SeriesDTO::read(const JsonReader &reader)
{
    SeriesDTO dto;
    dto.seriesName = optionalString(reader, u"seriesName");
    dto.bookCount = optionalInt64(reader, u"bookCount");
    dto.seriesTotal = optionalInt64(reader, u"seriesTotal");
    dto.authors = optionalStrings(reader, u"authors");
    dto.booksRead = optionalInt64(reader, u"booksRead");
    dto.latestAddedOn = optionalString(reader, u"latestAddedOn");
    dto.coverBooks = optionalRecords<SeriesCoverDTO>(reader, u"coverBooks");
    return dto;
}

SeriesSummary SeriesDTO::domain() const
{
    SeriesSummary series;
    series.seriesName = trimmedOr(seriesName, QStringLiteral("Untitled Series"));
    series.bookCount = bookCount.value_or(0);
    // Stays optional, unlike bookCount and booksRead, so an unknown length of the series is not
    // shown as 0.
    series.seriesTotal = seriesTotal;
    series.authors = authors.value_or(QStringList());
    series.booksRead = booksRead.value_or(0);
    series.latestAddedOn = DateParser::parse(latestAddedOn);
    for (const SeriesCoverDTO &cover : coverBooks.value_or(std::vector<SeriesCoverDTO>())) {
        // A cover is tied to its book by the id, so an entry without one is skipped. A missing
        // date, number or file type does not remove it.
        if (cover.bookId)
            series.coverBooks.push_back(SeriesCoverBook{*cover.bookId, DateParser::parse(cover.coverUpdatedOn),
                                                        cover.seriesNumber, cover.primaryFileType});
    }
    return series;
}

MagicShelfDTO MagicShelfDTO::read(const JsonReader &reader)
{
    MagicShelfDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.name = optionalString(reader, u"name");
    dto.icon = optionalString(reader, u"icon");
    dto.iconType = optionalString(reader, u"iconType");
    dto.publicShelf = optionalBool(reader, u"publicShelf");
    return dto;
}

MagicShelfSummary MagicShelfDTO::domain() const
{
    MagicShelfSummary shelf;
    shelf.id = id.value_or(0);
    shelf.name = trimmedOr(name, QStringLiteral("Magic Shelf"));
    shelf.icon = icon;
    shelf.iconType = iconType;
    shelf.isPublic = publicShelf.value_or(false);
    // The record has no count member, so the count is left unknown; ShelfDTO::domain() uses 0 for
    // an ordinary shelf instead.
    shelf.bookCount = std::nullopt;
    return shelf;
}

} // namespace tobrin::VellacorCatalogMapping
