/*
 * Checks the sort, filter and view menus at two levels: the items CatalogNativeMenuBuilder makes
 * from the store, as plain data, and the CatalogNativeMenu button that puts such items into a
 * QMenu. Data tests change the store, build the items, find one by its titles and may run its
 * call. Built items do not follow the store, so they are built again after a change. Button tests
 * depend on the event loop: showMenu returns only when the menu has closed, so whatever acts on
 * the open menu is queued on a timer beforehand, and short waits let pending updates run before
 * the menu is read.
 */
#include "TobrinUI/store/ServerStoreTesting.h"

#include "browse/CatalogNativeMenu.h"
#include "browse/CatalogNativeMenuBuilder.h"
#include "kit/CatalogWindowContext.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tobrin::test {
namespace {

using Kind = CatalogNativeMenuKind;
using Mode = CatalogArrangeMode;

// The item reached by following `path` (titles, submenus first); null when there is none.
const CatalogMenuItem *itemAt(const std::vector<CatalogMenuItem> &items, const QStringList &path)
{
    // The path must hold at least one title. The result points into the given vector, so it is
    // valid only as long as that vector lives: a freshly built menu may be searched and read
    // within one expression, but has to be kept in a variable for longer use.
    for (const CatalogMenuItem &item : items) {
        if (item.kind == CatalogMenuItem::Kind::separator || item.title != path.first())
            continue;
        if (path.size() == 1)
            return &item;
        // The first item with a matching title decides: if the rest of the path is not below it,
        // the search ends with null and does not try a later item of the same title.
        return itemAt(item.items, path.mid(1));
    }
    return nullptr;
}

// Separators appear as a dash, so comparing the lists also checks where the groups are divided.
QStringList titlesOf(const std::vector<CatalogMenuItem> &items)
{
    QStringList titles;
    for (const CatalogMenuItem &item : items)
        titles << (item.kind == CatalogMenuItem::Kind::separator ? u"—"_s : item.title);
    return titles;
}

// Looks at one level only; a checked item inside a submenu does not show up in the list of its
// parent.
QStringList checkedTitlesOf(const std::vector<CatalogMenuItem> &items)
{
    QStringList titles;
    for (const CatalogMenuItem &item : items) {
        if (item.checked)
            titles << item.title;
    }
    return titles;
}

// Compares the raw action text at the top level, where an "&" in a name is doubled. Names with an
// "&" therefore have to be looked up by iconText instead.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Gives every test a signed-in store whose first load has ended, plus helpers to build a menu and
// choose from it as a user would.
class CatalogNativeMenuTest : public ServerStoreTest {
protected:
    CatalogNativeMenuTest()
        : ServerStoreTest(30)
    {
    }

    void SetUp() override
    {
        store = makeStore();
        signIn(*store, *server);
        // Without this wait a later wait for loadingInitial could be watching the load of the
        // sign-in instead of the one a choice started.
        ASSERT_TRUE(tobrin::test::waitFor([this] { return !store->loadingInitial(); }, 5000));
    }

    std::vector<CatalogMenuItem> build(Kind kind, Mode mode = Mode::collection)
    {
        return CatalogNativeMenuBuilder::menu(*store, kind, mode);
    }

    // Chooses the item at `path` and waits until the store has the filters `until` wants.
    void choose(Kind kind, const QStringList &path)
    {
        // Kept in a variable because the item found is a pointer into it and is used until the end
        // of the method.
        const std::vector<CatalogMenuItem> items = build(kind);
        const CatalogMenuItem *item = itemAt(items, path);
        // A failed ASSERT leaves only this helper; the calling test goes on with its next
        // statement.
        ASSERT_NE(item, nullptr) << path.join(u" > "_s).toStdString();
        ASSERT_TRUE(item->enabled);
        ASSERT_TRUE(item->call);
        item->call();
        // Filter and sort choices load the catalog again; the caller's checks should see the store
        // after that load.
        ASSERT_TRUE(tobrin::test::waitFor([this] { return !store->loadingInitial(); }, 5000));
    }

    // The count is the same for every facet, as the tests here look at names only.
    FacetOption facet(const char *name) { return FacetOption{QString::fromUtf8(name), 3}; }

