#pragma once

#include "store/CatalogStore.h"

#include <QCoroTask>

#include <chrono>

namespace tobrin {

// Lets a store operation run to its end without anyone waiting for it. The store publishes
// its own failures (lastError); anything that still escapes is dropped here rather than lost
// inside an orphaned task.
void startDetached(QCoro::Task<void> task);

// Runs the event loop until every outbox write started so far has ended, or `limit` has passed.
// Whether the writes ended in time.
bool waitForProgressWrites(CatalogStore &store, std::chrono::milliseconds limit);

} // namespace tobrin
