/*
 * Maps the facet lists to JSON arrays and back, one key per list, leaving the form of each element
 * to FacetOption. The key names in toJson and fromJson have to stay the same.
 */
#include "model/FilterOptions.h"

#include "model/ModelJson.h"
#include "model/ValueHash.h"

namespace tobrin {

QJsonObject FilterOptions::toJson() const
{
    using modeljson::recordArray;
    return JsonWriter()
        .set(QStringLiteral("authors"), recordArray(authors))
        .set(QStringLiteral("readStatuses"), recordArray(readStatuses))
        .set(QStringLiteral("fileTypes"), recordArray(fileTypes))
        .set(QStringLiteral("categories"), recordArray(categories))
        .set(QStringLiteral("series"), recordArray(series))
        .set(QStringLiteral("tags"), recordArray(tags))
        .set(QStringLiteral("libraries"), recordArray(libraries))
        .object();
}

FilterOptions FilterOptions::fromJson(const JsonReader &reader)
{
    // Narrows the reader to one member and reads its array as facet options. It holds the reader
    // by reference, so it must not outlive this call.
    auto list = [&](const char *key) { return modeljson::readRecords<FacetOption>(reader[key]); };
    return FilterOptions{
        .authors = list("authors"),
        .readStatuses = list("readStatuses"),
        .fileTypes = list("fileTypes"),
        .categories = list("categories"),
        .series = list("series"),
        .tags = list("tags"),
        .libraries = list("libraries"),
    };
}

size_t qHash(const FilterOptions &options, size_t seed)
{
    // A list added to the struct joins the defaulted equality by itself but has to be added here
    // by hand.
    return hashFields(seed, options.authors, options.readStatuses, options.fileTypes, options.categories,
                      options.series, options.tags, options.libraries);
}

} // namespace tobrin