    std::unique_ptr<ListsStore> store;
    CatalogWindowContext context;
};

TEST_F(CatalogNativeMenuTest, ListsWhatTheStoreHolds)
{
    const std::vector<CatalogMenuItem> sort = build(Kind::sort);
    EXPECT_EQ(titlesOf(sort),
              (QStringList{u"Title"_s, u"Author"_s, u"Date Added"_s, u"Last Read"_s, u"—"_s, u"Ascending"_s,
                           u"Descending"_s}));
    EXPECT_EQ(checkedTitlesOf(sort), (QStringList{u"Title"_s, u"Ascending"_s}));

    // Sets the scope directly, with no navigation or load, since the builder reads it from the
    // store. Series Order is offered only now; the list above, taken outside a series, lacks it.
    store->m_baseScope = CatalogScope::series(u"Dune"_s);
    EXPECT_TRUE(itemAt(build(Kind::sort), {u"Series Order"_s}) != nullptr);

    const std::vector<CatalogMenuItem> filters = build(Kind::filters);
    EXPECT_EQ(titlesOf(filters),
              (QStringList{u"Show"_s, u"Reading Status"_s, u"—"_s, u"Library"_s, u"Format"_s, u"Genre"_s, u"Tag"_s,
                           u"—"_s, u"Clear Filters"_s, u"Clear Filters and Search"_s}));
    EXPECT_EQ(titlesOf(itemAt(filters, {u"Show"_s})->items), (QStringList{u"All Books"_s, u"On Device"_s}));
    EXPECT_EQ(checkedTitlesOf(itemAt(filters, {u"Show"_s})->items), QStringList{u"All Books"_s});

    const std::vector<CatalogMenuItem> collectionView = build(Kind::view, Mode::collection);
    EXPECT_EQ(titlesOf(collectionView),
              (QStringList{u"Grid"_s, u"List"_s, u"—"_s, u"Increase Cover Size"_s, u"Decrease Cover Size"_s,
                           u"Reset Cover Size"_s}));
    // The first six entries are those of the collection's View menu checked above, so only what
    // index mode adds is compared: a separator and Refresh.
    EXPECT_EQ(titlesOf(build(Kind::view, Mode::index)).mid(6), (QStringList{u"—"_s, u"Refresh"_s}));
}

TEST_F(CatalogNativeMenuTest, ReadingStatusesFormatsAndFacets)
{
    struct Case {
        const char *name;
        std::vector<FacetOption> statuses;
        QStringList expectedTitles;
    };
    // A known code gets its own wording, READ becoming Finished; another is split at underscores
    // and each word capitalised, so want_to_read reads Want To Read.
    const std::vector<Case> cases{
        {"no facets: the fixed statuses", {}, {u"Currently reading"_s, u"Not started"_s, u"Finished"_s}},
        {"server order, underscores title-cased",
         {facet("READ"), facet("PAUSED_FOR_NOW"), facet("want_to_read")},
         {u"Finished"_s, u"Paused For Now"_s, u"Want To Read"_s}},
    };
    // The options of the last case stay in the store and the choice after the loop relies on them:
    // a case added at the end would have to offer PAUSED_FOR_NOW as well.
    for (const Case &c : cases) {
        FilterOptions options;
        options.readStatuses = c.statuses;
        store->setFilterOptions(options);
        EXPECT_EQ(titlesOf(itemAt(build(Kind::filters), {u"Reading Status"_s})->items), c.expectedTitles) << c.name;
    }

    // A title-cased status toggles the code as the server sent it.
    choose(Kind::filters, {u"Reading Status"_s, u"Paused For Now"_s});
    EXPECT_EQ(store->filters().readStatuses, QStringList{u"PAUSED_FOR_NOW"_s});
    EXPECT_EQ(checkedTitlesOf(itemAt(build(Kind::filters), {u"Reading Status"_s})->items),
              QStringList{u"Paused For Now"_s});

    // Empty facet lists say so, disabled.
    for (const QString &title : {u"Format"_s, u"Genre"_s, u"Tag"_s}) {
        const std::vector<CatalogMenuItem> filters = build(Kind::filters);
        const CatalogMenuItem *none = itemAt(filters, {title, u"None Available"_s});
        ASSERT_NE(none, nullptr) << title.toStdString();
        EXPECT_FALSE(none->enabled);
        EXPECT_FALSE(none->checked);
    }
}

TEST_F(CatalogNativeMenuTest, AFormatFacetIsCheckedAndClearedByItsReadableType)
{
    FilterOptions options;
    // The three names cover a type in lower case, one with spaces around it, which the title
    // keeps, and one that is listed but cannot be chosen.
    options.fileTypes = {facet("epub"), facet(" pdf "), facet("mobi")};
    store->setFilterOptions(options);

    std::vector<CatalogMenuItem> format = itemAt(build(Kind::filters), {u"Format"_s})->items;
    EXPECT_EQ(titlesOf(format), (QStringList{u"EPUB"_s, u" PDF "_s, u"MOBI"_s}));
    EXPECT_FALSE(itemAt(format, {u"MOBI"_s})->enabled) << "a type the system cannot read";

    choose(Kind::filters, {u"Format"_s, u"EPUB"_s});
    // The filter holds the upper-case form although the server sent "epub". The check mark and the
    // removal below work only if facet and filter are compared in that same form.
    EXPECT_EQ(store->filters().fileTypes, QStringList{u"EPUB"_s});
    format = itemAt(build(Kind::filters), {u"Format"_s})->items;
    EXPECT_EQ(checkedTitlesOf(format), QStringList{u"EPUB"_s});

    // The second choice removes it again rather than adding a copy.
    choose(Kind::filters, {u"Format"_s, u"EPUB"_s});
    EXPECT_TRUE(store->filters().fileTypes.isEmpty());
    EXPECT_TRUE(checkedTitlesOf(itemAt(build(Kind::filters), {u"Format"_s})->items).isEmpty());
}

TEST_F(CatalogNativeMenuTest, ClearItemsFollowFiltersAndSearch)
{
    struct Case {
        const char *name;
        BookFilters filters;
        QString search;
        bool clearFilters;
        bool clearBoth;
    };
    BookFilters genre;
    genre.categories = {u"Poetry"_s};
    // Clear Filters depends on the filters alone, the combined item on either: a search without
    // filters enables just the second.
    const std::vector<Case> cases{
        {"nothing in force", {}, {}, false, false},
        {"a search alone", {}, u"dune"_s, false, true},
        {"a filter alone", genre, {}, true, true},
    };
    for (const Case &c : cases) {
        // Filters and search are set directly, without a load, because only the state the builder
        // reads matters here.
        store->setFilters(c.filters);
        store->setAppliedSearch(c.search);
        const std::vector<CatalogMenuItem> items = build(Kind::filters);
        EXPECT_EQ(itemAt(items, {u"Clear Filters"_s})->enabled, c.clearFilters) << c.name;
        EXPECT_EQ(itemAt(items, {u"Clear Filters and Search"_s})->enabled, c.clearBoth) << c.name;
    }
}

TEST_F(CatalogNativeMenuTest, SortAndLibraryChoicesKeepTheRest)
{
    // Starts from descending so that a choice of field which put the direction back to ascending
    // would be noticed.
    runTask(store->updateSort(BookSort::title, SortDirection::descending));
    choose(Kind::sort, {u"Date Added"_s});
    EXPECT_EQ(store->sort(), BookSort::addedOn);
    EXPECT_EQ(store->sortDirection(), SortDirection::descending);
    choose(Kind::sort, {u"Ascending"_s});
    EXPECT_EQ(store->sort(), BookSort::addedOn);
    EXPECT_EQ(store->sortDirection(), SortDirection::ascending);

    store->setLibraries({LibrarySummary{7, u"<img src=x>&Co"_s, {}, {}, {}}});
    std::vector<CatalogMenuItem> library = itemAt(build(Kind::filters), {u"Library"_s})->items;
    EXPECT_EQ(titlesOf(library), (QStringList{u"All Libraries"_s, u"<img src=x>&Co"_s}));
    EXPECT_EQ(checkedTitlesOf(library), QStringList{u"All Libraries"_s});
    // A status filter is in force before the library is chosen, to show that the choice adds to
    // the filters and does not replace them: one status and one library make the two active
    // filters in the tooltip.
    runTask(store->applyFiltersImmediately(BookFilters({u"READ"_s}, {}, std::nullopt, {}, {})));
    choose(Kind::filters, {u"Library"_s, u"<img src=x>&Co"_s});
    EXPECT_EQ(store->filters().libraryID, std::optional<qint64>(7));
    EXPECT_EQ(store->filters().readStatuses, QStringList{u"READ"_s});
    EXPECT_EQ(CatalogNativeMenuBuilder::toolTip(*store, Kind::filters), u"Filters (2 active)"_s);
    choose(Kind::filters, {u"Library"_s, u"All Libraries"_s});
    EXPECT_EQ(store->filters().libraryID, std::nullopt);
}

TEST_F(CatalogNativeMenuTest, CoverSizeItemsStayWithinLimits)
{
    DisplayPreferences &preferences = store->displayPreferences();
    // Runs the call without asking whether the item is enabled, so the limits have to hold in the
    // call itself and not just in a greyed-out item.
    const auto run = [this](const QString &title) { itemAt(build(Kind::view), {title})->call(); };
    preferences.setCoverWidth(220);
    run(u"Increase Cover Size"_s);
    EXPECT_EQ(preferences.coverWidth(), 220);
    preferences.setCoverWidth(110);
    run(u"Decrease Cover Size"_s);
    EXPECT_EQ(preferences.coverWidth(), 110);
    // The width is still 110 from the step before, so the reset has to bring back both values, the
    // width to 150 and the density to compact.
    preferences.setCoverDensity(CoverDensity::dense);
    run(u"Reset Cover Size"_s);
    EXPECT_EQ(preferences.coverWidth(), 150);
    EXPECT_EQ(preferences.coverDensity(), CoverDensity::compact);
}

TEST_F(CatalogNativeMenuTest, ButtonFaceTooltipAndAccessibleName)
{
    CatalogNativeMenu sort(*store, context, Kind::sort, Mode::collection);
    CatalogNativeMenu filters(*store, context, Kind::filters, Mode::collection);
    EXPECT_EQ(sort.toolTip(), u"Sort"_s);
    EXPECT_EQ(filters.toolTip(), u"Filters"_s);
    EXPECT_EQ(filters.accessibleName(), u"Filters"_s);
    EXPECT_EQ(filters.text(), u"Filters"_s);

    // The number counts single values, not kinds of filter: two formats and one library give 3.
    runTask(store->applyFiltersImmediately(BookFilters({}, {u"EPUB"_s, u"PDF"_s}, 3, {}, {})));
    EXPECT_EQ(filters.toolTip(), u"Filters (3 active)"_s);
    EXPECT_EQ(filters.accessibleName(), u"Filters (3 active)"_s);
    EXPECT_EQ(sort.toolTip(), u"Sort"_s);

    // Compact chrome takes away the label and leaves the icon; the text must come back when it
    // ends, so the button may not lose its title.
    context.setCompactChrome(true);
    EXPECT_TRUE(filters.text().isEmpty());
    EXPECT_EQ(filters.toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(filters.icon().isNull());
    context.setCompactChrome(false);
    EXPECT_EQ(filters.text(), u"Filters"_s);
}

// Opens the menu of a shown button, chooses the item titled `text` with a real click (Qt hides
// the menu before delivering the action) and waits until the menu is closed.
void clickWhileOpen(CatalogNativeMenu &button, const QString &text)
{
    QMenu *menu = button.pullDown();
    // Queued before the menu opens, because showMenu below does not return while it is open; the
    // timer fires in the menu's own event loop, when the actions have their places on screen.
    QTimer::singleShot(0, menu, [menu, text] {
        QAction *action = actionNamed(menu, text);
        ASSERT_NE(action, nullptr);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    });
    button.showMenu();
}

TEST_F(CatalogNativeMenuTest, ServerNamesShowAsTheyAre)
{
    FilterOptions options;
    options.categories = {facet("<img src=x>&Co")};
    store->setFilterOptions(options);
    CatalogNativeMenu filters(*store, context, Kind::filters, Mode::collection);
    QTest::qWait(10);
    QMenu *genre = nullptr;
    for (QAction *action : filters.pullDown()->actions()) {
        // iconText is the text with mnemonic marks removed, which is what a reader sees; text()
        // would show the doubled "&".
        if (action->menu() && action->iconText() == u"Genre"_s)
            genre = action->menu();
    }
    ASSERT_NE(genre, nullptr);
    ASSERT_EQ(genre->actions().size(), 1);
    // Without doubling, "&C" would be taken for a keyboard mnemonic and the "&" would vanish.
    EXPECT_EQ(genre->actions().first()->iconText(), u"<img src=x>&Co"_s);
}

TEST_F(CatalogNativeMenuTest, AChoiceFromAnOpenMenuShowsNextTime)
{
    QWidget window;
    auto *view = new CatalogNativeMenu(*store, context, Kind::view, Mode::collection, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    clickWhileOpen(*view, u"List"_s);
    EXPECT_EQ(store->displayPreferences().viewMode(), CatalogViewMode::list);
    QTest::qWait(10);
    EXPECT_FALSE(view->isTracking());
    EXPECT_TRUE(actionNamed(view->pullDown(), u"List"_s)->isChecked());
    EXPECT_FALSE(actionNamed(view->pullDown(), u"Grid"_s)->isChecked());

    // A change while the menu is open leaves the open menu alone.
    QMenu *menu = view->pullDown();
    // Starts as false, so the test also fails if the inner timer never gets to read the menu.
    bool gridStillShownChecked = false;
    QTimer::singleShot(0, menu, [&] {
        store->displayPreferences().setViewMode(CatalogViewMode::grid);
        // The 5 ms give a rebuild the chance to happen, if the change caused one. List still being
        // checked then shows that the open menu was left as it was, and hiding it lets showMenu
        // return.
        QTimer::singleShot(5, menu, [&] {
            gridStillShownChecked = actionNamed(menu, u"List"_s)->isChecked();
            menu->hide();
        });
    });
    view->showMenu();
    EXPECT_TRUE(gridStillShownChecked);
    QTest::qWait(10);
    EXPECT_TRUE(actionNamed(view->pullDown(), u"Grid"_s)->isChecked());
}

TEST_F(CatalogNativeMenuTest, TheFiltersCommandOpensTheMenuOnce)
{
    QWidget window;
    auto *filters = new CatalogNativeMenu(*store, context, Kind::filters, Mode::collection, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int opened = 0;
    QObject::connect(filters->pullDown(), &QMenu::aboutToShow, filters, [&] {
        ++opened;
        // The menu has to be closed from inside its own event loop; otherwise the call that opened
        // it would not return and the test would hang.
        QTimer::singleShot(0, filters->pullDown(), &QMenu::hide);
    });

    // Both requests come before the event loop runs again, so they are answered by a single
    // opening, which also clears the request in the store.
    store->presentFilters();
    store->presentFilters();
    QTest::qWait(20);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(store->showingArrange());

    // A request made while no Filters menu exists is taken up by the next one created.
    delete filters;
    store->presentFilters();
    auto *late = new CatalogNativeMenu(*store, context, Kind::filters, Mode::collection, &window);
    // A child added to a window already on show stays hidden until it is shown itself, and a
    // request to a button off screen is consumed without opening, as the next test checks.
    late->show();
    int lateOpened = 0;
    QObject::connect(late->pullDown(), &QMenu::aboutToShow, late, [&] {
        ++lateOpened;
        QTimer::singleShot(0, late->pullDown(), &QMenu::hide);
    });
    QTest::qWait(20);
    EXPECT_EQ(lateOpened, 1);
    EXPECT_FALSE(store->showingArrange());
}

TEST_F(CatalogNativeMenuTest, ARequestForAButtonOffScreenIsConsumed)
{
    // Outside any window, and inside a shown window but on a hidden screen.
    QWidget window;
    auto *hiddenScreen = new QWidget(&window);
    auto *underPage = new CatalogNativeMenu(*store, context, Kind::filters, Mode::collection, hiddenScreen);
    hiddenScreen->hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CatalogNativeMenu alone(*store, context, Kind::filters, Mode::collection);
    // In both cases the request has to be cleared though no menu opens; left standing, it would be
    // taken up later by some other Filters button, at a moment when nobody asked for it.
    for (CatalogNativeMenu *filters : {underPage, &alone}) {
        QSignalSpy shown(filters->pullDown(), &QMenu::aboutToShow);
        store->presentFilters();
        QTest::qWait(20);
        EXPECT_EQ(shown.count(), 0);
        EXPECT_FALSE(store->showingArrange());
    }
}

} // namespace
} // namespace tobrin::test
