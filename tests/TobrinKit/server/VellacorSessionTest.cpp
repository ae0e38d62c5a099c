#include "server/VellacorSession.h"

#include "model/VellacorError.h"
#include "server/KeychainRefreshTokenStore.h"
#include "server/MemoryRefreshTokenStore.h"
#include "support/FakeKeychain.h"
#include "support/FakeVellacorService.h"
#include "support/RunTask.h"
#include "support/Sleep.h"
#include "support/TempFolderTest.h"
#include "support/TestAccounts.h"
#include "support/WaitFor.h"

#include <QDir>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace tobrin {
namespace {

using test::account;
using test::failureOf;
using test::FakeVellacorService;
using test::runTask;
using test::spinUntil;
using test::tokens;
using Operation = FakeVellacorService::Operation;
using TokenReply = FakeVellacorService::TokenReply;
using Hold = FakeVellacorService::Hold;

const QString kHost = QStringLiteral("10.0.0.5:6060");

VellacorError::Kind kindOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VellacorError &vellacor) {
        return vellacor.kind();
    } catch (...) {
        ADD_FAILURE() << "not a VellacorError";
        return VellacorError::Kind::http;
    }
}

// A token store in front of another that counts its calls and can hold the next read, save
// or removal until the test lets it go (or delay every read), so that other work can run
// while a store call is under way.
class ScriptedTokenStore final : public RefreshTokenStoring {
public:
    explicit ScriptedTokenStore(std::shared_ptr<RefreshTokenStoring> inner)
        : m_inner(std::move(inner))
    {
    }

    int reads = 0;
    int saves = 0;
    int removals = 0;
    std::chrono::milliseconds readDelay{0};
    std::shared_ptr<Hold> nextSaveHold;
    std::shared_ptr<Hold> nextRemovalHold;
    std::exception_ptr nextRemovalError;

    QCoro::Task<std::optional<QString>> token(VellacorAccount account) override
    {
        ++reads;
        if (readDelay.count() > 0) {
            auto wait = sleepFor(readDelay);
            co_await std::move(wait);
        }
        auto read = m_inner->token(std::move(account));
        co_return co_await std::move(read);
    }

    QCoro::Task<void> save(QString token, VellacorAccount account) override
    {
        ++saves;
        auto hold = std::exchange(nextSaveHold, nullptr);
        auto wait = Hold::released(hold);
        co_await std::move(wait);
        auto save = m_inner->save(std::move(token), std::move(account));
        co_await std::move(save);
    }

    QCoro::Task<void> removeToken(VellacorAccount account) override
    {
        ++removals;
        auto hold = std::exchange(nextRemovalHold, nullptr);
        auto error = std::exchange(nextRemovalError, nullptr);
        auto wait = Hold::released(hold);
        co_await std::move(wait);
        if (error)
            std::rethrow_exception(error);
        auto remove = m_inner->removeToken(std::move(account));
        co_await std::move(remove);
    }

private:
    std::shared_ptr<RefreshTokenStoring> m_inner;
};

// The operation most tests perform: lists the libraries with the token it is given.
auto listLibraries(std::shared_ptr<FakeVellacorService> service)
{
    return [service](VellacorAccount account, QString token) { return service->libraries(account.origin, token); };
}

QCoro::Task<std::any> answerScripted(std::shared_ptr<std::deque<std::exception_ptr>> failures,
                                     FakeVellacorService::Call call)
{
    Q_UNUSED(call);
    if (!failures->empty()) {
        const std::exception_ptr failure = failures->front();
        failures->pop_front();
        if (failure)
            std::rethrow_exception(failure);
    }
    co_return std::any(std::vector<LibrarySummary>{});
}

// Answers an empty library list once `hold` is released.
QCoro::Task<std::any> answerWhenReleased(std::shared_ptr<Hold> hold, FakeVellacorService::Call call)
{
    Q_UNUSED(call);
    auto wait = Hold::released(std::move(hold));
    co_await std::move(wait);
    co_return std::any(std::vector<LibrarySummary>{});
}

// Refuses every request sent with the access token "a1", each once its own hold (taken in
// the order the requests arrive) is released; answers an empty library list to any other token.
QCoro::Task<std::any> answerRefusingA1(std::shared_ptr<std::deque<std::shared_ptr<Hold>>> holds,
                                       FakeVellacorService::Call call)
{
    if (call.bearerToken == QStringLiteral("a1")) {
        std::shared_ptr<Hold> hold = holds->front();
        holds->pop_front();
        auto wait = Hold::released(std::move(hold));
        co_await std::move(wait);
        throw VellacorError::authenticationRequired();
    }
    co_return std::any(std::vector<LibrarySummary>{});
}

