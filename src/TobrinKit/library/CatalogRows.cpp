/*
 * Derives facet counts, merged book details and file type lists from book rows, and builds the
 * title-ordered listing query. Counting takes two steps: a loop gathers names from the rows, then
 * counted turns repeated names into totals. The loops therefore drop repeats within one book's
 * list first, or that book would count twice. metadataOptions calls counted directly, while
 * authorCounts and seriesCounts reach it through countsByName. No state is kept between calls, and
 * the inputs stay unchanged.
 */
#include "library/CatalogRows.h"

#include "model/ReadableBookPolicy.h"
#include "model/ReaderFormat.h"
#include "support/LocaleCompare.h"

#include <QSet>

#include <limits>

namespace tobrin::catalogrows {

namespace {

// The row's list without repeats, first occurrence kept.
QStringList withoutRepeats(QStringList values)
{
    values.removeDuplicates();
    return values;
}

// The library id at the front of a library facet's name ("12:Main", ":12:Main", "12"): an
// optional sign and decimal digits up to the next ":" or the end, within range.
std::optional<qint64> libraryIdOfFacet(const QString &name)
{
    qsizetype position = 0;
    // Leading colons are skipped so that they don't end the id: ":12:Main" gives position 1, end 3
    // and the text "12".
    while (position < name.size() && name.at(position) == QLatin1Char(':'))
        ++position;
    qsizetype end = name.indexOf(QLatin1Char(':'), position);
    if (end < 0)
        end = name.size();
    const QStringView text = QStringView(name).mid(position, end - position);
    qsizetype digits = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
        negative = text.front() == QLatin1Char('-');
        digits = 1;
    }
    // Rejects an empty id and a sign with no digits after it.
    if (digits >= text.size())
        return std::nullopt;
    // Accumulated as a negative number, which reaches the most negative value as well.
    qint64 value = 0;
    for (qsizetype i = digits; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // Tested before the multiplication, since signed overflow is undefined. Division truncates
        // towards zero, so the bound is exact: at -922337203685477580 a further 8 still fits and
        // gives the minimum, while a 9 is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart in qint64, so 9223372036854775808 without a minus
    // sign is out of range and negating it would overflow.
    if (value == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return -value;
}

} // namespace

// Tallies equal strings, ignoring empty ones: "B", "A", "B" becomes B with 2 and A with 1, then
// sorted by name.
std::vector<FacetOption> counted(const QStringList &values)
{
    std::vector<FacetOption> options;
    // Maps each value to its index in options. Indexes survive the vector's growth, but not the
    // sort, so the map is of use only until the loop ends.
    QHash<QString, std::size_t> positions;
    for (const QString &value : values) {
        if (value.isEmpty())
            continue;
        const auto found = positions.constFind(value);
        if (found != positions.cend()) {
            ++options[*found].count;
            continue;
        }
        positions.insert(value, options.size());
        options.push_back(FacetOption{value, 1});
    }
    stableSortByLocale(options, [](const FacetOption &option) { return option.name; });
    return options;
}

// Recounts the facets from the rows; file types are the exception and pass through from options
// with their existing counts.
FilterOptions metadataOptions(const FilterOptions &options, const std::vector<BookSummary> &rows)
{
    QStringList authors;
    QStringList statuses;
    QStringList categories;
    QStringList series;
    QStringList tags;
    QHash<qint64, qint64> perLibrary;
    for (const BookSummary &row : rows) {
        authors += withoutRepeats(row.authors);
        // A row without a status counts as UNREAD, so it still appears in a status facet.
        statuses.append(row.readStatus.value_or(QStringLiteral("UNREAD")));
        categories += withoutRepeats(row.categories);
        if (row.seriesName)
            series.append(*row.seriesName);
        tags += withoutRepeats(row.tags);
        if (row.libraryID)
            ++perLibrary[*row.libraryID];
    }

    FilterOptions result;
    result.authors = counted(authors);
    result.readStatuses = counted(statuses);
    result.fileTypes = options.fileTypes;
    result.categories = counted(categories);
    result.series = counted(series);
    result.tags = counted(tags);
    // Names and order come from the given facets, counts from the rows. A library whose name
    // yields no id, or that has no row, is dropped.
    for (const FacetOption &library : options.libraries) {
        const std::optional<qint64> id = libraryIdOfFacet(library.name);
        if (!id || !perLibrary.contains(*id))
            continue;
        result.libraries.push_back(FacetOption{library.name, perLibrary.value(*id)});
    }
    return result;
}

// Completes the detail from a listing row, with the detail's own values taking precedence. A row
// for another book id is ignored, so fields of two books never mix.
BookDetail mergedDetail(const BookDetail &detail, const std::optional<BookSummary> &fallback)
{
    if (!fallback || fallback->id != detail.summary.id)
        return detail;
    const BookSummary &row = *fallback;
    BookDetail merged = detail;
    BookSummary &summary = merged.summary;

    const QString detailTitle = summary.title.trimmed();
    const QString rowTitle = row.title.trimmed();
    // "Untitled" is treated as a placeholder and gives way to the row's title, but only if that
    // title is more than whitespace.
    if ((detailTitle.isEmpty() || summary.title == QLatin1String("Untitled")) && !rowTitle.isEmpty())
        summary.title = rowTitle;
    if (summary.authors.isEmpty())
        summary.authors = row.authors;

    // Tests presence, not content: an optional holding 0 or an empty string counts as set and is
    // kept.
    const auto fill = [](auto &field, const auto &from) {
        if (!field)
            field = from;
    };
    fill(summary.readStatus, row.readStatus);
    fill(summary.personalRating, row.personalRating);
    fill(summary.seriesName, row.seriesName);
    fill(summary.seriesNumber, row.seriesNumber);
    fill(summary.libraryID, row.libraryID);
    fill(summary.addedOn, row.addedOn);
    fill(summary.lastReadTime, row.lastReadTime);
    fill(summary.readProgress, row.readProgress);
    fill(summary.primaryFileID, row.primaryFileID);
    // Unlike the fields passed to fill, an empty file type also counts as missing here.
    if (!summary.primaryFileType || summary.primaryFileType->isEmpty())
        summary.primaryFileType = row.primaryFileType;
    fill(summary.primaryFileName, row.primaryFileName);
    summary.isPhysical = summary.isPhysical || row.isPhysical;
    fill(summary.publisher, row.publisher);
    if (summary.categories.isEmpty())
        summary.categories = row.categories;
    if (summary.tags.isEmpty())
        summary.tags = row.tags;
    fill(summary.language, row.language);
    fill(summary.isbn13, row.isbn13);
    fill(summary.isbn10, row.isbn10);
    fill(summary.publishedDate, row.publishedDate);
    fill(summary.pageCount, row.pageCount);
    fill(summary.fileSizeKB, row.fileSizeKB);

    // For a source both sides rate, the detail's rating stands; the row adds only ratings from
    // sources the detail lacks.
    QSet<QString> sources;
    for (const BookRating &rating : detail.summary.ratings)
        sources.insert(rating.source);
    for (const BookRating &rating : row.ratings) {
        if (!sources.contains(rating.source))
            summary.ratings.push_back(rating);
    }
    return merged;
}

// Gives one title per readable file, in file order, so two files of the same format give the same
// title twice.
QStringList readableTypes(const BookDetail &detail)
{
    QStringList types;
    for (const BookFile &file : detail.readableFiles())
        types.append(title(readerFormat(file)));
    return types;
}

// With a page size of 50 this takes the same arguments as CatalogResourceKey::optionsQuery.
BookQuery listingQuery(const CatalogScope &scope, int pageSize)
{
    return BookQuery(scope, BookFilters(), QString(), BookSort::title, SortDirection::ascending, pageSize);
}

// The number of readable books per name, from the names the rows carry (one entry per book
// and name).
static QHash<QString, qint64> countsByName(const QStringList &names)
{
    QHash<QString, qint64> counts;
    // counted yields each name once, so no insert overwrites another; its sort order is lost in
    // the hash.
    for (const FacetOption &option : counted(names))
        counts.insert(option.name, option.count);
    return counts;
}

// Counts books, not mentions: an author listed twice on one row and once on another gets 2.
QHash<QString, qint64> authorCounts(const std::vector<BookSummary> &rows)
{
    QStringList names;
    for (const BookSummary &row : rows) {
        QStringList authors = row.authors;
        authors.removeDuplicates();
        names += authors;
    }
    return countsByName(names);
}

// Needs no removal of repeats, as a row carries at most one series name.
QHash<QString, qint64> seriesCounts(const std::vector<BookSummary> &rows)
{
    QStringList names;
    for (const BookSummary &row : rows) {
        if (row.seriesName)
            names.append(*row.seriesName);
    }
    return countsByName(names);
}

// A stored list takes precedence even if it is empty. The primary type is consulted only when no
// list is present, and is upper-cased before the policy lookup.
QStringList storedFileTypes(const BookSummary &row)
{
    if (row.availableFileTypes)
        return ReadableBookPolicy::normalizedFileTypes(*row.availableFileTypes);
    if (row.primaryFileType) {
        const QString primary = row.primaryFileType->toUpper();
        if (ReadableBookPolicy::fileTypes().contains(primary))
            return QStringList{primary};
    }
    return {};
}

} // namespace tobrin::catalogrows
