/*
 * Gives a test a folder whose disk it can fill and empty again. One kind mounts a 1 MB tmpfs on
 * the folder and stuffs it with a filler file, which makeRoom() deletes; the other replaces the
 * file writer's write call with one that fails while g_full is set. The constructor sets the
 * device up, fill() and makeRoom() switch it between full and roomy, and the destructor takes the
 * setup down.
 */
#include "FullDisk.h"

#include "support/AtomicFile.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tobrin::test {

namespace {

std::atomic_bool g_full = false;

// Keeps the convention of write(2), -1 with errno set, so the caller meets the error of a real
// full disk.
ssize_t writeUnlessFull(int fd, const void *data, size_t size)
{
    if (g_full.load()) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size);
}

// Big enough for the few small files a test writes before it fills the rest.
const char *const kTmpfsOptions = "size=1m,mode=0700";

bool mountTmpfs(const QString &folder)
{
    QDir().mkpath(folder);
    return ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, kTmpfsOptions) == 0;
}

// MNT_DETACH lets the unmount succeed while a file in the folder is still open.
void unmount(const QString &folder)
{
    ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

} // namespace

// Finds out by a trial mount, undone at once; tmpfs goes to the front when it works.
std::vector<FullDisk::Kind> FullDisk::available(const QString &probeFolder)
{
    std::vector<Kind> kinds{Kind::failingWrites};
    if (mountTmpfs(probeFolder)) {
        unmount(probeFolder);
        kinds.insert(kinds.begin(), Kind::tmpfs);
    }
    QDir().rmdir(probeFolder);
    return kinds;
}

FullDisk::FullDisk(Kind kind, QString folder)
    : m_kind(kind)
    , m_folder(std::move(folder))
{
    if (m_kind == Kind::tmpfs) {
        m_ready = mountTmpfs(m_folder);
        return;
    }
    QDir().mkpath(m_folder);
    g_full = false;
    m_writes.emplace(&replaceWriteCallForTesting, &writeUnlessFull);
    m_ready = true;
}

FullDisk::~FullDisk()
{
    if (m_kind == Kind::tmpfs) {
        if (m_ready)
            unmount(m_folder);
        return;
    }
    m_writes.reset();
    g_full = false;
}

QString FullDisk::fillerPath() const
{
    return m_folder + QStringLiteral("/.filler");
}

void FullDisk::fill()
{
    if (m_kind == Kind::failingWrites) {
        g_full = true;
        return;
    }
    // Block by block until the device refuses, then byte by byte for what a block left.
    const int fd = ::open(QFile::encodeName(fillerPath()).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return;
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) { }
    while (::write(fd, block.constData(), 1) > 0) { }
    ::close(fd);
}

void FullDisk::makeRoom()
{
    if (m_kind == Kind::failingWrites) {
        g_full = false;
        return;
    }
    QFile::remove(fillerPath());
}

} // namespace tobrin::test
