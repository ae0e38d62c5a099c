#pragma once

#include "support/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tobrin {

// One shelf of the signed-in account. Identity: `id`.
struct ShelfSummary {
    qint64 id = 0;
    QString name{};
    std::optional<QString> icon{};
    std::optional<QString> iconType{};
    qint64 bookCount = 0; // always written, unlike a magic shelf's
    bool isPublic = false;

    QJsonObject toJson() const;
    static ShelfSummary fromJson(const JsonReader &reader);
    bool operator==(const ShelfSummary &) const = default;
};

size_t qHash(const ShelfSummary &shelf, size_t seed = 0);

} // namespace tobrin
