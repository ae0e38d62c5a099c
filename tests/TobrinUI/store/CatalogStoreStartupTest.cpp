/*
 * Runs a catalogue store against a fake Vellacor server and checks what it shows, and which
 * requests it sends, as an account starts up, signs in, switches, refreshes and signs out. The
 * tests mostly sign a store in, run a task such as start, refresh or signOut to its end, and read
 * the server's request log from an index taken just before. Stores made within one test share the
 * fixture's server and saved state, so a second store can start from what the first one left.
 * Where timing matters, a held reply or a short pause keeps one task open while another is begun.
 */
#include "ServerStoreTesting.h"

#include "model/UserMessage.h"
#include "support/SharedTask.h"
#include "support/Sleep.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;
using namespace Qt::StringLiterals;

namespace {

// Refresh tokens in memory whose removal fails, as a locked keychain's would.
class UnremovableTokens final : public RefreshTokenStoring {
public:
    // The inner store is shared with the fixture, so reads and saves reach the tokens a sign-in
    // has already put there; only removal behaves differently.
    explicit UnremovableTokens(std::shared_ptr<MemoryRefreshTokenStore> inner)
        : m_inner(std::move(inner))
    {
    }
    QCoro::Task<std::optional<QString>> token(VellacorAccount account) override { return m_inner->token(account); }
    QCoro::Task<void> save(QString token, VellacorAccount account) override { return m_inner->save(token, account); }
    QCoro::Task<void> removeToken(VellacorAccount) override { return refuse(); }

private:
    static QCoro::Task<void> refuse()
    {
        throw VellacorError::invalidResponse(u"The keychain is locked."_s);
        // Not reached, but its presence makes this function a coroutine: the exception is kept in
        // the task and thrown to whoever awaits it, instead of leaving the call to removeToken
        // itself.
        co_return;
    }
    std::shared_ptr<MemoryRefreshTokenStore> m_inner;
};

class CatalogStoreStartupTest : public ServerStoreTest {
protected:
    // Signs in once, so that the saved account, its token and the cached first page exist.
    void signInOnce()
    {
        // This store serves only the sign-in. What a store made later shows of the account comes
        // from the saved state, not from this object.
        auto first = makeStore();
        signIn(*first, *server);
        // A full first page has 50 books. A failed ASSERT in a helper like this ends only the
        // helper, and the calling test goes on.
        ASSERT_EQ(first->books().size(), 50u);
    }
};

} // namespace

TEST_F(CatalogStoreStartupTest, StartShowsTheCacheBeforeItsFirstRequestThenRestoresThenAsksTheServer)
{
    signInOnce();
    const auto store = makeStore();
    // Counted after the first store's sign-in, so that its requests stay out of the comparison.
    const qsizetype before = requestCount();
    // Filled by the first signal that finds books, with the number of requests sent until then. If
    // no such signal comes it stays empty, which also fails the comparison with 0 below.
    std::optional<qsizetype> requestsWhenShown;
    QObject::connect(store.get(), &CatalogStore::booksChanged, [&] {
        if (!requestsWhenShown && !store->books().empty())
            requestsWhenShown = requestCount() - before;
    });

    runTask(store->start());

    EXPECT_EQ(requestsWhenShown, 0);
    const QStringList log = requestsSince(before);
    ASSERT_FALSE(log.isEmpty());
    // The log keeps the order of the requests, so the first entry proves that the session is
    // restored before anything is asked of the catalogue.
    EXPECT_EQ(log.front(), u"POST /api/v1/auth/refresh"_s);
    EXPECT_TRUE(log.contains(u"GET /api/v1/app/filter-options"_s));
    EXPECT_TRUE(log.contains(u"GET /api/v1/app/books"_s));
    EXPECT_EQ(store->connectionState(), ConnectionState::connected());
    EXPECT_EQ(store->books().size(), 50u);
    EXPECT_FALSE(store->showingCachedData());
    EXPECT_GT(store->catalogBookCount(), 0);
    EXPECT_FALSE(store->lastError());

    // Once per process.
    const qsizetype after = requestCount();
    runTask(store->start());
    EXPECT_EQ(requestCount(), after);
}

