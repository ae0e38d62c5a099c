/*
 * Starts a wait on a reply from a local server that never answers, cancels it through its token,
 * and checks that the wait ends with CancellationError, the reply is aborted and the server sees
 * the client disconnect.
 */
#include "support/LocalHttpServer.h"
#include "support/RunTask.h"

#include "support/NetworkReply.h"
#include "support/SuspendedWaits.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <gmock/gmock.h>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::HttpResponse;
using test::LocalHttpServer;
using test::RecordedRequest;

TEST(NetworkReplyTest, CancellingAWaitOnAServerThatNeverAnswersEndsItAtOnceAndClosesTheConnection)
{
    LocalHttpServer server;
    server.on("GET", u"/stall"_s, [](const RecordedRequest &) { return HttpResponse::never(); });
    QNetworkAccessManager network;
    ReplyPtr reply(network.get(QNetworkRequest(server.url(u"/stall"_s))));
    CancellationSource source;

    QCoro::Task<void> waiting = awaitReply(reply.get(), source.token());
    // Cancelling waits until the server has recorded the request, so that there is a live
    // connection to close; otherwise the disconnect count at the end could stay 0.
    ASSERT_TRUE(test::spinUntil([&] { return server.requests().size() == 1; }));
    EXPECT_FALSE(waiting.isReady());
    EXPECT_EQ(suspendedWaits(SuspendedOn::networkReply), 1);

    source.cancel();
    // The wait resumes through a queued signal: delivering what is already posted must end it,
    // with no answer from the server and no time passing.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(waiting.isReady());
    EXPECT_EQ(suspendedWaits(SuspendedOn::networkReply), 0);
    // The finished task still holds its exception, and running it to its result rethrows it here.
    EXPECT_THROW(test::runTask(std::move(waiting)), CancellationError);
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    EXPECT_TRUE(test::spinUntil([&] { return server.clientDisconnectCount() == 1; }));
}

} // namespace
} // namespace tobrin
