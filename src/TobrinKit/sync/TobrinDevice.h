#pragma once

#include <QString>

namespace tobrin {

class PreferenceStore;

// How this installation names itself to KOReader-sync.
namespace TobrinDevice {

// "Tobrin (Linux)".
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
