#pragma once

#include "support/Json.h"

#include <QString>

#include <optional>

namespace tobrin {

// The signed-in user's KOReader-sync profile on the library server. Every key may be absent
// or null; an absent user name reads as the empty string.
struct KOReaderProfile {
    QString username{};
    std::optional<QString> password{};
    std::optional<QString> passwordMD5{};
    std::optional<bool> syncEnabled{};
    std::optional<bool> syncWithWebReader{};

    static KOReaderProfile fromJson(const JsonReader &reader);
    QJsonObject toJson() const;
    bool operator==(const KOReaderProfile &) const = default;
};

} // namespace tobrin
