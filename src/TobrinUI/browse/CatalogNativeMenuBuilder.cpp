/*
 * Builds the item trees for the Sort, Filters and View pull-downs from what the store holds at
 * that moment. menu() picks the builder by kind, and filtersMenu() assembles its tree from the
 * submenus of readStatusMenu(), libraryMenu(), formatMenu() and facets(). Check marks, labels and
 * enabled flags are frozen into the items, so a tree goes stale as soon as the store changes and
 * must be built again. The actions work the other way round: they hold a guarded pointer and read
 * the store when they run.
 */
#include "browse/CatalogNativeMenuBuilder.h"

#include "kit/Formats.h"
#include "kit/StoreTasks.h"
#include "model/ReadableBookPolicy.h"

#include <QPointer>

namespace tobrin::CatalogNativeMenuBuilder {

namespace {

using Store = QPointer<CatalogStore>;

// A menu action that starts a store operation and returns at once.
template<typename Operation>
std::function<void()> detached(CatalogStore &store, Operation operation)
{
    // The guarded pointer turns null when the store is destroyed, so an item chosen after that
    // does nothing. The operation is copied into the closure and runs long after the builder has
    // returned, so it must capture its keys, codes and IDs by value.
    return [store = Store(&store), operation] {
        if (store)
            startDetached(operation(*store));
    };
}

// Lists two groups, the sort keys and then the directions, each with its own check mark. Choosing
// from one group keeps the other group's setting.
std::vector<CatalogMenuItem> sortMenu(CatalogStore &store)
{
    std::vector<CatalogMenuItem> items;
    for (BookSort key : allCases<BookSort>()) {
        // Outside a series collection this key has no item. If the store were still sorted by it
        // there, no key would carry a check mark.
        if (key == BookSort::seriesNumber && !store.isSeriesCollection())
            continue;
        // The direction is the one in force when the item is chosen, not when it was listed.
        items.push_back(CatalogMenuItem::action(
            tobrin::title(key),
            detached(store, [key](CatalogStore &s) { return s.updateSort(key, s.sortDirection()); }),
            store.sort() == key));
    }
    items.push_back(CatalogMenuItem::separator());
    // The mirror image of the keys above: here the direction is fixed in the item and the sort key
    // is read when the item is chosen.
    for (SortDirection direction : allCases<SortDirection>()) {
        items.push_back(CatalogMenuItem::action(
            tobrin::title(direction),
            detached(store, [direction](CatalogStore &s) { return s.updateSort(s.sort(), direction); }),
            store.sortDirection() == direction));
    }
    return items;
}

CatalogMenuItem readStatusMenu(CatalogStore &store)
{
    QStringList codes;
    for (const FacetOption &option : store.filterOptions().readStatuses)
        codes << option.name;
    // When the store offers no reading statuses, these three stand in, so the submenu still has
    // something to choose.
    if (codes.isEmpty())
        codes = {QStringLiteral("READING"), QStringLiteral("UNREAD"), QStringLiteral("READ")};
    std::vector<CatalogMenuItem> items;
    // The raw code is what gets toggled and compared with the filter; the label is for display and
    // must not be passed to the store.
    for (const QString &code : codes) {
        items.push_back(CatalogMenuItem::action(readStatusLabel(code),
                                                detached(store,
                                                         [code](CatalogStore &s) {
                                                             return s.toggleFilterValue(
                                                                 code, CatalogStore::FilterList::readStatuses);
                                                         }),
                                                store.filters().readStatuses.contains(code)));
    }
    return CatalogMenuItem::submenu(QStringLiteral("Reading Status"), std::move(items));
}

CatalogMenuItem libraryMenu(CatalogStore &store)
{
    // An empty optional means no restriction to a library. It never compares equal to a library's
    // ID, so in that state "All Libraries" alone is checked.
    const std::optional<qint64> chosen = store.filters().libraryID;
    // This helper captures the store by reference, which holds because it is called just while the
    // submenu is being built. The closure it returns goes through detached() and keeps a guarded
    // pointer instead.
    auto choose = [&store](std::optional<qint64> libraryID) {
        return detached(store, [libraryID](CatalogStore &s) {
            // The filters are copied when the item is chosen, not when it is built. A genre or tag
            // ticked in between therefore survives, and just the library is replaced.
            BookFilters next = s.filters();
            next.libraryID = libraryID;
            return s.applyFiltersImmediately(next);
        });
    };
    std::vector<CatalogMenuItem> items;
    items.push_back(CatalogMenuItem::action(QStringLiteral("All Libraries"), choose(std::nullopt), !chosen));
    for (const LibrarySummary &library : store.libraries())
        items.push_back(CatalogMenuItem::action(library.name, choose(library.id), chosen == library.id));
    return CatalogMenuItem::submenu(QStringLiteral("Library"), std::move(items));
}

// A format facet as the filters keep it: trimmed and upper-cased, or empty when the system
// cannot read that type. The filters hold only readable types, so comparing or toggling the
// facet's raw name ("epub") would never find it again.
QString normalizedFormat(const QString &name)
{
    // One name goes in, so the list that comes back is either empty or starts with that name's
    // normalized form.
    const QStringList normalized = ReadableBookPolicy::normalizedFileTypes({name});
    return normalized.isEmpty() ? QString() : normalized.first();
}

CatalogMenuItem formatMenu(CatalogStore &store)
{
    const std::vector<FacetOption> &options = store.filterOptions().fileTypes;
    // With no options facets() supplies its disabled placeholder, so the empty selection and the
    // upper-case flag passed here have no effect.
    if (options.empty())
        return facets(QStringLiteral("Format"), options, {}, CatalogStore::FilterList::fileTypes, store, true);
    std::vector<CatalogMenuItem> items;
    for (const FacetOption &option : options) {
        const QString value = normalizedFormat(option.name);
        // An unreadable type stays visible, so the user sees that such books exist, but it gets no
        // action and is disabled: there is no normalized value to toggle.
        if (value.isEmpty()) {
            items.push_back(CatalogMenuItem::action(option.name.toUpper(), {}, false, false));
            continue;
        }
        // The label comes from the facet's own name, while the check mark and the toggle both use
        // the normalized value. Mixing the two would leave a ticked format looking unticked.
        items.push_back(CatalogMenuItem::action(option.name.toUpper(),
                                                detached(store,
                                                         [value](CatalogStore &s) {
                                                             return s.toggleFilterValue(
                                                                 value, CatalogStore::FilterList::fileTypes);
                                                         }),
                                                store.filters().fileTypes.contains(value)));
    }
    return CatalogMenuItem::submenu(QStringLiteral("Format"), std::move(items));
}

std::vector<CatalogMenuItem> filtersMenu(CatalogStore &store)
{
    std::vector<CatalogMenuItem> show;
    for (CatalogPresence presence : allCases<CatalogPresence>()) {
        show.push_back(CatalogMenuItem::action(
            chromeTitle(presence),
            [s = Store(&store), presence] {
                if (s)
                    s->setPresence(presence);
            },
            store.presence() == presence));
    }
    // A reference into the store, used for the selections and enabled flags below and not captured
    // by an action.
    const BookFilters &filters = store.filters();
    std::vector<CatalogMenuItem> items;
    items.push_back(CatalogMenuItem::submenu(QStringLiteral("Show"), std::move(show)));
    items.push_back(readStatusMenu(store));
    items.push_back(CatalogMenuItem::separator());
    items.push_back(libraryMenu(store));
    items.push_back(formatMenu(store));
    items.push_back(facets(QStringLiteral("Genre"), store.filterOptions().categories, filters.categories,
                           CatalogStore::FilterList::categories, store, false));
    items.push_back(facets(QStringLiteral("Tag"), store.filterOptions().tags, filters.tags,
                           CatalogStore::FilterList::tags, store, false));
    items.push_back(CatalogMenuItem::separator());
    // Enabled by filters alone, whereas the next item is also enabled by an applied search. With
    // no filter and a search for "dune", this one is disabled and the next can be chosen.
    items.push_back(CatalogMenuItem::action(QStringLiteral("Clear Filters"),
                                            detached(store, [](CatalogStore &s) { return s.clearFilters(); }), false,
                                            !filters.isEmpty()));
    items.push_back(CatalogMenuItem::action(QStringLiteral("Clear Filters and Search"),
                                            detached(store, [](CatalogStore &s) { return s.resetArrange(); }), false,
                                            !filters.isEmpty() || !store.appliedSearch().isEmpty()));
    return items;
}

std::vector<CatalogMenuItem> viewMenu(CatalogStore &store, CatalogArrangeMode mode)
{
    // Takes a plain function pointer, so the lambdas passed in cannot capture anything. The
    // display preferences are fetched from the store when the action runs, so no reference to them
    // is kept in the menu.
    auto preferences = [s = Store(&store)](void (*change)(DisplayPreferences &)) {
        return [s, change] {
            if (s)
                change(s->displayPreferences());
        };
    };
    const CatalogViewMode viewMode = store.displayPreferences().viewMode();
    std::vector<CatalogMenuItem> items;
    items.push_back(CatalogMenuItem::action(
        QStringLiteral("Grid"), preferences([](DisplayPreferences &p) { p.setViewMode(CatalogViewMode::grid); }),
        viewMode == CatalogViewMode::grid));
    items.push_back(CatalogMenuItem::action(
        QStringLiteral("List"), preferences([](DisplayPreferences &p) { p.setViewMode(CatalogViewMode::list); }),
        viewMode == CatalogViewMode::list));
    items.push_back(CatalogMenuItem::separator());
    items.push_back(CatalogMenuItem::action(QStringLiteral("Increase Cover Size"),
                                            preferences([](DisplayPreferences &p) { p.increaseCoverWidth(); })));
    items.push_back(CatalogMenuItem::action(QStringLiteral("Decrease Cover Size"),
                                            preferences([](DisplayPreferences &p) { p.decreaseCoverWidth(); })));
    items.push_back(CatalogMenuItem::action(QStringLiteral("Reset Cover Size"),
                                            preferences([](DisplayPreferences &p) { p.resetCoverWidth(); })));
    if (mode == CatalogArrangeMode::index) {
        items.push_back(CatalogMenuItem::separator());
        items.push_back(CatalogMenuItem::action(QStringLiteral("Refresh"),
                                                detached(store, [](CatalogStore &s) { return s.refresh(); })));
    }
    return items;
}

} // namespace

QString title(CatalogNativeMenuKind kind)
{
    // The view kind leaves the switch by break and shares the final return, which gives the
    // function a result on every path. Without a default label a compiler can warn when a new kind
    // is not handled.
    switch (kind) {
    case CatalogNativeMenuKind::sort:
        return QStringLiteral("Sort");
    case CatalogNativeMenuKind::filters:
        return QStringLiteral("Filters");
    case CatalogNativeMenuKind::view:
        break;
    }
    return QStringLiteral("View");
}

QString symbol(CatalogNativeMenuKind kind)
{
    switch (kind) {
    case CatalogNativeMenuKind::sort:
        return QStringLiteral("arrow.up.arrow.down");
    case CatalogNativeMenuKind::filters:
        return QStringLiteral("line.3.horizontal.decrease");
    case CatalogNativeMenuKind::view:
        break;
    }
    return QStringLiteral("square.grid.2x2");
}

// The count is read at the time of the call, so a caller that shows this text must ask again after
// the filters change.
QString toolTip(const CatalogStore &store, CatalogNativeMenuKind kind)
{
    if (kind != CatalogNativeMenuKind::filters)
        return title(kind);
    const qsizetype active = store.filters().activeCount();
    if (active < 1)
        return title(kind);
    return QStringLiteral("Filters (%1 active)").arg(active);
}

// Returns a newly built tree on each call. The mode matters to the view menu alone, where it
// decides whether "Refresh" is added.
std::vector<CatalogMenuItem> menu(CatalogStore &store, CatalogNativeMenuKind kind, CatalogArrangeMode mode)
{
    switch (kind) {
    case CatalogNativeMenuKind::sort:
        return sortMenu(store);
    case CatalogNativeMenuKind::filters:
        return filtersMenu(store);
    case CatalogNativeMenuKind::view:
        break;
    }
    return viewMenu(store, mode);
}

// Compares and toggles the option's name exactly as given, so it suits filter lists that keep
// names unchanged; formatMenu() has its own loop because its list does not. The upper-case flag
// changes the label, not the value.
CatalogMenuItem facets(const QString &title, const std::vector<FacetOption> &options, const QStringList &selection,
                       CatalogStore::FilterList list, CatalogStore &store, bool uppercase)
{
    std::vector<CatalogMenuItem> items;
    for (const FacetOption &option : options) {
        const QString value = option.name;
        items.push_back(CatalogMenuItem::action(
            uppercase ? value.toUpper() : value,
            detached(store, [value, list](CatalogStore &s) { return s.toggleFilterValue(value, list); }),
            selection.contains(value)));
    }
    // The placeholder keeps the submenu from opening empty.
    if (items.empty())
        items.push_back(CatalogMenuItem::action(QStringLiteral("None Available"), {}, false, false));
    return CatalogMenuItem::submenu(title, std::move(items));
}

QString readStatusLabel(const QString &code)
{
    // The comparisons are exact and case-sensitive. A code in another case, such as "reading",
    // falls through to the title-casing at the end, as an unknown code does.
    if (code == QLatin1String("READING"))
        return QStringLiteral("Currently reading");
    if (code == QLatin1String("UNREAD"))
        return QStringLiteral("Not started");
    if (code == QLatin1String("READ"))
        return QStringLiteral("Finished");
    return Formats::titleCasedCode(code);
}

} // namespace tobrin::CatalogNativeMenuBuilder
