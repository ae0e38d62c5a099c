// The production object graph, built in a temporary folder over a fake keychain and a fake
// server on 127.0.0.1.

#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include "library/CatalogCache.h"
#include "server/FileRefreshTokenStore.h"
#include "server/KeychainRefreshTokenStore.h"
#include "server/VellacorAccountStore.h"
#include "store/CatalogStore.h"
#include "store/CatalogTokenPlacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::FakeKeychain;
using test::FakeVellacorServer;
using test::runTask;

// The repository of a store that production() built. A derived class may name the protected
// member, and the member pointer it forms works on any store.
struct RepositoryOf : CatalogStore {
    // Access to a protected member is checked where the member pointer is formed, and naming it
    // through RepositoryOf passes that check. The pointer's type belongs to the class that
    // declares the member, so it can be applied to a plain CatalogStore; no RepositoryOf is ever
    // created. The reference is good only as long as the store lives.
    static CatalogRepository &of(CatalogStore &store) { return *(store.*(&RepositoryOf::m_repository)); }
};

// Holds what lies outside the object graph: the server, the preferences and the keychain. Tests
// put state into these, build a store over them with environment(), and read the outcome back from
// them and from the token files.
class CatalogStoreWiringTest : public test::TempFolderTest {
protected:
    // Each call makes a new network manager but hands out the same preferences and keychain, so
    // stores built one after another see the same saved state.
    CatalogEnvironment environment() const
    {
        return CatalogEnvironment{paths(), preferences, keychain, std::make_shared<QNetworkAccessManager>(),
                                  Clock::system()};
    }

    VellacorAccount serverAccount() { return VellacorAccount{server.origin(), server.options().username}; }

    // A signed-in account whose refresh token older versions left in the token files only.
    QString saveAccountWithTokenInFiles()
    {
        VellacorAccountStore(preferences).save(serverAccount());
        // The token comes from a real sign-in at the fake server, so that the server accepts it
        // when the session is renewed later.
        const QString token = server.signIn().refreshToken;
        // Uses the same paths as environment(), which is how the store under test comes to find
        // the token.
        FileRefreshTokenStore files(std::nullopt, paths());
        runTask(files.save(token, serverAccount()));
        return token;
    }

    std::optional<QByteArray> keychainToken()
    {
        // Looks the item up by service name and account id. The keychain holds bytes, so tests
        // compare them with the token in UTF-8.
        return keychain->item(KeychainRefreshTokenStore::standardService(), serverAccount().id());
    }

    std::optional<QString> fileToken()
    {
        // A new object for every read, so that the answer comes from the files and not from
        // anything an earlier object may hold in memory.
        FileRefreshTokenStore files(std::nullopt, paths());
        return runTask(files.token(serverAccount()));
    }

    FakeVellacorServer server;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
};

TEST_F(CatalogStoreWiringTest, preparingMovesTheFileTokenIntoTheKeychainAndTheSessionRenewsWithIt)
{
    const QString token = saveAccountWithTokenInFiles();

    auto store = CatalogStore::production(environment());
    EXPECT_EQ(store->account(), serverAccount());
    // Building the graph touches neither the keychain nor the server.
    EXPECT_TRUE(keychain->calls().isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());

    runTask(store->prepare());
    EXPECT_EQ(keychainToken(), token.toUtf8());
    // The token is moved, not copied: once it is in the keychain, the file must no longer have it.
    EXPECT_EQ(fileToken(), std::nullopt);
    EXPECT_EQ(store->lastError(), std::nullopt);

    // Cleared, so that the empty list after the second prepare speaks for that call alone.
    keychain->clearCalls();
    runTask(store->prepare());
    EXPECT_TRUE(keychain->calls().isEmpty()) << "the take-over runs once";

    CatalogRepository &repository = RepositoryOf::of(*store);
    EXPECT_EQ(repository.account(), serverAccount());
    runTask(repository.restoreSession());
    EXPECT_EQ(server.requestsTo(u"/api/v1/auth/refresh"_s).size(), 1);
    EXPECT_EQ(repository.connectionState(), ConnectionState::connected());
    // A renewal makes the server hand out a new refresh token. The one taken over from the file is
    // then out of date, so the keychain must hold its successor.
    EXPECT_NE(server.refreshToken(), token);
    EXPECT_EQ(keychainToken(), server.refreshToken().toUtf8()) << "the renewed token is kept in the keychain";
}

TEST_F(CatalogStoreWiringTest, aFailedTakeOverLeavesTheTokenInTheFilesAndShowsNothing)
{
    const QString token = saveAccountWithTokenInFiles();
    // Only writing fails, so the take-over breaks at the point of storing the token. The file then
    // has the only copy, and removing it would lose the sign-in.
    keychain->answerEvery(FakeKeychain::Operation::write, KeychainOutcome::failure(KeychainStatus::failed, 5));

    auto store = CatalogStore::production(environment());
    runTask(store->prepare());

    EXPECT_EQ(keychainToken(), std::nullopt);
    EXPECT_EQ(fileToken(), token);
    EXPECT_EQ(store->lastError(), std::nullopt);
    EXPECT_EQ(store->account(), serverAccount());
}

