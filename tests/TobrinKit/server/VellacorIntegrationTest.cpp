// The server client and the session together against the fake Vellacor server on 127.0.0.1.

#include "server/FileRefreshTokenStore.h"
#include "server/KeychainRefreshTokenStore.h"
#include "server/URLSessionVellacorService.h"
#include "server/VellacorAccountStore.h"
#include "server/VellacorSession.h"
#include "support/PreferenceStore.h"

#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include <QNetworkAccessManager>

#include <algorithm>
#include <set>

using namespace tobrin;
using tobrin::test::FakeLibrary;
using tobrin::test::FakeLibraryOptions;
using tobrin::test::FakeVellacorServer;
using tobrin::test::runTask;

namespace {

QCoro::Task<PagedResult<BookSummary>> fetchPage(std::shared_ptr<VellacorServing> service, QUrl origin, QString token,
                                                BookQuery query, int page)
{
    co_return co_await service->books(origin, token, query, page);
}

QCoro::Task<std::vector<qint64>> everyBookID(std::shared_ptr<VellacorServing> service, QUrl origin, QString token,
                                             BookQuery query)
{
    std::vector<qint64> ids;
    for (int page = 0;; ++page) {
        auto request = fetchPage(service, origin, token, query, page);
        const PagedResult<BookSummary> result = co_await std::move(request);
        for (const BookSummary &book : result.content)
            ids.push_back(book.id);
        if (!result.hasNext)
            break;
    }
    co_return ids;
}

QCoro::Task<qint64> firstBookTotal(std::shared_ptr<VellacorServing> service, VellacorAccount account, QString token)
{
    Q_UNUSED(account);
    const BookQuery query(CatalogScope::all(), BookFilters(), QString(), BookSort::title, SortDirection::ascending, 10);
    auto request = service->books(account.origin, token, query, 0);
    const PagedResult<BookSummary> page = co_await std::move(request);
    co_return page.totalElements;
}

} // namespace

class VellacorIntegrationTest : public tobrin::test::TempFolderTest {
protected:
    QNetworkAccessManager m_network;
};

TEST_F(VellacorIntegrationTest, PagingThroughFiveHundredBooksGivesEveryReadableBookOnce)
{
    FakeVellacorServer server(FakeLibrary::generate(FakeLibraryOptions{.seed = 7, .bookCount = 500}));
    auto service = std::make_shared<URLSessionVellacorService>(&m_network);
    const auto tokens = runTask(service->login(server.origin(), server.options().username, server.options().password));

    const BookQuery query(CatalogScope::all(), BookFilters(), QString(), BookSort::title, SortDirection::ascending,
                          100);
    const std::vector<qint64> ids = runTask(everyBookID(service, server.origin(), tokens.accessToken, query));

    // The client only ever asks for books it can read.
    std::set<qint64> expected;
    for (const auto &book : server.library().books)
        if (FakeLibrary::isReadable(book))
            expected.insert(book.id);
    ASSERT_LT(expected.size(), server.library().books.size());
    EXPECT_EQ(ids.size(), expected.size());
    EXPECT_EQ(std::set<qint64>(ids.begin(), ids.end()), expected);
}

