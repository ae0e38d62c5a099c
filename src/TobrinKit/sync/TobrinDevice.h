#pragma once

#include <QString>

namespace tobrin {

class PreferenceStore;

// How this installation names itself to KOReader-sync.
namespace TobrinDevice {

// "Tobrin on HOSTNAME", so that a question about a position another computer recorded can say
// which computer it means; "Tobrin (Linux)" when the host has no name.
QString name(const QString &hostName);
// The same for this machine's host name.
QString name();

// The preference key of the identifier: "tobrin.device-id".
QString preferenceKey();

// The identifier stored under preferenceKey(). Without a non-empty text there (nothing, an empty
// text, or a value of another kind) a new random UUID is stored in upper-case canonical form
// (36 characters) and returned. Nothing is cached: every call reads the store.
QString id(PreferenceStore &preferences);
// The same on the user's standard preferences.
QString id();

} // namespace TobrinDevice

} // namespace tobrin
