#include "sync/KeychainCredentialStore.h"

#include "server/KeychainRefreshTokenStore.h"

#include <QStringDecoder>

namespace tobrin {

using KeychainError = KeychainRefreshTokenStore::KeychainError;

KeychainCredentialStore::KeychainCredentialStore(QString service, std::shared_ptr<KeychainBackend> keychain)
    : m_service(std::move(service))
    , m_keychain(std::move(keychain))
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
        auto reading = m_keychain->read(m_service, key);
        const KeychainOutcome outcome = co_await std::move(reading);
        switch (outcome.status) {
        case KeychainStatus::ok: {
            std::optional<QString> decoded = keychainText(outcome.data);
            if (!decoded)
                throw KeychainError::invalidData();
            QString text = std::move(*decoded);
            co_return std::optional<QString>(std::move(text));
        }
        case KeychainStatus::notFound:
        case KeychainStatus::denied:
            co_return std::nullopt;
        case KeychainStatus::noBackend:
            setDegraded();
            break;
        case KeychainStatus::failed:
            throw KeychainError::status(outcome);
        }
    }
    QMutexLocker lock(&m_mutex);
    const auto found = m_memory.constFind(key);
    co_return found == m_memory.cend() ? std::nullopt : std::optional<QString>(*found);
}

QCoro::Task<void> KeychainCredentialStore::save(QString token, VellacorAccount account)
{
    const QString key = account.id();
    if (!isDegraded()) {
        const QByteArray data = token.toUtf8();
        auto writing = m_keychain->write(m_service, key, data);
        const KeychainOutcome outcome = co_await std::move(writing);
        if (outcome.isOk())
            co_return;
        if (outcome.status != KeychainStatus::noBackend)
            throw KeychainError::status(outcome);
        setDegraded();
    }
    QMutexLocker lock(&m_mutex);
    m_memory.insert(key, token);
}

QCoro::Task<void> KeychainCredentialStore::removeToken(VellacorAccount account)
{
    const QString key = account.id();
    {
        QMutexLocker lock(&m_mutex);
        m_memory.remove(key);
    }
    if (isDegraded())
        co_return;
    auto removing = m_keychain->remove(m_service, key);
    const KeychainOutcome outcome = co_await std::move(removing);
    switch (outcome.status) {
    case KeychainStatus::ok:
    case KeychainStatus::notFound:
        break;
    case KeychainStatus::noBackend:
        setDegraded();
        break;
    case KeychainStatus::denied:
    case KeychainStatus::failed:
        throw KeychainError::status(outcome);
    }
}

} // namespace tobrin