// A restore that fails is said where nothing else shows: cached books hide a server that fails,
// but a sign-in the server refuses takes the catalogue away, and the sign-in form shown in
// its place says why, cached books or not.
TEST_F(CatalogStoreStartupTest, AFailedRestoreIsShownOnlyWhereNothingElseShows)
{
    struct Case {
        const char *name;
        bool cachedBooks;
        bool refused; // else the server fails (503)
    };
    // Built from the error itself, so that the test compares with the text users get for it and
    // does not repeat the wording.
    const std::optional<QString> noLongerValid =
        userMessage(std::make_exception_ptr(VellacorError::authenticationRequired()));
    for (const Case c :
         {Case{"a failure, cached books hide it", true, false}, Case{"refused, over cached books", true, true},
          Case{"refused, over an empty cache", false, true}}) {
        SCOPED_TRACE(c.name);
        openCache(c.cachedBooks ? u"Catalog"_s : u"EmptyCatalog"_s);
        signInOnce();
        // The sign-in above has filled the cache it ran with. Opening another under a name not
        // used before leaves the account and its token saved, but no books to show.
        if (!c.cachedBooks)
            openCache(u"Catalog %1"_s.arg(QUuid::createUuid().toString()));
        preferences->setAutoSwitchToOnDevice(false);
        server->options().refuseRefresh = c.refused;
        if (!c.refused)
            server->injectFault("POST", u"/api/v1/auth/refresh"_s, FakeFault::answering(503));
        const auto store = makeStore();
        // A message is planted first, so that an empty one afterwards proves that start cleared
        // it, and not merely that nothing was set.
        store->setLastError(u"an older message"_s);

        runTask(store->start());

        // This holds for a refusal too: cached books stay in the list, and it is the connection
        // state that tells the two cases over a filled cache apart.
        EXPECT_EQ(store->books().empty(), !c.cachedBooks);
        if (c.refused) {
            EXPECT_EQ(store->lastError(), noLongerValid);
            EXPECT_EQ(store->connectionState(), ConnectionState::authenticationRequired());
        } else {
            EXPECT_EQ(store->lastError(), std::nullopt);
            EXPECT_TRUE(store->canBrowseCatalog());
        }
        // The server serves all the cases, and the next one begins with a sign-in, so both
        // settings are taken back first.
        server->options().refuseRefresh = false;
        server->clearFaults();
    }
}

TEST_F(CatalogStoreStartupTest, WithoutASavedAccountStartLoadsNothing)
{
    const auto store = makeStore();
    runTask(store->start());
    // No index is needed, as nothing has signed in before: a count of 0 covers the whole test so
    // far. The connection test below runs after this check and only has to answer false.
    EXPECT_EQ(requestCount(), 0);
    EXPECT_TRUE(store->books().empty());
    EXPECT_FALSE(runTask(store->testConnection()));
}

TEST_F(CatalogStoreStartupTest, ARefusedSignInSaysWhyAndLeavesTheStoreSignedOut)
{
    const QString refused = u"Vellacor did not accept this user name and password."_s;
    // Only the bad address has a message of its own. A wrong password, a blank user name and an
    // empty password all end in the same text, so the form does not tell which part was at fault.
    const struct {
        const char *name;
        QString host;
        QString username;
        QString password;
        QString message;
    } cases[] = {
        {"a bad address", u"not a server"_s, u"reader"_s, u"pw"_s, u"Enter a valid Vellacor server URL."_s},
        {"a wrong password", server->origin().toString(), server->options().username, u"wrong"_s, refused},
        {"a blank user name", server->origin().toString(), u"  "_s, u"pw"_s, refused},
        {"an empty password", server->origin().toString(), server->options().username, QString(), refused},
    };
    // Each case gets a store of its own, so a message left by one case cannot satisfy the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = makeStore();
        runTask(store->signIn(c.host, c.username, c.password));
        EXPECT_EQ(store->lastError(), c.message);
        EXPECT_FALSE(store->loadingInitial());
        EXPECT_FALSE(store->account());
    }
}

