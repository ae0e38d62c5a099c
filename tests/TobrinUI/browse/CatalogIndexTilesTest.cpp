/*
 * Checks the facet and shelf index screens from the inside out: the column arithmetic of the grid,
 * the tile model's updates in place, then whole screens over a signed-in store. A screen test
 * arranges the fake server's library or the store's lists, builds a screen over that store and
 * compares its rows with what the store holds, or clicks a row and reads the collection that
 * opened. Changes to the library come before signing in, so that the store loads the changed data.
 * Grid and list share one model, which is why rows can be checked without regard to the view on
 * show.
 */
#include "IndexScreenTesting.h"

#include "browse/CatalogFacetIndexView.h"
#include "browse/CatalogIndexLayout.h"
#include "browse/CatalogIndexTileModel.h"
#include "browse/CatalogShelfIndexView.h"
#include "kit/CatalogScreenHeader.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace tobrin;
using namespace tobrin::test;

namespace {

// Both numbers of a fit come from one sum: 48 comes off the width and 16 lies between columns. For
// 700 and 180 that leaves 652; three columns have two gaps, 32, and 620 / 3 rounds down to 206.
// The pixels left over by the rounding belong to no column.
TEST(CatalogIndexGridFitTest, fitsEqualColumnsOfAtLeastTheMinimum)
{
    const struct {
        int width;
        int minimum;
        CatalogIndexGridFit fit;
    } cases[] = {
        {700, 180, {3, 206}},  // (700 − 48 + 16) / 196 = 3.4
        {228, 180, {1, 180}},  // exactly one column
        {424, 180, {2, 180}},  // exactly two, 16 apart
        {423, 180, {1, 375}},  // one short of two
        {1000, 190, {4, 226}}, // (1000 − 48 + 16) / 206 = 4.7
        {100, 190, {1, 52}},   // narrower than one column: one, as wide as there is
        {0, 180, {1, 1}},      // nothing offered: still one column
        {-40, 180, {1, 1}},
    };
    // The last two rows hold the lower bounds: with a width of 0 or less nothing remains after the
    // 48, yet the fit keeps one column of width 1, so a caller can divide by either number.
    for (const auto &c : cases) {
        const CatalogIndexGridFit fit = fitIndexGrid(c.width, c.minimum);
        EXPECT_EQ(fit.columnCount, c.fit.columnCount) << c.width << " / " << c.minimum;
        EXPECT_EQ(fit.columnWidth, c.fit.columnWidth) << c.width << " / " << c.minimum;
    }
}

// Zero takes the plural like every count but one, and large counts are written without digit
// grouping: 12345, not 12,345.
TEST(CatalogIndexTileModelTest, countLinesAreSingularOnlyForOne)
{
    EXPECT_EQ(indexBookCountLine(0), u"0 books"_s);
    EXPECT_EQ(indexBookCountLine(1), u"1 book"_s);
    EXPECT_EQ(indexBookCountLine(27), u"27 books"_s);
    EXPECT_EQ(indexBookCountLine(12345), u"12345 books"_s);
}

// Key and name are the same here, so an item made again under the same name with another count is
// the same tile with a changed count line. The model test below depends on that to tell a change
// from a new row.
CatalogIndexItem itemNamed(const QString &name, qint64 count = 1)
{
    CatalogIndexItem item;
    item.key = name;
    item.name = name;
    item.countLine = indexBookCountLine(count);
    item.symbol = u"tag"_s;
    item.scope = CatalogScope::tag(name);
    return item;
}

// Resets are what the test guards against: a view drops its selection and scroll position on a
// reset, but keeps them when rows are inserted or changed.
TEST(CatalogIndexTileModelTest, aFurtherPageInsertsRowsAndKeepsTheViewsPlace)
{
    CatalogIndexTileModel model;
    // Watches the model's signals and row counts through every later call; in Fatal mode a broken
    // model contract ends the program instead of adding a failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setItems({itemNamed(u"a"_s), itemNamed(u"b"_s)});
    // The spies start after the first fill, so its signals are not counted and the numbers below
    // belong to the later calls only.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    // Against the list before, a is the same, b has a new count and c is new: one change and one
    // insertion are due, and no reset.
    model.setItems({itemNamed(u"a"_s), itemNamed(u"b"_s, 5), itemNamed(u"c"_s)});
    EXPECT_EQ(resets.size(), 0);
    ASSERT_EQ(inserts.size(), 1);
    // The arguments of rowsInserted are parent, first and last, so [1] is the first new row: 2,
    // right behind a and b.
    EXPECT_EQ(inserts[0][1].toInt(), 2);
    ASSERT_EQ(changes.size(), 1);
    // The change starts at row 1, so the untouched row 0 is not announced along with it.
    EXPECT_EQ(changes[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(model.index(1).data(CatalogIndexTileModel::CountLineRole).toString(), u"5 books"_s);

    // Another order, or fewer items, is another list.
    model.setItems({itemNamed(u"c"_s), itemNamed(u"a"_s)});
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(model.rowCount(), 2);
    // The accessible text joins name and count line, since a screen reader gets one string for the
    // whole tile.
    EXPECT_EQ(model.index(0).data(Qt::AccessibleTextRole).toString(), u"c, 1 book"_s);
}

// Sets up the tags that the tag screens list. tagEveryBook replaces the tags a book had instead of
// adding to them, so the facet holds exactly the given values; call it before signing in.
class FacetIndexTest : public IndexScreenTest {
protected:
    // Every book carries exactly these tags.
    void tagEveryBook(const QStringList &tags)
    {
        for (FakeBook &book : server->library().books)
            book.tags = tags;
    }
};

TEST_F(FacetIndexTest, subtitlesCountTheLoadedValuesWithoutASingular)
{
    tagEveryBook({u"Fantasy"_s});
    signInNow();
    runTask(store->selectSection(CatalogSection::tags));
    // The options may arrive after the section is selected; the screen is built once they are
    // there, as the checks below read them at once.
    ASSERT_TRUE(waitUntil([&] { return !store->filterOptions().tags.empty(); }));

    CatalogFacetIndexView tags(*store, context, u"Tags"_s, CatalogFacetKind::tag);
    watchModel(tags.model());
    // The subtitle is the number followed by the title as given, hence "1 Tags" for one value.
    EXPECT_EQ(tags.subtitle(), u"1 Tags"_s);
    EXPECT_EQ(tags.header()->subtitle(), u"1 Tags"_s);
    EXPECT_EQ(tags.windowTitle(), u"Tags"_s);
    EXPECT_EQ(tags.state(), CatalogIndexFrame::State::grid);
    const QModelIndex fantasy = tags.model()->index(0);
    EXPECT_EQ(fantasy.data().toString(), u"Fantasy"_s);
    EXPECT_EQ(fantasy.data(CatalogIndexTileModel::CountLineRole).toString(),
              indexBookCountLine(store->filterOptions().tags.front().count));

    CatalogFacetIndexView genres(*store, context, u"Genres"_s, CatalogFacetKind::category);
    const std::vector<FacetOption> &categories = store->filterOptions().categories;
    // With a single category the loop below could not show that rows keep the order of the store.
    ASSERT_GT(categories.size(), 1u);
    EXPECT_EQ(genres.subtitle(), QString::number(categories.size()) + u" Genres"_s);
    ASSERT_EQ(genres.model()->rowCount(), int(categories.size()));
    for (int row = 0; row < genres.model()->rowCount(); ++row) {
        const QModelIndex index = genres.model()->index(row);
        EXPECT_EQ(index.data().toString(), categories[std::size_t(row)].name);
        EXPECT_EQ(index.data(CatalogIndexTileModel::CountLineRole).toString(),
                  indexBookCountLine(categories[std::size_t(row)].count));
        EXPECT_EQ(index.data(CatalogIndexTileModel::SymbolRole).toString(), u"square.grid.2x2"_s);
    }
}

TEST_F(FacetIndexTest, withoutValuesTheScreensShowTheirEmptyStateOnly)
{
    signInNow();
    const struct {
        QString title;
        CatalogFacetKind kind;
        QString emptyTitle;
        QString symbol;
    } cases[] = {
        {u"Genres"_s, CatalogFacetKind::category, u"No genres"_s, u"square.on.square"_s},
        {u"Tags"_s, CatalogFacetKind::tag, u"No tags"_s, u"tag"_s},
    };
    // Not loaded yet, then loaded and empty.
    store->setFilterOptions(FilterOptions());
    for (const auto &c : cases) {
        CatalogFacetIndexView screen(*store, context, c.title, c.kind);
        EXPECT_EQ(screen.state(), CatalogIndexFrame::State::empty) << c.title.toStdString();
        EXPECT_EQ(screen.emptyTitle(), c.emptyTitle);
        EXPECT_EQ(screen.emptySymbol(), c.symbol);
        // The subtitle still counts when the empty state is shown: "0 Genres", "0 Tags".
        EXPECT_EQ(screen.subtitle(), u"0 "_s + c.title);
        // A page of the author index loading is no reason for a facet screen to wait.
        EXPECT_TRUE(screen.loadingLabel().isEmpty());
    }
}

TEST_F(FacetIndexTest, clickingATagInGridOrListOpensItsCollectionByTitle)
{
    // A name that would change if it were read as rich text or if its "&" were taken for a
    // mnemonic; it has to come through the tile, the route and the store's title unaltered.
    const QString markup = u"<b>x</b> & y"_s;
    tagEveryBook({u"Fantasy"_s, markup});
    signInNow();
    runTask(store->selectSection(CatalogSection::tags));
    ASSERT_TRUE(waitUntil([&] { return store->filterOptions().tags.size() == 2; }));

    for (const CatalogViewMode mode : {CatalogViewMode::grid, CatalogViewMode::list}) {
        for (const QString &name : {u"Fantasy"_s, markup}) {
            SCOPED_TRACE(name.toStdString() + (mode == CatalogViewMode::grid ? " grid" : " list"));
            // Each of the four passes starts from the tags section again, so that the wait for a
            // top collection is not met by the one opened in the pass before.
            runTask(store->selectSection(CatalogSection::tags));
            preferences->setViewMode(mode);
            CatalogFacetIndexView screen(*store, context, u"Tags"_s, CatalogFacetKind::tag);
            showScreen(screen);
            CatalogIndexTileView *view = mode == CatalogViewMode::grid ? screen.gridView() : screen.listView();
            ASSERT_TRUE(view->isVisible());
            ASSERT_TRUE(clickRowNamed(*view, name));
            ASSERT_TRUE(waitUntil([&] { return topCollection().has_value(); }));
            const CatalogCollectionRoute route = *topCollection();
            EXPECT_EQ(route.title, name);
            EXPECT_EQ(route.scope, CatalogScope::tag(name));
            EXPECT_EQ(route.defaultSort, BookSort::title);
            EXPECT_EQ(route.defaultDirection, SortDirection::ascending);
            EXPECT_EQ(store->collectionTitle(), name);
            // The result is left unchecked on purpose: this only lets the collection's first load
            // end before the screen goes out of scope and the next pass selects the section again.
            waitUntil([&] { return !store->loadingInitial(); });
        }
    }
}

TEST_F(FacetIndexTest, returnOpensTheCurrentTileAndArrowsMove)
{
    signInNow();
    runTask(store->selectSection(CatalogSection::categories));
    // Two values are needed, because the Down key has to find a second row to move to.
    ASSERT_TRUE(waitUntil([&] { return store->filterOptions().categories.size() > 1; }));
    preferences->setViewMode(CatalogViewMode::list);
    CatalogFacetIndexView screen(*store, context, u"Genres"_s, CatalogFacetKind::category);
    showScreen(screen);
    CatalogIndexTileView *list = screen.listView();
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Down);
    // Read from the store and not from the row, so the comparison also shows that the second row
    // is the store's second category.
    const QString second = store->filterOptions().categories[1].name;
    EXPECT_EQ(list->currentIndex().data().toString(), second);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return topCollection().has_value(); }));
    EXPECT_EQ(topCollection()->scope, CatalogScope::category(second));
}

