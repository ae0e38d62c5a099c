/*
 * Converts a magic shelf to and from JSON and hashes it. Both icon fields and the book count may
 * be absent and are then left out on writing, so they read back as absent.
 */
#include "model/MagicShelfSummary.h"

#include "model/ValueHash.h"

namespace tobrin {

QJsonObject MagicShelfSummary::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("icon"), icon)
        .setOptional(QStringLiteral("iconType"), iconType)
        .set(QStringLiteral("isPublic"), isPublic)
        .setOptional(QStringLiteral("bookCount"), bookCount)
        .object();
}

MagicShelfSummary MagicShelfSummary::fromJson(const JsonReader &reader)
{
    // A missing bookCount stays nullopt instead of becoming 0, which keeps a shelf not yet counted
    // apart from an empty one.
    return MagicShelfSummary{
        .id = reader.int64(QStringLiteral("id")),
        .name = reader.string(QStringLiteral("name")),
        .icon = reader.optionalString(QStringLiteral("icon")),
        .iconType = reader.optionalString(QStringLiteral("iconType")),
        .isPublic = reader.boolean(QStringLiteral("isPublic")),
        .bookCount = reader.optionalInt64(QStringLiteral("bookCount")),
    };
}

size_t qHash(const MagicShelfSummary &shelf, size_t seed)
{
    // The count takes part as well, so filling it in changes the hash of a shelf.
    return hashFields(seed, shelf.id, shelf.name, shelf.icon, shelf.iconType, shelf.isPublic, shelf.bookCount);
}

} // namespace tobrin
