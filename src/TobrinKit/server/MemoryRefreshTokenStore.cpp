/*
 * Keeps tokens in one mutex-guarded hash keyed by the account id; the coroutines finish without
 * suspending, so the lock covers just a lookup or a change.
 */
#include "server/MemoryRefreshTokenStore.h"

namespace tobrin {

QCoro::Task<std::optional<QString>> MemoryRefreshTokenStore::token(VellacorAccount account)
{
    std::optional<QString> found;
    {
        QMutexLocker lock(&m_mutex);
        if (const auto entry = m_values.constFind(account.id()); entry != m_values.cend())
            found = *entry;
    }
    co_return found;
}

QCoro::Task<void> MemoryRefreshTokenStore::save(QString token, VellacorAccount account)
{
    {
        QMutexLocker lock(&m_mutex);
        // Replaces a token already held under the same id.
        m_values.insert(account.id(), token);
    }
    co_return;
}

QCoro::Task<void> MemoryRefreshTokenStore::removeToken(VellacorAccount account)
{
    {
        QMutexLocker lock(&m_mutex);
        m_values.remove(account.id());
    }
    co_return;
}

} // namespace tobrin
