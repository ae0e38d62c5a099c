/*
 * Converts a shelf to and from JSON and hashes it by value. Although `id` is the identity, hash
 * and comparison cover the other fields too, so a renamed shelf is a different value under the
 * same id.
 */
#include "model/ShelfSummary.h"

#include "model/ValueHash.h"

namespace tobrin {

QJsonObject ShelfSummary::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("icon"), icon)
        .setOptional(QStringLiteral("iconType"), iconType)
        .set(QStringLiteral("bookCount"), bookCount)
        .set(QStringLiteral("isPublic"), isPublic)
        .object();
}

ShelfSummary ShelfSummary::fromJson(const JsonReader &reader)
{
    return ShelfSummary{
        .id = reader.int64(QStringLiteral("id")),
        .name = reader.string(QStringLiteral("name")),
        .icon = reader.optionalString(QStringLiteral("icon")),
        .iconType = reader.optionalString(QStringLiteral("iconType")),
        .bookCount = reader.int64(QStringLiteral("bookCount")),
        .isPublic = reader.boolean(QStringLiteral("isPublic")),
    };
}

size_t qHash(const ShelfSummary &shelf, size_t seed)
{
    // Equal shelves must hash alike, so this may use just the fields operator== compares.
    return hashFields(seed, shelf.id, shelf.name, shelf.icon, shelf.iconType, shelf.bookCount, shelf.isPublic);
}

} // namespace tobrin
