/*
 * Fills a tile screen with either the shelves or the magic shelves of the store; the flag given at
 * construction picks the title, the empty state, the signal followed and the list read. Each
 * change signal makes reload build the whole item list again and hand it to the base screen.
 */
#include "browse/CatalogShelfIndexView.h"

#include "store/CatalogStore.h"

namespace tobrin {

namespace {

CatalogIndexTileScreen::Metrics shelfMetrics()
{
    CatalogIndexTileScreen::Metrics metrics;
    metrics.minimumColumnWidth = 190;
    metrics.minimumTileHeight = 90;
    metrics.gridSymbolSize = 28;
    metrics.listSymbolSize = 20;
    return metrics;
}

} // namespace

// Only the signal of the list shown is connected, so a change to the other kind does not rebuild
// this screen. The closing reload takes in what the store already holds, for which no signal would
// come.
CatalogShelfIndexView::CatalogShelfIndexView(CatalogStore &store, CatalogWindowContext &context, bool magic,
                                             QWidget *parent)
    : CatalogIndexTileScreen(store, context, magic ? QStringLiteral("Magic Shelves") : QStringLiteral("Shelves"),
                             shelfMetrics(), parent)
    , m_magic(magic)
{
    if (magic) {
        setEmptyState(QStringLiteral("No magic shelves"), QStringLiteral("wand.and.stars"));
        connect(&store, &CatalogStoreState::magicShelvesChanged, this, &CatalogShelfIndexView::reload);
    } else {
        setEmptyState(QStringLiteral("No shelves"), QStringLiteral("bookmark.fill"));
        connect(&store, &CatalogStoreState::shelvesChanged, this, &CatalogShelfIndexView::reload);
    }
    reload();
}

void CatalogShelfIndexView::reload()
{
    std::vector<CatalogIndexItem> items;
    if (m_magic) {
        for (const MagicShelfSummary &shelf : store().magicShelves()) {
            CatalogIndexItem item;
            // The id alone is enough as a key because one screen never mixes the two kinds. A
            // shelf 5 and a magic shelf 5 both get "5"; their scopes tell them apart.
            item.key = QString::number(shelf.id);
            item.id = shelf.id;
            item.name = shelf.name;
            // Tests whether there is a count, not whether it is above zero: a known count of 0
            // still gets a normal count line.
            item.countLine =
                shelf.bookCount ? indexBookCountLine(*shelf.bookCount) : QStringLiteral("Book count unavailable");
            item.symbol = QStringLiteral("sparkles");
            item.scope = CatalogScope::magicShelf(shelf.id, shelf.name);
            items.push_back(std::move(item));
        }
    } else {
        for (const ShelfSummary &shelf : store().shelves()) {
            CatalogIndexItem item;
            item.key = QString::number(shelf.id);
            item.id = shelf.id;
            item.name = shelf.name;
            // Unlike a magic shelf's, this count is used without a test for its presence.
            item.countLine = indexBookCountLine(shelf.bookCount);
            item.symbol = QStringLiteral("books.vertical.fill");
            item.scope = CatalogScope::shelf(shelf.id, shelf.name);
            items.push_back(std::move(item));
        }
    }
    setItems(std::move(items));
}

} // namespace tobrin
