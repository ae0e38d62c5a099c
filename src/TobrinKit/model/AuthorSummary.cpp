/*
 * Converts an author record to and from a JSON object and hashes it; toJson and fromJson share the
 * same four keys, so a key renamed in one must be renamed in the other.
 */
#include "model/AuthorSummary.h"

#include "model/ValueHash.h"

namespace tobrin {

QJsonObject AuthorSummary::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("bookCount"), bookCount)
        .set(QStringLiteral("hasPhoto"), hasPhoto)
        .object();
}

AuthorSummary AuthorSummary::fromJson(const JsonReader &reader)
{
    return AuthorSummary{
        .id = reader.int64(QStringLiteral("id")),
        .name = reader.string(QStringLiteral("name")),
        .bookCount = reader.int64(QStringLiteral("bookCount")),
        .hasPhoto = reader.boolean(QStringLiteral("hasPhoto")),
    };
}

// Mixes in the same four fields that the defaulted operator== compares, so equal authors hash
// alike.
size_t qHash(const AuthorSummary &author, size_t seed)
{
    return hashFields(seed, author.id, author.name, author.bookCount, author.hasPhoto);
}

} // namespace tobrin
