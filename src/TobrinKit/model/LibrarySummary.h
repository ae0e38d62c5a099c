#pragma once

#include "support/Json.h"

#include <QJsonObject>
#include <QStringList>

#include <optional>

namespace tobrin {

// One library of the signed-in account. Identity: `id`.
struct LibrarySummary {
    qint64 id = 0;
    QString name{};
    std::optional<QString> icon{};     // the server's icon name
    std::optional<QString> iconType{}; // which icon set the name comes from
    qint64 bookCount = 0;
    QStringList allowedFormats{}; // as the server names them

    QJsonObject toJson() const;
    static LibrarySummary fromJson(const JsonReader &reader);
    bool operator==(const LibrarySummary &) const = default;
};

size_t qHash(const LibrarySummary &library, size_t seed = 0);

} // namespace tobrin
