/*
 * Chooses the text shown for a failure. An exception_ptr is rethrown to recover its type and goes
 * to the std::exception overload, which tests for cancellation first and sends the content of a Qt
 * Concurrent carrier back through the pointer overload.
 */
#include "model/UserMessage.h"

#include "model/IsCancellationError.h"
#include "support/UserFacingError.h"

#include <QException>

namespace tobrin {

std::optional<QString> userMessage(const std::exception &error)
{
    if (isCancellationError(error))
        return std::nullopt;
    if (const auto *carried = dynamic_cast<const QUnhandledException *>(&error)) {
        if (carried->exception())
            return userMessage(carried->exception());
        // Passing on an empty pointer would read as nothing having failed.
        return genericFailureMessage();
    }
    if (const auto *ours = dynamic_cast<const UserFacingError *>(&error))
        return ours->message();
    return genericFailureMessage();
}

std::optional<QString> userMessage(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &thrown) {
        return userMessage(thrown);
    } catch (...) {
        // Not an exception type of any library: there is nothing to say but that it failed.
        return genericFailureMessage();
    }
}

QString genericFailureMessage()
{
    return QStringLiteral("The operation could not be completed.");
}

QString failureLogText(const std::exception_ptr &error)
{
    // An empty pointer also gives "cancelled" here.
    return userMessage(error).value_or(QStringLiteral("cancelled"));
}

} // namespace tobrin
