#pragma once

#include "support/UserFacingError.h"
#include <QByteArray>

#include <QString>

#include <optional>
#include <stdexcept>

namespace tobrin {

// A file that could not be written; the message is the system's description.
class FileWriteError : public std::runtime_error, public UserFacingError {
public:
    explicit FileWriteError(const QString &description);
    QString message() const override { return QString::fromUtf8(what()); }
};

struct AtomicWriteOptions {
    // For files holding secrets: the folder is created (or tightened to) 0700 and the file is
    // 0600 before any byte is written.
    bool secret = false;
};

// Replaces the file at `path` with `data` in one step: readers see the old bytes or the new
// ones, never a part. Missing folders are created. Throws FileWriteError.
void writeFileAtomically(const QString &path, const QByteArray &data, AtomicWriteOptions options = {});

// Creates `folder` (and its parents) when missing, each new folder 0700; with `secret`, the
// folder itself ends up 0700 also when it existed. Throws FileWriteError.
void ensureFolder(const QString &folder, bool secret = false);

// ensureFolder() for callers that carry on without the folder: false when it cannot be made.
bool tryEnsureFolder(const QString &folder) noexcept;

// The whole file's bytes; nullopt when it cannot be opened or not be read to its end.
std::optional<QByteArray> readWholeFile(const QString &path);

} // namespace tobrin
