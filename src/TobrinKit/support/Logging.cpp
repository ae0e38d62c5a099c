/*
 * Defines the logging categories with their default level and turns a captured failure into text
 * for a log line.
 */
#include "support/Logging.h"

Q_LOGGING_CATEGORY(lcServer, "tobrin.server", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCache, "tobrin.cache", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBooks, "tobrin.books", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSync, "tobrin.sync", QtWarningMsg)
Q_LOGGING_CATEGORY(lcApp, "tobrin.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStore, "tobrin.store", QtWarningMsg)
Q_LOGGING_CATEGORY(lcReaderPage, "tobrin.reader", QtWarningMsg)

namespace tobrin {

QString loggedFailure(const std::exception_ptr &failure)
{
    try {
        // Rethrowing is how the object behind an exception_ptr is reached; `failure` must not be
        // null, as rethrowing a null one is undefined.
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        // Only described here: the caller decides what becomes of the failure.
        return QStringLiteral("unknown failure");
    }
}

} // namespace tobrin