class VellacorSessionTest : public test::TempFolderTest {
protected:
    VellacorSessionTest()
    {
        defaults = std::make_shared<MemoryPreferenceStore>();
        accounts = std::make_shared<VellacorAccountStore>(defaults);
        clock = std::make_shared<ManualClock>(1000);
        resetCollaborators();
    }

    // A fresh token store and server, for tests that run several cases.
    void resetCollaborators()
    {
        memory = std::make_shared<MemoryRefreshTokenStore>();
        store = std::make_shared<ScriptedTokenStore>(memory);
        service = std::make_shared<FakeVellacorService>();
        libraryFailures->clear();
        // Each library call fails with the next scripted failure (nullptr: succeeds).
        service->setHandler([failures = libraryFailures](FakeVellacorService::Call call) {
            return answerScripted(failures, std::move(call));
        });
    }

    std::unique_ptr<VellacorSession> makeSession(std::optional<VellacorAccount> initial = account("alice"))
    {
        return std::make_unique<VellacorSession>(service, store, accounts, std::move(initial), clock);
    }

    void storeToken(const char *token, const VellacorAccount &a = account("alice"))
    {
        runTask(memory->save(QString::fromUtf8(token), a));
    }

    std::optional<QString> storedToken(const VellacorAccount &a = account("alice"))
    {
        return runTask(memory->token(a));
    }

    // A session signed in as alice holding access token "a1" (lifetime `expires`) and
    // refresh token "r1".
    std::unique_ptr<VellacorSession> restoredSession(double expires = 3600)
    {
        storeToken("r0");
        service->answerRefresh(TokenReply::success(tokens("a1", "r1", expires)));
        auto session = makeSession();
        runTask(session->restore());
        service->clearCalls();
        store->reads = store->saves = store->removals = 0;
        return session;
    }

    std::shared_ptr<MemoryRefreshTokenStore> memory;
    std::shared_ptr<ScriptedTokenStore> store;
    std::shared_ptr<MemoryPreferenceStore> defaults;
    std::shared_ptr<VellacorAccountStore> accounts;
    std::shared_ptr<FakeVellacorService> service;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<std::deque<std::exception_ptr>> libraryFailures =
        std::make_shared<std::deque<std::exception_ptr>>();
};

TEST_F(VellacorSessionTest, CreationTakesTheGivenOrSavedAccount)
{
    EXPECT_EQ(makeSession()->connectionState(), ConnectionState::checking());
    EXPECT_EQ(makeSession(std::nullopt)->connectionState(), ConnectionState::signedOut());
    EXPECT_EQ(makeSession(std::nullopt)->currentAccount(), std::nullopt);

    accounts->save(account("bob"));
    const auto session = makeSession(std::nullopt);
    EXPECT_EQ(session->currentAccount(), account("bob"));
    EXPECT_EQ(session->connectionState(), ConnectionState::checking());
}

TEST_F(VellacorSessionTest, ConcurrentRequestsShareOneRenewalAndOneSave)
{
    const auto session = restoredSession(100);
    clock->advance(200); // the access token has expired
    store->readDelay = std::chrono::milliseconds(20);
    service->answerRefresh(TokenReply::success(tokens("a2", "r2")));

    auto first = session->perform(listLibraries(service));
    auto second = session->perform(listLibraries(service));
    auto third = session->perform(listLibraries(service));
    std::vector<VellacorAccount> results;
    results.push_back(runTask(std::move(first)).account);
    results.push_back(runTask(std::move(second)).account);
    results.push_back(runTask(std::move(third)).account);

    EXPECT_EQ(service->count(Operation::refresh), 1);
    EXPECT_EQ(service->calls(Operation::refresh).at(0).refreshToken, QStringLiteral("r1"));
    EXPECT_EQ(store->reads, 1);
    EXPECT_EQ(store->saves, 1);
    EXPECT_EQ(storedToken(), QStringLiteral("r2"));
    EXPECT_EQ(service->bearerTokens(Operation::libraries),
              QStringList({QStringLiteral("a2"), QStringLiteral("a2"), QStringLiteral("a2")}));
    for (const VellacorAccount &performedFor : results)
        EXPECT_EQ(performedFor, account("alice"));
    EXPECT_EQ(session->connectionState(), ConnectionState::connected());
}

TEST_F(VellacorSessionTest, ACallerThatGivesUpLeavesTheRenewalToTheOthers)
{
    const auto session = restoredSession(100);
    clock->advance(200);
    const auto hold = std::make_shared<Hold>();
    service->answerRefresh(TokenReply::success(tokens("a2", "r2")).heldBy(hold));

    CancellationSource giveUp;
    auto leaving = session->perform(listLibraries(service), giveUp.token());
    auto staying = session->perform(listLibraries(service));
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::refresh) == 1; }));
    giveUp.cancel();
    EXPECT_TRUE(isCancellationError(failureOf(std::move(leaving))));
    EXPECT_EQ(session->connectionState(), ConnectionState::checking());
    hold->release();

    EXPECT_EQ(runTask(std::move(staying)).account, account("alice"));
    EXPECT_EQ(service->count(Operation::refresh), 1);
    EXPECT_EQ(service->bearerTokens(Operation::libraries), QStringList({QStringLiteral("a2")}));
    EXPECT_EQ(storedToken(), QStringLiteral("r2"));
    EXPECT_EQ(session->connectionState(), ConnectionState::connected());
}

