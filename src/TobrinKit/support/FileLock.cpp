#include "support/FileLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tobrin {

namespace {
std::atomic<FileLock::LockCall> g_lockCall{nullptr};
} // namespace

FileLock::LockCall FileLock::replaceLockCallForTesting(LockCall call)
{
    return g_lockCall.exchange(call);
}

FileLock::FileLock(QString path)
    : m_path(std::move(path))
{
}

FileLock::~FileLock()
{
    // Closing the only descriptor of the open file releases its lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

FileLock::Outcome FileLock::lock(int waitMs, int retryMs)
{
    Q_ASSERT(m_fd < 0);
    // Close-on-exec: a child process must not keep the lock alive after this one lets go.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Outcome::unavailable;
    const LockCall replaced = g_lockCall.load();
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if ((replaced ? replaced(fd, LOCK_EX | LOCK_NB) : ::flock(fd, LOCK_EX | LOCK_NB)) == 0) {
            m_fd = fd;
            return Outcome::locked;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK || deadline.hasExpired()) {
            ::close(fd);
            if (error == EWOULDBLOCK)
                return Outcome::busy;
            return error == ENOLCK || error == EOPNOTSUPP ? Outcome::unsupported : Outcome::unavailable;
        }
        QThread::msleep(retryMs);
    }
}

} // namespace tobrin
