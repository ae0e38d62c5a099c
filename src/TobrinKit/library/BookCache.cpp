/*
 * Keeps downloaded books in one folder per account and book, with a list of pins for each account,
 * and makes calls on the same path take turns. Looking up, storing and removing a file first lock
 * the book's folder, then do the disk work off the calling thread and hold the lock until it ends;
 * the listings take no lock. A pin change is noted in m_unwritten before it is written, and
 * reading the pins lays those notes over the file. Where both locks are needed, the book's folder
 * is locked before the pin list.
 */
#include "library/BookCache.h"

#include "library/BookFolders.h"
#include "model/BookLibraryError.h"
#include "support/AsyncGate.h"
#include "support/AtomicFile.h"
#include "support/OffThread.h"

#include <QDir>

// The store's queues and pins in memory; the disk work itself is in BookFolders.cpp.
namespace tobrin {

using bookfolders::childPath;
using bookfolders::pinListPath;

// Holds one folder's turn in its queue; the next caller goes on when this is destroyed.
class BookCache::FolderLock {
public:
    FolderLock() = default;
    FolderLock(std::shared_ptr<Gates> gates, QString key, std::shared_ptr<AsyncGate> gate, AsyncGate::Permit permit)
        : m_gates(std::move(gates))
        , m_key(std::move(key))
        , m_gate(std::move(gate))
        , m_permit(std::move(permit))
    {
    }
    // The moved-from lock still runs release() in its destructor. Its gate pointer is null by
    // then, so its permit must no longer report itself as held.
    FolderLock(FolderLock &&) noexcept = default;
    FolderLock &operator=(FolderLock &&other) noexcept
    {
        // The turn held so far is given up before the other one is taken over. Without this test,
        // assigning a lock to itself would release the folder it should keep.
        if (this != &other) {
            release();
            m_gates = std::move(other.m_gates);
            m_key = std::move(other.m_key);
            m_gate = std::move(other.m_gate);
            m_permit = std::move(other.m_permit);
        }
        return *this;
    }
    ~FolderLock() { release(); }

private:
    void release()
    {
        if (!m_permit.isHeld())
            return;
        // Has to come before the idle test, since the gate has a single permit and cannot count as
        // idle while this lock still holds it.
        m_permit.release();
        // An idle queue is forgotten, so the table holds only folders in use.
        if (m_gate->availablePermits() == 1 && m_gate->waitingCount() == 0) {
            // The table may hold a different gate for this key by now. Erasing that one would let
            // a later caller make yet another gate and enter the folder beside those already
            // queueing.
            const auto it = m_gates->constFind(m_key);
            if (it != m_gates->constEnd() && *it == m_gate)
                m_gates->erase(it);
        }
    }