TEST_F(CatalogStoreStartupTest, SignOutLetsTheChainedWriteFinishBeforeThePurgeAndSendsNothing)
{
    const auto store = makeStore();
    signIn(*store, *server);
    // Taken before the sign-out, so that the check below is about the wait that belonged to this
    // account.
    const CancellationToken reportWait = store->m_progressReportCancel.token();
    // Has three states: empty until the write ends, then whether the session still had its account
    // at that moment. Comparing with true therefore fails both when signOut did not wait for the
    // write and when the purge came first. The shared pointer keeps the value alive for a task
    // that might outlast the test body.
    auto stillSignedIn = std::make_shared<std::optional<bool>>();
    store->m_progressPersistenceTask =
        SharedTask<void>::start([session = session, stillSignedIn](CancellationToken) -> QCoro::Task<void> {
            // The inner coroutine takes its values as parameters, which are copied into its frame.
            // Captures would live in the lambda object, a temporary that is gone after this return
            // statement, while the coroutine is still asleep.
            return
                [](std::shared_ptr<VellacorSession> s, std::shared_ptr<std::optional<bool>> seen) -> QCoro::Task<void> {
                    // The pause gives a sign-out that does not wait 80 ms to purge the account
                    // first, which the value read afterwards would then show as false.
                    auto pause = sleepFor(std::chrono::milliseconds(80));
                    co_await std::move(pause);
                    *seen = s->currentAccount().has_value();
                }(session, stillSignedIn);
        });
    const qsizetype before = requestCount();

    runTask(store->signOut());

    EXPECT_TRUE(reportWait.isCancelled());
    EXPECT_EQ(*stillSignedIn, true);
    EXPECT_TRUE(requestsSince(before).filter(u"progress"_s).isEmpty());
    EXPECT_FALSE(store->account());
    EXPECT_EQ(store->connectionState(), ConnectionState::signedOut());
    EXPECT_TRUE(store->books().empty());
    EXPECT_TRUE(store->libraries().empty());
    EXPECT_EQ(store->progressStatusLabel(), u"Off"_s);
    EXPECT_FALSE(store->lastError());
}

TEST_F(CatalogStoreStartupTest, AFailingPurgeIsShownAndTheStoreIsSignedOutAllTheSame)
{
    const auto store = makeStore();
    signIn(*store, *server);
    // Replaces the fixture's session once the sign-in is done. It has the same saved account and
    // the same tokens, so the one difference is that removing the token during sign-out throws.
    session = std::make_shared<VellacorSession>(service, std::make_shared<UnremovableTokens>(tokens), accounts,
                                                accounts->load());
    // The store keeps its repository; its session is the one whose sign-out fails.
    const auto failing = std::make_unique<ListsStore>(
        std::make_shared<CatalogRepository>(service, session, cache, Clock::system(), bookCache), bookCache, accounts,
        accounts->load(), preferences, nullptr, history, Clock::system());

    runTask(failing->signOut());

    // The message joins the general sentence for an invalid response with the detail thrown by
    // refuse().
    EXPECT_EQ(failing->lastError(), u"Vellacor returned an invalid response. The keychain is locked."_s);
    EXPECT_FALSE(failing->account());
    EXPECT_EQ(failing->connectionState(), ConnectionState::signedOut());
}

