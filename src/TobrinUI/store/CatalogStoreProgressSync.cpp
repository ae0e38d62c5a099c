// The progress-sync switches: the mode, the replay policy that lets the coordinator send
// queued positions on its own, and the request to send them now.

#include "store/CatalogStore.h"

#include "model/UserMessage.h"

namespace tobrin {

QCoro::Task<void> CatalogStore::setProgressSyncMode(ProgressSyncMode mode)
{
    const QPointer<CatalogStore> self(this);
    m_displayPreferences->setProgressSyncMode(mode);
    assignProgressSyncEnabled(mode != ProgressSyncMode::off);

    auto policy = updateProgressReplayPolicy();
    co_await std::move(policy);
    if (!self)
        co_return;
    refreshProgressStatus();

    // Signed out there is no profile to prepare; asking would only report a sign-in failure
    // for a change that did not fail.
    const std::optional<VellacorAccount> signedIn = account();
    if (mode == ProgressSyncMode::off || m_displayPreferences->workOffline() || !m_progressSync || !signedIn)
        co_return;
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = m_progressSync;
    // Work begun for one account, or for one choice of mode, stops quietly once another
    // account (or none) is signed in or another mode chosen: its outcome would describe a
    // setting that no longer holds.
    const auto stillCurrent = [&self, &signedIn, mode] {
        return self && self->account() == signedIn && self->displayPreferences().progressSyncMode() == mode;
    };

    std::exception_ptr failure;
    try {
        auto configuring = coordinator->configure();
        co_await std::move(configuring);
        if (!stillCurrent())
            co_return;
        auto bridging = coordinator->ensureWebReaderBridge();
        co_await std::move(bridging);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillCurrent())
        co_return;
    if (failure) {
        const std::optional<QString> message = userMessage(failure);
        if (!message)
            co_return; // cancelled
        setProgressStatusLabel(QStringLiteral("On · reconnect required"));
        setLastError(message);
        co_return;
    }

    auto sending = coordinator->retryPending();
    co_await std::move(sending);
    if (!stillCurrent())
        co_return;
    Q_EMIT progressQueueChanged();
    refreshProgressStatus();
    setLastError(std::nullopt);
}

QCoro::Task<void> CatalogStore::setProgressSyncEnabled(bool on)
{
    auto switching = setProgressSyncMode(on ? ProgressSyncMode::jump : ProgressSyncMode::off);
    co_await std::move(switching);
}

QCoro::Task<void> CatalogStore::updateProgressReplayPolicy()
{
    if (!m_progressSync)
        co_return;
    const bool replay = isSignedIn() && progressSyncEnabled() && !m_displayPreferences->workOffline();
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = m_progressSync;
    auto setting = coordinator->setReplayEnabled(replay);
    co_await std::move(setting);
}

QCoro::Task<void> CatalogStore::retryPendingProgress()
{
    const QPointer<CatalogStore> self(this);
    auto policy = updateProgressReplayPolicy();
    co_await std::move(policy);
    if (!self || !m_progressSync)
        co_return;
    if (!isSignedIn() || !progressSyncEnabled() || m_displayPreferences->workOffline())
        co_return;
    const std::shared_ptr<ProgressSyncCoordinator> coordinator = m_progressSync;
    auto sending = coordinator->retryPending();
    co_await std::move(sending);
    if (self)
        Q_EMIT progressQueueChanged();
}

} // namespace tobrin
