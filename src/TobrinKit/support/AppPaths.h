#pragma once

#include <QString>
#include <QStringList>

namespace tobrin {

// Where the application keeps its files. Production uses the user's standard data, cache and
// configuration folders; tests point every location at a temporary folder of their own.
class AppPaths {
public:
    // The bundle identifier names the application's own folders inside the standard ones.
    static QString bundleIdentifier() { return QStringLiteral("com.morvex.tobrin"); }

    static AppPaths standard();
    static AppPaths under(const QString &root);

    QString dataLocation() const { return m_data; }
    QString cacheLocation() const { return m_cache; }
    QString configLocation() const { return m_config; }
    QString temporaryLocation() const { return m_temporary; }

    // `relative` joined to the location, e.g. dataPath("com.morvex.tobrin/Catalog").
    QString dataPath(const QString &relative) const;
    QString cachePath(const QString &relative) const;
    QString configPath(const QString &relative) const;
    QString temporaryPath(const QString &relative) const;

    // The program's own folders in the data, cache and configuration locations (in the
    // temporary location when there is no data location): "com.morvex.tobrin" and "Tobrin".
    QStringList ownFolders() const;
    // Creates the own folders owner-only (0700) and restricts any that exist with a wider mode:
    // reading positions, library titles and books are nobody else's business on a shared
    // machine. False when one could not be made or restricted; the rest are done anyway.
    bool createOwnFolders() const;

    bool operator==(const AppPaths &) const = default;

private:
    QString m_data;
    QString m_cache;
    QString m_config;
    QString m_temporary;
};

} // namespace tobrin
