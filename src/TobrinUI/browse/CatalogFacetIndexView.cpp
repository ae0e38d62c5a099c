/*
 * Shows the categories or the tags of the catalogue as index tiles. The constructor gives the
 * shared tile screen its sizes and texts and fills it once; after that, each change of the store's
 * filter options rebuilds the whole item list and hands it to the base screen.
 */
#include "browse/CatalogFacetIndexView.h"

#include "store/CatalogStore.h"

namespace tobrin {

namespace {

CatalogIndexTileScreen::Metrics facetMetrics()
{
    CatalogIndexTileScreen::Metrics metrics;
    metrics.minimumColumnWidth = 180;
    metrics.minimumTileHeight = 88;
    metrics.gridSymbolSize = 26;
    metrics.listSymbolSize = 18;
    return metrics;
}

} // namespace

CatalogFacetIndexView::CatalogFacetIndexView(CatalogStore &store, CatalogWindowContext &context, const QString &title,
                                             CatalogFacetKind kind, QWidget *parent)
    : CatalogIndexTileScreen(store, context, title, facetMetrics(), parent)
    , m_kind(kind)
{
    // The title is put in lower case inside the sentence: "Tags" gives "No tags" here and "Could
    // not load tags" below.
    setEmptyState(QStringLiteral("No ") + title.toLower(),
                  kind == CatalogFacetKind::category ? QStringLiteral("square.on.square") : QStringLiteral("tag"));
    setFailureTitle(QStringLiteral("Could not load ") + title.toLower());
    connect(&store, &CatalogStoreState::filterOptionsChanged, this, &CatalogFacetIndexView::reload);
    // The signal tells only of later changes, so options the store already holds need this first
    // call.
    reload();
}

void CatalogFacetIndexView::reload()
{
    const FilterOptions &options = store().filterOptions();
    const std::vector<FacetOption> &facets = m_kind == CatalogFacetKind::category ? options.categories : options.tags;
    const QString symbol =
        m_kind == CatalogFacetKind::category ? QStringLiteral("square.grid.2x2") : QStringLiteral("tag");
    std::vector<CatalogIndexItem> items;
    items.reserve(facets.size());
    for (const FacetOption &facet : facets) {
        CatalogIndexItem item;
        // The name doubles as the key, so a facet whose count changes keeps its key across
        // reloads.
        item.key = facet.name;
        item.name = facet.name;
        item.countLine = indexBookCountLine(facet.count);
        item.symbol = symbol;
        item.scope =
            m_kind == CatalogFacetKind::category ? CatalogScope::category(facet.name) : CatalogScope::tag(facet.name);
        items.push_back(std::move(item));
    }
    setItems(std::move(items));
}

} // namespace tobrin
