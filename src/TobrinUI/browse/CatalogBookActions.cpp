/*
 * Builds the menu of actions for one book and shows it at a given point. The items function reads
 * the book's download and pin state once, choosing labels, symbols and entries from it; menu()
 * puts them into a QMenu and popUp() opens that. The actions hold guarded pointers to the store
 * and the window context, so choosing one after its target is gone does nothing.
 */
#include "browse/CatalogBookActions.h"

#include "kit/CatalogWindowContext.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QMenu>
#include <QPointer>

namespace tobrin::CatalogBookActions {

std::vector<CatalogMenuItem> items(CatalogStore &store, CatalogWindowContext &context, const BookSummary &book)
{
    const qint64 id = book.id;
    const bool onDevice = store.onDeviceBookIDs().contains(id);
    const bool pinned = store.pinnedBookIDs().contains(id);
    QPointer<CatalogStore> weakStore(&store);
    QPointer<CatalogWindowContext> weakContext(&context);

    std::vector<CatalogMenuItem> items;
    CatalogMenuItem details = CatalogMenuItem::action(QStringLiteral("Details"), [weakStore, book] {
        if (weakStore)
            weakStore->openBook(book);
    });
    details.symbol = QStringLiteral("info.circle");
    items.push_back(details);

    CatalogMenuItem read = CatalogMenuItem::action(
        onDevice ? QStringLiteral("Read") : QStringLiteral("Download and Read"), [weakContext, id] {
            if (weakContext)
                weakContext->openReader(id);
        });
    read.symbol = QStringLiteral("book");
    items.push_back(read);

    // The item does what its label said when it was shown: a book pinned meanwhile by another
    // window stays pinned after "Pin" rather than being unpinned.
    CatalogMenuItem pin = CatalogMenuItem::action(
        pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin"),
        [weakStore, id, pinned] {
            if (weakStore)
                startDetached(pinned ? weakStore->unpinBook(id) : weakStore->pinBook(id));
        },
        false, onDevice);
    pin.symbol = pinned ? QStringLiteral("pin.slash.fill") : QStringLiteral("pin.fill");
    items.push_back(pin);

    // A book that is not on the device gets neither the separator nor the removal entry.
    if (onDevice) {
        items.push_back(CatalogMenuItem::separator());
        CatalogMenuItem remove = CatalogMenuItem::action(QStringLiteral("Remove from Device"), [weakStore, id] {
            if (weakStore)
                startDetached(weakStore->removeDownload(id));
        });
        remove.symbol = QStringLiteral("trash");
        remove.destructive = true;
        items.push_back(remove);
    }
    return items;
}

// The menu deletes itself after hiding, so a caller must not keep the pointer beyond that. One
// that is never shown stays until its parent is destroyed.
QMenu *menu(CatalogStore &store, CatalogWindowContext &context, const BookSummary &book, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("bookActions"));
    fillMenu(menu, items(store, context, book));
    // Deleted from the event loop: Qt delivers the chosen action after the menu has hidden.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    return menu;
}

void popUp(CatalogStore &store, CatalogWindowContext &context, const BookSummary &book, QWidget *parent,
           const QPoint &globalPosition)
{
    // Returns at once, with the menu still open, which is why the menu has to look after its own
    // deletion.
    menu(store, context, book, parent)->popup(globalPosition);
}

} // namespace tobrin::CatalogBookActions
