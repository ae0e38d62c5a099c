#pragma once

#include <QString>
#include <QUrl>

namespace tobrin {

// How the update check speaks to the user; tests replace it with a recorder.
class UpdateAlerts {
public:
    virtual ~UpdateAlerts() = default;

    // An informational alert with one "OK", window-modal on the active window.
    virtual void inform(const QString &title, const QString &detail) = 0;
    // A newer version: "Open Release Page" opens `releasePage` in the browser, "Later" closes.
    virtual void offerRelease(const QString &title, const QString &detail, const QUrl &releasePage) = 0;
};

// The application's alerts: message boxes, window-modal on the active window (application-modal
// without one); never blocking the event loop.
class MessageBoxUpdateAlerts final : public UpdateAlerts {
public:
    void inform(const QString &title, const QString &detail) override;
    void offerRelease(const QString &title, const QString &detail, const QUrl &releasePage) override;
};

} // namespace tobrin
