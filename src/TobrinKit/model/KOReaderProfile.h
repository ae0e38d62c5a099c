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

    // The key that authenticates KOReader-sync requests: `passwordMD5` as sent when it is not
    // empty, else the MD5 of the password's UTF-8 bytes in lower-case hex, else nothing.
    std::optional<QString> userkey() const;

    static KOReaderProfile fromJson(const JsonReader &reader);
    QJsonObject toJson() const;
    bool operator==(const KOReaderProfile &) const = default;
};

size_t qHash(const KOReaderProfile &profile, size_t seed = 0);

} // namespace tobrin
