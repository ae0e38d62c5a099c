/*
 * Builds a catalogue store for tests over a scripted service, in-memory preferences and tokens,
 * and a clock set by hand. The fixture's constructor makes the parts that stay the same for the
 * whole test; makeStore then builds a session, a repository and a store over them. It has to run
 * before failRenewal or succeedRenewal, because both read the account of the session it makes.
 * Tests steer the store through the shared members, by scripting answers in the service or
 * changing the clock.
 */
#pragma once

#include "support/FakeVellacorService.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include "library/BookCache.h"
#include "library/CatalogRepository.h"
#include "library/ReadingHistoryStore.h"
#include "model/VellacorError.h"
#include "server/MemoryRefreshTokenStore.h"
#include "server/VellacorAccountStore.h"
#include "server/VellacorSession.h"
#include "store/CatalogStore.h"
#include "store/DisplayPreferences.h"
#include "support/Clock.h"
#include "support/PreferenceStore.h"

#include <memory>
#include <optional>

namespace tobrin::test {

// The store with its internals within a test's reach.
class TestableStore : public CatalogStore {
public:
    using CatalogStore::CatalogStore;

    using CatalogStore::clearDetail;
    using CatalogStore::rebuildBooks;
    using CatalogStore::syncConnectionState;

    using CatalogStoreState::assignPresence;
    using CatalogStoreState::setAccount;
    using CatalogStoreState::setAppliedSearch;
    using CatalogStoreState::setBookDetail;
    using CatalogStoreState::setBooks;
    using CatalogStoreState::setConnectionState;
    using CatalogStoreState::setLastCatalogUpdate;
    using CatalogStoreState::setListFailure;
    using CatalogStoreState::setOnDeviceBookIDs;
    using CatalogStoreState::setPinnedBookIDs;
    using CatalogStoreState::setShowingCachedData;
    using CatalogStoreState::setTotalBooks;

    using CatalogStore::m_autoPresenceOverlay;
    using CatalogStore::m_baseScope;
    using CatalogStore::m_bookLookup;
    using CatalogStore::m_bookPages;
    using CatalogStore::m_currentCollectionTitle;
    using CatalogStore::m_loadGeneration;
};

// Accounts made here differ in user name alone, so two of them stand for two users of one server.
// The name is decoded as UTF-8.
inline VellacorAccount testAccount(const char *user = "alice")
{
    return VellacorAccount{QUrl(QStringLiteral("https://books.example.org")), QString::fromUtf8(user)};
}

// An empty title is replaced by one made from the id, so testBook(7) is titled "Book 7". A test
// that needs a book without a title has to clear it afterwards.
inline BookSummary testBook(qint64 id, QString title = {}, QStringList authors = {})
{
    BookSummary book;
    book.id = id;
    book.title = title.isEmpty() ? QStringLiteral("Book %1").arg(id) : std::move(title);
    book.authors = std::move(authors);
    return book;
}

// A store over real core objects: an in-memory preference store, a scripted server, no
// catalogue cache and no coordinator, with files in the test's own folder.
class StoreTest : public TempFolderTest {
protected:
    using TokenReply = FakeVellacorService::TokenReply;

    // Leaves session, repository and preferences null until makeStore fills them.
    StoreTest()
        : clock(std::make_shared<ManualClock>(700'000'000))
        , defaults(std::make_shared<MemoryPreferenceStore>())
        , accounts(std::make_shared<VellacorAccountStore>(defaults))
        , service(std::make_shared<FakeVellacorService>())
        , tokens(std::make_shared<MemoryRefreshTokenStore>())
        , bookCache(std::make_shared<BookCache>(pathIn(QStringLiteral("Books")), paths()))
        , history(std::make_shared<ReadingHistoryStore>(pathIn(QStringLiteral("history")), paths(), clock))
    {
    }

    // The store signed in as `account` (or signed out), over display preferences read from
    // `defaults` as they are now.
    std::unique_ptr<TestableStore> makeStore(std::optional<VellacorAccount> account = testAccount())
    {
        // The session and the store get the same account, so they start out agreeing on who is
        // signed in. Another call replaces the session and repository held by the fixture, and the
        // renewal helpers then act on the newer session.
        session = std::make_shared<VellacorSession>(service, tokens, accounts, account, clock);
        repository = std::make_shared<CatalogRepository>(service, session, nullptr, clock, bookCache);
        // Built when the fixture holds none, so a test may put its own object here first, and a
        // second store shares the one already there.
        if (!preferences)
            preferences = std::make_shared<DisplayPreferences>(defaults);
        return std::make_unique<TestableStore>(repository, bookCache, accounts, account, preferences, nullptr, history,
                                               clock);
    }

    // Leaves the session in the state a token renewal that fails with `error` leaves behind.
    template<typename Error>
    void failRenewal(Error error)
    {
        // Restoring needs a saved token to renew, and the dereference needs a session made with an
        // account, not a signed-out one.
        runTask(tokens->save(QStringLiteral("r0"), *session->currentAccount()));
        service->answerRefresh(TokenReply::failure(std::move(error)));
        // An exception of any type passes, so a test that cares about the kind of failure checks
        // the state it leaves.
        EXPECT_ANY_THROW(runTask(session->restore()));
    }

    // Answers the saved "r0" with "a1" and "r1", so the old refresh token can be told from the new
    // one. Nothing here expects an exception, so one thrown by the restore fails the test.
    void succeedRenewal()
    {
        runTask(tokens->save(QStringLiteral("r0"), *session->currentAccount()));
        service->answerRefresh(
            TokenReply::success(VellacorTokens{QStringLiteral("a1"), QStringLiteral("r1"), 3600, {}}));
        runTask(session->restore());
    }

    // Members are initialised in the order declared here: clock has to stay above history, and
    // defaults above accounts, since the later ones are built from the earlier.
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<MemoryPreferenceStore> defaults;
    std::shared_ptr<VellacorAccountStore> accounts;
    std::shared_ptr<FakeVellacorService> service;
    std::shared_ptr<MemoryRefreshTokenStore> tokens;
    std::shared_ptr<BookCache> bookCache;
    std::shared_ptr<ReadingHistoryStore> history;
    std::shared_ptr<VellacorSession> session;
    std::shared_ptr<CatalogRepository> repository;
    std::shared_ptr<DisplayPreferences> preferences;
};

} // namespace tobrin::test
