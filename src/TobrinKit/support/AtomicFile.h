#pragma once

#include "support/UserFacingError.h"
#include <QByteArray>

#include <QString>

#include <optional>
#include <stdexcept>
#include <sys/types.h>

namespace tobrin {

// A file that could not be written. The message says why: for a full device (or a full quota)
// "There is not enough space on this device to save …", otherwise the system's description.
class FileWriteError : public std::runtime_error, public UserFacingError {
public:
    explicit FileWriteError(const QString &description);
    // The error of the system call that failed (errno) while saving `subject`.
    static FileWriteError fromSystemError(int error, const QString &subject);
    QString message() const override { return QString::fromUtf8(what()); }
};

struct AtomicWriteOptions {
    // For files holding secrets: the folder is created (or tightened to) 0700 and the file is
    // 0600 before any byte is written.
    bool secret = false;
    // What the file holds, for the message of a failure ("the reading-progress queue"); by
    // default the file's name in quotes.
    QString subject{};
};

// Replaces the file at `path` with `data` in one step: readers see the old bytes or the new
// ones, never a part. Every byte is written, flushed to the device and its errors checked
// before the old file is replaced, so a full disk or any write error leaves the old file as it
// was. Missing folders are created. Throws FileWriteError.
void writeFileAtomically(const QString &path, const QByteArray &data, AtomicWriteOptions options = {});

// Writes all of `data` to the open descriptor, going on after short writes and interruptions.
// 0 when everything was written, otherwise the error (errno) that stopped it.
int writeAllBytes(int fd, const char *data, qint64 size);

// For tests that need a device that fails (a full disk): the call that writes the bytes of
// files, in place of write(2), with its contract. Returns the call it replaces; nullptr puts
// write(2) back.
using WriteCall = ssize_t (*)(int fd, const void *data, size_t size);
WriteCall replaceWriteCallForTesting(WriteCall call);

// Creates `folder` (and its parents) when missing, each new folder 0700; with `secret`, the
// folder itself ends up 0700 also when it existed. Throws FileWriteError.
void ensureFolder(const QString &folder, bool secret = false);

// ensureFolder() for callers that carry on without the folder: false when it cannot be made.
bool tryEnsureFolder(const QString &folder) noexcept;

// The whole file's bytes; nullopt when it cannot be opened or not be read to its end.
std::optional<QByteArray> readWholeFile(const QString &path);

} // namespace tobrin
