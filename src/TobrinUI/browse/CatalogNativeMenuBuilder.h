#pragma once

#include "browse/CatalogMenuItem.h"
#include "model/FacetOption.h"
#include "store/CatalogStore.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tobrin {

// The three pull-down menus of the catalogue toolbars.
enum class CatalogNativeMenuKind { sort, filters, view };
// Where a menu is shown: above a book collection or above an index (which adds "Refresh").
enum class CatalogArrangeMode { collection, index };

// Turns the store's sort, filters, facet lists, libraries and display preferences into menu
// items. Check marks and enabled states are read when the items are built; every action is one
// call on the store or on its display preferences (a store operation runs detached, and the
// menu never waits for it).
namespace CatalogNativeMenuBuilder {

// "Sort", "Filters", "View".
QString title(CatalogNativeMenuKind kind);
// The symbol a compact toolbar shows in place of the title.
QString symbol(CatalogNativeMenuKind kind);
// The button's tooltip and accessible name: the title, and for the filters "Filters (3 active)"
// while any filter is in force.
QString toolTip(const CatalogStore &store, CatalogNativeMenuKind kind);

std::vector<CatalogMenuItem> menu(CatalogStore &store, CatalogNativeMenuKind kind, CatalogArrangeMode mode);

// One facet submenu: an item per option, checked while `selection` holds the option's value,
// toggling that value; "None Available" (disabled) without options.
CatalogMenuItem facets(const QString &title, const std::vector<FacetOption> &options, const QStringList &selection,
                       CatalogStore::FilterList list, CatalogStore &store, bool uppercase);

// The label of a reading-status code: "Currently reading", "Not started", "Finished", or the
// code title-cased ("PAUSED_FOR_NOW" → "Paused For Now").
QString readStatusLabel(const QString &code);

} // namespace CatalogNativeMenuBuilder

} // namespace tobrin