TEST_F(VellacorIntegrationTest, SignInRestartFromTheStoresPerformAndSignOut)
{
    FakeVellacorServer server(FakeLibrary::generate(FakeLibraryOptions{.seed = 3, .bookCount = 40}));
    auto service = std::make_shared<URLSessionVellacorService>(&m_network);
    auto preferences = std::make_shared<MemoryPreferenceStore>();
    auto accountStore = std::make_shared<VellacorAccountStore>(preferences);
    auto tokenStore = std::make_shared<FileRefreshTokenStore>(std::nullopt, paths());

    VellacorAccount account;
    {
        VellacorSession session(service, tokenStore, accountStore);
        account =
            runTask(session.login(server.origin().toString(), server.options().username, server.options().password));
        EXPECT_EQ(session.connectionState(), ConnectionState::connected());
    }
    ASSERT_EQ(accountStore->load(), account);

    // A new session, as after a restart: the saved account and the stored refresh token are
    // enough; restoring makes one refresh and requests then go through.
    const auto refreshesBefore = server.requestsTo(QStringLiteral("/api/v1/auth/refresh")).size();
    VellacorSession restarted(service, tokenStore, accountStore);
    ASSERT_EQ(restarted.currentAccount(), account);
    runTask(restarted.restore());
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/v1/auth/refresh")).size(), refreshesBefore + 1);

    const auto performed = runTask(restarted.perform(
        [service](VellacorAccount forAccount, QString token) { return firstBookTotal(service, forAccount, token); }));
    const auto readable = std::count_if(server.library().books.begin(), server.library().books.end(),
                                        [](const auto &book) { return FakeLibrary::isReadable(book); });
    EXPECT_EQ(performed.value, qint64(readable));
    EXPECT_EQ(performed.account, account);
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/v1/auth/refresh")).size(), refreshesBefore + 1);

    EXPECT_EQ(runTask(restarted.signOut()), account);
    EXPECT_EQ(restarted.currentAccount(), std::nullopt);
    EXPECT_EQ(accountStore->load(), std::nullopt);
    EXPECT_EQ(runTask(tokenStore->token(account)), std::nullopt);
}

// Two running copies of the program over one data folder, each with a session and a token
// store of its own over the same stored token. The server takes only the refresh token it
// issued last, so each renewal retires the token the other copy read.
enum class SharedTokenStore { files, keychain };

class TwoCopiesRenewingTest : public tobrin::test::TempFolderTest,
                              public ::testing::WithParamInterface<SharedTokenStore> {
protected:
    std::shared_ptr<RefreshTokenStoring> makeStore() const
    {
        if (GetParam() == SharedTokenStore::files)
            return std::make_shared<FileRefreshTokenStore>(std::nullopt, paths());
        return std::make_shared<KeychainRefreshTokenStore>(KeychainRefreshTokenStore::standardService(), m_keychain,
                                                           paths());
    }

    QNetworkAccessManager m_network;
    std::shared_ptr<tobrin::test::FakeKeychain> m_keychain = std::make_shared<tobrin::test::FakeKeychain>();
};

TEST_P(TwoCopiesRenewingTest, EachTakesTheTokenTheOtherRenewedAndNeitherIsSignedOut)
{
    FakeVellacorServer server(FakeLibrary::generate(FakeLibraryOptions{.seed = 5, .bookCount = 4}));
    auto service = std::make_shared<URLSessionVellacorService>(&m_network);
    auto accountStore = std::make_shared<VellacorAccountStore>(std::make_shared<MemoryPreferenceStore>());
    VellacorSession first(service, makeStore(), accountStore);
    const VellacorAccount account =
        runTask(first.login(server.origin().toString(), server.options().username, server.options().password));
    // The second copy starts and renews with the token the first stored at its sign-in.
    VellacorSession second(service, makeStore(), accountStore, account);
    runTask(second.restore());

    // Each copy now renews in turn with the token it last knew, which the other's renewal retired.
    for (VellacorSession *session : {&first, &second, &first}) {
        EXPECT_NO_THROW(runTask(session->restore()));
        EXPECT_EQ(session->connectionState(), ConnectionState::connected());
    }
    EXPECT_EQ(first.currentAccount(), account);
    EXPECT_EQ(second.currentAccount(), account);
    // What is stored is the token the server takes now, as a copy started later reads it (the
    // token itself is not printed).
    EXPECT_TRUE(runTask(makeStore()->token(account)) == server.refreshToken());
}

INSTANTIATE_TEST_SUITE_P(Stores, TwoCopiesRenewingTest,
                         ::testing::Values(SharedTokenStore::files, SharedTokenStore::keychain),
                         [](const ::testing::TestParamInfo<SharedTokenStore> &info) {
                             return info.param == SharedTokenStore::files ? "files" : "keychain";
                         });
