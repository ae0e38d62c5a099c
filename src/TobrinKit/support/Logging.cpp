#include "support/Logging.h"

Q_LOGGING_CATEGORY(lcServer, "tobrin.server", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCache, "tobrin.cache", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBooks, "tobrin.books", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSync, "tobrin.sync", QtWarningMsg)
Q_LOGGING_CATEGORY(lcApp, "tobrin.app", QtWarningMsg)
