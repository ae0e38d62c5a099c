/*
 * Reads and writes the sync profile as JSON and derives from it the key for sync requests. Nothing
 * is derived while reading: the password and its hash are kept as they came, and userkey chooses
 * between them on each call.
 */
#include "model/KOReaderProfile.h"

#include "model/ValueHash.h"
#include "model/VellacorAccount.h"

namespace tobrin {

std::optional<QString> KOReaderProfile::userkey() const
{
    // The server's own key wins untouched: it is what the endpoint compares against.
    if (passwordMD5 && !passwordMD5->isEmpty())
        return passwordMD5;
    // An empty passwordMD5 counts as missing and ends up here: with "" there and the password
    // "abc", the key is 900150983cd24fb0d6963f7d28e17f72.
    if (password && !password->isEmpty())
        return md5Hex(*password);
    return std::nullopt;
}

KOReaderProfile KOReaderProfile::fromJson(const JsonReader &reader)
{
    KOReaderProfile profile;
    // The absence of a name is not kept: it becomes an empty string, and toJson writes the key
    // regardless.
    profile.username = reader.optionalString(QStringLiteral("username")).value_or(QString());
    profile.password = reader.optionalString(QStringLiteral("password"));
    profile.passwordMD5 = reader.optionalString(QStringLiteral("passwordMD5"));
    profile.syncEnabled = reader.optionalBool(QStringLiteral("syncEnabled"));
    profile.syncWithWebReader = reader.optionalBool(QStringLiteral("syncWithWebReader"));
    return profile;
}

QJsonObject KOReaderProfile::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("username"), username)
        .setOptional(QStringLiteral("password"), password)
        .setOptional(QStringLiteral("passwordMD5"), passwordMD5)
        .setOptional(QStringLiteral("syncEnabled"), syncEnabled)
        .setOptional(QStringLiteral("syncWithWebReader"), syncWithWebReader)
        .object();
}

size_t qHash(const KOReaderProfile &profile, size_t seed)
{
    return hashFields(seed, profile.username, profile.password, profile.passwordMD5, profile.syncEnabled,
                      profile.syncWithWebReader);
}

} // namespace tobrin
