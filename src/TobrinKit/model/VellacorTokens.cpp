/*
 * Converts a token pair to and from JSON and works out when its access token expires. Both
 * directions share the key constants below, so fromJson() reads back what toJson() writes.
 */
#include "model/VellacorTokens.h"

#include <cmath>

namespace tobrin {

namespace {

const QString kAccessTokenKey = QStringLiteral("accessToken");
const QString kRefreshTokenKey = QStringLiteral("refreshToken");
const QString kExpiresKey = QStringLiteral("expires");
const QString kIsDefaultPasswordKey = QStringLiteral("isDefaultPassword");

} // namespace

std::optional<Timestamp> VellacorTokens::expiryTime(Timestamp receivedAt) const
{
    // NaN <= 0 is false, so the second test alone would let NaN through. An `expires` of 3600
    // gives receivedAt + 3600.
    if (!std::isfinite(expires) || expires <= 0)
        return std::nullopt;
    return receivedAt + expires;
}

QJsonObject VellacorTokens::toJson() const
{
    JsonWriter writer;
    writer.set(kAccessTokenKey, accessToken);
    writer.set(kRefreshTokenKey, refreshToken);
    writer.set(kExpiresKey, std::isfinite(expires) ? expires : 0.0);
    writer.setOptional(kIsDefaultPasswordKey, isDefaultPassword);
    return writer.object();
}

VellacorTokens VellacorTokens::fromJson(const JsonReader &json)
{
    // Values go to fields by position, so this order must follow the struct's; swapping the two
    // token strings would still compile.
    return VellacorTokens{
        json.string(kAccessTokenKey),
        json.string(kRefreshTokenKey),
        json.number(kExpiresKey),
        json.optionalBool(kIsDefaultPasswordKey),
    };
}

} // namespace tobrin