    // Shared with the cache, so a lock that outlives the cache still has a table to tidy.
    std::shared_ptr<Gates> m_gates;
    QString m_key;
    std::shared_ptr<AsyncGate> m_gate;
    AsyncGate::Permit m_permit;
};

BookCache::BookCache(std::optional<QString> directory, const AppPaths &paths)
    : m_gates(std::make_shared<Gates>())
{
    if (directory) {
        // Folder paths, which are also the keys of the queues, are built from this text, so a
        // given path is first simplified: "a//b/../c" becomes "a/c".
        m_root = QDir::cleanPath(*directory);
    } else {
        const QString relative = AppPaths::bundleIdentifier() + QStringLiteral("/Books");
        // Without a data location the books go under the temporary path, with the same relative
        // name.
        m_root = paths.dataLocation().isEmpty() ? paths.temporaryPath(relative) : paths.dataPath(relative);
    }
    tryEnsureFolder(m_root);
}

BookCache::~BookCache() = default;

std::shared_ptr<BookCache> BookCache::standard()
{
    // The queues and the unwritten pins live in the object, so callers take turns only if they
    // share one instance.
    static const auto cache = std::make_shared<BookCache>();
    return cache;
}

QString BookCache::accountFolder(const VellacorAccount &account) const
{
    return childPath(m_root, account.keyFnv1aHex());
}

QString BookCache::bookFolder(const VellacorAccount &account, qint64 bookID) const
{
    // Book 42 lies in the folder "42" inside its account's folder.
    return childPath(accountFolder(account), QString::number(bookID));
}

// Callers for one folder queue at a gate with one permit, made when the first of them arrives.
// Nothing is awaited between looking the gate up and inserting it; a wait there would let two
// callers each make their own gate and both go in.
QCoro::Task<BookCache::FolderLock> BookCache::lockFolder(QString folder)
{
    const std::shared_ptr<Gates> gates = m_gates;
    std::shared_ptr<AsyncGate> gate = gates->value(folder);
    if (!gate) {
        gate = std::make_shared<AsyncGate>(1);
        gates->insert(folder, gate);
    }
    QCoro::Task<AsyncGate::Permit> acquiring = gate->acquire();
    AsyncGate::Permit permit = co_await std::move(acquiring);
    co_return FolderLock(gates, folder, gate, std::move(permit));
}

// Gives the listed pins with the unwritten changes applied. A list of {1, 2} with the changes 2 to
// false and 5 to true gives {1, 5}.
QCoro::Task<QSet<qint64>> BookCache::currentPins(VellacorAccount account)
{
    const QString folder = accountFolder(account);
    const QString pinsFile = pinListPath(folder);
    // In turn with this run's writes of the list, so that a read never answers from before a
    // change made here.
    QCoro::Task<FolderLock> locking = lockFolder(pinsFile);
    const FolderLock lock = co_await std::move(locking);
    auto work = offThread([pinsFile] { return bookfolders::readPinListNow(pinsFile); });
    QSet<qint64> ids = co_await std::move(work);
    // Taken after the file has been read, so a change requested during that read counts as well.
    const QHash<qint64, bool> unwritten = m_unwritten.value(folder);
    for (auto it = unwritten.cbegin(); it != unwritten.cend(); ++it) {
        if (it.value())
            ids.insert(it.key());
        else
            ids.remove(it.key());
    }
    co_return ids;
}

QCoro::Task<std::optional<CachedBook>> BookCache::stored(VellacorAccount account, qint64 bookID, BookFile file)
{
    const QString folder = bookFolder(account, bookID);
    // The lock is a local of the coroutine, so it lasts until the lookup is done and no store or
    // removal in this cache runs in between.
    QCoro::Task<FolderLock> locking = lockFolder(folder);
    const FolderLock lock = co_await std::move(locking);
    auto work = offThread(
        [folder, bookID, file = std::move(file)] { return bookfolders::lookUpStoredFile(folder, bookID, file); });
    std::optional<CachedBook> found = co_await std::move(work);
    co_return found;
}

QCoro::Task<CachedBook> BookCache::store(VellacorAccount account, qint64 bookID, BookFile file,
                                         DownloadedBookFile payload)
{
    const QString folder = bookFolder(account, bookID);
    QCoro::Task<FolderLock> locking = lockFolder(folder);
    const FolderLock lock = co_await std::move(locking);
    // The file and the payload are moved through the closure into the storing call, so it can run
    // only once.
    auto work = offThread([folder, bookID, file = std::move(file), payload = std::move(payload)]() mutable {
        return bookfolders::storeFile(folder, bookID, std::move(file), std::move(payload));
    });
    bookfolders::StoreOutcome outcome = co_await std::move(work);
    // A failure comes back from the worker as a value and becomes an exception only here.
    if (!outcome.book)
        throw BookLibraryError::writeFailed(outcome.error);
    co_return std::move(*outcome.book);
}

QCoro::Task<QSet<qint64>> BookCache::onDeviceIDs(VellacorAccount account)
{
    // Takes no folder lock, so a store or removal going on meanwhile may or may not show in the
    // answer.
    auto work = offThread([folder = accountFolder(account)] { return bookfolders::onDeviceIDsIn(folder); });
    QSet<qint64> ids = co_await std::move(work);
    co_return ids;
}

QCoro::Task<bool> BookCache::isOnDevice(VellacorAccount account, qint64 bookID)
{
    auto work = offThread([folder = bookFolder(account, bookID)] { return bookfolders::holdsReadableFile(folder); });
    const bool holds = co_await std::move(work);
    co_return holds;
}

QCoro::Task<QSet<qint64>> BookCache::pinnedBookIDs(VellacorAccount account)
{
    QCoro::Task<QSet<qint64>> reading = currentPins(account);
    const QSet<qint64> pins = co_await std::move(reading);
    // A pin counts only while the book has a stored file, so pins of removed books are filtered
    // out here.
    auto work =
        offThread([folder = accountFolder(account), pins] { return bookfolders::withStoredFile(folder, pins); });
    QSet<qint64> ids = co_await std::move(work);
    co_return ids;
}

QCoro::Task<bool> BookCache::isPinned(VellacorAccount account, qint64 bookID)
{
    QCoro::Task<QSet<qint64>> reading = currentPins(account);
    const QSet<qint64> pins = co_await std::move(reading);
    // An unpinned book is answered without looking into its folder.
    if (!pins.contains(bookID))
        co_return false;
    auto work = offThread([folder = bookFolder(account, bookID)] { return bookfolders::hasStoredFile(folder); });
    const bool stored = co_await std::move(work);
    co_return stored;
}

QCoro::Task<void> BookCache::setPinned(VellacorAccount account, qint64 bookID, bool pinned)
{
    const QString folder = accountFolder(account);
    // Noted before the first wait, so pin queries see the change even while its write is queued. A
    // second call for the same book replaces the earlier note.
    m_unwritten[folder].insert(bookID, pinned);
    const QString pinsFile = pinListPath(folder);
    QCoro::Task<FolderLock> locking = lockFolder(pinsFile);
    const FolderLock lock = co_await std::move(locking);
    // Every change the list lacks, this one and any that could not be written before; a later
    // change waiting behind this one is written by its own turn.
    const QHash<qint64, bool> changes = m_unwritten.value(folder);
    auto work = offThread([pinsFile, changes] { return bookfolders::changePinList(pinsFile, changes); });
    const std::optional<QSet<qint64>> listed = co_await std::move(work);
    // The changes stay noted when no list comes back: reads go on applying them, and the next
    // setPinned() for this account tries them again.
    if (!listed)
        co_return;
    // The list now holds these changes (and whatever another running copy changed in it).
    const auto now = m_unwritten.find(folder);
    if (now == m_unwritten.end())
        co_return;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // A note is dropped only if it still holds the value just written. If book 7 was written
        // as pinned and unpinned meanwhile, the note of false stays for the later call's turn.
        const auto wanted = now->constFind(it.key());
        if (wanted != now->cend() && *wanted == it.value())
            now->erase(wanted);
    }
    if (now->isEmpty())
        m_unwritten.erase(now);
}

