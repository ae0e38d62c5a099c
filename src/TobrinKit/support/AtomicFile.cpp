#include "support/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace tobrin {

namespace {
constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Owner, group and other bits; Qt adds "user" bits for the current user on top.
constexpr int kModeBits = 0x7077;
} // namespace

FileWriteError::FileWriteError(const QString &description)
    : std::runtime_error(description.toStdString())
{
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
    ensureFolder(QFileInfo(path).absolutePath(), options.secret);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileWriteError(file.errorString());
    if (options.secret && !file.setPermissions(kOwnerOnlyFile)) {
        file.cancelWriting();
        throw FileWriteError(file.errorString());
    }
    if (file.write(data) != data.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw FileWriteError(error);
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
