/*
 * Checks the fake service itself: operations go to an installed handler, refresh calls take their
 * replies from a script, and calls are recorded with their tokens. Each test makes calls through
 * runTask, then reads the record back by operation. Without a handler or a scripted reply a call
 * fails with a VellacorError.
 */
#include "support/FakeVellacorService.h"

#include "model/IsCancellationError.h"
#include "model/VellacorError.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using test::FakeVellacorService;
using test::runTask;
using Operation = FakeVellacorService::Operation;

const QUrl kOrigin(QStringLiteral("http://10.0.0.5:6060"));

// Echoes page and size, so the caller can see that its arguments arrived under these names. Taking
// the call by value keeps it alive in the coroutine frame. std::any remembers the exact type, so
// the result has to be taken out as the same PagedResult<AuthorSummary>.
QCoro::Task<std::any> answerPage(FakeVellacorService::Call call)
{
    PagedResult<AuthorSummary> page;
    page.page = call.argument<int>(QStringLiteral("page"));
    page.size = call.argument<int>(QStringLiteral("size"));
    co_return std::any(page);
}

TEST(FakeVellacorService, RoutesOperationsToTheHandlerAndRecordsTheirTokens)
{
    FakeVellacorService service;
    // No handler is installed yet, so the call must throw; ADD_FAILURE reports the case where it
    // returns.
    try {
        runTask(service.authors(kOrigin, QStringLiteral("a0"), 0, 50, std::nullopt));
        ADD_FAILURE() << "answered without a handler";
    } catch (const VellacorError &error) {
        EXPECT_EQ(error.kind(), VellacorError::Kind::invalidResponse);
    }

    service.setHandler([](FakeVellacorService::Call call) { return answerPage(std::move(call)); });
    const auto page = runTask(service.authors(kOrigin, QStringLiteral("a1"), 3, 20, QStringLiteral("Le")));
    EXPECT_EQ(page.page, 3);
    EXPECT_EQ(page.size, 20);

    const auto calls = service.calls(Operation::authors);
    // The first call failed but was recorded all the same, so the answered one is at index 1.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.at(1).origin, kOrigin);
    EXPECT_EQ(calls.at(1).argument<std::optional<QString>>(QStringLiteral("search")), QStringLiteral("Le"));
    EXPECT_EQ(service.bearerTokens(Operation::authors), QStringList({QStringLiteral("a0"), QStringLiteral("a1")}));
    EXPECT_EQ(service.count(Operation::login), 0);
}

TEST(FakeVellacorService, TokenRepliesComeInOrderAndHeldOnesEndWithTheCaller)
{
    FakeVellacorService service;
    const VellacorTokens first{QStringLiteral("a1"), QStringLiteral("r1"), 60, std::nullopt};
    // Replies are used up one per call in the order queued: a success, a failure, then a held
    // success.
    service.answerRefresh(FakeVellacorService::TokenReply::success(first));
    service.answerRefresh(FakeVellacorService::TokenReply::failure(VellacorError::authenticationRequired()));
    // The test never releases this hold, so only the cancellation can end the third call.
    const auto hold = std::make_shared<FakeVellacorService::Hold>();
    service.answerRefresh(FakeVellacorService::TokenReply::success(first).heldBy(hold));

    EXPECT_EQ(runTask(service.refresh(kOrigin, QStringLiteral("r0"))), first);
    EXPECT_THROW(runTask(service.refresh(kOrigin, QStringLiteral("r1"))), VellacorError);

    CancellationSource cancel;
    // The call is made before cancel(), so the cancellation meets a request that is already
    // waiting for its reply.
    auto held = service.refresh(kOrigin, QStringLiteral("r2"), cancel.token());
    cancel.cancel();
    try {
        runTask(std::move(held));
        ADD_FAILURE() << "a held reply answered although its caller gave up";
    } catch (const std::exception &error) {
        EXPECT_TRUE(isCancellationError(error));
    }

    // Nothing scripted any more.
    EXPECT_THROW(runTask(service.refresh(kOrigin, QStringLiteral("r3"))), VellacorError);
    // The record keeps the failed, the cancelled and the unscripted call beside the successful
    // one, in the order they were made.
    QStringList sent;
    for (const auto &call : service.calls(Operation::refresh))
        sent.append(call.refreshToken);
    EXPECT_EQ(sent,
              QStringList({QStringLiteral("r0"), QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3")}));
}

} // namespace
} // namespace tobrin