TEST_F(FacetIndexTest, theViewModeSwitchesGridAndListOfTheSameTiles)
{
    signInNow();
    runTask(store->selectSection(CatalogSection::categories));
    ASSERT_TRUE(waitUntil([&] { return !store->filterOptions().categories.empty(); }));
    CatalogFacetIndexView screen(*store, context, u"Genres"_s, CatalogFacetKind::category);
    showScreen(screen, QSize(700, 600));
    // The mode is set while the screen is on show, so the screen has to follow the preference and
    // not just read it when built.
    preferences->setViewMode(CatalogViewMode::grid);
    EXPECT_EQ(screen.state(), CatalogIndexFrame::State::grid);
    EXPECT_TRUE(screen.gridView()->isVisible());
    EXPECT_FALSE(screen.listView()->isVisible());
    // The grid fills the width it is offered with equal columns.
    const CatalogIndexGridFit fit = screen.gridView()->gridFit();
    // fitIndexGrid expects the width offered to the whole grid, while the viewport is 16 narrower
    // on either side, so 32 is added back. A viewport of 668 counts as 700 and gives three columns
    // of 206, whose left edges are then 222 apart.
    EXPECT_EQ(fit, fitIndexGrid(screen.gridView()->viewport()->width() + 2 * 16, 180));
    const QRect first = screen.gridView()->visualRect(screen.model()->index(0));
    const QRect second = screen.gridView()->visualRect(screen.model()->index(1));
    EXPECT_EQ(first.top(), second.top());
    EXPECT_EQ(second.left() - first.left(), fit.columnWidth + 16);

    preferences->setViewMode(CatalogViewMode::list);
    EXPECT_EQ(screen.state(), CatalogIndexFrame::State::list);
    EXPECT_TRUE(screen.listView()->isVisible());
    EXPECT_FALSE(screen.gridView()->isVisible());
    // The same model object, not an equal copy: switching the mode loads nothing anew.
    EXPECT_EQ(screen.listView()->model(), screen.gridView()->model());
}

