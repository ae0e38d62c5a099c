#include "support/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin {

namespace {
constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Owner, group and other bits; Qt adds "user" bits for the current user on top.
constexpr int kModeBits = 0x7077;

std::atomic<WriteCall> g_writeCall{nullptr};

QString quotedFileName(const QString &path)
{
    return QStringLiteral("“") + QFileInfo(path).fileName() + QStringLiteral("”");
}

} // namespace

FileWriteError::FileWriteError(const QString &description)
    : std::runtime_error(description.toStdString())
{
}

FileWriteError FileWriteError::fromSystemError(int error, const QString &subject)
{
    if (error == ENOSPC || error == EDQUOT)
        return FileWriteError(QStringLiteral("There is not enough space on this device to save ") + subject +
                              QLatin1Char('.'));
    return FileWriteError(qt_error_string(error));
}

WriteCall replaceWriteCallForTesting(WriteCall call)
{
    return g_writeCall.exchange(call);
}

int writeAllBytes(int fd, const char *data, qint64 size)
{
    const WriteCall replaced = g_writeCall.load();
    while (size > 0) {
        const ssize_t written = replaced ? replaced(fd, data, size_t(size)) : ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        data += written;
        size -= written;
    }
    return 0;
}

void ensureFolder(const QString &folder, bool secret)
{
    QDir dir(folder);
    if (!dir.exists()) {
        // Every folder made here is the program's own and owner-only, the missing parents too.
        QStringList missing;
        for (QString path = dir.absolutePath(); !QFileInfo(path).isDir(); path = QFileInfo(path).path()) {
            if (QFileInfo(path).path() == path)
                break;
            missing.prepend(path);
        }
        for (const QString &path : missing) {
            if (!QDir().mkdir(path, kOwnerOnlyFolder) && !QFileInfo(path).isDir())
                throw FileWriteError(QStringLiteral("Could not create the folder ") + path);
        }
    }
    if (secret && (QFile::permissions(folder) & kModeBits) != kOwnerOnlyFolder &&
        !QFile::setPermissions(folder, kOwnerOnlyFolder))
        throw FileWriteError(QStringLiteral("Could not restrict the folder ") + folder);
}

void writeFileAtomically(const QString &path, const QByteArray &data, AtomicWriteOptions options)
{
    const QString subject = options.subject.isEmpty() ? quotedFileName(path) : options.subject;
    ensureFolder(QFileInfo(path).absolutePath(), options.secret);
    // The bytes go to the temporary file's descriptor directly and are flushed to the device
    // here, each step checked: QSaveFile::commit() reports success after a buffered write whose
    // flush failed (a full disk), and would put the empty file in place of the old one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const int error = errno;
        if (error == ENOSPC || error == EDQUOT)
            throw FileWriteError::fromSystemError(error, subject);
        throw FileWriteError(file.errorString());
    }
    if (options.secret && !file.setPermissions(kOwnerOnlyFile)) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw FileWriteError(error);
    }
    const int fd = file.handle();
    int error = writeAllBytes(fd, data.constData(), data.size());
    // A device that does not sync (EINVAL) has nothing more to report.
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    struct stat written { };
    if (error == 0 && ::fstat(fd, &written) == 0 && written.st_size != data.size())
        error = EIO;
    if (error != 0) {
        file.cancelWriting();
        throw FileWriteError::fromSystemError(error, subject);
    }
    if (!file.commit())
        throw FileWriteError(file.errorString());
}

bool tryEnsureFolder(const QString &folder) noexcept
{
    try {
        ensureFolder(folder);
        return true;
    } catch (const FileWriteError &) {
        return false;
    }
}

std::optional<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

} // namespace tobrin
