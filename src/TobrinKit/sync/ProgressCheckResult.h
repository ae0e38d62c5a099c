#pragma once

#include "sync/ProgressOutboxKey.h"

#include <QString>

#include <optional>

namespace tobrin {

// How the remote position of a book compares with the local one. Fractions are 0 to 1.
struct ProgressCheckOutcome {
    enum class Kind {
        baseline,     // a remote position offered only as a starting point (`remote`)
        upToDate,     // the remote position (`remote`) is not more than the conflict delta ahead
        remoteAhead,  // the remote position is further along, or a stored conflict where it is
        remoteBehind, // a stored conflict where this device's position is the further one:
                      // another device sent while this one read on
        none,         // no remote position is known
    };

    Kind kind = Kind::none;
    double local = 0;
    double remote = 0;
    // The device that recorded the remote position, when known (remoteAhead and remoteBehind).
    std::optional<QString> device{};

    static ProgressCheckOutcome baseline(double percent) { return {Kind::baseline, 0, percent, std::nullopt}; }
    static ProgressCheckOutcome upToDate(double percent) { return {Kind::upToDate, 0, percent, std::nullopt}; }
    static ProgressCheckOutcome remoteAhead(double local, double remote, std::optional<QString> device)
    {
        return {Kind::remoteAhead, local, remote, std::move(device)};
    }
    static ProgressCheckOutcome remoteBehind(double local, double remote, std::optional<QString> device)
    {
        return {Kind::remoteBehind, local, remote, std::move(device)};
    }
    static ProgressCheckOutcome none() { return {}; }

    // Whether the user is asked which of the two positions to keep.
    bool asksChoice() const { return kind == Kind::remoteAhead || kind == Kind::remoteBehind; }

    bool operator==(const ProgressCheckOutcome &) const = default;
};

// The answer of a progress check. A result that describes a stored conflict carries the
// outbox key and revision of the entry in conflict; the caller hands both back unchanged
// when the user answers it, and the answer only acts while both still match.
struct ProgressCheckResult {
    qint64 bookID = 0;
    ProgressCheckOutcome outcome{};
    // "KOReader Sync", "Vellacor" or "Pending progress conflict".
    QString source;
    std::optional<ProgressOutboxKey> pendingOutboxKey{};
    std::optional<ProgressOutboxRevision> pendingOutboxRevision{};
    // The KOReader-sync endpoint refused this device's credentials, also once they were set up
    // again: the remote position is the server's own figure. The reader says so where the
    // reading is; the Vellacor sign-in is not in question.
    bool koreaderSignInRefused = false;

    bool operator==(const ProgressCheckResult &) const = default;
};

} // namespace tobrin
