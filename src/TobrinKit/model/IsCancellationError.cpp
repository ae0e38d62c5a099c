/*
 * Tells a cancellation from a failure by the exception's dynamic type, not its text. The two
 * overloads call each other until the innermost exception is reached.
 */
#include "model/IsCancellationError.h"

#include "model/NetworkRequestError.h"
#include "support/Cancellation.h"

#include <QException>

namespace tobrin {

bool isCancellationError(const std::exception &error)
{
    if (dynamic_cast<const CancellationError *>(&error))
        return true;
    if (const auto *request = dynamic_cast<const NetworkRequestError *>(&error))
        return request->isCancelled();
    // The carried pointer may be null or hold another wrapper; the pointer overload handles both.
    if (const auto *carried = dynamic_cast<const QUnhandledException *>(&error))
        return isCancellationError(carried->exception());
    return false;
}

bool isCancellationError(const std::exception_ptr &error)
{
    // Rethrowing a null pointer is undefined behaviour, so no error counts as no cancellation.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &thrown) {
        return isCancellationError(thrown);
    } catch (...) {
        return false;
    }
}

} // namespace tobrin