class ShelfIndexTest : public IndexScreenTest { };

TEST_F(ShelfIndexTest, eachKindListsItsOwnRowsAndOpensItsOwnScope)
{
    // A shelf that shares its id with a magic shelf; one magic shelf only, without a count.
    FakeLibrary &library = server->library();
    ASSERT_FALSE(library.shelves.isEmpty());
    ASSERT_FALSE(library.magicShelves.isEmpty());
    library.magicShelves = {library.magicShelves.first()};
    // With one id for both shelves, only the kind in the scope can tell them apart; a screen that
    // opened the wrong kind would fail on the scope below.
    const qint64 sharedID = library.magicShelves.first().id;
    const QString shelfName = u"<i>Shelf</i> & co"_s;
    library.shelves.first().id = sharedID;
    library.shelves.first().name = shelfName;
    signInNow();
    ASSERT_TRUE(waitUntil([&] { return !store->shelves().empty() && !store->magicShelves().empty(); }));
    // As a cached list from an older version has it: no count.
    std::vector<MagicShelfSummary> uncounted = store->magicShelves();
    // An empty count differs from zero: the tile says "Book count unavailable" and not "0 books".
    uncounted.front().bookCount.reset();
    store->setMagicShelves(uncounted);

    CatalogShelfIndexView magic(*store, context, true);
    watchModel(magic.model());
    EXPECT_EQ(magic.subtitle(), u"1 Magic Shelves"_s);
    EXPECT_EQ(magic.windowTitle(), u"Magic Shelves"_s);
    const QModelIndex magicRow = magic.model()->index(0);
    EXPECT_EQ(magicRow.data(CatalogIndexTileModel::CountLineRole).toString(), u"Book count unavailable"_s);
    EXPECT_EQ(magicRow.data(CatalogIndexTileModel::SymbolRole).toString(), u"sparkles"_s);

    CatalogShelfIndexView shelves(*store, context, false);
    watchModel(shelves.model());
    EXPECT_EQ(shelves.subtitle(), QString::number(store->shelves().size()) + u" Shelves"_s);
    ASSERT_EQ(shelves.model()->rowCount(), int(store->shelves().size()));
    for (int row = 0; row < shelves.model()->rowCount(); ++row) {
        const ShelfSummary &shelf = store->shelves()[std::size_t(row)];
        EXPECT_EQ(shelves.model()->index(row).data().toString(), shelf.name);
        EXPECT_EQ(shelves.model()->index(row).data(CatalogIndexTileModel::CountLineRole).toString(),
                  indexBookCountLine(shelf.bookCount));
    }

    const struct {
        CatalogShelfIndexView *screen;
        CatalogScope scope;
    } cases[] = {
        {&magic, CatalogScope::magicShelf(sharedID, store->magicShelves().front().name)},
        {&shelves, CatalogScope::shelf(sharedID, shelfName)},
    };
    // Both screens exist throughout, so each pass selects the section that belongs to its screen
    // before showing it, and hides the screen afterwards to leave the window area to the next.
    for (const auto &c : cases) {
        runTask(store->selectSection(c.screen->magic() ? CatalogSection::magicShelves : CatalogSection::shelves));
        showScreen(*c.screen);
        ASSERT_TRUE(clickRowNamed(*c.screen->gridView(), c.scope.name()));
        ASSERT_TRUE(waitUntil([&] { return topCollection().has_value(); }));
        EXPECT_EQ(topCollection()->scope, c.scope);
        EXPECT_EQ(topCollection()->title, c.scope.name());
        EXPECT_EQ(topCollection()->defaultSort, BookSort::title);
        waitUntil([&] { return !store->loadingInitial(); });
        c.screen->hide();
    }
}

TEST_F(ShelfIndexTest, noShelvesShowTheEmptyStates)
{
    server->library().shelves.clear();
    server->library().magicShelves.clear();
    signInNow();
    const struct {
        bool magic;
        QString title;
        QString symbol;
    } cases[] = {
        {false, u"No shelves"_s, u"bookmark.fill"_s},
        {true, u"No magic shelves"_s, u"wand.and.stars"_s},
    };
    for (const auto &c : cases) {
        CatalogShelfIndexView screen(*store, context, c.magic);
        EXPECT_EQ(screen.state(), CatalogIndexFrame::State::empty);
        EXPECT_EQ(screen.emptyTitle(), c.title);
        EXPECT_EQ(screen.emptySymbol(), c.symbol);
    }
}

} // namespace
