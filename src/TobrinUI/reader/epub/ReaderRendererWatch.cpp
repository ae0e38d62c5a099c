#include "ReaderRendererWatch.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace tobrin {

std::optional<ReaderRendererWatch::Usage> ReaderRendererWatch::usageOf(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    // One file of a few hundred bytes holds both counters; its read never blocks on a disk.
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.read(4096);
    // The process's name comes in parentheses and may hold anything, spaces and parentheses
    // too: the fields are counted from the last closing one, the state being the first.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    constexpr int userTime = 11; // utime, the 14th field of the line
    constexpr int systemTime = 12;
    constexpr int residentPages = 21; // rss, the 24th
    if (fields.size() <= residentPages)
        return std::nullopt;
    bool userOk = false;
    bool systemOk = false;
    bool residentOk = false;
    const qint64 ticks = fields[userTime].toLongLong(&userOk) + fields[systemTime].toLongLong(&systemOk);
    const qint64 pages = fields[residentPages].toLongLong(&residentOk);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!userOk || !systemOk || !residentOk || ticksPerSecond <= 0 || pageSize <= 0)
        return std::nullopt;
    return Usage{std::chrono::milliseconds(ticks * 1000 / ticksPerSecond), pages * pageSize};
}

ReaderRendererWatch::ReaderRendererWatch(std::function<qint64()> process, std::function<bool()> layingOut,
                                         std::function<void()> ask, QObject *parent)
    : QObject(parent)
    , m_process(std::move(process))
    , m_layingOut(std::move(layingOut))
    , m_ask(std::move(ask))
{
    m_timer.setInterval(m_restInterval);
    connect(&m_timer, &QTimer::timeout, this, &ReaderRendererWatch::sample);
}

void ReaderRendererWatch::setRestInterval(std::chrono::milliseconds interval)
{
    m_restInterval = interval;
    if (!(m_layingOut && m_layingOut()))
        m_timer.setInterval(interval);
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
    m_asked.invalidate();
    restartCounts();
}

void ReaderRendererWatch::noteActivity()
{
    restartCounts();
    if (m_asked.isValid()) {
        m_asked.invalidate();
        ++m_answers;
    }
}

void ReaderRendererWatch::restartCounts()
{
    m_layoutTime = std::chrono::milliseconds(0);
}

void ReaderRendererWatch::sample()
{
    const qint64 pid = m_process ? m_process() : 0;
    if (pid != m_pid) {
        // A new renderer (or none): its own counts start now.
        m_pid = pid;
        m_passed = false;
        m_last.reset();
        m_asked.invalidate();
        restartCounts();
    }
    const bool layingOut = m_layingOut && m_layingOut();
    // Often while a layout is on its way, rarely otherwise.
    const std::chrono::milliseconds interval = layingOut ? layoutInterval : m_restInterval;
    if (m_timer.intervalAsDuration() != interval)
        m_timer.setInterval(interval);
    if (m_passed)
        return;
    const std::optional<Usage> usage = usageOf(pid);
    if (!usage) {
        m_last.reset();
        return;
    }
    const std::optional<Usage> last = std::exchange(m_last, usage);

    std::optional<Reason> passed;
    if (usage->residentBytes > m_memoryLimit) {
        passed = Reason::memory;
    } else if (layingOut) {
        // A layout may keep the renderer busy as long as its limit; its time is counted whether
        // the machine lets it run or not. A page laying out cannot answer, and is not asked.
        m_asked.invalidate();
        if (last)
            m_layoutTime += std::max(std::chrono::milliseconds(0), usage->cpu - last->cpu);
        if (m_layoutTime >= m_layoutLimit)
            passed = Reason::layout;
    } else {
        // A drawn page may be as busy as it likes as long as it answers.
        m_layoutTime = std::chrono::milliseconds(0);
        if (!m_asked.isValid()) {
            m_asked.start();
            if (m_ask)
                m_ask();
        } else if (std::chrono::milliseconds(m_asked.elapsed()) >= m_answerLimit) {
            passed = Reason::unanswered;
        }
    }
    if (!passed)
        return;
    m_passed = true;
    m_asked.invalidate();
    restartCounts();
    if (onLimitPassed)
        onLimitPassed(*passed);
}

} // namespace tobrin
