#include "ReaderRendererWatch.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace tobrin {

namespace {

std::optional<QByteArray> readProcFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Both files are a few hundred bytes; a read of them never blocks on a disk.
    return file.read(8192);
}

} // namespace

std::optional<ReaderRendererWatch::Usage> ReaderRendererWatch::usageOf(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<QByteArray> stat = readProcFile(pid, "stat");
    const std::optional<QByteArray> status = readProcFile(pid, "status");
    const std::optional<QByteArray> schedule = readProcFile(pid, "schedstat");
    if (!stat || !status)
        return std::nullopt;
    // The process's name comes in parentheses and may hold anything, spaces and parentheses
    // too: the fields are counted from the last closing one, the state being the first.
    const qsizetype nameEnd = stat->lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat->mid(nameEnd + 2).split(' ');
    constexpr int userTime = 11; // utime, the 14th field of the line
    constexpr int systemTime = 12;
    if (fields.size() <= systemTime)
        return std::nullopt;
    bool userOk = false;
    bool systemOk = false;
    const qint64 ticks = fields[userTime].toLongLong(&userOk) + fields[systemTime].toLongLong(&systemOk);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!userOk || !systemOk || ticksPerSecond <= 0)
        return std::nullopt;
    Usage usage;
    usage.cpu = std::chrono::milliseconds(ticks * 1000 / ticksPerSecond);
    for (const QByteArray &line : status->split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // "VmRSS:    123456 kB"
            const QList<QByteArray> parts = line.mid(6).simplified().split(' ');
            usage.residentBytes = parts.value(0).toLongLong() * 1024;
            break;
        }
    }
    if (schedule) {
        // "run-time wait-time time-slices", in nanoseconds.
        const QList<QByteArray> times = schedule->trimmed().split(' ');
        if (times.size() >= 2) {
            usage.runnable = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::nanoseconds(times[0].toLongLong() + times[1].toLongLong()));
        }
    }
    return usage;
}

ReaderRendererWatch::ReaderRendererWatch(std::function<qint64()> process, std::function<bool()> layingOut,
                                         QObject *parent)
    : QObject(parent)
    , m_process(std::move(process))
    , m_layingOut(std::move(layingOut))
{
    m_timer.setInterval(sampleInterval);
    connect(&m_timer, &QTimer::timeout, this, &ReaderRendererWatch::sample);
}

void ReaderRendererWatch::start()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void ReaderRendererWatch::stop()
{
    m_timer.stop();
    m_pid = 0;
    m_last.reset();
    restartCounts();
}

void ReaderRendererWatch::noteActivity()
{
    restartCounts();
}

void ReaderRendererWatch::restartCounts()
{
    m_layoutTime = std::chrono::milliseconds(0);
    m_busyTime = std::chrono::milliseconds(0);
}

void ReaderRendererWatch::sample()
{
    const qint64 pid = m_process ? m_process() : 0;
    if (pid != m_pid) {
        // A new renderer (or none): its own counts start now.
        m_pid = pid;
        m_passed = false;
        m_last.reset();
        restartCounts();
    }
    if (m_passed)
        return;
    const std::optional<Usage> usage = usageOf(pid);
    if (!usage) {
        m_last.reset();
        return;
    }
    const std::optional<Usage> last = std::exchange(m_last, usage);
    const qint64 wallMs = m_sinceLast.restart();
    if (!last || wallMs <= 0)
        return;
    const std::chrono::milliseconds spent = std::max(std::chrono::milliseconds(0), usage->cpu - last->cpu);

    std::optional<Reason> passed;
    if (usage->residentBytes > m_memoryLimit) {
        passed = Reason::memory;
    } else if (m_layingOut && m_layingOut()) {
        // A layout may keep the renderer busy as long as its limit; its time is counted whether
        // the machine lets it run or not.
        m_busyTime = std::chrono::milliseconds(0);
        m_layoutTime += spent;
        if (m_layoutTime >= m_layoutLimit)
            passed = Reason::layout;
    } else {
        m_layoutTime = std::chrono::milliseconds(0);
        const std::chrono::milliseconds waited =
            std::max(std::chrono::milliseconds(0), usage->runnable - last->runnable);
        if (double(spent.count()) >= busyShare * double(wallMs))
            m_busyTime += std::max(spent, waited);
        else if (double(waited.count()) >= runnableShare * double(wallMs))
            m_busyTime += waited;
        else
            m_busyTime = std::chrono::milliseconds(0);
        if (m_busyTime >= m_busyLimit)
            passed = Reason::busy;
    }
    if (!passed)
        return;
    m_passed = true;
    restartCounts();
    if (onLimitPassed)
        onLimitPassed(*passed);
}

} // namespace tobrin
