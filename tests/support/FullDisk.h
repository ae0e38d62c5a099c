#pragma once

#include "support/AtomicFile.h"
#include "support/ReplacedCall.h"

#include <QString>

#include <optional>

#include <vector>

namespace tobrin::test {

// A folder on a device that a test fills up and empties again, to see what writes do on a full
// disk. Two kinds: a small tmpfs of its own, mounted on the folder, where the test may mount
// file systems (it runs as root); and, everywhere, writes that fail with ENOSPC while the disk is
// "full" (through the file writer's test seam, for every write of the process). Only one disk of
// the second kind may exist at a time.
class FullDisk {
public:
    enum class Kind { tmpfs, failingWrites };

    // The kinds this process can make: failingWrites always, tmpfs when mounting works here.
    static std::vector<Kind> available(const QString &probeFolder);

    // Makes the folder (on a new tmpfs for that kind); the disk starts with room.
    FullDisk(Kind kind, QString folder);
    ~FullDisk();
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    Kind kind() const { return m_kind; }
    const char *name() const { return m_kind == Kind::tmpfs ? "a full tmpfs" : "writes failing with ENOSPC"; }
    // False when the tmpfs could not be mounted after all.
    bool ready() const { return m_ready; }
    const QString &folder() const { return m_folder; }

    // Leaves no room for another byte.
    void fill();
    // Gives the room back.
    void makeRoom();

private:
    QString fillerPath() const;

    Kind m_kind;
    QString m_folder;
    bool m_ready = false;
    // Writes that fail while the disk is "full", for failingWrites.
    std::optional<ReplacedCall<WriteCall>> m_writes;
};

} // namespace tobrin::test
