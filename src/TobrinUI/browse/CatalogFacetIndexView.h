#pragma once

#include "browse/CatalogIndexTileScreen.h"

namespace tobrin {

// Which facet a facet index lists: the scope its tiles open and the symbols it shows.
enum class CatalogFacetKind { category, tag };

// The genres or the tags of the catalogue, as the store's filter options give them, in their
// order. Never shows a loading state: without options it shows "No genres" / "No tags".
class CatalogFacetIndexView : public CatalogIndexTileScreen {
    Q_OBJECT

public:
    CatalogFacetIndexView(CatalogStore &store, CatalogWindowContext &context, const QString &title,
                          CatalogFacetKind kind, QWidget *parent = nullptr);

    CatalogFacetKind kind() const { return m_kind; }

private:
    void reload();

    CatalogFacetKind m_kind;
};

} // namespace tobrin
