/*
 * Checks userMessage against a table of errors and the text, or the absence of text, expected for
 * each. Holding them as std::exception_ptr lets one table mix unrelated types, an int and no error
 * at all. A row is asked through the pointer first; if it rethrows as a std::exception, the
 * overload taking a reference must give the same answer.
 */
#include "model/UserMessage.h"
#include "library/CatalogCache.h"
#include "library/SqliteDatabase.h"
#include "model/BookLibraryError.h"
#include "model/NetworkRequestError.h"
#include "model/VellacorError.h"
#include "server/KeychainRefreshTokenStore.h"
#include "support/AtomicFile.h"
#include "support/Cancellation.h"
#include "support/Json.h"
#include "sync/FileProgressOutbox.h"
#include "sync/ProgressOutboxError.h"

#include <QException>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tobrin;

namespace {

// std::make_exception_ptr stores the static type of its argument, so a row has to be built from
// the concrete error. Passing a reference to a base class would slice off the part that
// userMessage distinguishes.
template<typename Error>
std::exception_ptr pointerTo(Error error)
{
    return std::make_exception_ptr(std::move(error));
}

} // namespace

// Every error type of the application reaches a window as its own message, whichever layer
// threw it; a cancellation shows nothing; anything else shows one fixed text, never its what().
TEST(UserMessage, EachErrorTypeShowsItsOwnMessage)
{
    struct Case {
        const char *name;
        std::exception_ptr error;
        // nullopt means that nothing is to be shown, which is not the same as an empty message.
        std::optional<QString> expected;
    };
    // Shared by the rows whose error has no message of its own: a foreign exception, a thrown int,
    // and a worker-thread wrapper with nothing inside.
    const QString generic = QStringLiteral("The operation could not be completed.");
    // Two rows carry the same OperationCanceledError code and the same text. Only the extra true
    // of the timed-out request separates them: without it the request counts as cancelled and
    // shows nothing, with it "Operation canceled" is shown. The QUnhandledException rows are
    // judged by the exception they wrap, so a wrapped CancellationError stays silent and a wrapped
    // notFound() gives its own message. The std::runtime_error row has a token in its text, which
    // shows why a foreign what() must not reach a window.
    const Case cases[] = {
        {"task cancellation", pointerTo(CancellationError()), std::nullopt},
        {"cancelled request",
         pointerTo(NetworkRequestError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"))),
         std::nullopt},
        {"timed-out request",
         pointerTo(
             NetworkRequestError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"), true)),
         QStringLiteral("Operation canceled")},
        {"refused connection",
         pointerTo(NetworkRequestError(QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused"))),
         QStringLiteral("Connection refused")},
        {"server error", pointerTo(VellacorError::server(503)),
         QStringLiteral("Vellacor returned a server error (HTTP 503).")},
        {"offline", pointerTo(VellacorError::offline(QStringLiteral("Connection refused"))),
         QStringLiteral("Could not reach Vellacor. Connection refused")},
        {"sign-in no longer valid", pointerTo(VellacorError::authenticationRequired()),
         QStringLiteral("Your Vellacor sign-in is no longer valid.")},
        {"book file missing", pointerTo(BookLibraryError::missingFile()),
         QStringLiteral("This book has no downloadable file.")},
        {"book not readable", pointerTo(BookLibraryError::unsupported(QStringLiteral("CBZ"))),
         QStringLiteral(u"Tobrin doesn\u2019t open CBZ yet \u2014 read it in your Vellacor web reader.")},
        {"outbox refusal", pointerTo(ProgressOutboxError::unsupportedSchema(7)),
         QStringLiteral("The reading-progress queue uses an unsupported format (schema 7).")},
        {"outbox unreadable", pointerTo(ProgressOutboxReadError(QStringLiteral("Permission denied"))),
         QStringLiteral("Permission denied")},
        {"keychain item not text", pointerTo(KeychainRefreshTokenStore::KeychainError::invalidData()),
         QStringLiteral("The saved Vellacor token is invalid.")},
        {"catalogue cache", pointerTo(CatalogCacheError::statementFailed(QStringLiteral("disk I/O error"))),
         QStringLiteral("Catalog cache error: disk I/O error")},
        {"SQLite", pointerTo(SqliteError(10, QStringLiteral("disk I/O error"))), QStringLiteral("disk I/O error")},
        {"file write", pointerTo(FileWriteError(QStringLiteral("No space left on device"))),
         QStringLiteral("No space left on device")},
        {"decoding failure", pointerTo(JsonError(QStringLiteral("Expected a string at \"title\"."))),
         QStringLiteral("Expected a string at \"title\".")},
        {"cancellation carried out of a worker thread", pointerTo(QUnhandledException(pointerTo(CancellationError()))),
         std::nullopt},
        {"failure carried out of a worker thread", pointerTo(QUnhandledException(pointerTo(VellacorError::notFound()))),
         QStringLiteral("Vellacor could not find that resource.")},
        {"nothing carried out of a worker thread", pointerTo(QUnhandledException()), generic},
        {"another library's exception", pointerTo(std::runtime_error("token=abc123 rejected")), generic},
        {"not an exception class", pointerTo(42), generic},
        {"nothing failed", std::exception_ptr(), std::nullopt},
    };
    for (const Case &c : cases) {
        // The pointer form takes all rows, including the null pointer, which must give nullopt.
        EXPECT_EQ(userMessage(c.error), c.expected) << c.name;
        // Rethrowing a null exception_ptr is undefined, so the row without an error ends here.
        if (!c.error)
            continue;
        // Rethrowing is the way to get from the pointer to an object. The int 42 is not a
        // std::exception and lands in the empty catch-all, which keeps it from ending the test; it
        // has already been checked through the pointer.
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception &error) {
            // Caught by reference, the object keeps its derived type, so the overload can still
            // tell a VellacorError from a plain std::exception.
            EXPECT_EQ(userMessage(error), c.expected) << c.name;
        } catch (...) {
        }
    }
}
