#pragma once

#include "support/AppPaths.h"
#include "support/Clock.h"
#include "support/Keychain.h"
#include "support/PreferenceStore.h"

#include <QNetworkAccessManager>

#include <memory>

namespace tobrin {

// What the production object graph of the catalogue store is built on: the folders, the
// preference store, the keychain, the network and the clock. The application passes
// standard(); tests pass temporary folders, an in-memory preference store and a fake
// keychain.
//
// Every field must be set. The network manager must have no parent: the store keeps it until
// the store and all its collaborators are gone, since every pending request belongs to it.
struct CatalogEnvironment {
    AppPaths paths;
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<KeychainBackend> keychain;
    std::shared_ptr<QNetworkAccessManager> network;
    std::shared_ptr<Clock> clock;

    // The user's standard folders, the process's one preference file (shared with everything
    // else that reads preferences, so that no two objects rewrite that file from different
    // copies), the system keychain, a new network manager and the system clock. Call it once
    // the application object exists.
    static CatalogEnvironment standard();
};

} // namespace tobrin
