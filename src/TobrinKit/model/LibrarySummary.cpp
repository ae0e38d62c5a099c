/*
 * Converts a library to and from JSON and hashes it. The icon fields may be missing, while the
 * other keys are required, including the format list, which is read and written through the shared
 * string helpers.
 */
#include "model/LibrarySummary.h"

#include "model/ModelJson.h"
#include "model/ValueHash.h"

namespace tobrin {

QJsonObject LibrarySummary::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("icon"), icon)
        .setOptional(QStringLiteral("iconType"), iconType)
        .set(QStringLiteral("bookCount"), bookCount)
        .set(QStringLiteral("allowedFormats"), modeljson::stringArray(allowedFormats))
        .object();
}

LibrarySummary LibrarySummary::fromJson(const JsonReader &reader)
{
    // Designated initializers must follow the order in which the struct declares its fields, so
    // reordering them there means reordering them here.
    return LibrarySummary{
        .id = reader.int64(QStringLiteral("id")),
        .name = reader.string(QStringLiteral("name")),
        .icon = reader.optionalString(QStringLiteral("icon")),
        .iconType = reader.optionalString(QStringLiteral("iconType")),
        .bookCount = reader.int64(QStringLiteral("bookCount")),
        .allowedFormats = modeljson::readStrings(reader[QStringLiteral("allowedFormats")]),
    };
}

size_t qHash(const LibrarySummary &library, size_t seed)
{
    // Hashes the whole value, not just the id: the same library with 10 and then 11 books compares
    // as two different values.
    return hashFields(seed, library.id, library.name, library.icon, library.iconType, library.bookCount,
                      library.allowedFormats);
}

} // namespace tobrin
