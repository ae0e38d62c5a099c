#pragma once

#include "browse/CatalogIndexTileScreen.h"

namespace tobrin {

// The user's shelves, or (magic) the server's rule-based shelves, in the store's order; each
// opens its own scope, so a shelf and a magic shelf with the same id never mix. A magic shelf
// without a count reads "Book count unavailable".
class CatalogShelfIndexView : public CatalogIndexTileScreen {
    Q_OBJECT

public:
    CatalogShelfIndexView(CatalogStore &store, CatalogWindowContext &context, bool magic, QWidget *parent = nullptr);

    bool magic() const { return m_magic; }

private:
    void reload();

    bool m_magic;
};

} // namespace tobrin
