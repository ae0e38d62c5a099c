#pragma once

#include "support/Clock.h"
#include "support/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tobrin {

// The pair of tokens a sign-in or a token refresh returns. Only the refresh token is ever
// stored; the access token lives in memory. Holds secrets: never print or trace it.
struct VellacorTokens {
    QString accessToken;
    QString refreshToken;
    // Lifetime of the access token in seconds from receipt; 0 or less, not a number or
    // infinite means the access token does not expire.
    double expires = 0;
    // The server's flag of the same name; absent when the server does not send it.
    std::optional<bool> isDefaultPassword;

    // When the access token of a pair received at `receivedAt` expires; nullopt for never.
    std::optional<Timestamp> expiryTime(Timestamp receivedAt) const;

    // Keys under the field names; "isDefaultPassword" is left out when absent and optional when
    // reading, the other three are required. A non-finite `expires` is written as 0, which
    // means the same and keeps the document valid JSON.
    QJsonObject toJson() const;
    static VellacorTokens fromJson(const JsonReader &json);

    bool operator==(const VellacorTokens &) const = default;
};

} // namespace tobrin
