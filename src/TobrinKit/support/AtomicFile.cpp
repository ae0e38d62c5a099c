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
        const QString parent = QFileInfo(dir.absolutePath()).path();
        if (!QDir().mkpath(parent))
            throw FileWriteError(QStringLiteral("Could not create the folder ") + parent);
        const bool made =
            secret ? QDir().mkdir(dir.absolutePath(), kOwnerOnlyFolder) : QDir().mkdir(dir.absolutePath());
        if (!made && !dir.exists())
            throw FileWriteError(QStringLiteral("Could not create the folder ") + folder);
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
