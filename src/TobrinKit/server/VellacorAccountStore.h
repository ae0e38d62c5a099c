#pragma once

#include "model/VellacorAccount.h"
#include "support/PreferenceStore.h"

#include <QString>

#include <memory>
#include <optional>

namespace tobrin {

// What older versions remembered of the sign-in form, to fill it in again.
struct VellacorLoginPrefill {
    QString host;
    QString username;

    bool operator==(const VellacorLoginPrefill &) const = default;
};

// Remembers which account is signed in across launches: the server origin and the user name,
// in the preference store. It holds no secret (the refresh token has a store of its own and
// the password is never kept). It also cleans up after older versions, which kept a host, a
// user name and a password under other keys: the host and user name fill in the sign-in
// form once more, and the password is deleted without being read.
//
// No operation throws. Each is a short sequence of preference reads and writes, not atomic
// as a whole.
class VellacorAccountStore final {
public:
    explicit VellacorAccountStore(std::shared_ptr<PreferenceStore> defaults);

    // The store over the production preference store, created on first use.
    static std::shared_ptr<VellacorAccountStore> standard();

    static QString originKey() { return QStringLiteral("tobrin.vellacor.account.origin"); }
    static QString usernameKey() { return QStringLiteral("tobrin.vellacor.account.username"); }
    static QString legacyHostKey() { return QStringLiteral("tobrin.vellacor.host"); }
    static QString legacyUsernameKey() { return QStringLiteral("tobrin.vellacor.user"); }
    static QString legacyPasswordKey() { return QStringLiteral("tobrin.vellacor.pass"); }

    const std::shared_ptr<PreferenceStore> &defaults() const { return m_defaults; }

    // The saved account, or nullopt when either key is missing or not text, the origin is no
    // longer a valid server address, or the user name is blank. Stored values that fail are
    // left in place.
    std::optional<VellacorAccount> load() const;
    // Saves the account (origin as its absolute text, user name unchanged) and drops the
    // legacy keys.
    void save(const VellacorAccount &account);
    // Removes the legacy host, user name and password keys.
    void clearLegacy();
    // Removes the origin and user-name keys.
    void clearAccount();
    // The legacy host and user name (empty where there is none); the legacy password is
    // deleted without being read. The host and user name stay until the next save or
    // sign-out, so a second call answers the same.
    VellacorLoginPrefill legacyPrefillAndDiscardPassword();

private:
    std::shared_ptr<PreferenceStore> m_defaults;
};

} // namespace tobrin
