/*
 * Probes the update feed until it delivers a usable appcast, then creates the controller that does
 * the real checks. Until then a timer repeats the probe if automatic checks are on, and a user's
 * request either starts a probe or joins the running one. Once the controller exists, probing
 * stops for good and user requests go straight to it. Probes are detached coroutines tied to this
 * object by a QPointer and a cancellation token.
 */
#include "shell/UpdateService.h"

#include "kit/StoreTasks.h"
#include "shell/UpdateAlerts.h"
#include "shell/UpdateController.h"
#include "shell/UpdateFeedFetch.h"
#include "shell/UpdateTexts.h"
#include "support/Logging.h"
#include "support/PreferenceStore.h"

namespace tobrin {

UpdateService::UpdateService(UpdateSettings settings, std::shared_ptr<PreferenceStore> preferences,
                             std::shared_ptr<UpdateAlerts> alerts, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_preferences(std::move(preferences))
    , m_alerts(std::move(alerts))
{
    // No cache is set and each request opts out of cookies and stored credentials.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(&m_readinessTimer, &QTimer::timeout, this, [this] { checkFeedReadiness(false); });
}

UpdateService::~UpdateService()
{
    // Ends a running probe, which holds a plain pointer to `m_network`.
    m_cancel.cancel();
    // The controller reads through our network access, which goes before our children do.
    delete m_controller;
    m_controller = nullptr;
}

void UpdateService::start()
{
    if (m_started)
        return;
    m_started = true;
    // With automatic checks off no timer runs, and the feed is first read when the user asks.
    if (!m_settings.automaticChecksEnabled(m_preferences.get()))
        return;
    checkFeedReadiness(false);
    m_readinessTimer.setInterval(m_settings.interval());
    m_readinessTimer.start();
}

void UpdateService::checkForUpdates()
{
    // This may already launch a silent probe; the call below then only marks it as awaited by the
    // user, so a single request serves both.
    start();
    if (m_controller)
        m_controller->checkForUpdates(true);
    else
        checkFeedReadiness(true);
}

std::optional<std::chrono::milliseconds> UpdateService::timerInterval() const
{
    if (!m_readinessTimer.isActive())
        return std::nullopt;
    return m_readinessTimer.intervalAsDuration();
}

void UpdateService::checkFeedReadiness(bool userInitiated)
{
    if (m_controller)
        return;
    // Kept across the early return, so the probe in flight answers the user when it finishes.
    m_manualCheckPending = m_manualCheckPending || userInitiated;
    if (m_probing)
        return;
    const QUrl feed(m_settings.feedURL, QUrl::StrictMode);
    if (m_settings.feedURL.isEmpty() || !UpdateFeedAvailability::isPublicFeedURL(feed)) {
        if (m_manualCheckPending)
            m_alerts->inform(UpdateTexts::noFeedTitle(), UpdateTexts::noFeedDetail());
        // Cleared before finishing, or the user would get a second alert, "unavailable", after the
        // one about the missing feed.
        m_manualCheckPending = false;
        finishReadinessCheck(UpdateFeedAvailability::Result::unavailable);
        return;
    }
    m_probing = true;
    startDetached(probe(QPointer<UpdateService>(this), &m_network, feed, m_tls, m_cancel.token()));
}

QCoro::Task<void> UpdateService::probe(QPointer<UpdateService> self, QNetworkAccessManager *network, QUrl feed,
                                       std::optional<QSslConfiguration> tls, CancellationToken token)
{
    UpdateFeedReply reply;
    try {
        auto fetch = UpdateFeedFetch::fetch(network, feed, tls, token);
        reply = co_await std::move(fetch);
    } catch (...) {
        co_return; // cancelled: the service is going away
    }
    // Only the verdict is used; the controller reads the feed again for its releases.
    if (self)
        self->finishReadinessCheck(UpdateFeedAvailability::classify(reply));
}

void UpdateService::finishReadinessCheck(UpdateFeedAvailability::Result result)
{
    m_probing = false;
    const bool user = m_manualCheckPending;
    m_manualCheckPending = false;
    switch (result) {
    case UpdateFeedAvailability::Result::available: {
        // From here the controller's own timer, if it gets one, does the periodic work.
        m_readinessTimer.stop();
        std::optional<std::chrono::milliseconds> automatic;
        // The preference is read again, as it may have changed since `start`.
        if (m_settings.automaticChecksEnabled(m_preferences.get()))
            automatic = m_settings.interval();
        m_controller = new UpdateController(&m_network, QUrl(m_settings.feedURL, QUrl::StrictMode),
                                            m_settings.currentVersion, *m_alerts, automatic, m_tls, this);
        // The user who waited for the probe is answered by this check, not by the probe.
        if (user)
            m_controller->checkForUpdates(true);
        break;
    }
    case UpdateFeedAvailability::Result::notPublished:
    case UpdateFeedAvailability::Result::unavailable:
        // The readiness timer is left as it is: if it runs, the next interval probes again.
        qCInfo(lcApp) << "the update feed is not usable yet";
        if (user)
            UpdateTexts::informUnavailable(*m_alerts, result);
        break;
    }
    // Also emitted when the address was refused and no request was made.
    emit probeFinished(result);
}

} // namespace tobrin
