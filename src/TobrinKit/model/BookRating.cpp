#include "model/BookRating.h"

#include "model/ModelJson.h"
#include "model/ValueHash.h"

namespace tobrin {

QJsonObject BookRating::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("source"), source)
        .set(QStringLiteral("value"), modeljson::finiteOrZero(value))
        .setOptional(QStringLiteral("reviewCount"), reviewCount)
        .object();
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