// The renewal can outlive the session (it is finishing a token-store call): a request that
// waited for it ends cancelled when it ends, touching nothing of the session that went.
TEST_F(VellacorSessionTest, ARequestWaitingForARenewalWhenTheSessionGoesEndsCancelled)
{
    auto session = restoredSession(100);
    clock->advance(200);
    const auto hold = std::make_shared<Hold>();
    service->answerRefresh(TokenReply::success(tokens("a2", "r2")).heldBy(hold));

    auto waiting = session->perform(listLibraries(service));
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::refresh) == 1; }));
    session.reset();
    hold->release();
    EXPECT_TRUE(isCancellationError(failureOf(std::move(waiting))));
    EXPECT_EQ(service->count(Operation::libraries), 0);
}

TEST_F(VellacorSessionTest, AccessTokenIsReusedOnlyWithMoreThanAMinuteLeft)
{
    struct Case {
        const char *name;
        double expires;
        double elapsed;
        bool renews;
    };
    const Case cases[] = {
        {"61 s left", 3600, 3600 - 61, false}, {"60 s left", 3600, 3600 - 60, true},  {"expired", 3600, 4000, true},
        {"no lifetime", 0, 1e9, false},        {"negative lifetime", -5, 1e9, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clock->set(1000);
        const auto session = restoredSession(c.expires);
        clock->advance(c.elapsed);
        service->answerRefresh(TokenReply::success(tokens("a2", "r2")));

        runTask(session->perform(listLibraries(service)));
        runTask(session->perform(listLibraries(service)));

        EXPECT_EQ(service->count(Operation::refresh), c.renews ? 1 : 0);
        const QString used = c.renews ? QStringLiteral("a2") : QStringLiteral("a1");
        EXPECT_EQ(service->bearerTokens(Operation::libraries), QStringList({used, used}));
        // While the token is reused, no store is read either.
        EXPECT_EQ(store->reads, c.renews ? 1 : 0);
        resetCollaborators();
    }
}

TEST_F(VellacorSessionTest, RestoreAlwaysRenews)
{
    const auto session = restoredSession();
    service->answerRefresh(TokenReply::success(tokens("a2", "r2")));

    runTask(session->restore());

    EXPECT_EQ(service->count(Operation::refresh), 1);
    EXPECT_EQ(storedToken(), QStringLiteral("r2"));
    EXPECT_EQ(session->connectionState(), ConnectionState::connected());
}

TEST_F(VellacorSessionTest, RestoreWithoutUsableStoredTokenNeedsSignIn)
{
    for (const std::optional<QString> &stored : {std::optional<QString>(), std::optional<QString>(QString())}) {
        SCOPED_TRACE(stored ? "empty token" : "no token");
        resetCollaborators();
        if (stored)
            runTask(memory->save(*stored, account("alice")));
        const auto session = makeSession();

        EXPECT_EQ(kindOf(failureOf(session->restore())), VellacorError::Kind::authenticationRequired);
        EXPECT_EQ(session->connectionState(), ConnectionState::authenticationRequired());
        EXPECT_EQ(service->count(Operation::refresh), 0);
    }

    const auto signedOut = makeSession(std::nullopt);
    EXPECT_EQ(kindOf(failureOf(signedOut->restore())), VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(signedOut->connectionState(), ConnectionState::signedOut());
}

TEST_F(VellacorSessionTest, RejectedAccessTokenIsRenewedAndTheRequestRunsOnceMore)
{
    const auto session = restoredSession();
    libraryFailures->push_back(std::make_exception_ptr(VellacorError::authenticationRequired()));
    service->answerRefresh(TokenReply::success(tokens("a2", "r2")));

    const auto performed = runTask(session->perform(listLibraries(service)));

    EXPECT_EQ(performed.account, account("alice"));
    EXPECT_EQ(service->bearerTokens(Operation::libraries), QStringList({QStringLiteral("a1"), QStringLiteral("a2")}));
    EXPECT_EQ(service->count(Operation::refresh), 1);
    EXPECT_EQ(session->connectionState(), ConnectionState::connected());
}

TEST_F(VellacorSessionTest, ARequestRefusedAfterAnotherRenewedRetriesWithTheNewTokenWithoutRenewingAgain)
{
    const auto session = restoredSession();
    const auto first = std::make_shared<Hold>();
    const auto second = std::make_shared<Hold>();
    auto holds = std::make_shared<std::deque<std::shared_ptr<Hold>>>(std::deque<std::shared_ptr<Hold>>{first, second});
    service->setHandler([holds](FakeVellacorService::Call call) { return answerRefusingA1(holds, std::move(call)); });
    service->answerRefresh(TokenReply::success(tokens("a2", "r2")));
    // A second renewal would retire a2 for whoever holds it.
    service->answerRefresh(TokenReply::success(tokens("a3", "r3")));

    // Both requests go out with a1; the first refusal renews, the second comes after that.
    auto early = session->perform(listLibraries(service));
    auto late = session->perform(listLibraries(service));
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::libraries) == 2; }));
    first->release();
    EXPECT_EQ(runTask(std::move(early)).account, account("alice"));
    second->release();
    EXPECT_EQ(runTask(std::move(late)).account, account("alice"));

    EXPECT_EQ(service->count(Operation::refresh), 1);
    EXPECT_EQ(service->bearerTokens(Operation::libraries),
              QStringList({QStringLiteral("a1"), QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a2")}));
    EXPECT_EQ(storedToken(), QStringLiteral("r2"));
    EXPECT_EQ(session->connectionState(), ConnectionState::connected());
}

TEST_F(VellacorSessionTest, TokenRejectedTwiceNeedsSignInButKeepsTheStoredToken)
{
    const auto session = restoredSession();
    libraryFailures->push_back(std::make_exception_ptr(VellacorError::authenticationRequired()));
    libraryFailures->push_back(std::make_exception_ptr(VellacorError::authenticationRequired()));
    service->answerRefresh(TokenReply::success(tokens("a2", "r2")));

    EXPECT_EQ(kindOf(failureOf(session->perform(listLibraries(service)))), VellacorError::Kind::authenticationRequired);

    EXPECT_EQ(service->count(Operation::libraries), 2);
    EXPECT_EQ(session->connectionState(), ConnectionState::authenticationRequired());
    EXPECT_EQ(storedToken(), QStringLiteral("r2"));
}

TEST_F(VellacorSessionTest, FailuresOfARequestSetTheConnectionState)
{
    const auto session = restoredSession();
    libraryFailures->push_back(std::make_exception_ptr(VellacorError::server(503)));
    EXPECT_EQ(kindOf(failureOf(session->perform(listLibraries(service)))), VellacorError::Kind::server);
    EXPECT_EQ(session->connectionState(), ConnectionState::serverError(503));
    EXPECT_EQ(service->count(Operation::libraries), 1);

    // A cancellation leaves the state as it was.
    libraryFailures->push_back(std::make_exception_ptr(CancellationError()));
    EXPECT_TRUE(isCancellationError(failureOf(session->perform(listLibraries(service)))));
    EXPECT_EQ(session->connectionState(), ConnectionState::serverError(503));
}

// An answer is news from when its request was sent: one sent before a failure and answered after
// it says nothing about the server since, and leaves the failure's state; a request sent after the
// failure and answered marks the server connected again.
TEST_F(VellacorSessionTest, AnAnswerToARequestSentBeforeAFailureLeavesTheFailuresState)
{
    const auto session = restoredSession();
    const auto hold = std::make_shared<Hold>();
    auto calls = std::make_shared<int>(0);
    service->setHandler([this, hold, calls](FakeVellacorService::Call call) {
        return ++*calls == 1 ? answerWhenReleased(hold, std::move(call))
                             : answerScripted(libraryFailures, std::move(call));
    });
    auto earlier = session->perform(listLibraries(service));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return service->count(Operation::libraries) == 1; }));

    libraryFailures->push_back(std::make_exception_ptr(VellacorError::offline(QStringLiteral("refused"))));
    EXPECT_EQ(kindOf(failureOf(session->perform(listLibraries(service)))), VellacorError::Kind::offline);
    ASSERT_TRUE(session->connectionState().isOffline());

    hold->release();
    runTask(std::move(earlier));
    EXPECT_TRUE(session->connectionState().isOffline());

    runTask(session->perform(listLibraries(service)));
    EXPECT_EQ(session->connectionState(), ConnectionState::connected());
}

