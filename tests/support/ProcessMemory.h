#pragma once

// The memory of the test's own process as the kernel counts it (Linux), for rows that bound what
// an answer may cost.

#include <QByteArray>
#include <QFile>

#include <optional>

namespace tobrin::test {

// One "kB" line of /proc/self/status in bytes ("VmRSS" now, "VmHWM" its peak), or none when it
// cannot be read.
inline std::optional<qint64> processStatusBytes(const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray prefix = name + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith(prefix))
            continue;
        bool ok = false;
        const qint64 kilobytes = line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong(&ok);
        return ok ? std::optional<qint64>(kilobytes * 1024) : std::nullopt;
    }
    return std::nullopt;
}

// The peak of the process's resident memory is counted afresh from now on; false when the
// kernel does not let it be.
inline bool resetPeakMemory()
{
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    return reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
}

// What an address sanitizer keeps of freed memory before it reuses it (its quarantine, 256 MiB
// by default): resident, though nothing holds it. Zero in a build without one.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr qint64 kSanitizerHeldMemory = 256LL * 1024 * 1024;
#else
inline constexpr qint64 kSanitizerHeldMemory = 0;
#endif

} // namespace tobrin::test
