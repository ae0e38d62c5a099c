#pragma once

#include <exception>

namespace tobrin {

// Whether a failure is only the cancellation of the work that raised it; cancelled work never
// shows a message, so every caller that reports failures asks this first.
//
// True for CancellationError and for a NetworkRequestError of a request cancelled in flight
// (not one that timed out). False for everything else, including a VellacorError or
// BookLibraryError whose text happens to describe a cancellation. A failure that Qt Concurrent
// carried out of a worker thread (QUnhandledException) is judged by the failure it carries.
bool isCancellationError(const std::exception &error);
bool isCancellationError(const std::exception_ptr &error);

} // namespace tobrin
