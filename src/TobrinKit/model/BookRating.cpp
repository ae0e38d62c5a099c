/*
 * Writes a book rating to JSON through one template shared by both writer types, reads it back
 * under the same three keys, and hashes the fields that the defaulted equality compares.
 */
#include "model/BookRating.h"

#include "model/ModelJson.h"
#include "model/ValueHash.h"

namespace tobrin {

template<typename Writer>
void BookRating::writeJson(Writer &writer) const
{
    writer.set(QStringLiteral("source"), source)
        .set(QStringLiteral("value"), modeljson::finiteOrZero(value))
        .setOptional(QStringLiteral("reviewCount"), reviewCount);
}

// The template body is in this source file, so other files can link only against the writer types
// instantiated here.
template void BookRating::writeJson(JsonWriter &) const;
template void BookRating::writeJson(JsonTextWriter &) const;

QJsonObject BookRating::toJson() const
{
    JsonWriter writer;
    writeJson(writer);
    return writer.object();
}

BookRating BookRating::fromJson(const JsonReader &reader)
{
    return BookRating{
        .source = reader.string(QStringLiteral("source")),
        .value = reader.number(QStringLiteral("value")),
        .reviewCount = reader.optionalInt64(QStringLiteral("reviewCount")),
    };
}

size_t qHash(const BookRating &rating, size_t seed)
{
    return hashFields(seed, rating.source, rating.value, rating.reviewCount);
}

} // namespace tobrin
