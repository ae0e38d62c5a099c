#pragma once

#include "support/Cancellation.h"

#include <QCoroTask>

#include <chrono>

namespace tobrin {

// Waits `duration` on the event loop. Cancelling `token` ends the wait at once with
// CancellationError.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancellationToken token = {});

} // namespace tobrin