TEST_F(VellacorSessionTest, RefusedRenewalRemovesTheStoredToken)
{
    storeToken("r0");
    service->answerRefresh(TokenReply::failure(VellacorError::authenticationRequired()));
    const auto session = makeSession();

    EXPECT_EQ(kindOf(failureOf(session->restore())), VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(session->connectionState(), ConnectionState::authenticationRequired());
    EXPECT_EQ(storedToken(), std::nullopt);

    // The next attempt fails at once, without asking the server.
    EXPECT_EQ(kindOf(failureOf(session->restore())), VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(service->count(Operation::refresh), 1);
}

TEST_F(VellacorSessionTest, OtherRenewalFailuresKeepTheStoredToken)
{
    storeToken("r0");
    service->answerRefresh(TokenReply::failure(VellacorError::offline(QStringLiteral("No route"))));
    const auto session = makeSession();

    EXPECT_EQ(kindOf(failureOf(session->restore())), VellacorError::Kind::offline);
    EXPECT_EQ(session->connectionState(), ConnectionState::offline(QStringLiteral("No route")));
    EXPECT_EQ(storedToken(), QStringLiteral("r0"));
}

TEST_F(VellacorSessionTest, RequestForAnotherAccountIsRefusedUntouched)
{
    const auto session = restoredSession();

    EXPECT_EQ(kindOf(failureOf(session->perform(account("bob"), listLibraries(service)))),
              VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(service->calls().size(), 0);
    EXPECT_EQ(session->connectionState(), ConnectionState::connected());

    const auto performed = runTask(session->perform(account("alice"), listLibraries(service)));
    EXPECT_EQ(performed.account, account("alice"));

    const auto signedOut = makeSession(std::nullopt);
    EXPECT_EQ(kindOf(failureOf(signedOut->perform(listLibraries(service)))),
              VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(signedOut->connectionState(), ConnectionState::authenticationRequired());
}

TEST_F(VellacorSessionTest, LoginTrimsTheUserNameAndSavesAccountAndToken)
{
    service->answerLogin(TokenReply::success(tokens("a1", "r1")));
    const auto session = makeSession(std::nullopt);

    const VellacorAccount signedIn = runTask(session->login(QStringLiteral("http://10.0.0.5:6060/"),
                                                            QStringLiteral("  alice \n"), QStringLiteral(" pass ")));

    EXPECT_EQ(signedIn, account("alice"));
    EXPECT_EQ(session->currentAccount(), account("alice"));
    EXPECT_EQ(accounts->load(), account("alice"));
    EXPECT_EQ(storedToken(), QStringLiteral("r1"));
    EXPECT_EQ(session->connectionState(), ConnectionState::connected());
    const auto login = service->calls(Operation::login).at(0);
    EXPECT_EQ(login.username, QStringLiteral("alice"));
    EXPECT_EQ(login.password, QStringLiteral(" pass "));

    // The access token of the sign-in is used as it is.
    runTask(session->perform(listLibraries(service)));
    EXPECT_EQ(service->bearerTokens(Operation::libraries), QStringList({QStringLiteral("a1")}));
    // Operations without a value report the account alone.
    const Performed<void> enabled = runTask(session->perform(
        [fake = service](VellacorAccount a, QString token) { return fake->enableKoreaderSync(a.origin, token); }));
    EXPECT_EQ(enabled.account, account("alice"));
    EXPECT_EQ(service->bearerTokens(Operation::enableKoreaderSync), QStringList({QStringLiteral("a1")}));
}

TEST_F(VellacorSessionTest, LoginInputErrorsChangeNothing)
{
    struct Case {
        const char *host;
        const char *username;
        const char *password;
        VellacorError::Kind error;
    };
    const Case cases[] = {
        {"", "alice", "pw", VellacorError::Kind::badHost},
        {"   ", "alice", "pw", VellacorError::Kind::badHost},
        {"10.0.0.5:port", "alice", "pw", VellacorError::Kind::badHost},
        {"http://", "alice", "pw", VellacorError::Kind::badHost},
        {"my server", "alice", "pw", VellacorError::Kind::badHost},
        {"10.0.0.5:6060", "  \n", "pw", VellacorError::Kind::authenticationRequired},
        {"10.0.0.5:6060", "alice", "", VellacorError::Kind::authenticationRequired},
    };
    const auto session = restoredSession();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        auto login =
            session->login(QString::fromUtf8(c.host), QString::fromUtf8(c.username), QString::fromUtf8(c.password));
        EXPECT_EQ(kindOf(failureOf(std::move(login))), c.error);
    }
    EXPECT_EQ(service->calls().size(), 0);
    EXPECT_EQ(session->connectionState(), ConnectionState::connected());
    // The session was not replaced: the access token is still in use.
    runTask(session->perform(listLibraries(service)));
    EXPECT_EQ(service->bearerTokens(Operation::libraries), QStringList({QStringLiteral("a1")}));
}

TEST_F(VellacorSessionTest, FailedLoginKeepsThePreviousAccount)
{
    const auto session = restoredSession();
    accounts->save(account("alice"));
    service->answerLogin(TokenReply::failure(VellacorError::forbidden()));

    auto login = session->login(kHost, QStringLiteral("bob"), QStringLiteral("pw"));
    EXPECT_EQ(kindOf(failureOf(std::move(login))), VellacorError::Kind::forbidden);

    EXPECT_EQ(session->connectionState(), ConnectionState::forbidden());
    EXPECT_EQ(session->currentAccount(), account("alice"));
    EXPECT_EQ(accounts->load(), account("alice"));
    EXPECT_EQ(storedToken(account("bob")), std::nullopt);
}

TEST_F(VellacorSessionTest, OverlappingSignInsLeaveOnlyTheSecond)
{
    // The first sign-in is overtaken while the server answers, the second while its token is
    // being written: either way only the last account and its token remain.
    for (const bool overtakenWhileSaving : {false, true}) {
        SCOPED_TRACE(overtakenWhileSaving ? "while saving" : "while signing in");
        resetCollaborators();
        const auto session = makeSession(std::nullopt);
        const auto hold = std::make_shared<Hold>();
        if (overtakenWhileSaving) {
            service->answerLogin(TokenReply::success(tokens("a1", "r-alice")));
            store->nextSaveHold = hold;
        } else {
            service->answerLogin(TokenReply::success(tokens("a1", "r-alice")).heldBy(hold));
        }
        service->answerLogin(TokenReply::success(tokens("a2", "r-bob")));

        auto first = session->login(kHost, QStringLiteral("alice"), QStringLiteral("pw"));
        ASSERT_TRUE(spinUntil(
            [&] { return overtakenWhileSaving ? store->saves == 1 : service->count(Operation::login) == 1; }));
        auto second = session->login(kHost, QStringLiteral("bob"), QStringLiteral("pw"));
        if (!overtakenWhileSaving) {
            EXPECT_EQ(runTask(std::move(second)), account("bob"));
        }
        hold->release();

        EXPECT_EQ(kindOf(failureOf(std::move(first))), VellacorError::Kind::authenticationRequired);
        if (overtakenWhileSaving) {
            EXPECT_EQ(runTask(std::move(second)), account("bob"));
        }

        EXPECT_EQ(session->currentAccount(), account("bob"));
        EXPECT_EQ(accounts->load(), account("bob"));
        EXPECT_EQ(session->connectionState(), ConnectionState::connected());
        EXPECT_EQ(storedToken(account("alice")), std::nullopt);
        EXPECT_EQ(storedToken(account("bob")), QStringLiteral("r-bob"));
    }
}

TEST_F(VellacorSessionTest, RenewalOvertakenBySignInWhileSavingLeavesOnlyTheNewToken)
{
    // Signing in as another user, and as the same user again: the renewal's clean-up must
    // never delete the token the sign-in wrote.
    for (const char *user : {"bob", "alice"}) {
        SCOPED_TRACE(user);
        resetCollaborators();
        storeToken("r0");
        const auto session = makeSession();
        const auto hold = std::make_shared<Hold>();
        service->answerRefresh(TokenReply::success(tokens("a1", "r1")));
        store->nextSaveHold = hold;
        service->answerLogin(TokenReply::success(tokens("b1", "r-signed-in")));

        auto request = session->perform(listLibraries(service));
        ASSERT_TRUE(spinUntil([&] { return store->saves == 1; }));
        auto login = session->login(kHost, QString::fromUtf8(user), QStringLiteral("pw"));
        hold->release();

        EXPECT_EQ(runTask(std::move(login)), account(user));
        EXPECT_EQ(kindOf(failureOf(std::move(request))), VellacorError::Kind::authenticationRequired);
        EXPECT_EQ(storedToken(account(user)), QStringLiteral("r-signed-in"));
        if (account(user) != account("alice")) {
            EXPECT_EQ(storedToken(account("alice")), std::nullopt);
        }
        EXPECT_EQ(session->connectionState(), ConnectionState::connected());
    }
}

TEST_F(VellacorSessionTest, SignOutDuringARequestDropsItsResult)
{
    const auto session = restoredSession();
    const auto hold = std::make_shared<Hold>();
    service->setHandler([hold](FakeVellacorService::Call call) { return answerWhenReleased(hold, std::move(call)); });

    auto request = session->perform(listLibraries(service));
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::libraries) == 1; }));
    EXPECT_EQ(runTask(session->signOut()), account("alice"));
    hold->release();

    EXPECT_EQ(kindOf(failureOf(std::move(request))), VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(session->connectionState(), ConnectionState::signedOut());
    EXPECT_EQ(session->currentAccount(), std::nullopt);
}

