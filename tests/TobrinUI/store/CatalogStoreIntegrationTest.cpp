/*
 * Takes one large library through a whole session against the test server: sign-in, paging through
 * books and authors, a restart, working offline and sign-out. The steps build on each other,
 * because the second store starts from the account and the first page that the first store left
 * behind. Requests are counted to tell answers from the cache and answers from the server apart.
 */
#include "ServerStoreTesting.h"

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;
using namespace Qt::StringLiterals;

namespace {

class CatalogStoreIntegrationTest : public ServerStoreTest {
protected:
    CatalogStoreIntegrationTest()
        : ServerStoreTest(2000, 120)
    {
    }
};

} // namespace

TEST_F(CatalogStoreIntegrationTest, ALargeLibraryFromSignInToSignOut)
{
    {
        const auto store = makeStore();
        signIn(*store, *server);
        ASSERT_EQ(store->books().size(), 50u);
        // Each call passes the last book shown, which brings in the next page: 50 + 3 * 50 = 200.
        // Pages count from 0, so after pages 0 to 3 the next one is 4.
        for (int page = 1; page <= 3; ++page)
            runTask(store->loadMoreIfNeeded(store->books().back().id));
        EXPECT_EQ(store->books().size(), 200u);
        EXPECT_EQ(store->m_nextBookPage, 4);
        EXPECT_GT(store->catalogBookCount(), 1000);

        const LibrarySummary library = store->libraries().front();
        runTask(store->openSidebarCollection(library.name, CatalogScope::library(library.id, library.name),
                                             BookSort::title, SortDirection::ascending));
        EXPECT_EQ(store->totalBooks(), library.bookCount);
        EXPECT_EQ(store->section(), CatalogSection::allBooks);

        runTask(store->selectSection(CatalogSection::authors));
        ASSERT_EQ(store->authors().size(), 50u);
        runTask(store->loadMoreAuthorsIfNeeded(store->authors().back().id));
        EXPECT_GT(store->authors().size(), 50u);
        EXPECT_FALSE(store->loadingIndex());
        EXPECT_FALSE(store->lastError());
    }

    // A new store from the saved account shows the cached first page before it restores.
    const auto store = makeStore();
    const qsizetype before = requestCount();
    // Stays empty if no signal arrives with books, so the comparison with 0 below fails in that
    // case too.
    std::optional<qsizetype> requestsWhenShown;
    QObject::connect(store.get(), &CatalogStore::booksChanged, [&] {
        if (!requestsWhenShown && !store->books().empty())
            requestsWhenShown = requestCount() - before;
    });
    runTask(store->start());
    EXPECT_EQ(requestsWhenShown, 0);
    EXPECT_EQ(store->connectionState(), ConnectionState::connected());

    store->setWorkOffline(true);
    const qsizetype offline = requestCount();
    // The cast reaches every section only while they are numbered from 0 without gaps and settings
    // comes last.
    for (int raw = 0; raw <= int(CatalogSection::settings); ++raw)
        runTask(store->selectSection(CatalogSection(raw)));
    EXPECT_EQ(requestCount(), offline);

    store->setWorkOffline(false);
    runTask(store->signOut());
    EXPECT_FALSE(store->account());
    EXPECT_FALSE(accounts->load());
    EXPECT_TRUE(store->books().empty());
    EXPECT_FALSE(store->canBrowseCatalog());
}
