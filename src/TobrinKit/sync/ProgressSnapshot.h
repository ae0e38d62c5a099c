#pragma once

#include "support/Clock.h"
#include "support/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tobrin {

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
    // The page of the position (PDF).
    std::optional<int> page{};
    // When the position was recorded or confirmed.
    Timestamp checkedAt = 0;

    // Keys under the field names. "bookID", "percentage" and "checkedAt" are always written and
    // required; the optional keys are left out when absent and may be missing or null. A
    // non-finite percentage or time is written as 0 so that the file stays valid JSON.
    QJsonObject toJson() const;
    static ProgressSnapshot fromJson(const JsonReader &reader);

    bool operator==(const ProgressSnapshot &) const = default;
};

size_t qHash(const ProgressSnapshot &snapshot, size_t seed = 0);

} // namespace tobrin
