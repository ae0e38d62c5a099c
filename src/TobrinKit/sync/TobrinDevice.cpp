/*
 * Builds the device's display name and looks up its identifier, making and saving one when the
 * store holds none so that later reads can find it again.
 */
#include "sync/TobrinDevice.h"

#include "support/PreferenceStore.h"

#include <QSysInfo>
#include <QUuid>

namespace tobrin::TobrinDevice {

QString name(const QString &hostName)
{
    const QString host = hostName.trimmed();
    // Tested after trimming, so a host name of spaces alone also counts as missing.
    if (host.isEmpty())
        return QStringLiteral("Tobrin (Linux)");
    return QStringLiteral("Tobrin on ") + host;
}

QString name()
{
    return name(QSysInfo::machineHostName());
}

QString preferenceKey()
{
    return QStringLiteral("tobrin.device-id");
}

QString id(PreferenceStore &preferences)
{
    const std::optional<QString> stored = preferences.stringValue(preferenceKey());
    if (stored && !stored->isEmpty())
        return *stored;
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    preferences.setString(preferenceKey(), made);
    return made;
}

QString id()
{
    return id(*PreferenceStore::standard());
}

} // namespace tobrin::TobrinDevice
