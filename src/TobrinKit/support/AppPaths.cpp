/*
 * Builds paths by joining a relative part to one of four base locations, which are filled in once
 * by a factory function. The list of private folders is derived from the same bases, and the
 * function that creates them walks that list.
 */
#include "support/AppPaths.h"

#include "support/AtomicFile.h"
#include "support/Logging.h"

#include <QDir>
#include <QStandardPaths>

namespace tobrin {

namespace {
// An empty `relative` returns `base` untouched; otherwise the result is normalised, so "/a/" with
// "b//c" gives "/a/b/c".
QString join(const QString &base, const QString &relative)
{
    if (relative.isEmpty())
        return base;
    return QDir::cleanPath(base + QLatin1Char('/') + relative);
}
} // namespace

AppPaths AppPaths::standard()
{
    AppPaths paths;
    paths.m_data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    paths.m_cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    paths.m_config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    paths.m_temporary = QDir::tempPath();
    return paths;
}

AppPaths AppPaths::under(const QString &root)
{
    AppPaths paths;
    paths.m_data = join(root, QStringLiteral("data"));
    paths.m_cache = join(root, QStringLiteral("cache"));
    paths.m_config = join(root, QStringLiteral("config"));
    paths.m_temporary = join(root, QStringLiteral("tmp"));
    // Unlike standard(), this touches the disk: the four folders are made here, with missing
    // parents.
    for (const QString &path : {paths.m_data, paths.m_cache, paths.m_config, paths.m_temporary})
        QDir().mkpath(path);
    return paths;
}

QStringList AppPaths::ownFolders() const
{
    const QString data = m_data.isEmpty() ? m_temporary : m_data;
    QStringList folders;
    for (const QString &name : {bundleIdentifier(), QStringLiteral("Tobrin")})
        folders.append(join(data, name));
    // An empty location must be skipped, since join() would turn it into a folder directly under
    // "/".
    for (const QString &location : {m_cache, m_config}) {
        if (!location.isEmpty())
            folders.append(join(location, bundleIdentifier()));
    }
    return folders;
}

bool AppPaths::createOwnFolders() const
{
    bool done = true;
    for (const QString &folder : ownFolders()) {
        // The try sits inside the loop so that one failed folder does not stop the next; an
        // exception of another type still ends the loop.
        try {
            ensureFolder(folder, /*secret=*/true);
        } catch (const FileWriteError &error) {
            qCWarning(lcApp) << "Could not make a private folder:" << error.what();
            done = false;
        }
    }
    return done;
}

// With an empty `relative` this is the location itself, as in the three functions below.
QString AppPaths::dataPath(const QString &relative) const
{
    return join(m_data, relative);
}
QString AppPaths::cachePath(const QString &relative) const
{
    return join(m_cache, relative);
}
QString AppPaths::configPath(const QString &relative) const
{
    return join(m_config, relative);
}
QString AppPaths::temporaryPath(const QString &relative) const
{
    return join(m_temporary, relative);
}

} // namespace tobrin
