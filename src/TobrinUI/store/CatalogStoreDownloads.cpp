// Book files on this device: downloads with their progress, pins, removal, the cover cache and
// the storage report.
//
// The book cache keeps each account's books apart; the store works on the session's account,
// the one the repository downloads and removes for.

#include "model/IsCancellationError.h"
#include "model/UserMessage.h"
#include "store/CatalogOwedAnswers.h"
#include "store/CatalogStore.h"
#include "support/Logging.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace tobrin {

void CatalogStore::forgetOpening(qint64 bookID)
{
    QHash<qint64, Timestamp> opened = lastOpenedByBookID();
    opened.remove(bookID);
    setLastOpenedByBookID(std::move(opened));
    if (account() && m_readingHistory)
        m_readingHistory->remove(bookID, *account());
}

QCoro::Task<void> CatalogStore::refreshDownloadState()
{
    QPointer<CatalogStore> self(this);
    QSet<qint64> onDevice;
    QSet<qint64> pinned;
    if (const std::optional<VellacorAccount> owner = downloadsAccount()) {
        auto readOnDevice = m_bookCache->onDeviceIDs(*owner);
        onDevice = co_await std::move(readOnDevice);
        if (!self)
            co_return;
        setOnDeviceBookIDs(std::move(onDevice));
        auto readPinned = m_bookCache->pinnedBookIDs(*owner);
        pinned = co_await std::move(readPinned);
        if (!self)
            co_return;
        setPinnedBookIDs(std::move(pinned));
        co_return;
    }
    setOnDeviceBookIDs({});
    setPinnedBookIDs({});
}

QCoro::Task<void> CatalogStore::refreshPins()
{
    QPointer<CatalogStore> self(this);
    const quint64 epoch = m_accountEpoch;
    const std::optional<VellacorAccount> owner = downloadsAccount();
    if (!owner)
        co_return;
    auto read = m_bookCache->pinnedBookIDs(*owner);
    QSet<qint64> pins = co_await std::move(read);
    if (self && epoch == m_accountEpoch && downloadsAccount() == owner && pins != pinnedBookIDs())
        setPinnedBookIDs(std::move(pins));
}

void CatalogStore::beginReaderDownload(qint64 bookID)
{
    if (!downloadProgressByBookID().contains(bookID)) {
        QHash<qint64, double> progress = downloadProgressByBookID();
        progress.insert(bookID, 0.0);
        setDownloadProgressByBookID(std::move(progress));
    }
    m_activeDownloads[bookID] += 1;
}

void CatalogStore::endReaderDownload(qint64 bookID)
{
    const auto running = m_activeDownloads.find(bookID);
    if (running == m_activeDownloads.end())
        return;
    if (--*running > 0)
        return;
    m_activeDownloads.erase(running);
    if (downloadProgressByBookID().contains(bookID)) {
        QHash<qint64, double> progress = downloadProgressByBookID();
        progress.remove(bookID);
        setDownloadProgressByBookID(std::move(progress));
    }
}

DownloadProgress CatalogStore::downloadReporter(qint64 bookID)
{
    // Copying a QPointer is safe on any thread; it is only read on the GUI thread.
    return [store = QPointer<CatalogStore>(this), bookID](double fraction) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [store, bookID, fraction] {
                if (store)
                    store->applyDownloadReport(bookID, fraction);
            },
            Qt::QueuedConnection);
    };
}

void CatalogStore::applyDownloadReport(qint64 bookID, double fraction)
{
    if (m_activeDownloads.value(bookID) <= 0)
        return;
    QHash<qint64, double> progress = downloadProgressByBookID();
    progress.insert(bookID, std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0);
    setDownloadProgressByBookID(std::move(progress));
}

