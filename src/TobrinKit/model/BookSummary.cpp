/*
 * Derives display and search text from a book record, picks the file type to read, and converts
 * the record to and from JSON. The search and file-type methods give nullopt when nothing fits, so
 * a caller can tell that from an empty text. Both JSON directions spell out the same keys
 * separately, and the hash lists the fields once more, so a new field has to be added to the
 * writer, the reader and the hash.
 */
#include "model/BookSummary.h"

#include "model/CoverRevision.h"
#include "model/ModelJson.h"
#include "model/ReadableBookPolicy.h"
#include "model/ValueHash.h"

#include <QLocale>

namespace tobrin {

namespace {

// Case-insensitive containment under the user's locale; accents and other marks still count.
bool containsIgnoringCase(const QString &field, const QString &loweredQuery, const QLocale &locale)
{
    // Lowers the field alone; the query must already be lowered under the same locale, or an
    // upper-case letter in it could miss its match.
    return locale.toLower(field).contains(loweredQuery);
}

} // namespace

QString BookSummary::authorLine() const
{
    return authors.join(QStringLiteral(", "));
}

QString BookSummary::coverRevision() const
{
    // The namespace qualifier is needed: inside the class the member of the same name hides the
    // free function.
    return tobrin::coverRevision(coverUpdatedOn);
}

std::optional<QString> BookSummary::searchMatchLabel(const QString &query) const
{
    const QString trimmed = query.trimmed();
    // Every string contains the empty string, so without this exit a blank query would match the
    // title of every book.
    if (trimmed.isEmpty())
        return std::nullopt;
    // One locale serves the query and all fields, so both sides of each comparison are lowered by
    // the same rules.
    const QLocale locale;
    const QString needle = locale.toLower(trimmed);
    // Stops at the first hit, so a list adds its label once however many of its entries match. An
    // empty list matches nothing.
    auto anyContains = [&](const QStringList &fields) {
        for (const QString &field : fields) {
            if (containsIgnoringCase(field, needle, locale))
                return true;
        }
        return false;
    };

    // The order of the tests below is the order of the labels. For the query " Le " the needle is
    // "le"; a book titled "The Left Hand" by "Le Guin", with no match in its other fields, gives
    // "Title · Author".
    QStringList labels;
    if (containsIgnoringCase(title, needle, locale))
        labels.append(QStringLiteral("Title"));
    if (anyContains(authors))
        labels.append(QStringLiteral("Author"));
    // Tags are tested before categories although categories come first in the record.
    if (anyContains(tags))
        labels.append(QStringLiteral("Tag"));
    if (anyContains(categories))
        labels.append(QStringLiteral("Genre"));
    // The series name is tested for presence first, since reading an empty optional is undefined.
    if (seriesName && containsIgnoringCase(*seriesName, needle, locale))
        labels.append(QStringLiteral("Series"));
    if (labels.isEmpty())
        return std::nullopt;
    return labels.join(QStringLiteral(" \u00B7 "));
}

std::optional<QString> BookSummary::preferredReadableFileType() const
{
    // A readable primary type wins over the list of available types: "pdf" becomes "PDF" and is
    // returned even when the list also holds "EPUB". An unreadable primary type does not end the
    // search but falls through to the list.
    if (primaryFileType) {
        const QString upper = primaryFileType->toUpper();
        if (ReadableBookPolicy::fileTypes().contains(upper))
            return upper;
    }
    if (availableFileTypes) {
        // The list is normalized before its first entry is taken, so the order comes from
        // ReadableBookPolicy.
        const QStringList readable = ReadableBookPolicy::normalizedFileTypes(*availableFileTypes);
        if (!readable.isEmpty())
            return readable.first();
    }
    return std::nullopt;
}

template<typename Writer>
void BookSummary::writeJson(Writer &writer) const
{
    using namespace modeljson;
    // JSON has no form for infinity or NaN, so the floating-point fields pass through finiteOrNone
    // first. Integers and strings need no such step.
    writer.set(QStringLiteral("id"), id)
        .set(QStringLiteral("title"), title)
        .setStrings(QStringLiteral("authors"), authors)
        .setOptional(QStringLiteral("readStatus"), readStatus)
        .setOptional(QStringLiteral("personalRating"), personalRating)
        .setOptional(QStringLiteral("seriesName"), seriesName)
        .setOptional(QStringLiteral("seriesNumber"), finiteOrNone(seriesNumber))
        .setOptional(QStringLiteral("libraryID"), libraryID)
        .setOptional(QStringLiteral("addedOn"), finiteOrNone(addedOn))
        .setOptional(QStringLiteral("lastReadTime"), finiteOrNone(lastReadTime))
        .setOptional(QStringLiteral("readProgress"), finiteOrNone(readProgress))
        .setOptional(QStringLiteral("primaryFileID"), primaryFileID)
        .setOptional(QStringLiteral("primaryFileType"), primaryFileType)
        .setOptional(QStringLiteral("primaryFileName"), primaryFileName);
    // The chain is broken here because setStrings takes a plain list, not an optional one. An
    // absent list makes no call at all, while a list that is present but empty is still handed to
    // the writer, which keeps the two states apart.
    if (availableFileTypes)
        writer.setStrings(QStringLiteral("availableFileTypes"), *availableFileTypes);
    writer.setOptional(QStringLiteral("coverUpdatedOn"), finiteOrNone(coverUpdatedOn))
        .set(QStringLiteral("isPhysical"), isPhysical)
        .setOptional(QStringLiteral("publisher"), publisher)
        .setStrings(QStringLiteral("categories"), categories)
        .setStrings(QStringLiteral("tags"), tags)
        .setOptional(QStringLiteral("language"), language)
        .setOptional(QStringLiteral("isbn13"), isbn13)
        .setOptional(QStringLiteral("isbn10"), isbn10)
        .setOptional(QStringLiteral("publishedDate"), finiteOrNone(publishedDate))
        .setOptional(QStringLiteral("pageCount"), pageCount)
        .setOptional(QStringLiteral("fileSizeKB"), fileSizeKB)
        .setRecords(QStringLiteral("ratings"), ratings);
}

// Both writer types that callers may use are instantiated here, because the template body is not
// visible outside this source file.
template void BookSummary::writeJson(JsonWriter &) const;
template void BookSummary::writeJson(JsonTextWriter &) const;

QJsonObject BookSummary::toJson() const
{
    JsonWriter writer;
    writeJson(writer);
    return writer.object();
}

BookSummary BookSummary::fromJson(const JsonReader &reader)
{
    using namespace modeljson;
    // Converts byte by byte from Latin-1, so the keys passed to it have to stay within that
    // character set.
    auto key = [](const char *name) { return QString::fromLatin1(name); };
    // Designated initializers must follow the declaration order of BookSummary, so moving a field
    // in the struct means moving it here too. A field left out would compile and quietly keep its
    // default value.
    return BookSummary{
        .id = reader.int64(key("id")),
        .title = reader.string(key("title")),
        .authors = readStrings(reader[key("authors")]),
        .readStatus = reader.optionalString(key("readStatus")),
        .personalRating = reader.optionalInt64(key("personalRating")),
        .seriesName = reader.optionalString(key("seriesName")),
        .seriesNumber = reader.optionalNumber(key("seriesNumber")),
        .libraryID = reader.optionalInt64(key("libraryID")),
        .addedOn = reader.optionalNumber(key("addedOn")),
        .lastReadTime = reader.optionalNumber(key("lastReadTime")),
        .readProgress = reader.optionalNumber(key("readProgress")),
        .primaryFileID = reader.optionalInt64(key("primaryFileID")),
        .primaryFileType = reader.optionalString(key("primaryFileType")),
        .primaryFileName = reader.optionalString(key("primaryFileName")),
        .availableFileTypes = readOptionalStrings(reader[key("availableFileTypes")]),
        .coverUpdatedOn = reader.optionalNumber(key("coverUpdatedOn")),
        .isPhysical = reader.boolean(key("isPhysical")),
        .publisher = reader.optionalString(key("publisher")),
        .categories = readStrings(reader[key("categories")]),
        .tags = readStrings(reader[key("tags")]),
        .language = reader.optionalString(key("language")),
        .isbn13 = reader.optionalString(key("isbn13")),
        .isbn10 = reader.optionalString(key("isbn10")),
        .publishedDate = reader.optionalNumber(key("publishedDate")),
        .pageCount = reader.optionalInt64(key("pageCount")),
        .fileSizeKB = reader.optionalInt64(key("fileSizeKB")),
        .ratings = readRecords<BookRating>(reader[key("ratings")]),
    };
}

size_t qHash(const BookSummary &book, size_t seed)
{
    // The fields are split over two calls, and the first result becomes the seed of the second, so
    // the final value depends on both groups. Passing the original seed again would drop the first
    // group from the hash.
    seed = hashFields(seed, book.id, book.title, book.authors, book.readStatus, book.personalRating, book.seriesName,
                      book.seriesNumber, book.libraryID, book.addedOn, book.lastReadTime, book.readProgress,
                      book.primaryFileID, book.primaryFileType, book.primaryFileName);
    return hashFields(seed, book.availableFileTypes, book.coverUpdatedOn, book.isPhysical, book.publisher,
                      book.categories, book.tags, book.language, book.isbn13, book.isbn10, book.publishedDate,
                      book.pageCount, book.fileSizeKB, book.ratings);
}

} // namespace tobrin