TEST_F(VellacorSessionTest, SignOutRemovesTokenAndSavedKeys)
{
    const auto session = restoredSession();
    accounts->save(account("alice"));
    const QStringList keys = {VellacorAccountStore::originKey(), VellacorAccountStore::usernameKey(),
                              VellacorAccountStore::legacyHostKey(), VellacorAccountStore::legacyUsernameKey(),
                              VellacorAccountStore::legacyPasswordKey()};
    for (const QString &key : keys)
        defaults->setString(key, QStringLiteral("x"));

    EXPECT_EQ(runTask(session->signOut()), account("alice"));
    EXPECT_EQ(storedToken(), std::nullopt);
    EXPECT_TRUE(defaults->keys().isEmpty());
    EXPECT_EQ(session->connectionState(), ConnectionState::signedOut());

    for (const QString &key : keys)
        defaults->setString(key, QStringLiteral("x"));
    EXPECT_EQ(runTask(session->signOut()), std::nullopt);
    EXPECT_TRUE(defaults->keys().isEmpty());
}

TEST_F(VellacorSessionTest, SignInDuringASignOutIsTheLastWord)
{
    const auto session = restoredSession();
    accounts->save(account("alice"));
    const auto hold = std::make_shared<Hold>();
    store->nextRemovalHold = hold;
    service->answerLogin(TokenReply::success(tokens("a2", "r-again")));
    service->answerEveryRefresh(TokenReply::success(tokens("a3", "r3")));

    auto signOut = session->signOut();
    ASSERT_TRUE(spinUntil([&] { return store->removals == 1; }));
    auto login = session->login(kHost, QStringLiteral("alice"), QStringLiteral("pw"));
    // The account is still the one being signed out: no renewal may start for it.
    EXPECT_EQ(kindOf(failureOf(session->perform(listLibraries(service)))), VellacorError::Kind::authenticationRequired);
    hold->release();

    EXPECT_EQ(runTask(std::move(signOut)), account("alice"));
    EXPECT_EQ(runTask(std::move(login)), account("alice"));
    EXPECT_EQ(session->currentAccount(), account("alice"));
    EXPECT_EQ(accounts->load(), account("alice"));
    EXPECT_EQ(storedToken(), QStringLiteral("r-again"));
    EXPECT_EQ(session->connectionState(), ConnectionState::connected());
    EXPECT_EQ(service->count(Operation::refresh), 0);
}

