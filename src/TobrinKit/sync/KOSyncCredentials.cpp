/*
 * Converts the sync user name and key to JSON and back; toText and fromText wrap toJson and
 * fromJson for the stored form.
 */
#include "sync/KOSyncCredentials.h"

#include "model/ValueHash.h"

namespace tobrin {

namespace {
// Writing and reading share these names: after a rename, fromText would return nothing for texts
// already stored.
const QString kUsernameKey = QStringLiteral("username");
const QString kUserkeyKey = QStringLiteral("userkey");
} // namespace

QJsonObject KOSyncCredentials::toJson() const
{
    return JsonWriter().set(kUsernameKey, username).set(kUserkeyKey, userkey).object();
}

KOSyncCredentials KOSyncCredentials::fromJson(const JsonReader &reader)
{
    return KOSyncCredentials{reader.string(kUsernameKey), reader.string(kUserkeyKey)};
}

QString KOSyncCredentials::toText() const
{
    return QString::fromUtf8(compactJson(toJson()));
}

std::optional<KOSyncCredentials> KOSyncCredentials::fromText(const QString &text)
{
    try {
        return fromJson(JsonReader::parse(text.toUtf8()));
    } catch (const JsonError &) {
        // What was wrong with it does not matter: unreadable credentials count as none.
        return std::nullopt;
    }
}

// Covers the same two fields as operator==, so equal credentials hash alike under one seed.
size_t qHash(const KOSyncCredentials &credentials, size_t seed)
{
    return hashFields(seed, credentials.username, credentials.userkey);
}

} // namespace tobrin
