/*
 * Builds the production environment, giving every field a real object; each call makes a new
 * keychain backend and a new network manager without a parent.
 */
#include "store/CatalogEnvironment.h"

namespace tobrin {

CatalogEnvironment CatalogEnvironment::standard()
{
    CatalogEnvironment environment;
    environment.paths = AppPaths::standard();
    environment.preferences = PreferenceStore::standard();
    environment.keychain = std::make_shared<QtKeychainBackend>();
    environment.network = std::make_shared<QNetworkAccessManager>();
    environment.clock = Clock::system();
    return environment;
}

} // namespace tobrin