TEST_F(VellacorSessionTest, SignOutStopsWhenTheTokenCannotBeRemoved)
{
    const auto session = restoredSession();
    accounts->save(account("alice"));
    store->nextRemovalError = std::make_exception_ptr(std::runtime_error("denied"));

    EXPECT_NE(failureOf(session->signOut()), nullptr);

    EXPECT_EQ(session->currentAccount(), account("alice"));
    EXPECT_EQ(accounts->load(), account("alice"));
    EXPECT_EQ(session->connectionState(), ConnectionState::connected());
    EXPECT_EQ(storedToken(), QStringLiteral("r1"));
    // The access token is gone, but the session still works.
    service->answerRefresh(TokenReply::success(tokens("a2", "r2")));
    runTask(session->perform(listLibraries(service)));
    EXPECT_EQ(service->bearerTokens(Operation::libraries), QStringList({QStringLiteral("a2")}));
}

// The production store: the keychain with its token files behind it.
class VellacorSessionKeychainTest : public VellacorSessionTest {
protected:
    VellacorSessionKeychainTest()
    {
        keychain = std::make_shared<test::FakeKeychain>();
        keychainStore = std::make_shared<KeychainRefreshTokenStore>(KeychainRefreshTokenStore::standardService(),
                                                                    keychain, paths());
        store = std::make_shared<ScriptedTokenStore>(keychainStore);
        keychain->setItem(KeychainRefreshTokenStore::standardService(), account("alice").id(), "r0");
        accounts->save(account("alice"));
    }

