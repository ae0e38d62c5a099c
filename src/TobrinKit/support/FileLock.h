#pragma once

#include <QString>

namespace tobrin {

// An advisory lock between processes on a lock file (flock), held from a successful lock() until
// the object is destroyed. The system releases it when its process ends in any way, so a lock
// never outlives its holder and the file needs to name no owner: it stays in place, empty, and
// a file left by any earlier holder is simply locked again. Taking and releasing it writes
// nothing to disk.
class FileLock {
public:
    enum class Outcome {
        locked,
        // Another holder kept the lock for the whole wait.
        busy,
        // The lock file cannot be opened or created (a read-only or missing folder).
        unavailable,
        // The file system refuses such locks (ENOLCK, EOPNOTSUPP: some network file systems);
        // nothing is held.
        unsupported,
    };

    // For tests that need a file system without locks: the call that takes and releases the
    // lock, in place of flock(2), with its contract. Returns the call it replaces; nullptr puts
    // flock(2) back.
    using LockCall = int (*)(int fd, int operation);
    static LockCall replaceLockCallForTesting(LockCall call);

    explicit FileLock(QString path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Tries at once, then every `retryMs` until `waitMs` have passed. Never called twice.
    Outcome lock(int waitMs, int retryMs);

    QString path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace tobrin
