#pragma once

#include "shell/UpdateFeedAvailability.h"
#include "shell/UpdateSettings.h"
#include "support/Cancellation.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace tobrin {

class PreferenceStore;
class UpdateAlerts;
class UpdateController;

// Looks for new versions of Tobrin. The update controller is made only once a probe of the feed
// has shown it published, reachable over HTTPS and shaped like an appcast; until then the
// service probes at start and every interval while automatic checks are on. A user's check
// waits for the probe and, when the feed cannot be used, says so in one alert. An automatic
// probe never shows anything.
//
// One probe runs at a time; checks asked for meanwhile fold into it. The service has its own
// network access (no cookies, cache or credentials). GUI thread only.
class UpdateService : public QObject {
    Q_OBJECT

public:
    UpdateService(UpdateSettings settings, std::shared_ptr<PreferenceStore> preferences,
                  std::shared_ptr<UpdateAlerts> alerts, QObject *parent = nullptr);
    ~UpdateService() override;

    // Starts automatic probing once (when automatic checks are on); later calls do nothing.
    void start();
    // A user's check: starts the service, then asks the controller, or probes and answers.
    void checkForUpdates();

    bool isStarted() const { return m_started; }
    bool isProbing() const { return m_probing; }
    // The probe timer's interval while it runs.
    std::optional<std::chrono::milliseconds> timerInterval() const;
    UpdateController *controller() const { return m_controller; }

    // Replaces the system's TLS configuration (its trusted certificates) for every request.
    void setTlsConfiguration(QSslConfiguration tls) { m_tls = std::move(tls); }

Q_SIGNALS:
    // A probe ended with this result (after acting on it).
    void probeFinished(tobrin::UpdateFeedAvailability::Result result);

private:
    void checkFeedReadiness(bool userInitiated);
    void finishReadinessCheck(UpdateFeedAvailability::Result result);
    static QCoro::Task<void> probe(QPointer<UpdateService> self, QNetworkAccessManager *network, QUrl feed,
                                   std::optional<QSslConfiguration> tls, CancellationToken token);

    UpdateSettings m_settings;
    std::shared_ptr<PreferenceStore> m_preferences;
    std::shared_ptr<UpdateAlerts> m_alerts;
    std::optional<QSslConfiguration> m_tls;
    QNetworkAccessManager m_network;
    QTimer m_readinessTimer;
    CancellationSource m_cancel;
    UpdateController *m_controller = nullptr; // a child; never removed once made
    bool m_started = false;
    bool m_probing = false;
    bool m_manualCheckPending = false;
};

} // namespace tobrin
