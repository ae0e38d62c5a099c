#include "server/KeychainRefreshTokenStore.h"

namespace tobrin {

namespace {

std::unique_ptr<FileRefreshTokenStore> fallbackFor(const QString &service, const AppPaths &paths)
{
    if (service == KeychainRefreshTokenStore::standardService())
        return std::make_unique<FileRefreshTokenStore>(std::nullopt, paths);
    return std::make_unique<FileRefreshTokenStore>(service, paths);
}

} // namespace

KeychainRefreshTokenStore::KeychainRefreshTokenStore(QString service, std::shared_ptr<KeychainBackend> keychain,
                                                     const AppPaths &paths)
    : m_secrets(std::move(service), std::move(keychain))
    , m_fallback(fallbackFor(m_secrets.service(), paths))
{
}

std::shared_ptr<KeychainRefreshTokenStore> KeychainRefreshTokenStore::standard()
{
    static const auto store = std::make_shared<KeychainRefreshTokenStore>(standardService());
    return store;
}

bool KeychainRefreshTokenStore::isDegraded() const
{
    QMutexLocker lock(&m_mutex);
    return m_degraded;
}

void KeychainRefreshTokenStore::noticeMissingKeychain()
{
    if (!m_secrets.keychain().mayBePresent())
        setDegraded();
}

void KeychainRefreshTokenStore::setDegraded()
{
    QMutexLocker lock(&m_mutex);
    m_degraded = true;
}

QCoro::Task<std::optional<QString>> KeychainRefreshTokenStore::copyProtected(VellacorAccount account)
{
    // The awaited task is a named value: g++ 12 may destroy a temporary in a co_await operand
    // twice.
    auto reading = m_secrets.read(account.id());
    const KeychainSecretStore::Answer answer = co_await std::move(reading);
    if (answer.outcome == KeychainSecretStore::Outcome::noKeychain)
        throw answer.error();
    if (answer.outcome == KeychainSecretStore::Outcome::notFound)
        co_return std::nullopt;
    co_return std::optional<QString>(answer.text);
}

QCoro::Task<std::optional<QString>> KeychainRefreshTokenStore::keychainToken(VellacorAccount account, bool fromMemory)
{
    const QString key = account.id();
    std::optional<QString> token;
    if (fromMemory) {
        QMutexLocker lock(&m_mutex);
        if (const auto found = m_memory.constFind(key); found != m_memory.cend())
            token = *found;
    }
    if (token)
        co_return token;
    try {
        token = co_await copyProtected(account);
    } catch (const KeychainError &error) {
        if (error.isNoKeychain())
            setDegraded();
        throw;
    }
    if (token) {
        QMutexLocker lock(&m_mutex);
        m_memory.insert(key, *token);
    }
    co_return token;
}

QCoro::Task<std::optional<QString>> KeychainRefreshTokenStore::token(VellacorAccount account)
{
    auto reading = readToken(std::move(account), /*fromMemory=*/true);
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<QString>> KeychainRefreshTokenStore::storedToken(VellacorAccount account)
{
    auto reading = readToken(std::move(account), /*fromMemory=*/false);
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<QString>> KeychainRefreshTokenStore::readToken(VellacorAccount account, bool fromMemory)
{
    if (isDegraded()) {
        auto reading = fromMemory ? m_fallback->token(account) : m_fallback->storedToken(account);
        co_return co_await std::move(reading);
    }
    std::optional<QString> token;
    try {
        token = co_await keychainToken(account, fromMemory);
    } catch (const KeychainError &error) {
        // Without a keychain the store is now degraded and the file answers; every other
        // failure is the caller's to see.
        if (!error.isNoKeychain())
            throw;
    }
    if (token)
        co_return token;
    // Not in the keychain (or no keychain): a token that exists only as a file still counts.
    auto reading = fromMemory ? m_fallback->token(account) : m_fallback->storedToken(account);
    co_return co_await std::move(reading);
}

QCoro::Task<void> KeychainRefreshTokenStore::save(QString token, VellacorAccount account)
{
    auto placing = place(std::move(token), std::move(account));
    co_await std::move(placing);
}

QCoro::Task<KeychainRefreshTokenStore::Placement> KeychainRefreshTokenStore::place(QString token,
                                                                                   VellacorAccount account)
{
    bool degraded = false;
    {
        QMutexLocker lock(&m_mutex);
        degraded = m_degraded;
        m_memory.insert(account.id(), token);
    }
    if (!degraded) {
        auto writing = m_secrets.write(account.id(), token);
        const KeychainSecretStore::Answer answer = co_await std::move(writing);
        // A user who declines the keychain's prompt keeps the session (the token is in
        // memory) and signs in again at the next start.
        if (answer.outcome == KeychainSecretStore::Outcome::refused)
            co_return Placement::memoryOnly;
        if (answer.outcome != KeychainSecretStore::Outcome::noKeychain)
            co_return Placement::keychain;
        setDegraded();
    }
    co_await m_fallback->save(token, account);
    co_return Placement::file;
}

QCoro::Task<void> KeychainRefreshTokenStore::removeToken(VellacorAccount account)
{
    bool degraded = false;
    {
        QMutexLocker lock(&m_mutex);
        degraded = m_degraded;
        m_memory.remove(account.id());
    }
    if (!degraded) {
        // A refusal is thrown: the item may still be there, and a sign-out must not look done.
        // The file stays too, so what the user sees matches what is stored.
        auto removing = m_secrets.remove(account.id());
        const KeychainSecretStore::Answer answer = co_await std::move(removing);
        if (answer.outcome == KeychainSecretStore::Outcome::noKeychain)
            setDegraded();
    }
    co_await m_fallback->removeToken(account);
}

QCoro::Task<void> KeychainRefreshTokenStore::migrate(std::shared_ptr<RefreshTokenStoring> other,
                                                     VellacorAccount account)
{
    const std::optional<QString> moving = co_await other->token(account);
    if (!moving || moving->isEmpty())
        co_return;
    if (isDegraded())
        co_return;
    const std::optional<QString> own = co_await keychainToken(account);
    if (own && !own->isEmpty()) {
        co_await other->removeToken(account);
        co_return;
    }
    auto placing = place(*moving, account);
    const Placement placed = co_await std::move(placing);
    // Only a token the keychain now holds may go from `other`. After a save that went to the
    // file fallback, `other`'s file may be the very copy that now serves; after a refusal it
    // is the only copy.
    if (placed == Placement::keychain)
        co_await other->removeToken(account);
}

} // namespace tobrin
