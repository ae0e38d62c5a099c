#pragma once

#include "library/CatalogCache.h"
#include "model/VellacorAccount.h"
#include "server/VellacorSession.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/Logging.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace tobrin {

// What the parts of the catalogue repository share: the session whose account every cache row
// belongs to, the catalogue cache (none when its database could not be opened), the clock, and
// the count of sign-out purges.
//
// Everything kept or written belongs to one account: a value is stored under the account it was
// fetched for, and only while that account is still the session's.
class CatalogContext final {
public:
    CatalogContext(std::shared_ptr<VellacorSession> session, std::shared_ptr<CatalogCache> cache,
                   std::shared_ptr<Clock> clock)
        : m_session(std::move(session))
        , m_cache(std::move(cache))
        , m_clock(clock ? std::move(clock) : Clock::system())
    {
    }

    VellacorSession &session() const { return *m_session; }
    const std::shared_ptr<VellacorSession> &sharedSession() const { return m_session; }
    // Null without a cache.
    CatalogCache *cache() const { return m_cache.get(); }
    const std::shared_ptr<CatalogCache> &sharedCache() const { return m_cache; }
    Timestamp now() const { return m_clock->now(); }

    // The key of a request in flight or an index held: the account's and the resource's.
    static QString flightKey(const VellacorAccount &account, const QString &key)
    {
        return account.id() + QLatin1Char(':') + key;
    }

    // The value stored under the key for the current account; nothing without an account or a
    // cache.
    template<typename T>
    std::optional<T> cached(const QString &resourceKey) const
    {
        const std::optional<VellacorAccount> current = m_session->currentAccount();
        if (!current || !m_cache)
            return std::nullopt;
        return m_cache->value<T>(resourceKey, *current);
    }

    // Stores the value for the account while it is the session's. A failed write is logged and
    // otherwise ignored: the answer stands without its offline copy.
    template<typename T>
    void store(const T &value, const QString &resourceKey, const VellacorAccount &account) const
    {
        if (!m_cache || !m_session->isCurrent(account))
            return;
        try {
            m_cache->save(value, resourceKey, account);
        } catch (const std::exception &error) {
            qCWarning(lcCache) << "could not store" << resourceKey << "in the catalogue cache:" << error.what();
        }
    }

    // The sign-out purge: every caller that began before it stores nothing.
    quint64 purges() const { return m_purges; }
    void countPurge() { ++m_purges; }
    // Throws CancellationError when a purge ran since `purges`.
    void requireNotPurgedSince(quint64 purges) const
    {
        if (m_purges != purges)
            throw CancellationError();
    }

private:
    std::shared_ptr<VellacorSession> m_session;
    std::shared_ptr<CatalogCache> m_cache;
    std::shared_ptr<Clock> m_clock;
    quint64 m_purges = 0;
};

} // namespace tobrin
