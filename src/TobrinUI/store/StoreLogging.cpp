/*
 * Defines the store's logging category, with warnings and above on by default.
 */
#include "store/StoreLogging.h"

Q_LOGGING_CATEGORY(lcStore, "tobrin.store", QtWarningMsg)
