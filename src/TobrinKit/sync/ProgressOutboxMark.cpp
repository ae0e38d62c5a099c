/*
 * Builds the marks that an attempt leaves on an outbox entry, one function per intent. Each sets
 * the fields its intent needs and leaves the others at their defaults, so a field added to the
 * struct needs a default that suits all of them.
 */
#include "sync/ProgressOutboxMark.h"

namespace tobrin {

using Status = ProgressOutboxEntry::Status;

ProgressOutboxMark ProgressOutboxMark::pending(Timestamp now)
{
    return {.status = Status::pending, .now = now};
}

ProgressOutboxMark ProgressOutboxMark::retry(QString reason, Timestamp nextAttemptAt, Timestamp now)
{
    return {.status = Status::pending, .reason = std::move(reason), .nextAttemptAt = nextAttemptAt, .now = now};
}

ProgressOutboxMark ProgressOutboxMark::blocked(std::optional<QString> reason, Timestamp now)
{
    return {.status = Status::permanentBlocked, .reason = std::move(reason), .now = now};
}

ProgressOutboxMark ProgressOutboxMark::conflict(std::optional<QString> reason,
                                                std::optional<ProgressOutboxRemoteCandidate> remote, Timestamp now)
{
    return {.status = Status::conflict, .reason = std::move(reason), .remoteConflict = std::move(remote), .now = now};
}

ProgressOutboxMark ProgressOutboxMark::keepLocal(Timestamp now)
{
    // Without clearConflict this would equal pending(now), which is refused for an entry in
    // conflict.
    return {.status = Status::pending, .clearConflict = true, .now = now};
}

} // namespace tobrin
