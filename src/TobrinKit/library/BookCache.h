#pragma once

#include "model/BookFile.h"
#include "model/CachedBook.h"
#include "model/DownloadedBookFile.h"
#include "model/VellacorAccount.h"
#include "support/AppPaths.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace tobrin {

class AsyncGate;

// The storage figures of one downloaded book.
struct BookCacheEntry {
    qint64 bookID = 0;
    qint64 bytes = 0;                  // the sizes of the book folder's visible files, summed
    std::optional<QString> fileName{}; // the largest visible file of the folder

    bool operator==(const BookCacheEntry &) const = default;
};

// The book files the user downloaded, and the pins that keep books when the others are cleared.
//
// Book ids are only unique on one server, so every account has a folder of its own (named by
// the FNV-1a hex of the account key) inside the store's folder:
//
//   <root>/<account folder>/pins.json            the pinned book ids, ascending: [12,40,305]
//   <root>/<account folder>/<book id>/           one folder per book
//   <root>/<account folder>/<book id>/<name>     one file per stored edition
//   <root>/<account folder>/<book id>/.file-names.json   edition id (decimal) -> stored name
//
// The pin list and each file-name map are read, changed and replaced under the lock of an empty
// file beside them ("pins.json.lock", ".file-names.json.lock": DataFileLock), which another
// running copy of the program on the same folder honours too.
//
// These files outlive the application, so their names and shapes are a format later versions
// must read. Names beginning with "." are hidden and never count as book files.
//
// Lives on the GUI thread. Disk work runs on the thread pool; the work on one book folder (and
// on one account's pin list) runs one operation at a time, in the order the calls arrived.
// Queries never fail: what cannot be read counts as absent or empty.
class BookCache {
public:
    // The store in `directory`, or by default in "com.morvex.tobrin/Books" under the data
    // location (the temporary location when there is none). Creates the folder; a failure
    // shows later, when a book is stored.
    explicit BookCache(std::optional<QString> directory = std::nullopt, const AppPaths &paths = AppPaths::standard());
    ~BookCache();
    BookCache(const BookCache &) = delete;
    BookCache &operator=(const BookCache &) = delete;

    // The store in the default folder, made once on first use.
    static std::shared_ptr<BookCache> standard();

    const QString &root() const { return m_root; }
    // The folder that holds the account's books and its pin list.
    QString accountFolder(const VellacorAccount &account) const;

    // The stored file of this edition, or nullopt. The returned edition carries the stored
    // file's name.
    QCoro::Task<std::optional<CachedBook>> stored(VellacorAccount account, qint64 bookID, BookFile file);

    // Writes the downloaded bytes into the book's folder under the edition's name (the name the
    // server sent with the download, else the edition's own), made safe for a file name and
    // given a suffix when another edition or an unknown file holds that name. Throws
    // BookLibraryError::writeFailed with the system's description of the failure.
    QCoro::Task<CachedBook> store(VellacorAccount account, qint64 bookID, BookFile file, DownloadedBookFile payload);

    // The books with a readable (EPUB, KEPUB or PDF) visible file.
    QCoro::Task<QSet<qint64>> onDeviceIDs(VellacorAccount account);
    QCoro::Task<bool> isOnDevice(VellacorAccount account, qint64 bookID);

    // Pinned books whose folder holds a visible file of any kind. The pin list itself keeps
    // every pinned id until it is unpinned. Both read the account's pin list at the time of the
    // call, under its lock, never a copy of it kept from before: another running copy of the
    // program may have changed it since.
    QCoro::Task<QSet<qint64>> pinnedBookIDs(VellacorAccount account);
    QCoro::Task<bool> isPinned(VellacorAccount account, qint64 bookID);
    // Takes the pin at once for this run's reads, then makes the change in the account's pin
    // list, under its lock, so that another running copy's changes to the list stay. A change
    // that cannot be written holds for this run and goes into the list with the next change
    // that is written.
    QCoro::Task<void> setPinned(VellacorAccount account, qint64 bookID, bool pinned);

    // Deletes the book's folder with everything in it; true when a folder was deleted. Pins
    // are left alone.
    QCoro::Task<bool> remove(VellacorAccount account, qint64 bookID);
    // remove(), only when the book is not pinned at that moment: the pin list is read under its
    // lock right before the folder goes, and held until it is gone. False when the book is
    // pinned (here or by another running copy), when the list stayed in another copy's hands,
    // and when there was nothing to delete.
    QCoro::Task<bool> removeUnlessPinned(VellacorAccount account, qint64 bookID);

    // One entry per book folder with visible files, ordered by the folder name as text
    // ("10" before "9").
    QCoro::Task<QList<BookCacheEntry>> entries(VellacorAccount account);
    QCoro::Task<qint64> usageBytes(VellacorAccount account);

    // Adds what `target` lacks from an older store folder of the same layout (book folders
    // and "pins.json"): whole book folders, missing visible files, file-name entries whose
    // file is identical in both, and pins. Never deletes or replaces anything in `target`,
    // never changes `source`, never fails. Runs synchronously.
    static void mergeStore(const QString &source, const QString &target);

private:
    class FolderLock;
    using Gates = QHash<QString, std::shared_ptr<AsyncGate>>;

    QCoro::Task<FolderLock> lockFolder(QString folder);
    // The account's pin list as it is now, with this run's unwritten changes on top.
    QCoro::Task<QSet<qint64>> currentPins(VellacorAccount account);
    QString bookFolder(const VellacorAccount &account, qint64 bookID) const;

    QString m_root;
    // For each account folder, the pins (true) and unpins (false) made in this run that its
    // list does not hold yet: being written, or not written for a failure.
    QHash<QString, QHash<qint64, bool>> m_unwritten;
    std::shared_ptr<Gates> m_gates;
};

} // namespace tobrin