TEST_F(CatalogStoreStartupTest, SignOutLeavesNoAnswerOfTheOldAccount)
{
    preferences->setProgressSyncMode(ProgressSyncMode::jump);
    const auto store = makeStore();
    signIn(*store, *server);
    // Both values are planted by hand, so that the sign-out has something to clear; the label
    // checked below confirms that the sync time has taken effect.
    store->setReaderJump(ReaderJump{7, 0.5});
    store->setLastProgressSync(Timestamp(1000));
    store->refreshProgressStatus();
    ASSERT_EQ(store->progressStatusLabel(), u"On · up to date"_s);

    runTask(store->signOut());

    EXPECT_FALSE(store->readerJump());
    EXPECT_FALSE(store->lastProgressSync());
    EXPECT_FALSE(store->progressResult());
    // The sync mode is a preference and outlives the account, so the label still says On. Only the
    // part that came from the last sync is gone.
    EXPECT_EQ(store->progressStatusLabel(), u"On"_s);
}

TEST_F(CatalogStoreStartupTest, SignInToAnotherAccountKeepsNothingOfTheFirst)
{
    FakeVellacorServer other(libraryOf(90, 7));
    const auto store = makeStore();
    signIn(*store, *server);
    // The series index and the books of one series are loaded first, so that the lookup, the
    // series list and the series books can all hold entries of the first account when the second
    // signs in.
    runTask(store->selectSection(CatalogSection::series));
    const QString seriesName = store->series().front().seriesName;
    runTask(store->loadSeriesBooksIfNeeded(seriesName));
    ASSERT_FALSE(store->m_bookLookup.isEmpty());
    const quint64 epoch = store->m_accountEpoch;

    signIn(*store, other);

    // The epoch has to grow with each change of account: a value noted under the first account
    // must not match any more under the second.
    EXPECT_GT(store->m_accountEpoch, epoch);
    // Every summary the store knows is the other server's own.
    for (auto it = store->m_bookLookup.cbegin(); it != store->m_bookLookup.cend(); ++it) {
        const FakeBook *book = other.library().book(it.key());
        // An id the other server does not have is a leftover of the first account. Where both
        // servers use the same id, the title below tells the two books apart.
        ASSERT_NE(book, nullptr) << it.key();
        EXPECT_EQ(it.value().title, book->title);
    }
    EXPECT_TRUE(store->seriesBooks().isEmpty());
    EXPECT_TRUE(store->series().empty());
    // The expected total is asked of the repository, which by now speaks for the second account,
    // with the very query the store shows.
    const auto all = runTask(repository->books(store->currentQuery(), 0));
    EXPECT_EQ(store->catalogBookCount(), all.totalElements);
}

TEST_F(CatalogStoreStartupTest, AnAuthorPageOfTheOldAccountArrivingAfterTheNextSignInIsDropped)
{
    FakeVellacorServer other(libraryOf(90, 7));
    // The second server's own authors request is stalled, so the new account brings no authors by
    // itself, and any that appear could only come from the old page.
    other.injectFault("GET", u"/api/v1/app/authors"_s, FakeFault::stalling());
    const auto store = makeStore();
    signIn(*store, *server);
    const auto oldPage = std::make_shared<HeldReplies>();
    server->injectFault("GET", u"/api/v1/app/authors"_s, FakeFault::held(oldPage));

    // The task runs on the call up to its first wait and stays open. The spin below makes sure
    // that the request has reached the first server before the account changes; otherwise there
    // would be no old answer to arrive late.
    auto authors = store->selectSection(CatalogSection::authors);
    ASSERT_TRUE(spinUntil([&] { return oldPage->waiting() > 0; }));
    signIn(*store, other);
    // Cleared here, so that the check at the end sees only what the late page causes.
    store->setLastError(std::nullopt);
    oldPage->release();
    // Run to its end, so that the late answer has been dealt with before the lists are checked.
    runTask(std::move(authors));

    EXPECT_TRUE(store->authors().empty());
    EXPECT_FALSE(store->lastError());
    EXPECT_FALSE(store->loadingIndex());
}

