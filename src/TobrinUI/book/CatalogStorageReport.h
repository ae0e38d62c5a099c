#pragma once

#include "store/DeviceStorage.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

namespace tobrin {

class CatalogStore;

// What the settings screen keeps of the Device tab: the storage report and the tab's two
// flags, for as long as the screen lives (switching tabs keeps them).
//
// A report is loaded when the screen starts, whenever the set of downloaded or pinned books
// changes, and when the tab asks after its own bulk actions. Only the newest load writes its
// report, and none writes once this object is gone: an older load that ends late would show a
// state that no longer holds.
class CatalogStorageReport : public QObject {
    Q_OBJECT

public:
    using Loader = std::function<QCoro::Task<DeviceStorageSnapshot>()>;

    // Follows the store's downloaded and pinned sets; loads nothing until start().
    explicit CatalogStorageReport(CatalogStore &store, QObject *parent = nullptr);

    // Loads the first report and from then on reloads when either set changes.
    void start();
    // Replaces how a report is made (the store's snapshot by default).
    void setLoader(Loader loader) { m_loader = std::move(loader); }

    // None until the first load ends.
    const std::optional<DeviceStorageSnapshot> &snapshot() const { return m_snapshot; }
    void setSnapshot(std::optional<DeviceStorageSnapshot> snapshot);

    bool downloadsExpanded() const { return m_downloadsExpanded; }
    void setDownloadsExpanded(bool expanded);
    bool confirmingPurge() const { return m_confirmingPurge; }
    void setConfirmingPurge(bool confirming);

    // Starts a load; it supersedes every load started before it.
    void reload();
    // Awaits `work` (a store operation), then loads a report; the load counts as started when
    // the work ends.
    void reloadAfter(QCoro::Task<void> work);

    // How many loads have been started.
    quint64 loadsStarted() const { return m_run; }
    bool loading() const { return m_pending > 0; }

Q_SIGNALS:
    void snapshotChanged();
    void downloadsExpandedChanged();
    void confirmingPurgeChanged();
    void loadingChanged();

private:
    void keyChanged();
    static QCoro::Task<void> load(QPointer<CatalogStorageReport> report, quint64 run, Loader loader);
    static QCoro::Task<void> afterWork(QPointer<CatalogStorageReport> report, QCoro::Task<void> work);

    CatalogStore &m_store;
    Loader m_loader;
    bool m_started = false;
    QSet<qint64> m_onDeviceKey;
    QSet<qint64> m_pinnedKey;
    std::optional<DeviceStorageSnapshot> m_snapshot;
    bool m_downloadsExpanded = false;
    bool m_confirmingPurge = false;
    quint64 m_run = 0;
    int m_pending = 0;
};

} // namespace tobrin
