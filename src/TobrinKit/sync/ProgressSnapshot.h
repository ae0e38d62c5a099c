#pragma once

#include "support/Clock.h"
#include "support/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tobrin {

// Whose reading position a snapshot holds. Only this computer's own positions (where its reader
// moved, or what waits in its outbox) are ever weighed against the server's as something to
// keep or send; the server's figures (the check's baseline, a position accepted from the server)
// are only where reading stands.
enum class ProgressOrigin {
    own,     // this computer's reader moved there
    server,  // the server's figure, as received
    unknown, // recorded before origins were kept: never treated as this computer's own
};

// The last known local reading position of one book: where a reader starts, and what a progress
// check compares with the remote position.
struct ProgressSnapshot {
    qint64 bookID = 0;
    // The position as a fraction of the book, 0 to 1.
    double percentage = 0;
    // The document digest and file identifier of the edition the position belongs to.
    std::optional<QString> digest{};
    std::optional<qint64> fileID{};
    // The EPUB location of the position.
    std::optional<QString> cfi{};
    // The page of the position (PDF), counted from 1.
    std::optional<int> page{};
    // When the position was recorded or confirmed, by this computer's clock. Shown, never used to
    // order positions (a clock can be set back).
    Timestamp checkedAt = 0;
    // Whose position it is. A snapshot made without saying is not this computer's.
    ProgressOrigin origin = ProgressOrigin::unknown;
    // Where the position stands in this computer's order of positions: the outbox's counter when
    // it was kept (FileProgressOutbox::lastSequence, or the sequence of the entry it was queued
    // as). Absent in records kept before positions were ordered so.
    std::optional<quint64> sequence{};
    // The EPUB location (the first is 0) of the position, when the book's locations were known.
    std::optional<qint64> location{};
    // The count `page` or `location` is taken in: the PDF's pages, or the EPUB's last location.
    std::optional<qint64> placeCount{};
    // The size in bytes of the file `cfi` was read in, when known: with `fileID` it names that
    // file where it has no digest (a file replaced under the same id is another file).
    std::optional<qint64> fileSize{};

    bool isOwn() const { return origin == ProgressOrigin::own; }

    // Keys under the field names. "bookID", "percentage" and "checkedAt" are always written and
    // required; the optional keys are left out when absent and may be missing or null ("origin"
    // is "own" or "server"; missing, null or any other text reads as unknown). A non-finite
    // percentage or time is written as 0 so that the file stays valid JSON.
    QJsonObject toJson() const;
    static ProgressSnapshot fromJson(const JsonReader &reader);

    bool operator==(const ProgressSnapshot &) const = default;
};

size_t qHash(const ProgressSnapshot &snapshot, size_t seed = 0);

} // namespace tobrin
