#include "model/KOReaderProfile.h"

namespace tobrin {

KOReaderProfile KOReaderProfile::fromJson(const JsonReader &reader)
{
    KOReaderProfile profile;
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

} // namespace tobrin
