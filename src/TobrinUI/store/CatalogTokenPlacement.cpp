/*
 * Answers whether the sign-in token sits in a file, by finding the placement object among a
 * store's direct children and asking the token store it holds.
 */
#include "store/CatalogTokenPlacement.h"

#include "server/KeychainRefreshTokenStore.h"
#include "store/CatalogStore.h"

namespace tobrin {

CatalogTokenPlacement::CatalogTokenPlacement(std::shared_ptr<const KeychainRefreshTokenStore> tokens,
                                             CatalogStore *store)
    : QObject(store)
    , m_tokens(std::move(tokens))
{
}

const CatalogTokenPlacement *CatalogTokenPlacement::of(const CatalogStore &store)
{
    return store.findChild<CatalogTokenPlacement *>(QString(), Qt::FindDirectChildrenOnly);
}

bool CatalogTokenPlacement::inFile(const CatalogStore &store)
{
    const CatalogTokenPlacement *placement = of(store);
    // A store without a placement gives false, the same answer as a token kept in the keychain.
    return placement && placement->inFile();
}

bool CatalogTokenPlacement::inFile() const
{
    return m_tokens->isDegraded();
}

} // namespace tobrin