TEST_F(CatalogStoreStartupTest, RefreshReloadsWhatIsShown)
{
    const auto store = makeStore();
    signIn(*store, *server);
    const LibrarySummary library = store->libraries().front();
    struct Case {
        const char *name;
        CatalogSection section;
        bool collection;
        bool listReloaded; // a page of 50 asked for (the counts ask for pages of 1)
        int shelfRequests;
    };
    const Case cases[] = {
        {"all books", CatalogSection::allBooks, false, true, 1},
        {"a collection above the series index", CatalogSection::series, true, true, 1},
        {"the shelves section again", CatalogSection::shelves, false, false, 2},
    };
    // One store goes through all the cases in turn, so each starts from the section the case
    // before left open. The index is taken after the navigation, and only the refresh is counted.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(store->selectSection(c.section));
        // With a collection open above the series index, the refresh has to reload the
        // collection's page of 50, although the section is still series.
        if (c.collection)
            runTask(store->openCollection(library.name, CatalogScope::library(library.id, library.name),
                                          BookSort::title, SortDirection::ascending));
        const qsizetype before = requestCount();
        runTask(store->refresh());
        bool listReloaded = false;
        int shelfRequests = 0;
        for (qsizetype i = before; i < requestCount(); ++i) {
            const RecordedRequest &request = server->requests()[i];
            listReloaded |= request.path == u"/api/v1/app/books"_s && request.rawQuery.contains("size=50");
            shelfRequests += request.path == u"/api/v1/app/shelves"_s;
        }
        EXPECT_EQ(listReloaded, c.listReloaded);
        // Outside the shelves section a refresh asks for the shelves once; within it, twice, and
        // no page of books is asked for.
        EXPECT_EQ(shelfRequests, c.shelfRequests);
    }
}

