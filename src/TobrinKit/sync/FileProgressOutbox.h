#pragma once

#include "support/AppPaths.h"
#include "support/Clock.h"
#include "support/UserFacingError.h"
#include "sync/ProgressOutboxEntry.h"
#include "sync/ProgressOutboxKey.h"
#include "sync/ProgressOutboxMark.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tobrin {

class DataFileLock;

// The outbox file exists but could not be read; the message is the system's description.
class ProgressOutboxReadError : public std::runtime_error, public UserFacingError {
public:
    explicit ProgressOutboxReadError(const QString &description);
    QString message() const override { return QString::fromUtf8(what()); }
};

// The durable queue of reading positions: one JSON file, "queue-v1.json", shared by every
// account (each record carries its account key).
//
// Every operation is synchronous and self-contained: under the file's lock it reads and checks
// the whole file, changes a copy, writes the whole file back atomically when something changed,
// and releases the lock. The file is the only state: each operation reads all of it, and the
// object keeps the document it last read or wrote only to skip decoding and checking the file
// again while the file still holds exactly the same bytes (and the JSON of records that did not
// change, to skip encoding them again). The lock is a mutex
// shared by every outbox object whose file resolves (symbolic links followed) to the same path,
// so the operations are safe from any thread, e.g. from QtConcurrent::run while the GUI thread
// uses another object on the same file. The lock is held only inside one operation, never
// across a suspension.
//
// Another process on the same file (a second copy of the program) is kept out by a lock file
// beside it, "queue-v1.json.lock", which every operation holds for its read-change-write as well.
// It waits for that lock at most two seconds, then fails with ProgressOutboxError::locked and
// changes nothing. The lock is the system's advisory lock on that file (DataFileLock): a process
// that dies drops it, so a lock file left behind, empty or naming an owner, never keeps an
// operation out, and taking it costs no disk write. Where the file system refuses such locks
// (some network file systems), operations go on under the lock within the process alone, and
// the log says so once.
//
// A file that cannot be decoded or breaks a rule is never repaired or deleted: it is moved aside
// as "queue-v1.json.damaged-<UTC yyyyMMdd'T'HHmmss'Z'>" (a further "-2", "-3"… when that name is
// taken) and the operation that found it throws its error; the next one starts from an empty
// outbox. A symbolic link in place of the file is refused (invalidDocument) and left alone.
//
// Errors: ProgressOutboxError; JsonError for a file or payload that does not decode;
// ProgressOutboxReadError; whatever the writer throws (FileWriteError by default). A failed
// operation leaves the file as it was, apart from moving a damaged file aside.
class FileProgressOutbox final {
public:
    // Writes the bytes to the path, replacing it in one step; throws on failure.
    using AtomicWriter = std::function<void(const QByteArray &data, const QString &path)>;

    // The file is "queue-v1.json" in `directory`, or by default in "Tobrin/progress-sync/outbox"
    // under the data location of `paths`. `atomicWriter` defaults to writeFileAtomically. The
    // clock only dates the name of a damaged file moved aside; every change takes its time from
    // its caller. Touches no file.
    explicit FileProgressOutbox(std::optional<QString> directory = std::nullopt, AtomicWriter atomicWriter = {},
                                std::shared_ptr<Clock> clock = Clock::system(),
                                const AppPaths &paths = AppPaths::standard());

    // The file's location, absolute and without "." or ".." parts.
    const QString &fileURL() const { return m_fileURL; }

    // The queued entries of the account (all accounts when nullopt) by ascending sequence.
    std::vector<ProgressOutboxEntry> entries(std::optional<QString> accountID = std::nullopt) const;
    // The recorded conflict decisions whose entry belongs to the account, oldest first.
    std::vector<ProgressOutboxResolution> resolutions(std::optional<QString> accountID = std::nullopt) const;
    // The last acknowledged entry of each key of the account, by ascending sequence.
    std::vector<ProgressOutboxEntry> acknowledgedEntries(std::optional<QString> accountID = std::nullopt) const;

    // The file's counter: the sequence of the last revision made, 0 before the first. It only
    // grows (clear keeps it), so it orders whatever is recorded beside the outbox with its
    // entries.
    quint64 lastSequence() const;

    // Queues a position under a new revision, replacing the key's entry and moving it last. The
    // key's creation time, status, reason and remote conflict are kept, except that a blocked
    // entry becomes pending again without its reason (a conflict stays until the user answers);
    // the retry count starts at 0 and the next attempt time is cleared. The arguments (`now`
    // included: it must be finite) are checked before the file is read. Throws
    // revisionExhausted when no sequence is left.
    ProgressOutboxEntry enqueue(const ProgressOutboxKey &key, const QByteArray &payload,
                                const ProgressOutboxMetadata &metadata, Timestamp now);

    // Moves the pending entry of exactly this key and revision to the acknowledged entries (one
    // per key). False, and no change, when there is none or it is not pending.
    bool acknowledge(const ProgressOutboxKey &key, const ProgressOutboxRevision &revision);

    // Records an attempt's outcome on the entry of exactly this key and revision: status,
    // reason and next attempt time as the mark gives them (absent ones are cleared), retry
    // count + 1, updated at the mark's time; the remote conflict is cleared, replaced or kept
    // as the mark says. Leaving a conflict for pending needs the mark's `clearConflict`
    // (ProgressOutboxMark::keepLocal; otherwise conflictRequiresExplicitResolution) and records
    // a keep-local decision. A candidate is checked by the remote rule, and the times must be
    // finite (invalidEntry). False, and no change, when no entry matches.
    bool mark(const ProgressOutboxKey &key, const ProgressOutboxRevision &revision, const ProgressOutboxMark &mark);

    // Drops the conflicting entry of exactly this key and revision and records a keep-remote
    // decision. False, and no change, when there is no such entry in conflict.
    bool discardConflict(const ProgressOutboxKey &key, const ProgressOutboxRevision &revision, Timestamp now);

    // Drops every queued entry of the account that `superseded` picks: positions this computer
    // gives up for the server's. One in conflict leaves a keep-remote decision, as answering the
    // conflict would; the others simply go. Returns how many went (the file is written only
    // then).
    std::size_t discardSuperseded(const QString &accountID,
                                  const std::function<bool(const ProgressOutboxEntry &)> &superseded, Timestamp now);

    // Removes the account's queued and acknowledged entries; the decisions and the sequence
    // counter stay. Writes the file even when nothing was removed.
    void clear(const QString &accountID);

private:
    struct Document;
    struct Known;

    // The file's document, read and checked (an empty one when there is no file). The
    // reference stays valid until the next read or write.
    const Document &read() const;
    // The same, for changing it and writing it back.
    Document take() const;
    // Gives back a document from take() that was not changed.
    void keep(Document document) const;
    void write(Document document) const;
    void moveAside() const;
    // Takes the lock file beside the outbox for one operation, under `lock`, which holds it.
    // Not taken when `mayWrite` is false and there is no outbox folder (so there is nothing to
    // read and nothing is created); a reading operation goes on without it when the lock file
    // cannot be made. Throws ProgressOutboxError::locked or FileWriteError.
    void lockFile(DataFileLock &lock, bool mayWrite) const;

    std::shared_ptr<QMutex> m_lock;
    AtomicWriter m_persist;
    QString m_fileURL;
    std::shared_ptr<Clock> m_clock;
    // What the file held when this object last read or wrote it; used only under the lock.
    std::shared_ptr<Known> m_known;
};

} // namespace tobrin
