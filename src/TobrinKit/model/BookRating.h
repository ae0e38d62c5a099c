#pragma once

#include "support/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tobrin {

// One rating of a book by an outside rating service. Identity: `source`.
struct BookRating {
    QString source{}; // display name of the service ("Goodreads", "Hardcover", …)
    double value = 0; // as the service gives it, not scaled
    std::optional<qint64> reviewCount{};

    const QString &id() const { return source; }

    QJsonObject toJson() const;
    // Sets the members of the JSON form on a JsonWriter or a JsonTextWriter.
    template<typename Writer>
    void writeJson(Writer &writer) const;
    static BookRating fromJson(const JsonReader &reader);
    bool operator==(const BookRating &) const = default;
};

size_t qHash(const BookRating &rating, size_t seed = 0);

} // namespace tobrin
