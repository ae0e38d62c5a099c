#pragma once

#include <QObject>

#include <memory>

namespace tobrin {

class CatalogStore;
class KeychainRefreshTokenStore;

// Where the catalogue store keeps the sign-in token, for the screens that tell the user. The
// store that production() built carries one as a child; other stores have none.
class CatalogTokenPlacement final : public QObject {
    Q_OBJECT

public:
    CatalogTokenPlacement(std::shared_ptr<const KeychainRefreshTokenStore> tokens, CatalogStore *store);

    // The store's placement, or nullptr for a store that production() did not build.
    static const CatalogTokenPlacement *of(const CatalogStore &store);
    // Whether the token is kept in a file only this user can read, because this process has
    // no keychain. Known from the keychain's first answer on; false before it.
    static bool inFile(const CatalogStore &store);

    bool inFile() const;

private:
    std::shared_ptr<const KeychainRefreshTokenStore> m_tokens;
};

} // namespace tobrin
