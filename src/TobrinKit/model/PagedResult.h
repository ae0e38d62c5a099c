#pragma once

#include "model/ModelJson.h"
#include "model/ValueHash.h"
#include "support/Json.h"

#include <QJsonObject>

#include <concepts>
#include <vector>

namespace tobrin {

// One page of a list, from the server or paged locally. No field is derived from another: the
// producer fills each. The JSON form (all seven keys required) is what the catalogue cache
// stores for a page; the element type supplies toJson() and a static fromJson(JsonReader).
template<typename T>
struct PagedResult {
    std::vector<T> content{};
    int page = 0; // counted from 0
    int size = 0; // the page size that produced the page
    qint64 totalElements = 0;
    int totalPages = 0;
    bool hasNext = false;
    bool hasPrevious = false;

    QJsonObject toJson() const
    {
        JsonWriter writer;
        writeJson(writer);
        return writer.object();
    }

    // Sets the members of the JSON form on a JsonWriter, or on a JsonTextWriter when the
    // element type can write itself there too.
    template<typename Writer>
    requires std::same_as<Writer, JsonWriter> || requires(const T &element, Writer &w) { element.writeJson(w); }
    void writeJson(Writer &writer) const
    {
        writer.setRecords(QStringLiteral("content"), content)
            .set(QStringLiteral("page"), page)
            .set(QStringLiteral("size"), size)
            .set(QStringLiteral("totalElements"), totalElements)
            .set(QStringLiteral("totalPages"), totalPages)
            .set(QStringLiteral("hasNext"), hasNext)
            .set(QStringLiteral("hasPrevious"), hasPrevious);
    }

    static PagedResult fromJson(const JsonReader &reader)
    {
        PagedResult result;
        result.content = modeljson::readRecords<T>(reader[QStringLiteral("content")]);
        result.page = reader.integer(QStringLiteral("page"));
        result.size = reader.integer(QStringLiteral("size"));
        result.totalElements = reader.int64(QStringLiteral("totalElements"));
        result.totalPages = reader.integer(QStringLiteral("totalPages"));
        result.hasNext = reader.boolean(QStringLiteral("hasNext"));
        result.hasPrevious = reader.boolean(QStringLiteral("hasPrevious"));
        return result;
    }

    bool operator==(const PagedResult &) const = default;

    friend size_t qHash(const PagedResult &result, size_t seed = 0)
    {
        return hashFields(seed, result.content, result.page, result.size, result.totalElements, result.totalPages,
                          result.hasNext, result.hasPrevious);
    }
};

} // namespace tobrin
