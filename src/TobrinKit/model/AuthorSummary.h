#pragma once

#include "support/Json.h"

#include <QJsonObject>
#include <QString>

namespace tobrin {

// One author of the authors index. Identity: `id` (0 when the server gave none, so such
// authors share one identity).
struct AuthorSummary {
    qint64 id = 0;
    QString name{};
    qint64 bookCount = 0;
    bool hasPhoto = false;

    QJsonObject toJson() const;
    static AuthorSummary fromJson(const JsonReader &reader);
    bool operator==(const AuthorSummary &) const = default;
};

size_t qHash(const AuthorSummary &author, size_t seed = 0);

} // namespace tobrin
