#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace tobrin {

// The text a window shows for a failure, or std::nullopt for a cancellation, which never shows
// anything (and for an empty exception_ptr: nothing failed). An error of the application's own (a UserFacingError)
// gives its `message()`; a failure Qt Concurrent carried out of a worker thread is judged by the failure it carries;
// any other exception gives genericFailureMessage(), never its what(), which is not written for users and may quote
// what was sent.
std::optional<QString> userMessage(const std::exception &error);
std::optional<QString> userMessage(const std::exception_ptr &error);

// "The operation could not be completed."
QString genericFailureMessage();

// How a log line names a failure: its user message, or "cancelled". Never an exception's
// what(), which may quote what was sent.
QString failureLogText(const std::exception_ptr &error);

} // namespace tobrin
