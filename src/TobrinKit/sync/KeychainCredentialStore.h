#pragma once

#include "server/RefreshTokenStoring.h"
#include "support/Keychain.h"
#include "support/KeychainSecretStore.h"

#include <QHash>
#include <QMutex>

#include <memory>

namespace tobrin {

// A secret text per account that is kept in the keychain and nowhere else on disk: one item
// per account under the store's service, keyed by the account key. When the keychain answers
// that this process has none, the store switches for good to values held in memory for the
// life of the process ("degraded"); it never falls back to a file.
//
// Keychain failures are thrown as KeychainError, whose message names the error code only.
class KeychainCredentialStore final : public RefreshTokenStoring {
public:
    explicit KeychainCredentialStore(QString service,
                                     std::shared_ptr<KeychainBackend> keychain = std::make_shared<QtKeychainBackend>());

    const QString &service() const { return m_secrets.service(); }
    bool isDegraded() const;

    // The item's text; nullopt when there is none or access was denied or cancelled. Throws
    // for any other keychain failure and for an item that is not UTF-8 text.
    QCoro::Task<std::optional<QString>> token(VellacorAccount account) override;
    // Writes the item. Throws when the keychain refuses (the value is then not kept).
    QCoro::Task<void> save(QString token, VellacorAccount account) override;
    // Deletes the item; a missing item is no error. Throws when the keychain refuses.
    QCoro::Task<void> removeToken(VellacorAccount account) override;

private:
    void setDegraded();

    KeychainSecretStore m_secrets;
    mutable QMutex m_mutex;
    bool m_degraded = false;
    // Only used while degraded.
    QHash<QString, QString> m_memory;
};

} // namespace tobrin
