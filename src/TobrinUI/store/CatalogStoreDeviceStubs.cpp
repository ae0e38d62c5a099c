// Minimal stand-ins for the on-device members until they land.

#include "store/CatalogStore.h"

namespace tobrin {

QCoro::Task<void> CatalogStore::syncLocalLibraryState()
{
    co_return;
}

QCoro::Task<void> CatalogStore::loadOnDeviceCollection()
{
    co_return;
}

QCoro::Task<void> CatalogStore::loadDetail(qint64 bookID, bool forceNetwork)
{
    Q_UNUSED(bookID);
    Q_UNUSED(forceNetwork);
    co_return;
}

QCoro::Task<void> CatalogStore::prefetchVisibleCovers()
{
    co_return;
}

// Waits on the task held at the time of the call; one stored later is not waited for.
QCoro::Task<void> CatalogStore::progressWrites()
{
    if (!m_progressPersistenceTask)
        co_return;
    auto writes = m_progressPersistenceTask->result();
    // Code added after this wait must first check through a QPointer that the store still exists.
    co_await std::move(writes);
}

void CatalogStore::cancelProgressReport()
{
    // Leaves m_progressPersistenceTask set, so progressWrites() can still be awaited afterwards.
    m_progressReportCancel.cancel();
}

} // namespace tobrin
