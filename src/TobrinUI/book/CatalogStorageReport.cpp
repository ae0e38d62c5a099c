/*
 * Loads the storage report in coroutines and keeps the newest result together with the flags of
 * its tab. Changes to the store's book sets, direct calls and finished store work all lead to
 * reload(), which numbers each load and counts those still running. Loads may overlap; the number
 * decides whose result is kept, the count when loading begins and ends.
 */
#include "book/CatalogStorageReport.h"

#include "store/CatalogStore.h"
#include "support/Logging.h"

#include <exception>

namespace tobrin {

CatalogStorageReport::CatalogStorageReport(CatalogStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    // The store outlives every screen; the loader hands back the store's own task.
    m_loader = [&store] { return store.deviceStorageSnapshot(); };
    connect(&store, &CatalogStoreState::onDeviceBookIDsChanged, this, &CatalogStorageReport::keyChanged);
    connect(&store, &CatalogStoreState::pinnedBookIDsChanged, this, &CatalogStorageReport::keyChanged);
}

void CatalogStorageReport::start()
{
    if (m_started)
        return;
    m_started = true;
    // Both sets are noted before the load starts, so a change during the load differs from them
    // and starts another.
    m_onDeviceKey = m_store.onDeviceBookIDs();
    m_pinnedKey = m_store.pinnedBookIDs();
    reload();
}

void CatalogStorageReport::keyChanged()
{
    // The store republishes both sets after many operations, mostly unchanged; only a change
    // of either set makes the report stale.
    if (!m_started)
        return;
    if (m_store.onDeviceBookIDs() == m_onDeviceKey && m_store.pinnedBookIDs() == m_pinnedKey)
        return;
    m_onDeviceKey = m_store.onDeviceBookIDs();
    m_pinnedKey = m_store.pinnedBookIDs();
    reload();
}

void CatalogStorageReport::setSnapshot(std::optional<DeviceStorageSnapshot> snapshot)
{
    m_snapshot = std::move(snapshot);
    Q_EMIT snapshotChanged();
}

void CatalogStorageReport::setDownloadsExpanded(bool expanded)
{
    if (m_downloadsExpanded == expanded)
        return;
    m_downloadsExpanded = expanded;
    Q_EMIT downloadsExpandedChanged();
}

void CatalogStorageReport::setConfirmingPurge(bool confirming)
{
    if (m_confirmingPurge == confirming)
        return;
    m_confirmingPurge = confirming;
    Q_EMIT confirmingPurgeChanged();
}

void CatalogStorageReport::reload()
{
    ++m_pending;
    // Only the first of several overlapping loads announces the start; load() announces the end
    // when the count is back at 0.
    if (m_pending == 1)
        Q_EMIT loadingChanged();
    // A QCoro task runs from the call on, and dropping its handle does not stop it.
    auto running = load(QPointer<CatalogStorageReport>(this), ++m_run, m_loader);
    Q_UNUSED(running);
}

void CatalogStorageReport::reloadAfter(QCoro::Task<void> work)
{
    auto running = afterWork(QPointer<CatalogStorageReport>(this), std::move(work));
    Q_UNUSED(running);
}

// Static, with everything passed by value: the coroutine can outlive the report, and setLoader()
// may replace the loader while it waits. Failures are caught here so that they still reach the
// count below.
QCoro::Task<void> CatalogStorageReport::load(QPointer<CatalogStorageReport> report, quint64 run, Loader loader)
{
    std::optional<DeviceStorageSnapshot> loaded;
    try {
        auto making = loader();
        loaded = co_await std::move(making);
    } catch (const std::exception &error) {
        qCWarning(lcApp) << "storage report failed:" << error.what();
    } catch (...) {
        qCWarning(lcApp) << "storage report failed";
    }
    if (!report)
        co_return;
    // Counted down for failed and outdated loads too, or loading() would stay true. If run 2 ends
    // before run 1, run 1 finds m_run at 2 and its result is dropped; a failed load leaves the
    // earlier snapshot in place.
    --report->m_pending;
    // A load started later has the last word, whichever ends first.
    if (loaded && run == report->m_run)
        report->setSnapshot(std::move(loaded));
    if (report->m_pending == 0)
        Q_EMIT report->loadingChanged();
}

QCoro::Task<void> CatalogStorageReport::afterWork(QPointer<CatalogStorageReport> report, QCoro::Task<void> work)
{
    try {
        co_await std::move(work);
    } catch (const std::exception &error) {
        qCWarning(lcApp) << "storage action failed:" << error.what();
    } catch (...) {
        qCWarning(lcApp) << "storage action failed";
    }
    // Reached after a failure as well, since the work may have changed the storage before it
    // failed.
    if (report)
        report->reload();
}

} // namespace tobrin