TEST_F(CatalogStoreStartupTest, ANavigationWhileStartRunsKeepsTheUsersCollection)
{
    signInOnce();
    const FakeLibraryRecord library = server->library().libraries.front();
    const CatalogScope libraryScope = CatalogScope::library(library.id, library.name);
    struct Case {
        const char *name;
        bool duringRestore; // else while this computer's books are read, before the defaults
        bool opensLibrary;  // else the sort of All Books is changed
    };
    const Case cases[] = {
        {"a library opened before the defaults", false, true},
        {"the order changed before the defaults", false, false},
        {"a library opened while the session is restored", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The session is restored once the navigation has begun.
        const auto restored = std::make_shared<HeldReplies>();
        if (c.duringRestore)
            server->injectFault("POST", u"/api/v1/auth/refresh"_s, FakeFault::held(restored), 1);
        const auto store = makeStore();

        // start() runs on the call up to its first wait and returns with the rest pending. In the
        // first two cases the navigation follows at once, without the event loop turning in
        // between; in the third the loop turns until the renewal is held at the server.
        auto starting = store->start();
        if (c.duringRestore) {
            ASSERT_TRUE(spinUntil([&] { return restored->waiting() == 1; }));
        }
        // Counted just before the navigation. If start went on to load its default list as well,
        // that request would fall into this range and make the count 2.
        const qsizetype navigatedAt = requestCount();
        auto navigating = c.opensLibrary
            ? store->openSidebarCollection(library.name, libraryScope, BookSort::title, SortDirection::ascending)
            : store->updateSort(BookSort::title, SortDirection::descending);
        // Lets the renewal be answered only now that the navigation has begun. In the first two
        // cases nothing is held, and this changes nothing.
        restored->release();
        // Both tasks must have ended before the requests are counted, since either one could still
        // send a list request.
        runTask(std::move(navigating));
        runTask(std::move(starting));

        // The list the user chose is asked for once, by the navigation itself.
        int listRequests = 0;
        for (qsizetype i = navigatedAt; i < requestCount(); ++i) {
            const RecordedRequest &request = server->requests()[i];
            listRequests += request.path == u"/api/v1/app/books"_s && request.rawQuery.contains("size=50");
        }
        EXPECT_EQ(listRequests, 1);
        EXPECT_EQ(store->collectionTitle(), c.opensLibrary ? library.name : u"All Books"_s);
        EXPECT_EQ(store->m_baseScope, c.opensLibrary ? libraryScope : CatalogScope::all());
        EXPECT_EQ(store->sortDirection(), c.opensLibrary ? SortDirection::ascending : SortDirection::descending);
        // Asked after the counting loop, so this request of the test's own does not disturb the
        // count.
        const auto expected = runTask(repository->books(store->currentQuery(), 0));
        EXPECT_EQ(idsOf(store->books()), idsOf(expected.content));
        EXPECT_FALSE(store->showingCachedData());
        EXPECT_EQ(store->connectionState(), ConnectionState::connected());
        server->clearFaults();
    }
}

TEST_F(CatalogStoreStartupTest, RequestsMadeTogetherThatNeedANewTokenShareOneRenewal)
{
    enum class Need { expired, refused };
    struct Case {
        const char *name;
        Need need;
        bool renewalFails; // the server answers 503 to it (and, with an expired token, to all), after a pause
        ConnectionState::Kind state;
    };
    const Case cases[] = {
        {"an expired token, renewed", Need::expired, false, ConnectionState::Kind::connected},
        {"an expired token, the server unreachable", Need::expired, true, ConnectionState::Kind::serverError},
        {"a refused token, renewed", Need::refused, false, ConnectionState::Kind::connected},
        {"a refused token, the renewal failing", Need::refused, true, ConnectionState::Kind::serverError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An expired token: the one the sign-in hands out is already too old to be used again.
        server->options().accessTokenLifetime = c.need == Need::expired ? 1 : 3600;
        const auto store = makeStore();
        signIn(*store, *server);
        // Set back once the short-lived token is out. Otherwise the renewed token would be too old
        // as well, and further renewals would spoil the count.
        server->options().accessTokenLifetime = 3600;
        // This token is still young, so its age gives the store no reason to renew it; the
        // server's refusal does.
        if (c.need == Need::refused)
            server->revokeAccessToken();
        // The pause of 50 ms keeps the failing renewal open long enough for the other requests to
        // join it and share its outcome.
        const FakeFault unavailable = FakeFault::answering(503, std::chrono::milliseconds(50));
        // With an expired token every call under /api/ fails. With a refused one only the renewal
        // does, because the catalogue requests must still get the refusal that sets the renewal
        // off.
        if (c.renewalFails)
            server->injectFault("", c.need == Need::expired ? u"/api/*"_s : u"/api/v1/auth/refresh"_s, unavailable);
        const qsizetype before = requestCount();
        const auto renewals = [&] { return requestsSince(before).count(u"POST /api/v1/auth/refresh"_s); };

        // The dashboard's rails and the book page ask at once.
        const LibrarySummary library = store->libraries().front();
        // Four rails and the book page make five tasks. All of them are started before the first
        // is run to its end, so they need the new token at the same time.
        std::vector<QCoro::Task<std::vector<BookSummary>>> rails;
        rails.push_back(store->previewBooks(CatalogScope::all(), 10));
        rails.push_back(store->previewBooks(CatalogScope::library(library.id, library.name), 10));
        rails.push_back(store->previewBooks(CatalogScope::unshelved(), 10));
        rails.push_back(store->recentlyAddedBooks(10));
        auto detail = store->loadDetail(store->books().front().id, true);
        // The tasks have already begun; running them in turn only collects them. A task can be
        // moved but not copied, hence the move.
        for (auto &rail : rails)
            runTask(std::move(rail));
        runTask(std::move(detail));

        EXPECT_EQ(renewals(), 1);
        EXPECT_EQ(store->connectionState().kind(), c.state);
        if (c.renewalFails) {
            // A request after the failure tries again.
            runTask(store->recentlyAddedBooks(10));
            // A failed renewal is not held on to. The count still starts at the same index, so the
            // shared attempt and the new one make 2.
            EXPECT_EQ(renewals(), 2);
        }
        server->clearFaults();
    }
}
