#include "IndexScreenTesting.h"

#include "browse/CatalogAuthorIndexView.h"
#include "kit/CatalogContentUnavailable.h"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace tobrin;
using namespace tobrin::test;

namespace {

class AuthorIndexTest : public IndexScreenTest {
protected:
    AuthorIndexTest()
        : IndexScreenTest(120, 120)
    {
    }
};

TEST_F(AuthorIndexTest, showsLoadingThenTheLoadedAuthors)
{
    signInNow();
    // The first page waits until the screen has been seen while it loads.
    const auto firstPage = std::make_shared<HeldReplies>();
    server->injectFault("GET", u"/api/v1/app/authors"_s, FakeFault::held(firstPage), 1);
    auto select = store->selectSection(CatalogSection::authors);
    ASSERT_TRUE(waitUntil([&] { return store->loadingIndex() && firstPage->waiting() == 1; }));
    CatalogAuthorIndexView screen(*store, context);
    watchModel(screen.model());
    EXPECT_EQ(screen.state(), CatalogIndexFrame::State::loading);
    EXPECT_EQ(screen.loadingLabel(), u"Loading authors…"_s);
    EXPECT_EQ(screen.subtitle(), u"0 Authors"_s);
    firstPage->release();
    runTask(std::move(select));

    ASSERT_TRUE(waitUntil([&] { return screen.state() == CatalogIndexFrame::State::grid; }));
    EXPECT_EQ(screen.model()->rowCount(), 50);
    EXPECT_EQ(screen.subtitle(), u"50 Authors"_s);
    for (int row = 0; row < screen.model()->rowCount(); ++row) {
        const AuthorSummary &author = store->authors()[std::size_t(row)];
        const QModelIndex index = screen.model()->index(row);
        EXPECT_EQ(index.data().toString(), author.name);
        EXPECT_EQ(index.data(CatalogIndexTileModel::CountLineRole).toString(), indexBookCountLine(author.bookCount));
        EXPECT_EQ(index.data(CatalogIndexTileModel::SymbolRole).toString(),
                  author.hasPhoto ? u"person.crop.circle.fill"_s : u"person.crop.circle"_s);
    }
}

// A first page that fails with the server away is said in the screen itself, with the error's
// text and Try Again, never as an alert; Try Again lists the authors once the server is back.
TEST_F(AuthorIndexTest, aFailedFirstPageIsSaidInTheScreenAndTryAgainListsTheAuthors)
{
    signInNow();
    server->injectFault({}, u"/api/*"_s, FakeFault::cutAfter(0));
    runTask(store->selectSection(CatalogSection::authors));
    ASSERT_TRUE(waitUntil([&] { return !store->loadingIndex(); }));
    CatalogAuthorIndexView screen(*store, context);
    showScreen(screen);
    EXPECT_EQ(screen.state(), CatalogIndexFrame::State::failed);
    EXPECT_EQ(screen.failure()->title(), u"Could not load authors"_s);
    EXPECT_EQ(screen.failure()->symbol(), u"wifi.slash"_s);
    ASSERT_TRUE(store->indexFailure().has_value());
    EXPECT_EQ(screen.failure()->description(), *store->indexFailure());
    EXPECT_FALSE(store->lastError().has_value()) << "no alert";
    EXPECT_FALSE(screen.gridSpinner()->isVisible());
    QPushButton *tryAgain = screen.failure()->actionButton();
    ASSERT_TRUE(tryAgain->isVisible());
    EXPECT_EQ(tryAgain->text(), u"Try Again"_s);

    server->clearFaults();
    QTest::mouseClick(tryAgain, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return screen.state() == CatalogIndexFrame::State::grid; }));
    EXPECT_EQ(screen.model()->rowCount(), 50);
    EXPECT_FALSE(store->indexFailure().has_value());
    EXPECT_FALSE(store->lastError().has_value());
}

TEST_F(AuthorIndexTest, theNextPageWaitsForTheLastLoadedAuthorToComeIntoView)
{
    signInNow();
    for (const CatalogViewMode mode : {CatalogViewMode::list, CatalogViewMode::grid}) {
        SCOPED_TRACE(mode == CatalogViewMode::grid ? "grid" : "list");
        runTask(store->selectSection(CatalogSection::authors));
        ASSERT_TRUE(waitUntil([&] { return !store->loadingIndex(); }));
        ASSERT_EQ(store->authors().size(), 50u);
        preferences->setViewMode(mode);
        // The store pages by 50 over the server's larger pages, so the store's list is what shows
        // whether a page was asked for.
        QSignalSpy pages(store.get(), &CatalogStoreState::loadingIndexChanged);

        CatalogAuthorIndexView screen(*store, context);
        watchModel(screen.model());
        showScreen(screen);
        CatalogIndexTileView *view = mode == CatalogViewMode::grid ? screen.gridView() : screen.listView();
        ASSERT_TRUE(view->isVisible());
        // Up to the author before the last: nothing is asked for.
        view->scrollTo(screen.model()->index(47), QAbstractItemView::PositionAtBottom);
        QTest::qWait(150);
        const QRect last = view->visualRect(screen.model()->index(49));
        ASSERT_FALSE(last.intersects(view->viewport()->rect()));
        EXPECT_EQ(pages.size(), 0);
        EXPECT_EQ(store->authors().size(), 50u);

        // The 50th comes into view: the next page, appended below.
        view->scrollTo(screen.model()->index(49));
        ASSERT_TRUE(waitUntil([&] { return store->authors().size() > 50; }));
        ASSERT_TRUE(waitUntil([&] { return !store->loadingIndex(); }));
        EXPECT_EQ(pages.size(), 2); // one page: started and ended
        ASSERT_TRUE(waitUntil([&] { return screen.model()->rowCount() == int(store->authors().size()); }));
        EXPECT_EQ(screen.subtitle(), QString::number(store->authors().size()) + u" Authors"_s);
        waitUntil([&] { return !store->loadingIndex(); });
    }
}

TEST_F(AuthorIndexTest, theGridShowsProgressUnderItsTilesWhileAPageLoads)
{
    signInNow();
    for (const CatalogViewMode mode : {CatalogViewMode::grid, CatalogViewMode::list}) {
        SCOPED_TRACE(mode == CatalogViewMode::grid ? "grid" : "list");
        runTask(store->selectSection(CatalogSection::authors));
        ASSERT_TRUE(waitUntil([&] { return !store->loadingIndex() && !store->authors().empty(); }));
        preferences->setViewMode(mode);
        CatalogAuthorIndexView screen(*store, context);
        showScreen(screen);
        // What the screen shows at the moment the page starts loading.
        std::vector<std::pair<bool, CatalogIndexFrame::State>> seen;
        QObject::connect(store.get(), &CatalogStoreState::loadingIndexChanged, &screen, [&] {
            if (store->loadingIndex())
                seen.emplace_back(screen.gridSpinner()->isVisible(), screen.state());
        });
        runTask(store->loadMoreAuthorsIfNeeded(store->authors().back().id));
        ASSERT_EQ(seen.size(), 1u);
        // Authors stay shown while the page loads; only the grid adds its progress bar.
        EXPECT_EQ(seen.front().first, mode == CatalogViewMode::grid);
        EXPECT_EQ(seen.front().second,
                  mode == CatalogViewMode::grid ? CatalogIndexFrame::State::grid : CatalogIndexFrame::State::list);
        EXPECT_FALSE(screen.gridSpinner()->isVisible());
    }
}

} // namespace
