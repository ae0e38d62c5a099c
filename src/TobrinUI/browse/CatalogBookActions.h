#pragma once

#include "browse/CatalogMenuItem.h"
#include "model/BookSummary.h"

#include <QPoint>

#include <vector>

class QMenu;
class QWidget;

namespace tobrin {

class CatalogStore;
class CatalogWindowContext;

// The per-book menu of the grid and the list: "Details", "Read" (or "Download and Read"),
// "Pin"/"Unpin" (only for a book on this device), and "Remove from Device". Labels and states
// are read from the store when the menu is built; store operations run detached and report
// through the store.
namespace CatalogBookActions {

std::vector<CatalogMenuItem> items(CatalogStore &store, CatalogWindowContext &context, const BookSummary &book);

// The menu of `book`, owned by `parent` and deleted once it has closed.
QMenu *menu(CatalogStore &store, CatalogWindowContext &context, const BookSummary &book, QWidget *parent);

// Shows the menu of `book` at `globalPosition` and returns at once.
void popUp(CatalogStore &store, CatalogWindowContext &context, const BookSummary &book, QWidget *parent,
           const QPoint &globalPosition);

} // namespace CatalogBookActions

} // namespace tobrin
