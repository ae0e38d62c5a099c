#pragma once

#include "model/CatalogPresence.h"
#include "store/DisplayPreferenceTypes.h"
#include "support/PreferenceStore.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tobrin {

// The catalogue window's display and behaviour settings, each kept under one key of the
// preference store and written through at once.
//
// Every setter stores the value, emits the property's change signal and then writes the key,
// also when the value is unchanged. Creating the object reads every setting (a value of the
// wrong kind or an unknown text gives the default, which is not written back), brings the
// cover width into 110…220 and writes it, and records the cover-defaults version 2.
//
// GUI thread only.
class DisplayPreferences final : public QObject {
    Q_OBJECT

public:
    static constexpr double minimumCoverWidth = 110.0;
    static constexpr double maximumCoverWidth = 220.0;
    static constexpr double defaultCoverWidth = 150.0;

    static QString viewKey() { return QStringLiteral("tobrin.catalog.view-mode"); }
    static QString coverKey() { return QStringLiteral("tobrin.catalog.cover-width"); }
    static QString coverDefaultsVersionKey() { return QStringLiteral("tobrin.catalog.cover-defaults-version"); }
    static QString densityKey() { return QStringLiteral("tobrin.catalog.cover-density"); }
    static QString prefetchKey() { return QStringLiteral("tobrin.catalog.prefetch-covers"); }
    static QString presenceKey() { return QStringLiteral("tobrin.catalog.presence"); }
    static QString progressSyncKey() { return QStringLiteral("tobrin.catalog.progress-sync"); }
    static QString progressSyncModeKey() { return QStringLiteral("tobrin.catalog.progress-sync-mode"); }
    static QString appearanceKey() { return QStringLiteral("tobrin.catalog.appearance"); }
    static QString workOfflineKey() { return QStringLiteral("tobrin.catalog.work-offline"); }
    static QString autoSwitchToOnDeviceKey() { return QStringLiteral("tobrin.catalog.auto-switch-on-device"); }
    static QString hideUnavailableKey() { return QStringLiteral("tobrin.catalog.hide-unavailable"); }

    explicit DisplayPreferences(std::shared_ptr<PreferenceStore> defaults, QObject *parent = nullptr);

    const std::shared_ptr<PreferenceStore> &defaults() const { return m_defaults; }

    CatalogViewMode viewMode() const { return m_viewMode; }
    double coverWidth() const { return m_coverWidth; }
    CoverDensity coverDensity() const { return m_coverDensity; }
    bool prefetchCovers() const { return m_prefetchCovers; }
    CatalogPresence presence() const { return m_presence; }
    // The stored mirror of progressSyncMode() != off; decisions read the mode.
    bool progressSyncEnabled() const { return m_progressSyncEnabled; }
    ProgressSyncMode progressSyncMode() const { return m_progressSyncMode; }
    CatalogAppearance appearance() const { return m_appearance; }
    bool workOffline() const { return m_workOffline; }
    bool autoSwitchToOnDevice() const { return m_autoSwitchToOnDevice; }
    bool hideUnavailableBooks() const { return m_hideUnavailableBooks; }

    void setViewMode(CatalogViewMode mode);
    // The width brought into 110…220 (a value that is not a number counts as 0, so 110).
    void setCoverWidth(double width);
    // Also sets the cover width to the density's width.
    void setCoverDensity(CoverDensity density);
    void setPrefetchCovers(bool on);
    void setPresence(CatalogPresence presence);
    void setProgressSyncEnabled(bool on);
    // Also sets progressSyncEnabled to mode != off.
    void setProgressSyncMode(ProgressSyncMode mode);
    void setAppearance(CatalogAppearance appearance);
    void setWorkOffline(bool on);
    void setAutoSwitchToOnDevice(bool on);
    void setHideUnavailableBooks(bool on);

    // 190, 150 or 120.
    static double width(CoverDensity density);
    // Steps of 10 within 110…220; at a limit the width is written again unchanged.
    void increaseCoverWidth();
    void decreaseCoverWidth();
    // Back to the compact density and its width, 150.
    void resetCoverWidth();

    static double clampedCoverWidth(double width);

Q_SIGNALS:
    void viewModeChanged();
    void coverWidthChanged();
    void coverDensityChanged();
    void prefetchCoversChanged();
    void presenceChanged();
    void progressSyncEnabledChanged();
    void progressSyncModeChanged();
    void appearanceChanged();
    void workOfflineChanged();
    void autoSwitchToOnDeviceChanged();
    void hideUnavailableBooksChanged();

private:
    std::shared_ptr<PreferenceStore> m_defaults;

    CatalogViewMode m_viewMode = CatalogViewMode::grid;
    double m_coverWidth = defaultCoverWidth;
    CoverDensity m_coverDensity = CoverDensity::compact;
    bool m_prefetchCovers = true;
    CatalogPresence m_presence = CatalogPresence::everything;
    bool m_progressSyncEnabled = true;
    ProgressSyncMode m_progressSyncMode = ProgressSyncMode::jump;
    CatalogAppearance m_appearance = CatalogAppearance::system;
    bool m_workOffline = false;
    bool m_autoSwitchToOnDevice = true;
    bool m_hideUnavailableBooks = true;
};

} // namespace tobrin
