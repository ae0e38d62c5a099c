// The connection state and what the lists show because of it: the automatic switch to this
// computer's books while the server cannot be reached, and the work-offline setting.

#include "store/CatalogStore.h"

#include <QTimer>

namespace tobrin {

void CatalogStore::syncConnectionState()
{
    setConnectionState(m_repository->connectionState());
    const ConnectionState::Kind kind = connectionState().kind();
    const bool reachable = kind == ConnectionState::Kind::checking || kind == ConnectionState::Kind::connected;
    const DisplayPreferences &preferences = *m_displayPreferences;

    if (preferences.autoSwitchToOnDevice() && preferences.hideUnavailableBooks() && !reachable &&
        !preferences.workOffline() && presence() == CatalogPresence::everything) {
        assignPresence(CatalogPresence::onThisDevice);
        m_autoPresenceOverlay = true;
        rebuildBooks();
    } else if (reachable && m_autoPresenceOverlay && !preferences.workOffline()) {
        m_autoPresenceOverlay = false;
        assignPresence(preferences.presence());
        rebuildBooks();
    }
}

void CatalogStore::setPresence(CatalogPresence value)
{
    if (value == CatalogPresence::everything && !isServerReachable())
        return;
    assignPresence(value);
    m_displayPreferences->setPresence(value);
    rebuildBooks();
}

void CatalogStore::setWorkOffline(bool on)
{
    m_displayPreferences->setWorkOffline(on);
    // Runs after this change has been applied, and reads the setting again then.
    QTimer::singleShot(0, this, [store = QPointer<CatalogStore>(this)] {
        // Not awaited: the work runs to its end on its own.
        auto followUp = afterWorkOfflineChange(store);
        Q_UNUSED(followUp);
    });
    Q_EMIT storeChanged();

    const DisplayPreferences &preferences = *m_displayPreferences;
    if (on) {
        if (preferences.autoSwitchToOnDevice() && preferences.hideUnavailableBooks() &&
            presence() != CatalogPresence::onThisDevice) {
            assignPresence(CatalogPresence::onThisDevice);
            m_autoPresenceOverlay = true;
            rebuildBooks();
        }
    } else if (m_autoPresenceOverlay) {
        m_autoPresenceOverlay = false;
        assignPresence(preferences.presence());
        rebuildBooks();
    }
}

void CatalogStore::setAutoSwitchToOnDevice(bool on)
{
    m_displayPreferences->setAutoSwitchToOnDevice(on);
    Q_EMIT storeChanged();
}

QCoro::Task<void> CatalogStore::afterWorkOfflineChange(QPointer<CatalogStore> store)
{
    if (!store)
        co_return;
    auto policy = store->updateProgressReplayPolicy();
    co_await std::move(policy);
    if (!store || store->displayPreferences().workOffline())
        co_return;
    auto retry = store->retryPendingProgress();
    co_await std::move(retry);
}

} // namespace tobrin
