#pragma once

#include "support/Cancellation.h"

#include <QCoroTask>

#include <chrono>

namespace tobrin {

// Waits `duration` on the event loop. Cancelling `token` ends the wait at once with
// CancellationError.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancellationToken token = {});

// The waits of sleepFor suspended right now on the calling thread.
int suspendedSleeps();

// Ends every wait of sleepFor suspended now on the calling thread as if its time had come: for
// whoever must let all started work end before it goes (a test, at its end).
void endSleepsNow();

} // namespace tobrin