    // No token in the keychain, in the store's memory or in a token file.
    void expectNoTokenAnywhere()
    {
        EXPECT_EQ(keychain->itemCount(), 0);
        EXPECT_EQ(runTask(keychainStore->token(account("alice"))), std::nullopt);
        const QDir tokens(paths().dataPath(QStringLiteral("com.morvex.tobrin/Tokens")));
        EXPECT_TRUE(tokens.entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    std::shared_ptr<test::FakeKeychain> keychain;
    std::shared_ptr<KeychainRefreshTokenStore> keychainStore;
};

TEST_F(VellacorSessionKeychainTest, SignOutWhileTheServerRenewsLeavesNoToken)
{
    const auto hold = std::make_shared<Hold>();
    service->answerRefresh(TokenReply::success(tokens("a1", "r1")).heldBy(hold));
    const auto session = makeSession();

    auto request = session->perform(listLibraries(service));
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::refresh) == 1; }));
    EXPECT_EQ(runTask(session->signOut()), account("alice"));
    hold->release();

    EXPECT_EQ(kindOf(failureOf(std::move(request))), VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(service->count(Operation::libraries), 0);
    EXPECT_EQ(session->connectionState(), ConnectionState::signedOut());
    expectNoTokenAnywhere();
}

TEST_F(VellacorSessionKeychainTest, SignOutWhileTheRenewedTokenIsSavedLeavesNoToken)
{
    const auto hold = std::make_shared<Hold>();
    service->answerRefresh(TokenReply::success(tokens("a1", "r1")));
    store->nextSaveHold = hold;
    const auto session = makeSession();

    auto request = session->perform(listLibraries(service));
    ASSERT_TRUE(spinUntil([&] { return store->saves == 1; }));
    auto signOut = session->signOut();
    hold->release();

    EXPECT_EQ(runTask(std::move(signOut)), account("alice"));
    EXPECT_EQ(kindOf(failureOf(std::move(request))), VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(session->connectionState(), ConnectionState::signedOut());
    expectNoTokenAnywhere();
}

TEST_F(VellacorSessionKeychainTest, NoRenewalStartsWhileSigningOut)
{
    const auto hold = std::make_shared<Hold>();
    store->nextRemovalHold = hold;
    service->answerEveryRefresh(TokenReply::success(tokens("a1", "r1")));
    const auto session = makeSession();

    auto signOut = session->signOut();
    ASSERT_TRUE(spinUntil([&] { return store->removals == 1; }));
    EXPECT_EQ(kindOf(failureOf(session->perform(listLibraries(service)))), VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(kindOf(failureOf(session->restore())), VellacorError::Kind::authenticationRequired);
    hold->release();

    EXPECT_EQ(runTask(std::move(signOut)), account("alice"));
    EXPECT_EQ(service->count(Operation::refresh), 0);
    EXPECT_EQ(session->connectionState(), ConnectionState::signedOut());
    expectNoTokenAnywhere();
}

TEST_F(VellacorSessionKeychainTest, KeychainFailureWhileReadingLeavesTheStateToTheRequest)
{
    keychain->answerNext(test::FakeKeychain::Operation::read, KeychainOutcome::failure(KeychainStatus::failed, 7));
    const auto session = makeSession();

    // A restore throws the store's failure without a state change…
    const auto restoreFailure = failureOf(session->restore());
    EXPECT_THROW(std::rethrow_exception(restoreFailure), KeychainRefreshTokenStore::KeychainError);
    EXPECT_EQ(session->connectionState(), ConnectionState::checking());

    // …a request shows it in its own words, as a failure of this computer's, never as a server
    // that cannot be reached.
    keychain->answerNext(test::FakeKeychain::Operation::read, KeychainOutcome::failure(KeychainStatus::failed, 7));
    EXPECT_NE(failureOf(session->perform(listLibraries(service))), nullptr);
    EXPECT_EQ(session->connectionState(), ConnectionState::localFailure(QStringLiteral("Keychain error 7")));
    EXPECT_FALSE(session->connectionState().isOffline());
    EXPECT_EQ(service->count(Operation::refresh), 0);
}

TEST(VellacorSessionClassify, MapsEachFailureToItsState)
{
    struct Case {
        std::exception_ptr error;
        ConnectionState state;
    };
    const Case cases[] = {
        {std::make_exception_ptr(VellacorError::server(502)), ConnectionState::serverError(502)},
        {std::make_exception_ptr(VellacorError::offline(QStringLiteral("Timed out"))),
         ConnectionState::offline(QStringLiteral("Timed out"))},
        {std::make_exception_ptr(VellacorError::offline(QString())), ConnectionState::offline(QString())},
        {std::make_exception_ptr(VellacorError::authenticationRequired()), ConnectionState::authenticationRequired()},
        {std::make_exception_ptr(VellacorError::forbidden()), ConnectionState::forbidden()},
        {std::make_exception_ptr(VellacorError::http(418)),
         ConnectionState::invalidResponse(QStringLiteral("Vellacor returned HTTP 418."))},
        {std::make_exception_ptr(VellacorError::invalidResponse(QStringLiteral("Bad JSON"))),
         ConnectionState::invalidResponse(QStringLiteral("Vellacor returned an invalid response. Bad JSON"))},
        // Failures on this computer: no word about the server, each in its own words.
        {std::make_exception_ptr(VellacorError::badHost()),
         ConnectionState::localFailure(QStringLiteral("Enter a valid Vellacor server URL."))},
        {std::make_exception_ptr(VellacorError::notFound()),
         ConnectionState::invalidResponse(QStringLiteral("Vellacor could not find that resource."))},
        {std::make_exception_ptr(KeychainRefreshTokenStore::KeychainError::invalidData()),
         ConnectionState::localFailure(QStringLiteral("The saved Vellacor token is invalid."))},
        // A failure not written for users keeps its what() to itself.
        {std::make_exception_ptr(std::runtime_error("Disk full")),
         ConnectionState::localFailure(QStringLiteral("The operation could not be completed."))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state.label().toStdString());
        EXPECT_EQ(VellacorSession::classify(c.error), c.state);
    }
}

} // namespace
} // namespace tobrin
