#pragma once

#include "library/BookCache.h"
#include "model/BookFile.h"
#include "model/CachedBook.h"
#include "model/DownloadedBookFile.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The disk work of the book store (the layout is described at BookCache): the pin list, the
// file-name map and the files of each book folder. Every function here blocks on the file system;
// BookCache runs them on the thread pool, one at a time per folder. Nothing here throws:
// what cannot be read counts as absent or empty.
namespace tobrin::bookfolders {

QString childPath(const QString &folder, const QString &name);
// The account's list of pinned book ids.
QString pinListPath(const QString &accountFolder);

// The ids of a pin list; nullopt when it is missing, unreadable or not an array of integers.
std::optional<QSet<qint64>> readPinList(const QString &path);
// Pins (true) and unpins (false) the ids in the list at `path`, which holds its ids ascending,
// under the list's lock (DataFileLock), and gives what the list holds then. Nullopt, and the list
// as it was, when it cannot be written or another running copy kept it for the whole wait.
std::optional<QSet<qint64>> changePinList(QString path, QHash<qint64, bool> changes);
// The ids of the list at `path` as it is now, read under its lock (another running copy's
// change is whole or not there yet); empty when it is missing or damaged. When another copy
// kept the lock for the whole wait the list is read all the same: it is only ever replaced
// whole.
QSet<qint64> readPinListNow(QString path);
// Deletes the book folder unless the book is pinned at this moment: the list at `pinListPath`
// is read under its lock, with `unwritten` (this process's pins the list does not hold yet)
// on top, and the lock is held until the folder is gone, so that no other copy pins the book
// in between. True when the folder was deleted; false when the book is pinned, when another
// copy kept the list for the whole wait, or when there was nothing to delete.
bool removeBookFolderUnlessPinned(QString bookFolder, qint64 bookID, QString pinListPath,
                                  QHash<qint64, bool> unwritten);

// The stored file of the edition in the book folder, found through the file-name map, or for a
// primary edition stored before the map existed, as the folder's one file of its format.
std::optional<CachedBook> lookUpStoredFile(QString bookFolder, qint64 bookID, BookFile file);

struct StoreOutcome {
    std::optional<CachedBook> book;
    QString error; // the system's description when the book is absent
};
// Writes the payload under the edition's safe name (with a suffix when the name is taken) and
// records the name in the folder's file-name map.
StoreOutcome storeFile(QString bookFolder, qint64 bookID, BookFile file, DownloadedBookFile payload);

// Whether the book folder holds a visible file of any kind / a readable one (EPUB, KEPUB, PDF).
bool hasStoredFile(const QString &bookFolder);
bool holdsReadableFile(const QString &bookFolder);
// The books of the account folder with a readable file.
QSet<qint64> onDeviceIDsIn(QString accountFolder);
// The ids among `ids` whose folder holds a visible file.
QSet<qint64> withStoredFile(QString accountFolder, QSet<qint64> ids);
// Deletes the book folder (never following a symbolic link); true when it was deleted.
bool removeBookFolder(QString bookFolder);
// One entry per book folder with visible files, ordered by folder name as text.
QList<BookCacheEntry> entriesIn(QString accountFolder);

// Adds what `target` lacks from an older store folder; see BookCache::mergeStore.
void mergeStore(const QString &source, const QString &target);

} // namespace tobrin::bookfolders
