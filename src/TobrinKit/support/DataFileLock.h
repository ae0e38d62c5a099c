#pragma once

#include <QMutex>
#include <QString>

#include <memory>

class QLoggingCategory;

namespace tobrin {

class FileLock;

// The locks that keep one read-change-replace of a data file whole, against other threads of
// this process and against other running copies of the program on the same data folder: first
// a mutex shared by every user of the file within the process (symbolic links resolved), then
// the system's advisory lock on a file beside it, "<file>.lock" (FileLock), which the kernel
// drops when its holder dies. Held from construction until destruction; the lock file stays in
// place, empty.
//
// Where the file system refuses such locks (ENOLCK, EOPNOTSUPP: some network file systems), the
// change goes on under the mutex alone and the log says so once for each kind of file.
class DataFileLock {
public:
    enum class Outcome {
        // Both locks are held.
        locked,
        // The file system refuses locks between processes: the mutex alone is held, and that is
        // all there is to have.
        withinProcess,
        // Another process held the lock file for the whole wait; the mutex is held.
        busy,
        // The lock file cannot be made (a missing or read-only folder); the mutex is held.
        unavailable,
        // Only the mutex was asked for (acrossProcesses() not called).
        notAsked,
    };
    // How long a change waits for another process's lock before it gives up. Changes are short,
    // so a lock held this long belongs to a process that is stuck or far behind; the caller may
    // be the GUI thread, which must not freeze for longer.
    static constexpr int kWaitMs = 2000;
    // How often the lock file is tried while another process holds it.
    static constexpr int kRetryMs = 5;

    // The mutex shared within this process by every user of `file`, for the life of the process.
    static std::shared_ptr<QMutex> sharedMutex(const QString &file);

    // Takes the mutex (waiting for it) and then the lock between processes; `subject` names the
    // file in the one warning when the file system refuses locks ("the pin list").
    DataFileLock(const QString &file, const QLoggingCategory &category, QString subject);
    // Takes only `mutex` (sharedMutex(file)); acrossProcesses() takes the rest.
    DataFileLock(std::shared_ptr<QMutex> mutex, const QString &file, const QLoggingCategory &category, QString subject);
    ~DataFileLock();
    DataFileLock(const DataFileLock &) = delete;
    DataFileLock &operator=(const DataFileLock &) = delete;

    // Takes the lock between processes, waiting at most `waitMs`. Called at most once.
    Outcome acrossProcesses(int waitMs = kWaitMs);
    Outcome outcome() const { return m_outcome; }
    // Another running copy keeps the file: nothing may be changed.
    bool keptOut() const { return m_outcome == Outcome::busy; }
    QString lockPath() const;

private:
    std::shared_ptr<QMutex> m_mutex;
    QString m_file;
    const QLoggingCategory &m_category;
    QString m_subject;
    std::unique_ptr<FileLock> m_fileLock;
    Outcome m_outcome = Outcome::notAsked;
};

} // namespace tobrin