QCoro::Task<bool> BookCache::remove(VellacorAccount account, qint64 bookID)
{
    // Only the book's folder is handled; the pin notes are left alone.
    const QString folder = bookFolder(account, bookID);
    QCoro::Task<FolderLock> locking = lockFolder(folder);
    const FolderLock lock = co_await std::move(locking);
    auto work = offThread([folder] { return bookfolders::removeBookFolder(folder); });
    const bool removed = co_await std::move(work);
    co_return removed;
}

QCoro::Task<bool> BookCache::removeUnlessPinned(VellacorAccount account, qint64 bookID)
{
    const QString folder = bookFolder(account, bookID);
    QCoro::Task<FolderLock> locking = lockFolder(folder);
    const FolderLock lock = co_await std::move(locking);
    const QString accounts = accountFolder(account);
    const QString pinsFile = pinListPath(accounts);
    // Both locks are held through the removal, so no pin write of this cache falls between the
    // check and the deletion. Code that needs both must take them in this order, or two calls
    // could wait for each other forever.
    QCoro::Task<FolderLock> lockingPins = lockFolder(pinsFile);
    const FolderLock pinsLock = co_await std::move(lockingPins);
    // The notes are copied after both waits, so a pin requested while this call was queueing still
    // protects the book.
    auto work = offThread([folder, bookID, pinsFile, unwritten = m_unwritten.value(accounts)] {
        return bookfolders::removeBookFolderUnlessPinned(folder, bookID, pinsFile, unwritten);
    });
    const bool removed = co_await std::move(work);
    co_return removed;
}

QCoro::Task<QList<BookCacheEntry>> BookCache::entries(VellacorAccount account)
{
    auto work = offThread([folder = accountFolder(account)] { return bookfolders::entriesIn(folder); });
    QList<BookCacheEntry> found = co_await std::move(work);
    co_return found;
}

QCoro::Task<qint64> BookCache::usageBytes(VellacorAccount account)
{
    QCoro::Task<QList<BookCacheEntry>> listing = entries(std::move(account));
    const QList<BookCacheEntry> all = co_await std::move(listing);
    // An account without entries gives 0.
    qint64 total = 0;
    for (const BookCacheEntry &entry : all)
        total += entry.bytes;
    co_return total;
}

void BookCache::mergeStore(const QString &source, const QString &target)
{
    // Runs directly in the calling thread and takes no folder lock, so nothing here orders it
    // against the other methods.
    bookfolders::mergeStore(source, target);
}

} // namespace tobrin
