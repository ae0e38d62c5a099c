#pragma once

#include "support/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tobrin {

// One magic shelf (a shelf whose books the server selects by rules). Identity: `id`. Note the
// field order against ShelfSummary: `isPublic` comes before an optional `bookCount`, which the
// server's list leaves out and the repository fills when it counts.
struct MagicShelfSummary {
    qint64 id = 0;
    QString name{};
    std::optional<QString> icon{};
    std::optional<QString> iconType{};
    bool isPublic = false;
    std::optional<qint64> bookCount{};

    QJsonObject toJson() const;
    static MagicShelfSummary fromJson(const JsonReader &reader);
    bool operator==(const MagicShelfSummary &) const = default;
};

size_t qHash(const MagicShelfSummary &shelf, size_t seed = 0);

} // namespace tobrin
