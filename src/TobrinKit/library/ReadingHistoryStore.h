#pragma once

#include "model/VellacorAccount.h"
#include "support/AppPaths.h"
#include "support/Clock.h"
#include "support/DataFileLock.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

namespace tobrin {

// When each book was last opened on this device, per account: one small JSON file per account,
// named by the MD5 hex of the account key, in "Tobrin/reading-history" under the data location.
// The file is an object from book id (decimal) to the time in seconds since 1970-01-01 UTC
// (a number with its fraction), so it stays readable by every version that wrote it; in memory
// times are Timestamps like everywhere else.
//
// Every call reads the file, and a change rewrites it whole and atomically. A missing or damaged
// file reads as an empty history; nothing is reported. Safe to call from any thread: one lock
// covers each read-modify-write, and the lock on a file beside it (DataFileLock) keeps another
// running copy of the program out meanwhile.
class ReadingHistoryStore {
public:
    // The history in `directory`, or by default "Tobrin/reading-history" in the data location
    // (the temporary location when there is none). Creating the folder may fail quietly.
    explicit ReadingHistoryStore(std::optional<QString> directory = std::nullopt,
                                 const AppPaths &paths = AppPaths::standard(),
                                 std::shared_ptr<Clock> clock = Clock::system());

    // The store in the default folder with the system clock, made once on first use.
    static std::shared_ptr<ReadingHistoryStore> standard();

    const QString &root() const { return m_root; }
    // The account's file: the MD5 hex of the account key with ".json".
    QString filePath(const VellacorAccount &account) const;

    QHash<qint64, Timestamp> lastOpened(const VellacorAccount &account) const;
    // Records the time of this opening, replacing the book's earlier time whatever it was.
    // A time that is not finite is not recorded: it cannot be stored and would make the file
    // unreadable.
    void markOpened(qint64 bookID, const VellacorAccount &account, Timestamp at);
    // Records the clock's current time.
    void markOpened(qint64 bookID, const VellacorAccount &account);
    // Drops the book's entry; writes only when there was one, and leaves a damaged file alone.
    void remove(qint64 bookID, const VellacorAccount &account);

private:
    // The lock another running copy of the program on the same data folder honours too.
    DataFileLock lockAcrossProcesses(const VellacorAccount &account) const;
    std::optional<QHash<QString, double>> readLocked(const VellacorAccount &account) const;
    void writeLocked(const QHash<QString, double> &entries, const VellacorAccount &account) const;

    QString m_root;
    std::shared_ptr<Clock> m_clock;
    mutable QMutex m_mutex;
};

} // namespace tobrin
