#pragma once

#include "model/RawValue.h"
#include "support/Clock.h"
#include "support/Json.h"
#include "sync/ProgressOutboxKey.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace tobrin {

// A queued position in the form the coordinator compares and shows. `fraction` and
// `baselineRemote` (the remote position seen when the position was queued) are 0 to 1;
// `format` is exactly "epub" or "pdf".
struct ProgressOutboxMetadata {
    double fraction = 0;
    std::optional<QString> cfi{};
    std::optional<int> page{};
    QString format;
    std::optional<QString> digest{};
    std::optional<qint64> fileID{};
    std::optional<double> baselineRemote{};
    // The size in bytes of the file the position was read in, when the reader told it: with
    // `fileID`, what tells that file from another under the same id when it has no digest.
    std::optional<qint64> fileSize{};

    QJsonObject toJson() const;
    static ProgressOutboxMetadata fromJson(const JsonReader &reader);
    bool operator==(const ProgressOutboxMetadata &) const = default;
};

// The remote position that put an entry into conflict.
struct ProgressOutboxRemoteCandidate {
    double fraction = 0;
    std::optional<QString> cfi{};
    std::optional<int> page{};
    std::optional<QString> device{};
    std::optional<QString> deviceID{};
    std::optional<Timestamp> timestamp{};

    QJsonObject toJson() const;
    static ProgressOutboxRemoteCandidate fromJson(const JsonReader &reader);
    bool operator==(const ProgressOutboxRemoteCandidate &) const = default;
};

// One queued position. Only the outbox makes entries (it alone makes revisions).
struct ProgressOutboxEntry {
    enum class Status {
        pending,          // waiting to be sent, not before `nextAttemptAt` when that is set
        conflict,         // another device moved; waits for the user's decision
        permanentBlocked, // no longer tried until a mark or a new position makes it pending
    };

    ProgressOutboxKey key;
    ProgressOutboxRevision revision;
    QByteArray payload; // the JSON of the ReadingProgressUpdate to send
    ProgressOutboxMetadata metadata;
    Timestamp createdAt = 0; // when the key was first queued; kept on re-queueing
    Timestamp updatedAt = 0; // when it was last queued or marked
    Status status = Status::pending;
    quint64 retryCount = 0; // marks since it was last queued
    std::optional<Timestamp> nextAttemptAt{};
    std::optional<QString> reason{}; // the reason word of the last mark
    std::optional<ProgressOutboxRemoteCandidate> remoteConflict{};

    // Optional members are left out when absent; `payload` is standard Base64, `status` its raw
    // value, dates seconds since 2001.
    QJsonObject toJson() const;
    static ProgressOutboxEntry fromJson(const JsonReader &reader);
    bool operator==(const ProgressOutboxEntry &) const = default;
};

template<>
struct RawValueCases<ProgressOutboxEntry::Status> {
    static constexpr const char *typeName = "ProgressOutboxEntry.Status";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{
        std::pair{ProgressOutboxEntry::Status::pending, "pending"},
        std::pair{ProgressOutboxEntry::Status::conflict, "conflict"},
        std::pair{ProgressOutboxEntry::Status::permanentBlocked, "permanentBlocked"},
    };
};

// One settled conflict, kept as history: the entry as it was (in status `conflict`), which side
// the user kept, and when.
struct ProgressOutboxResolution {
    enum class Decision {
        keepLocal,  // the local position is sent after all
        keepRemote, // the local position was dropped
    };

    ProgressOutboxEntry entry;
    Decision decision = Decision::keepLocal;
    Timestamp decidedAt = 0;

    QJsonObject toJson() const;
    static ProgressOutboxResolution fromJson(const JsonReader &reader);
    bool operator==(const ProgressOutboxResolution &) const = default;
};

template<>
struct RawValueCases<ProgressOutboxResolution::Decision> {
    static constexpr const char *typeName = "ProgressOutboxResolution.Decision";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{
        std::pair{ProgressOutboxResolution::Decision::keepLocal, "keepLocal"},
        std::pair{ProgressOutboxResolution::Decision::keepRemote, "keepRemote"},
    };
};

// The content rules. Each stops at the first failure.
//
// Entry rule: a non-empty account and edition, a non-empty payload, a finite fraction from 0
// to 1, format "epub" or "pdf", no negative page, a baseline absent or finite from 0 to 1, and
// a payload that is a JSON object whose "bookId" number (fraction cut off) is the key's book.
// Throws ProgressOutboxError::invalidEntry, or JsonError when the payload is not JSON at all.
void checkProgressOutboxEntry(const ProgressOutboxKey &key, const QByteArray &payload,
                              const ProgressOutboxMetadata &metadata);
// Remote rule: a finite fraction from 0 to 1, no negative page, a finite timestamp when
// present. Throws ProgressOutboxError::invalidEntry.
void checkProgressOutboxRemote(const ProgressOutboxRemoteCandidate &candidate);

} // namespace tobrin
