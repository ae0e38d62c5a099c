/*
 * Checks which failures count as a cancellation, both for ready-made exceptions and for real
 * network requests. A table feeds each error to isCancellationError as an exception pointer and,
 * where it can be caught as std::exception, by reference too. The fixture then keeps requests
 * hanging on a local server so that a token, an abort or a transfer time-out ends them.
 */
#include "model/IsCancellationError.h"
#include "model/BookLibraryError.h"
#include "model/NetworkRequestError.h"
#include "model/VellacorError.h"
#include "support/Cancellation.h"
#include "support/Json.h"
#include "support/NetworkReply.h"

#include "support/LocalHttpServer.h"
#include "support/RunTask.h"

#include <QException>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <memory>

using namespace tobrin;

namespace {

// Takes the error by its concrete type, so the stored exception keeps that type and is not sliced
// to a base class.
template<typename Error>
std::exception_ptr pointerTo(Error error)
{
    return std::make_exception_ptr(std::move(error));
}

// The URL and token are taken by value because a coroutine keeps its own copies across suspension;
// a reference to the temporary from url() would dangle. The manager is only pointed to and must
// outlive the task.
QCoro::Task<void> fetch(QNetworkAccessManager *manager, QUrl url, CancellationToken token)
{
    ReplyPtr reply(manager->get(QNetworkRequest(url)));
    co_await awaitReply(reply.get(), token);
}

} // namespace

TEST(IsCancellationError, OnlyCancellationsCount)
{
    struct Case {
        const char *name;
        std::exception_ptr error;
        bool cancellation;
    };
    // The code alone does not decide: OperationCanceledError counts without the time-out flag and
    // does not count with it. Message text has no say either, as the offline row shows. A
    // QUnhandledException is judged by the exception it wraps.
    const Case cases[] = {
        {"task cancellation", pointerTo(CancellationError()), true},
        {"cancelled request",
         pointerTo(NetworkRequestError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"))),
         true},
        {"timed-out request, aborted by its timer",
         pointerTo(
             NetworkRequestError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"), true)),
         false},
        {"timed-out connection",
         pointerTo(NetworkRequestError(QNetworkReply::TimeoutError, QStringLiteral("Socket operation timed out"))),
         false},
        {"refused connection",
         pointerTo(NetworkRequestError(QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused"))),
         false},
        {"sign-in no longer valid", pointerTo(VellacorError::authenticationRequired()), false},
        {"offline describing a cancellation", pointerTo(VellacorError::offline(QStringLiteral("Operation canceled"))),
         false},
        {"book error", pointerTo(BookLibraryError::missingFile()), false},
        {"decoding failure", pointerTo(JsonError(QStringLiteral("Expected a string at \"title\"."))), false},
        {"something else", pointerTo(std::runtime_error("boom")), false},
        {"not an exception class", pointerTo(42), false},
        {"cancellation carried out of a worker thread", pointerTo(QUnhandledException(pointerTo(CancellationError()))),
         true},
        {"other failure carried out of a worker thread",
         pointerTo(QUnhandledException(pointerTo(VellacorError::notFound()))), false},
        {"nothing", std::exception_ptr(), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isCancellationError(c.error), c.cancellation) << c.name;
        // Rethrowing a null pointer is undefined behaviour, so the empty row ends after the
        // pointer check.
        if (!c.error)
            continue;
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception &error) {
            // The overload taking a reference must agree with the one taking a pointer. The thrown
            // int 42 skips this handler and is checked through its pointer alone.
            EXPECT_EQ(isCancellationError(error), c.cancellation) << c.name;
        } catch (...) {
        }
    }
}

// Requests go to a local server that never answers, so they stay in flight until they are
// cancelled or time out.
class IsCancellationErrorWithRequests : public ::testing::Test {
protected:
    IsCancellationErrorWithRequests()
    {
        m_server.setFallback([](const test::RecordedRequest &) { return test::HttpResponse::never(); });
    }
    QUrl url() const { return m_server.url(QStringLiteral("/api/v1/app/books")); }

    // Declared before the manager, so it is destroyed after it and outlasts the manager's
    // connections.
    test::LocalHttpServer m_server;
    QNetworkAccessManager m_manager;
};

TEST_F(IsCancellationErrorWithRequests, CancellingTheCallerIsACancellation)
{
    CancellationSource source;
    auto task = fetch(&m_manager, url(), source.token());
    // The timer fires only from a running event loop, so the cancel comes after fetch was called.
    // The lambda holds its own copy of the source, which must share its state with the token.
    QTimer::singleShot(0, [source] { source.cancel(); });
    try {
        test::runTask(std::move(task));
        FAIL() << "the request finished";
    } catch (const std::exception &error) {
        EXPECT_TRUE(isCancellationError(error));
        // Inside the handler this points to the exception just caught, so both overloads see the
        // same real error.
        EXPECT_TRUE(isCancellationError(std::current_exception()));
    }
}

TEST_F(IsCancellationErrorWithRequests, AbortedReplyIsACancellationButATimedOutOneIsNot)
{

    ReplyPtr aborted(m_manager.get(QNetworkRequest(url())));
    QTimer::singleShot(0, aborted.get(), &QNetworkReply::abort);
    // This token is never cancelled, so awaitReply has to return normally even for an aborted
    // reply; the error is then built from the reply.
    test::runTask(awaitReply(aborted.get(), CancellationToken()));
    EXPECT_TRUE(isCancellationError(NetworkRequestError::fromReply(*aborted)));

    // Qt reports its own transfer time-out with the code of an abort (OperationCanceledError
    // on Qt 6.4), so only the time-out flag keeps it from counting as a cancellation.
    QNetworkRequest request(url());
    // The limit is 50 milliseconds, which a server that never answers is bound to exceed.
    request.setTransferTimeout(50);
    ReplyPtr timedOut(m_manager.get(request));
    test::runTask(awaitReply(timedOut.get(), CancellationToken()));
    // Proves that the request did fail; otherwise the next check could pass without any time-out.
    ASSERT_NE(timedOut->error(), QNetworkReply::NoError);
    EXPECT_FALSE(isCancellationError(NetworkRequestError::fromReply(*timedOut, true)));
}
