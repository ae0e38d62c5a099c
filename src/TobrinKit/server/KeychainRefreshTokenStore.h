#pragma once

#include "server/FileRefreshTokenStore.h"
#include "server/RefreshTokenStoring.h"
#include "support/AppPaths.h"
#include "support/Keychain.h"
#include "support/KeychainError.h"
#include "support/KeychainSecretStore.h"

#include <QHash>
#include <QMutex>

#include <memory>

namespace tobrin {

// The production token store: one keychain item per account under the store's service, keyed
// by the account key, with a FileRefreshTokenStore behind it. The file store serves a token
// the keychain does not have, and takes over for good once the keychain says that this
// process has none at all ("degraded"). Tokens read from or saved to the keychain are kept in
// memory and answered from there while the store is not degraded.
class KeychainRefreshTokenStore final : public RefreshTokenStoring {
public:
    // Kept under this name for the callers that catch it here.
    using KeychainError = tobrin::KeychainError;

    // The service of the session's refresh tokens. Its file fallback is the plain token folder,
    // the one FileRefreshTokenStore::standard() uses.
    static QString standardService() { return QStringLiteral("com.morvex.tobrin.vellacor.refresh"); }

    // Items under `service` in `keychain`. The file fallback is FileRefreshTokenStore without a
    // namespace for the standard service, and with `service` as its namespace for any other.
    explicit KeychainRefreshTokenStore(
        QString service, std::shared_ptr<KeychainBackend> keychain = std::make_shared<QtKeychainBackend>(),
        const AppPaths &paths = AppPaths::standard());

    // The standard service on the system keychain and the standard folders; created on first
    // use.
    static std::shared_ptr<KeychainRefreshTokenStore> standard();

    const QString &service() const { return m_secrets.service(); }
    // True from the first time the keychain answered that this process has none, or from
    // noticeMissingKeychain() finding none.
    bool isDegraded() const;
    // Makes the store degraded at once when the keychain is plainly absent (no service that
    // could answer), so that where the token will go is known before the first sign-in.
    void noticeMissingKeychain();
    const FileRefreshTokenStore &fallback() const { return *m_fallback; }

    // The keychain's token; when it has none (not found, or access denied or cancelled), the
    // fallback's. Throws KeychainError for any other keychain failure, and invalidData for an
    // item that is not UTF-8 text. An empty item is an empty token, not a missing one.
    QCoro::Task<std::optional<QString>> token(VellacorAccount account) override;
    // As token(), with the keychain's item and the fallback's file read again instead of
    // answered from memory; a token found replaces the one in memory.
    QCoro::Task<std::optional<QString>> storedToken(VellacorAccount account) override;
    // Writes the item (or, degraded, the file). When the user refuses or cancels the
    // keychain's prompt nothing is stored and the token lives in memory only, for this run.
    // Throws KeychainError for any other keychain failure, or the fallback's FileWriteError;
    // the token is kept in memory either way.
    QCoro::Task<void> save(QString token, VellacorAccount account) override;
    // Deletes the item, then the fallback's file. Throws KeychainError when the keychain
    // refuses, and then leaves the file alone.
    QCoro::Task<void> removeToken(VellacorAccount account) override;

    // Moves the account's token from `other` into this store. Nothing moves when `other` has
    // no token (or an empty one) or when the store is degraded. When the keychain already has
    // a non-empty token, it wins and `other`'s copy is deleted. Otherwise the token is saved
    // here and `other`'s copy is deleted once the keychain holds it (after a save to the file
    // fallback the file in `other` may be the live copy; after a refusal it is the only one).
    // Every failure is thrown.
    QCoro::Task<void> migrate(std::shared_ptr<RefreshTokenStoring> other, VellacorAccount account);

private:
    // Where a save put the token.
    enum class Placement { keychain, file, memoryOnly };
    QCoro::Task<Placement> place(QString token, VellacorAccount account);
    // The keychain item as text, nullopt when there is none or access was refused.
    QCoro::Task<std::optional<QString>> copyProtected(VellacorAccount account);
    // copyProtected through the memory (unless `fromMemory` is false); a "no keychain" answer
    // makes the store degraded before the error is thrown on.
    QCoro::Task<std::optional<QString>> keychainToken(VellacorAccount account, bool fromMemory = true);
    QCoro::Task<std::optional<QString>> readToken(VellacorAccount account, bool fromMemory);
    void setDegraded();

    KeychainSecretStore m_secrets;
    mutable QMutex m_mutex;
    QHash<QString, QString> m_memory;
    std::unique_ptr<FileRefreshTokenStore> m_fallback;
    bool m_degraded = false;
};

} // namespace tobrin
