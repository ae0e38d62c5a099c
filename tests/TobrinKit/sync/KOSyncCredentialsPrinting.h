#pragma once

#include "sync/KOSyncCredentials.h"

#include <ostream>

namespace tobrin {

// A failing comparison prints the user name and the key's length, never the key.
inline void PrintTo(const KOSyncCredentials &credentials, std::ostream *out)
{
    *out << "KOSyncCredentials{" << credentials.username.toStdString() << ", key of " << credentials.userkey.size()
         << " characters}";
}

} // namespace tobrin
