/*
 * Writes and reads one facet value as a JSON object whose two keys are both required, and hashes
 * the same two fields that equality compares.
 */
#include "model/FacetOption.h"

#include "model/ValueHash.h"

namespace tobrin {

QJsonObject FacetOption::toJson() const
{
    return JsonWriter().set(QStringLiteral("name"), name).set(QStringLiteral("count"), count).object();
}

FacetOption FacetOption::fromJson(const JsonReader &reader)
{
    return FacetOption{.name = reader.string(QStringLiteral("name")), .count = reader.int64(QStringLiteral("count"))};
}

size_t qHash(const FacetOption &option, size_t seed)
{
    return hashFields(seed, option.name, option.count);
}

} // namespace tobrin
