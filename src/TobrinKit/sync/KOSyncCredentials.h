#pragma once

#include "support/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tobrin {

// The user name and key that authenticate every KOReader-sync request, kept per account in the
// keychain. Holds a secret: never print, log or trace the key.
struct KOSyncCredentials {
    QString username;
    QString userkey;

    // {"username": …, "userkey": …}; both keys are required strings when reading.
    QJsonObject toJson() const;
    static KOSyncCredentials fromJson(const JsonReader &reader);

    // The compact JSON text the keychain item holds.
    QString toText() const;
    // The credentials in a stored text, or nothing when the text is not such an object.
    static std::optional<KOSyncCredentials> fromText(const QString &text);

    bool operator==(const KOSyncCredentials &) const = default;
};

size_t qHash(const KOSyncCredentials &credentials, size_t seed = 0);

} // namespace tobrin
