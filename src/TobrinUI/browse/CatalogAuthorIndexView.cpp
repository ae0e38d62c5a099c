/*
 * Fills the shared tile screen with the store's authors and asks for more when the end of the list
 * is seen. The reload method runs once at construction and again on authorsChanged, replacing the
 * items each time. A watcher on the grid and another on the list report the last row to
 * lastAuthorShown, which passes that author's id to the store.
 */
#include "browse/CatalogAuthorIndexView.h"

#include "browse/CatalogIndexRowWatcher.h"
#include "browse/CatalogIndexTileView.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

namespace tobrin {

namespace {

CatalogIndexTileScreen::Metrics authorMetrics()
{
    CatalogIndexTileScreen::Metrics metrics;
    metrics.minimumColumnWidth = 190;
    metrics.minimumTileHeight = 90;
    metrics.gridSymbolSize = 34;
    metrics.listSymbolSize = 24;
    return metrics;
}

} // namespace

CatalogAuthorIndexView::CatalogAuthorIndexView(CatalogStore &store, CatalogWindowContext &context, QWidget *parent)
    : CatalogIndexTileScreen(store, context, QStringLiteral("Authors"), authorMetrics(), parent)
{
    setLoadingLabel(QStringLiteral("Loading authors…"));
    setEmptyState(QStringLiteral("No authors"), QStringLiteral("person.2.fill"));
    setFailureTitle(QStringLiteral("Could not load authors"));
    showGridSpinnerWhileLoading();
    connect(&store, &CatalogStoreState::authorsChanged, this, &CatalogAuthorIndexView::reload);
    // The store may already hold authors, and no signal would announce those.
    reload();
    watchLastRow(*gridView());
    watchLastRow(*listView());
}

CatalogIndexRowWatcher *CatalogAuthorIndexView::watchLastRow(QAbstractItemView &view)
{
    // The row is worked out from the model at each call, so it follows the list as it grows: with
    // 50 authors it is row 49, and an empty model gives no row to watch.
    auto *watcher = new CatalogIndexRowWatcher(
        view,
        [tiles = model()] {
            const int rows = tiles->rowCount();
            return rows > 0 ? QModelIndexList{tiles->index(rows - 1)} : QModelIndexList{};
        },
        CatalogIndexTileModel::KeyRole);
    connect(watcher, &CatalogIndexRowWatcher::shown, this, &CatalogAuthorIndexView::lastAuthorShown);
    return watcher;
}

void CatalogAuthorIndexView::lastAuthorShown(const QModelIndex &index)
{
    // An index without an item asks for nothing.
    if (const CatalogIndexItem *item = model()->item(index))
        startDetached(store().loadMoreAuthorsIfNeeded(item->id));
}

void CatalogAuthorIndexView::reload()
{
    std::vector<CatalogIndexItem> items;
    items.reserve(store().authors().size());
    for (const AuthorSummary &author : store().authors()) {
        CatalogIndexItem item;
        item.key = QString::number(author.id);
        item.id = author.id;
        item.name = author.name;
        item.countLine = indexBookCountLine(author.bookCount);
        item.symbol =
            author.hasPhoto ? QStringLiteral("person.crop.circle.fill") : QStringLiteral("person.crop.circle");
        item.scope = CatalogScope::author(author.name);
        items.push_back(std::move(item));
    }
    setItems(std::move(items));
}

} // namespace tobrin
