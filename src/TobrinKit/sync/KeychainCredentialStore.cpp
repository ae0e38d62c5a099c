/*
 * Keeps one text per account id, in the keychain until that proves unusable and from then on in a
 * hash in memory. The degraded flag is never cleared, so calls that start after it is set leave
 * the keychain alone. One mutex guards both flag and hash, and no method holds it across a
 * co_await.
 */
#include "sync/KeychainCredentialStore.h"

namespace tobrin {

using Outcome = KeychainSecretStore::Outcome;

KeychainCredentialStore::KeychainCredentialStore(QString service, std::shared_ptr<KeychainBackend> keychain)
    : m_secrets(std::move(service), std::move(keychain))
{
}

bool KeychainCredentialStore::isDegraded() const
{
    QMutexLocker lock(&m_mutex);
    return m_degraded;
}

void KeychainCredentialStore::setDegraded()
{
    QMutexLocker lock(&m_mutex);
    m_degraded = true;
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::token(VellacorAccount account)
{
    const QString key = account.id();
    if (!isDegraded()) {
        // The awaited task is a named value: g++ 12 may destroy a temporary in a co_await
        // operand twice.
        auto reading = m_secrets.read(key);
        const KeychainSecretStore::Answer answer = co_await std::move(reading);
        if (answer.outcome == Outcome::found)
            co_return std::optional<QString>(answer.text);
        if (answer.outcome == Outcome::notFound)
            co_return std::nullopt;
        // Any outcome but found and notFound ends up here, and the lookup goes on in memory.
        setDegraded();
    }
    // Taken only after setDegraded() has returned: that locks the same mutex, which is not
    // recursive.
    QMutexLocker lock(&m_mutex);
    const auto found = m_memory.constFind(key);
    co_return found == m_memory.cend() ? std::nullopt : std::optional<QString>(*found);
}

QCoro::Task<void> KeychainCredentialStore::save(QString token, VellacorAccount account)
{
    const QString key = account.id();
    if (!isDegraded()) {
        auto writing = m_secrets.write(key, token);
        const KeychainSecretStore::Answer answer = co_await std::move(writing);
        // Credentials the user was asked for and that were not stored must not look saved.
        if (answer.outcome == Outcome::refused)
            throw answer.error();
        // Only noKeychain goes on to the memory copy.
        if (answer.outcome != Outcome::noKeychain)
            co_return;
        setDegraded();
    }
    QMutexLocker lock(&m_mutex);
    m_memory.insert(key, token);
}

QCoro::Task<void> KeychainCredentialStore::removeToken(VellacorAccount account)
{
    const QString key = account.id();
    {
        // The inner scope releases the lock before isDegraded() takes it again and before the
        // coroutine suspends.
        QMutexLocker lock(&m_mutex);
        m_memory.remove(key);
    }
    // Once degraded, the hash held the only copy this store reads, so the removal is complete.
    if (isDegraded())
        co_return;
    auto removing = m_secrets.remove(key);
    const KeychainSecretStore::Answer answer = co_await std::move(removing);
    if (answer.outcome == Outcome::noKeychain)
        setDegraded();
}

} // namespace tobrin
