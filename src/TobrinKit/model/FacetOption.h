#pragma once

#include "support/Json.h"

#include <QJsonObject>
#include <QString>

namespace tobrin {

// One value of a filter facet with the number of books in the scope that carry it.
struct FacetOption {
    // The value as shown and as sent back in a filter; for a library facet the server's text
    // (the library's id, a colon and its label).
    QString name{};
    qint64 count = 0;

    // Identity in lists.
    const QString &id() const { return name; }

    QJsonObject toJson() const;
    static FacetOption fromJson(const JsonReader &reader);
    bool operator==(const FacetOption &) const = default;
};

size_t qHash(const FacetOption &option, size_t seed = 0);

} // namespace tobrin
