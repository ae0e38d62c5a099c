// The connection the store publishes after a renewal of the access token failed: the next
// answer the server gives brings it back, whatever asked for it.

#include "ServerStoreTesting.h"

#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tobrin;
using namespace tobrin::test;
using namespace Qt::StringLiterals;

namespace {

class CatalogStoreRenewalTest : public ServerStoreTest { };

} // namespace

TEST_F(CatalogStoreRenewalTest, aRenewalThatFailedOnceLeavesNoServerErrorOnceTheServerAnswers)
{
    const struct {
        const char *what;
        std::function<void(ListsStore &)> ask; // what asks the server after the failure
    } cases[] = {
        {"a book page", [](ListsStore &store) { runTask(store.loadDetail(store.books().back().id, true)); }},
        {"the list", [](ListsStore &store) { runTask(store.reloadList()); }},
        {"a rail", [](ListsStore &store) { runTask(store.recentlyAddedBooks(10)); }},
        {"a cover", [](ListsStore &store) { runTask(store.loadCover(store.books().back().id, u"none"_s)); }},
        {"a download", [](ListsStore &store) { runTask(store.downloadBook(store.books().back().id)); }},
        // A reader window asks the repository itself.
        {"a reader window's request",
         [](ListsStore &store) {
             const qint64 id = store.books().back().id;
             runTask(store.repository()->bookDetail(id, store.summary(id)));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto store = makeStore();
        signIn(*store, *server);
        ASSERT_EQ(store->connectionState(), ConnectionState::connected());

        // The server forgets the access token, and the renewal that follows answers 500 once.
        server->revokeAccessToken();
        server->injectFault("POST", u"/api/v1/auth/refresh"_s, FakeFault::answering(500), 1);
        runTask(store->loadDetail(store->books().front().id, true));
        ASSERT_EQ(store->connectionState(), ConnectionState::serverError(500));

        c.ask(*store);
        EXPECT_EQ(session->connectionState(), ConnectionState::connected());
        EXPECT_TRUE(tobrin::test::waitFor([&] { return store->connectionState() == ConnectionState::connected(); }))
            << store->connectionState().label().toStdString();
        server->clearFaults();
    }
}
