#include "server/KeychainRefreshTokenStore.h"

#include <QStringDecoder>

namespace tobrin {

// --- KeychainError ---------------------------------------------------------------------

KeychainRefreshTokenStore::KeychainError::KeychainError(Kind kind, KeychainStatus status, int errorCode)
    : m_kind(kind)
    , m_status(status)
    , m_errorCode(errorCode)
    , m_what(message().toStdString())
{
}

KeychainRefreshTokenStore::KeychainError
KeychainRefreshTokenStore::KeychainError::status(const KeychainOutcome &outcome)
{
    return KeychainError(Kind::status, outcome.status, outcome.errorCode);
}

KeychainRefreshTokenStore::KeychainError KeychainRefreshTokenStore::KeychainError::invalidData()
{
    return KeychainError(Kind::invalidData, KeychainStatus::ok, 0);
}

QString KeychainRefreshTokenStore::KeychainError::message() const
{
    switch (m_kind) {
    case Kind::status:
        return QStringLiteral("Keychain error ") + QString::number(m_errorCode);
    case Kind::invalidData:
        break;
    }
    return QStringLiteral("The saved Vellacor token is invalid.");
}

// --- KeychainRefreshTokenStore ---------------------------------------------------------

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
    : m_service(std::move(service))
    , m_keychain(std::move(keychain))
    , m_fallback(fallbackFor(m_service, paths))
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

void KeychainRefreshTokenStore::setDegraded()
{
    QMutexLocker lock(&m_mutex);
    m_degraded = true;
}

QCoro::Task<std::optional<QString>> KeychainRefreshTokenStore::copyProtected(VellacorAccount account)
{
    // Arguments of an awaited call are named values: g++ 12 may destroy a temporary in a
    // co_await operand twice.
    const QString key = account.id();
    const KeychainOutcome outcome = co_await m_keychain->read(m_service, key);
    switch (outcome.status) {
    case KeychainStatus::ok: {
        std::optional<QString> decoded = keychainText(outcome.data);
        if (!decoded)
            throw KeychainError::invalidData();
        QString text = std::move(*decoded);
        // An empty item is an empty text, not a missing one.
        co_return std::optional<QString>(std::move(text));
    }
    case KeychainStatus::notFound:
    case KeychainStatus::denied:
        co_return std::nullopt;
    case KeychainStatus::noBackend:
    case KeychainStatus::failed:
        break;
    }
    throw KeychainError::status(outcome);
}

QCoro::Task<std::optional<QString>> KeychainRefreshTokenStore::keychainToken(VellacorAccount account)
{
    const QString key = account.id();
    std::optional<QString> token;
    {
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
    if (isDegraded())
        co_return co_await m_fallback->token(account);
    std::optional<QString> token;
    try {
        token = co_await keychainToken(account);
    } catch (const KeychainError &error) {
        // Without a keychain the store is now degraded and the file answers; every other
        // failure is the caller's to see.
        if (!error.isNoKeychain())
            throw;
    }
    if (token)
        co_return token;
    // Not in the keychain (or no keychain): a token that exists only as a file still counts.
    co_return co_await m_fallback->token(account);
}

QCoro::Task<void> KeychainRefreshTokenStore::save(QString token, VellacorAccount account)
{
    bool degraded = false;
    {
        QMutexLocker lock(&m_mutex);
        degraded = m_degraded;
        m_memory.insert(account.id(), token);
    }
    if (!degraded) {
        const QString key = account.id();
        const QByteArray data = token.toUtf8();
        const KeychainOutcome outcome = co_await m_keychain->write(m_service, key, data);
        if (outcome.isOk())
            co_return;
        if (outcome.status != KeychainStatus::noBackend)
            throw KeychainError::status(outcome);
        setDegraded();
    }
    co_await m_fallback->save(token, account);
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
        const QString key = account.id();
        const KeychainOutcome outcome = co_await m_keychain->remove(m_service, key);
        switch (outcome.status) {
        case KeychainStatus::ok:
        case KeychainStatus::notFound:
            break;
        case KeychainStatus::noBackend:
            setDegraded();
            break;
        case KeychainStatus::denied:
        case KeychainStatus::failed:
            // The item may still be there: a sign-out must not look done. The file stays
            // too, so what the user sees matches what is stored.
            throw KeychainError::status(outcome);
        }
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
    co_await save(*moving, account);
    // After a save that went to the file fallback, `other`'s file may be the very copy that
    // now serves; it stays.
    if (!isDegraded())
        co_await other->removeToken(account);
}

} // namespace tobrin
