#include "sync/TobrinDevice.h"

#include "support/PreferenceStore.h"

#include <QUuid>

namespace tobrin::TobrinDevice {

QString name()
{
    return QStringLiteral("Tobrin (Linux)");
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