TEST_F(CatalogStoreWiringTest, aStartWithoutAKeychainKeepsTheTokenInItsFileAndLogsNothing)
{
    const QString token = saveAccountWithTokenInFiles();
    // Every operation reports that there is no backend at all, unlike the failed write in the test
    // above, which comes from a keychain that exists.
    for (const auto operation :
         {FakeKeychain::Operation::read, FakeKeychain::Operation::write, FakeKeychain::Operation::remove})
        keychain->answerEvery(operation, KeychainOutcome::failure(KeychainStatus::noBackend));

    // At the rules a user's start runs under: a process without a keychain is expected, so
    // it says nothing; with the application's categories switched on it is told as info.
    for (const bool everyCategory : {false, true}) {
        SCOPED_TRACE(everyCategory);
        // Made before the store, so that messages from building the graph are caught as well as
        // those from prepare.
        test::LogCapture log(everyCategory);
        auto store = CatalogStore::production(environment());
        EXPECT_FALSE(CatalogTokenPlacement::inFile(*store)) << "nothing asked the keychain yet";
        runTask(store->prepare());

        EXPECT_TRUE(CatalogTokenPlacement::inFile(*store));
        // The token must still be in its file after each round; the second round starts from what
        // the first one left there.
        EXPECT_EQ(fileToken(), token);
        EXPECT_EQ(store->lastError(), std::nullopt);
        if (everyCategory)
            EXPECT_TRUE(log.has(u"tobrin.app"_s, u"No keychain"_s)) << qPrintable(log.text());
        else
            EXPECT_TRUE(log.lines.isEmpty()) << qPrintable(log.text());
    }
}

TEST_F(CatalogStoreWiringTest, withoutASavedAccountThereIsNothingToTakeOver)
{
    // Only the older keys are set and no account is saved. The host therefore ends up in the
    // sign-in form, and the password is removed.
    preferences->setString(VellacorAccountStore::legacyHostKey(), u"books.example.org"_s);
    preferences->setString(VellacorAccountStore::legacyPasswordKey(), u"old secret"_s);

    auto store = CatalogStore::production(environment());
    runTask(store->prepare());

    EXPECT_EQ(store->account(), std::nullopt);
    EXPECT_EQ(store->connectionState(), ConnectionState::signedOut());
    EXPECT_EQ(store->loginPrefill().host, u"books.example.org"_s);
    EXPECT_FALSE(preferences->contains(VellacorAccountStore::legacyPasswordKey()));
    // Not even a read is made: a keychain item is found by the account's id, and there is no
    // account.
    EXPECT_TRUE(keychain->calls().isEmpty());
}

TEST_F(CatalogStoreWiringTest, aCatalogueCacheThatCannotBeOpenedLeavesAWorkingStoreWithoutOne)
{
    const struct {
        const char *name;
        bool blockCacheFolder;
    } cases[] = {
        {"the cache opens", false},
        {"a file stands where the cache folder belongs", true},
    };
    // Saved once for both cases. The first round moves the token into the keychain and renews it
    // there, and the second round restores its session from what that left.
    saveAccountWithTokenInFiles();
    const QString cacheFolder = paths().dataPath(CatalogCache::relativeFolder());
    const BookQuery query(CatalogScope::all(), BookFilters(), QString(), BookSort::title, SortDirection::ascending, 10);

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The path can hold either a folder or a file from before; the first call clears a folder,
        // the second a file.
        QDir(cacheFolder).removeRecursively();
        QFile::remove(cacheFolder);
        if (c.blockCacheFolder) {
            // Opening a file does not create the folders above it, so the parent has to exist
            // first.
            ASSERT_TRUE(QDir().mkpath(QFileInfo(cacheFolder).path()));
            QFile blocker(cacheFolder);
            // Opening for writing creates an empty file, which stays on disk when the object
            // closes it. No folder of the same name can then be made.
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }

        auto store = CatalogStore::production(environment());
        runTask(store->prepare());
        CatalogRepository &repository = RepositoryOf::of(*store);
        runTask(repository.restoreSession());
        const auto page = runTask(repository.books(query, 0));

        EXPECT_FALSE(page.content.empty());
        // The page from the server arrives in both cases. What differs is the copy: with a working
        // cache the page can be read back, without one the answer is null.
        EXPECT_EQ(repository.cachedBooks(query, 0) != nullptr, !c.blockCacheFolder);
    }
}

} // namespace
} // namespace tobrin
