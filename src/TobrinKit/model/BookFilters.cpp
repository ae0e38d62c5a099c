/*
 * Builds, counts, narrows and serialises the filters of a book list. Decoding goes through the
 * same constructor as direct building, so both narrow the file types; a field assigned afterwards
 * stays as given until readableOnly normalises a copy.
 */
#include "model/BookFilters.h"

#include "model/ModelJson.h"
#include "model/ReadableBookPolicy.h"
#include "model/ValueHash.h"

namespace tobrin {

// In each initialiser the name in parentheses is the parameter, which hides the field of the same
// name.
BookFilters::BookFilters(QStringList readStatuses, QStringList fileTypes, std::optional<qint64> libraryID,
                         QStringList categories, QStringList tags)
    : readStatuses(std::move(readStatuses))
    , fileTypes(ReadableBookPolicy::normalizedFileTypes(fileTypes))
    , libraryID(libraryID)
    , categories(std::move(categories))
    , tags(std::move(tags))
{
}

bool BookFilters::isEmpty() const
{
    return readStatuses.isEmpty() && fileTypes.isEmpty() && !libraryID && categories.isEmpty() && tags.isEmpty();
}

qsizetype BookFilters::activeCount() const
{
    // Two statuses, one file type and a library make 4. Only the library's presence is tested, so
    // an ID of 0 counts too.
    return readStatuses.size() + fileTypes.size() + (libraryID ? 1 : 0) + categories.size() + tags.size();
}

BookFilters BookFilters::readableOnly() const
{
    BookFilters copy = *this;
    copy.fileTypes = ReadableBookPolicy::normalizedFileTypes(fileTypes);
    return copy;
}

QJsonObject BookFilters::toJson() const
{
    using namespace modeljson;
    JsonWriter writer;
    writer.set(QStringLiteral("readStatuses"), stringArray(readStatuses));
    writer.set(QStringLiteral("fileTypes"), stringArray(fileTypes));
    writer.setOptional(QStringLiteral("libraryID"), libraryID);
    writer.set(QStringLiteral("categories"), stringArray(categories));
    writer.set(QStringLiteral("tags"), stringArray(tags));
    return writer.object();
}

BookFilters BookFilters::fromJson(const JsonReader &reader)
{
    using namespace modeljson;
    // The result is dropped: the call is there to require an object, which the optional keys below
    // would not demand by themselves.
    reader.toObject();
    // A list that is absent decodes as an empty one, the same as no filter.
    auto list = [&](const char *key) { return readOptionalStrings(reader[key]).value_or(QStringList()); };
    return BookFilters(list("readStatuses"), list("fileTypes"), reader.optionalInt64(QStringLiteral("libraryID")),
                       list("categories"), list("tags"));
}

size_t qHash(const BookFilters &filters, size_t seed)
{
    return hashFields(seed, filters.readStatuses, filters.fileTypes, filters.libraryID, filters.categories,
                      filters.tags);
}

} // namespace tobrin
