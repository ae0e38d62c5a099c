#pragma once

#include "support/Clock.h"
#include "sync/ProgressOutboxEntry.h"

#include <QString>

#include <optional>

namespace tobrin {

// What an attempt did to one outbox entry, for FileProgressOutbox::mark: the entry's new
// status, reason and next attempt time (absent ones are cleared), what becomes of its remote
// conflict, and the time of the change. Made by one of the named intents below; the fields are
// open so that a test can write a record no intent makes.
struct ProgressOutboxMark {
    ProgressOutboxEntry::Status status = ProgressOutboxEntry::Status::pending;
    std::optional<QString> reason{};
    std::optional<Timestamp> nextAttemptAt{};
    // Replaces the entry's remote conflict; nullopt keeps it (unless `clearConflict`).
    std::optional<ProgressOutboxRemoteCandidate> remoteConflict{};
    // Drops the entry's remote conflict; leaving a conflict for pending needs it.
    bool clearConflict = false;
    Timestamp now = 0;

    // Pending, without a reason or a wait: the next pass sends it. Refused for an entry in
    // conflict, which only the user's decision releases (keepLocal).
    static ProgressOutboxMark pending(Timestamp now);
    // Pending, sent again from `nextAttemptAt` on; `reason` says why the attempt failed.
    static ProgressOutboxMark retry(QString reason, Timestamp nextAttemptAt, Timestamp now);
    // Blocked: not sent again until a new position is queued for it or the block is lifted.
    static ProgressOutboxMark blocked(std::optional<QString> reason, Timestamp now);
    // In conflict with a remote position: `remote` replaces the recorded one, nullopt keeps it.
    static ProgressOutboxMark conflict(std::optional<QString> reason,
                                       std::optional<ProgressOutboxRemoteCandidate> remote, Timestamp now);
    // The user keeps this device's position: pending again and sent at once, its remote
    // conflict dropped; leaving a conflict records the keep-local decision.
    static ProgressOutboxMark keepLocal(Timestamp now);

    bool operator==(const ProgressOutboxMark &) const = default;
};

} // namespace tobrin