QCoro::Task<void> CatalogStore::ensureDownloaded(qint64 bookID)
{
    QPointer<CatalogStore> self(this);
    const quint64 epoch = m_accountEpoch;
    // A download is the user's own request: it asks the server for the detail even offline.
    auto load = fetchDetail(bookID, false, true);
    co_await std::move(load);
    if (!self || epoch != m_accountEpoch)
        co_return;
    const std::optional<BookDetail> detail = bookDetail();
    if (!detail || detail->summary.id != bookID) {
        setLastError(QStringLiteral("Could not load this book."));
        co_return;
    }
    beginReaderDownload(bookID);
    std::exception_ptr failure;
    try {
        auto download = m_repository->downloadBook(*detail, downloadReporter(bookID));
        co_await std::move(download);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    endReaderDownload(bookID);
    if (failure && epoch == m_accountEpoch) {
        if (const std::optional<QString> message = userMessage(failure))
            setLastError(*message);
    }
}

QCoro::Task<void> CatalogStore::downloadBook(qint64 bookID)
{
    QPointer<CatalogStore> self(this);
    if (onDeviceBookIDs().contains(bookID) || m_activeDownloads.value(bookID) > 0)
        co_return;
    auto download = ensureDownloaded(bookID);
    co_await std::move(download);
    if (!self)
        co_return;
    if (section() == CatalogSection::onThisDevice) {
        auto reload = loadOnDeviceCollection();
        co_await std::move(reload);
        co_return;
    }
    auto refresh = refreshDownloadState();
    co_await std::move(refresh);
    if (self)
        rebuildBooks();
}

QCoro::Task<void> CatalogStore::pinBook(qint64 bookID)
{
    QPointer<CatalogStore> self(this);
    const quint64 epoch = m_accountEpoch;
    QSet<qint64> onDevice;
    if (const std::optional<VellacorAccount> owner = downloadsAccount()) {
        auto readOnDevice = m_bookCache->onDeviceIDs(*owner);
        onDevice = co_await std::move(readOnDevice);
        if (!self || epoch != m_accountEpoch)
            co_return;
    }
    setOnDeviceBookIDs(onDevice);
    if (!onDevice.contains(bookID)) {
        auto download = ensureDownloaded(bookID);
        co_await std::move(download);
        if (!self || epoch != m_accountEpoch)
            co_return;
        if (const std::optional<VellacorAccount> owner = downloadsAccount()) {
            auto readOnDevice = m_bookCache->onDeviceIDs(*owner);
            onDevice = co_await std::move(readOnDevice);
            if (!self || epoch != m_accountEpoch)
                co_return;
        }
        setOnDeviceBookIDs(onDevice);
    }
    const std::optional<VellacorAccount> owner = downloadsAccount();
    if (!onDevice.contains(bookID) || !owner || epoch != m_accountEpoch)
        co_return;
    auto pin = setPinnedAndPublish(self, m_bookCache, *owner, bookID, true, epoch);
    co_await std::move(pin);
}

QCoro::Task<void> CatalogStore::unpinBook(qint64 bookID)
{
    const std::optional<VellacorAccount> owner = downloadsAccount();
    if (!owner)
        co_return;
    auto unpin = setPinnedAndPublish(QPointer<CatalogStore>(this), m_bookCache, *owner, bookID, false, m_accountEpoch);
    co_await std::move(unpin);
}

QCoro::Task<void> CatalogStore::setPinnedAndPublish(QPointer<CatalogStore> store, std::shared_ptr<BookCache> cache,
                                                    VellacorAccount owner, qint64 bookID, bool pinned, quint64 epoch)
{
    // The cache is held here, not through the store: the store may be gone when the write ends.
    auto write = cache->setPinned(owner, bookID, pinned);
    co_await std::move(write);
    if (!store || epoch != store->m_accountEpoch)
        co_return;
    auto read = cache->pinnedBookIDs(owner);
    QSet<qint64> pins = co_await std::move(read);
    if (store && epoch == store->m_accountEpoch)
        store->setPinnedBookIDs(std::move(pins));
}

QCoro::Task<void> CatalogStore::removeDownload(qint64 bookID)
{
    QPointer<CatalogStore> self(this);
    if (isReaderOpen(bookID))
        co_return;
    auto remove = m_repository->removeBook(bookID);
    co_await std::move(remove);
    if (!self)
        co_return;
    forgetOpening(bookID);
    auto refresh = refreshDownloadState();
    co_await std::move(refresh);
    if (!self)
        co_return;
    rebuildBooks();
    if (section() == CatalogSection::onThisDevice)
        setTotalBooks(qint64(books().size()));
}

QCoro::Task<void> CatalogStore::removeUnpinnedDownloads()
{
    QPointer<CatalogStore> self(this);
    if (const std::optional<VellacorAccount> owner = downloadsAccount()) {
        auto readOnDevice = m_bookCache->onDeviceIDs(*owner);
        const QSet<qint64> onDevice = co_await std::move(readOnDevice);
        if (!self)
            co_return;
        QList<qint64> candidates(onDevice.begin(), onDevice.end());
        std::sort(candidates.begin(), candidates.end());
        for (const qint64 bookID : candidates) {
            // Checked again right before each removal, with no wait in between: a reader opened
            // or a download started while earlier books were removed keeps its file.
            if (isReaderOpen(bookID) || m_activeDownloads.value(bookID) > 0 || downloadsAccount() != owner)
                continue;
            // The pin is read from the list as the book goes, under its lock: another running
            // copy of the program may have pinned it since anything here read the list. An
            // unpinned book has no pin to take out of the list.
            auto remove = m_bookCache->removeUnlessPinned(*owner, bookID);
            const bool removed = co_await std::move(remove);
            if (!self)
                co_return;
            if (removed)
                forgetOpening(bookID);
        }
    }
    auto refresh = refreshDownloadState();
    co_await std::move(refresh);
    if (!self)
        co_return;
    rebuildBooks();
    if (section() == CatalogSection::onThisDevice)
        setTotalBooks(qint64(books().size()));
}

QCoro::Task<void> CatalogStore::clearCoverCache()
{
    QPointer<CatalogStore> self(this);
    // The files go first: the views ask again for the covers they show once the generation
    // changes below, and a cover asked before its file is gone would come back from that file.
    try {
        auto purge = m_repository->purgeThumbnails();
        co_await std::move(purge);
    } catch (...) {
        // The covers in memory go all the same; the files go with the next purge.
        qCInfo(lcApp) << "Cover files not cleared:" << loggedFailure(std::current_exception());
    }
    if (!self)
        co_return;
    setCovers({});
    m_coverRevisions.clear();
    setCoverTints({});
    m_failedCovers.clear();
    m_owedAnswers->forgetCovers();
    m_untintedCovers.clear();
    // A cover that arrives from a load begun before this point is not taken: its generation is past.
    setCoverLoadGeneration(coverLoadGeneration() + 1);
    auto usage = m_repository->cacheDiskUsage();
    const qint64 bytes = co_await std::move(usage);
    if (!self)
        co_return;
    // The views ask again for the covers they show (the generation changed above); the
    // first rows of a list not on screen (the user is in Settings) wait until it is shown.
    setCacheDiskUsage(bytes);
}

QCoro::Task<DeviceStorageSnapshot> CatalogStore::deviceStorageSnapshot()
{
    QPointer<CatalogStore> self(this);
    const std::optional<VellacorAccount> owner = downloadsAccount();
    QList<BookCacheEntry> stored;
    // Each read ends off the GUI thread, possibly after the store went: nothing of it is touched then.
    if (owner) {
        auto readEntries = m_bookCache->entries(*owner);
        stored = co_await std::move(readEntries);
        if (!self)
            co_return DeviceStorageSnapshot();
    }
    auto usage = m_repository->cacheDiskUsage();
    const qint64 coverBytes = co_await std::move(usage);
    if (!self)
        co_return DeviceStorageSnapshot();
    QSet<qint64> pinned;
    if (owner) {
        auto readPinned = m_bookCache->pinnedBookIDs(*owner);
        pinned = co_await std::move(readPinned);
        if (!self)
            co_return DeviceStorageSnapshot();
    }

    DeviceStorageSnapshot snapshot;
    snapshot.coverBytes = coverBytes;
    for (const BookCacheEntry &entry : stored) {
        DeviceStorageEntry row;
        row.bookID = entry.bookID;
        row.bytes = entry.bytes;
        row.pinned = pinned.contains(entry.bookID);
        row.fileName = entry.fileName;
        snapshot.bookBytes += entry.bytes;
        if (row.pinned)
            ++snapshot.pinnedCount;
        else
            snapshot.reclaimableBytes += entry.bytes;
        if (m_bookLookup.contains(entry.bookID)) {
            row.title = m_bookLookup.value(entry.bookID).title;
        } else if (const std::optional<BookDetail> cached = m_repository->cachedBookDetail(entry.bookID); cached) {
            rememberSummary(cached->summary);
            row.title = cached->summary.title;
        } else {
            row.title = QStringLiteral("Book ") + QString::number(entry.bookID);
        }
        snapshot.entries.push_back(std::move(row));
    }
    snapshot.bookCount = int(snapshot.entries.size());
    LocalOrders::sortStorageEntries(snapshot.entries);
    co_return snapshot;
}

} // namespace tobrin
