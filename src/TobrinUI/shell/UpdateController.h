#pragma once

#include "shell/UpdateFeedAvailability.h"
#include "support/Cancellation.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace tobrin {

class UpdateAlerts;

// Reads the appcast once the feed is known to be published and tells the user about a newer
// version. It informs and opens the release page in the browser; it never downloads, installs
// or runs anything.
//
// A user's check is always answered (a newer version, "up to date", or why no check was
// possible); the controller's own checks, every interval while automatic checks are on, speak
// only when a newer version exists. One read is in flight at a time; a user's check made
// meanwhile joins it.
class UpdateController : public QObject {
    Q_OBJECT

public:
    struct Release {
        QString version;
        QUrl releasePage; // empty unless an https address

        bool operator==(const Release &) const = default;
    };

    // `automaticInterval` absent: no checks of its own.
    UpdateController(QNetworkAccessManager *network, QUrl feed, QString currentVersion, UpdateAlerts &alerts,
                     std::optional<std::chrono::milliseconds> automaticInterval, std::optional<QSslConfiguration> tls,
                     QObject *parent = nullptr);
    ~UpdateController() override;

    void checkForUpdates(bool userInitiated);
    bool isChecking() const { return m_checking; }
    bool hasTimer() const { return m_timer.isActive(); }

    // The item with the greatest version: an enclosure attribute or item child whose local name
    // is "version", else the version in the item's title.
    static std::optional<Release> newestRelease(const QByteArray &appcast);
    // Whether `candidate` is a later version than `current` (dotted numbers).
    static bool isNewer(const QString &candidate, const QString &current);

Q_SIGNALS:
    void checkFinished();

private:
    static QCoro::Task<void> read(QPointer<UpdateController> self, QNetworkAccessManager *network, QUrl feed,
                                  std::optional<QSslConfiguration> tls, CancellationToken token);
    void finish(UpdateFeedAvailability::Result result, std::optional<Release> release);

    QNetworkAccessManager *m_network;
    QUrl m_feed;
    QString m_currentVersion;
    UpdateAlerts &m_alerts;
    std::optional<QSslConfiguration> m_tls;
    QTimer m_timer;
    CancellationSource m_cancel;
    bool m_checking = false;
    bool m_userPending = false;
};

} // namespace tobrin
