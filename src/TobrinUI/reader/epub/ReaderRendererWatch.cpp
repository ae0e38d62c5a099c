#include "ReaderRendererWatch.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPointer>

#include <unistd.h>

namespace tobrin {

std::optional<ReaderRendererWatch::Usage> ReaderRendererWatch::usageOf(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    // One file of a few hundred bytes holds the counters; its read never blocks on a disk. The
    // page's thread is the process's first, and its line tells the process's memory too.
    QFile file(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.read(4096);
    // The process's name comes in parentheses and may hold anything, spaces and parentheses
    // too: the fields are counted from the last closing one, the state being the first.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    constexpr int state = 0;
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
    // Running or waiting for a core (R), waiting on the disk or on memory paged out (D, W), held
    // stopped (T, t): all but waiting on something of its own.
    static const QByteArray notAsleep("RDWTt");
    const bool asleep = fields[state].size() != 1 || !notAsleep.contains(fields[state].at(0));
    return Usage{std::chrono::milliseconds(ticks * 1000 / ticksPerSecond), pages * pageSize, asleep};
}

ReaderRendererWatch::ReaderRendererWatch(std::function<qint64()> process, std::function<bool()> layingOut,
                                         std::function<void()> ask, QObject *parent)
    : QObject(parent)
    , m_process(std::move(process))
    , m_layingOut(std::move(layingOut))
    , m_ask(std::move(ask))
{
    m_timer.setInterval(m_restInterval);
    connect(&m_timer, &QTimer::timeout, this, &ReaderRendererWatch::look);
}

void ReaderRendererWatch::setRestInterval(std::chrono::milliseconds interval)
{
    m_restInterval = interval;
    if (!(m_layingOut && m_layingOut()))
        m_timer.setInterval(interval);
}

void ReaderRendererWatch::start()
{
    if (m_timer.isActive())
        return;
    m_timer.start(m_layingOut && m_layingOut() ? layoutInterval : m_restInterval);
}

void ReaderRendererWatch::layoutBegun()
{
    if (m_timer.isActive() && m_timer.intervalAsDuration() != layoutInterval)
        m_timer.start(layoutInterval);
}

void ReaderRendererWatch::stop()
{
    m_timer.stop();
    m_sinceLook.invalidate();
    m_pid = 0;
    m_last.reset();
    m_askedAt.reset();
    restartCounts();
}

void ReaderRendererWatch::noteActivity()
{
    restartCounts();
    if (m_askedAt) {
        m_askedAt.reset();
        ++m_answers;
    }
}

void ReaderRendererWatch::restartCounts()
{
    m_layoutTime = std::chrono::milliseconds(0);
    m_seenPassed.reset();
}

void ReaderRendererWatch::look()
{
    const qint64 pid = m_process ? m_process() : 0;
    if (pid != m_pid) {
        // A new renderer (or none): its own counts start now.
        m_pid = pid;
        m_passed = false;
        m_last.reset();
        m_askedAt.reset();
        restartCounts();
    }
    const bool layingOut = m_layingOut && m_layingOut();
    // Often while a layout is on its way, rarely otherwise.
    const std::chrono::milliseconds lookedAfter = m_timer.intervalAsDuration();
    const std::chrono::milliseconds interval = layingOut ? layoutInterval : m_restInterval;
    if (lookedAfter != interval)
        m_timer.setInterval(interval);
    if (m_passed)
        return;
    const std::optional<Usage> usage = m_usage ? m_usage(pid) : std::nullopt;
    if (!usage) {
        m_last.reset();
        return;
    }
    const std::optional<Usage> last = std::exchange(m_last, usage);
    const std::chrono::milliseconds spent =
        last ? std::max(std::chrono::milliseconds(0), usage->cpu - last->cpu) : std::chrono::milliseconds(0);
    // An idle page's thread wakes now and then for a moment; one that worked a fifth of the time
    // since the last look, or is not asleep now, is doing something.
    const std::chrono::milliseconds sinceLook =
        std::max(lookedAfter, std::chrono::milliseconds(m_sinceLook.isValid() ? m_sinceLook.elapsed() : 0));
    m_sinceLook.start();
    if (onWorked && (!usage->asleep || spent * 5 >= sinceLook)) {
        QPointer<ReaderRendererWatch> self(this);
        onWorked(sinceLook);
        if (!self)
            return;
    }

    std::optional<Reason> passed;
    if (usage->residentBytes > m_memoryLimit) {
        passed = Reason::memory;
    } else if (layingOut) {
        // A layout may keep the page busy as long as its limit of the page's own time, however
        // long the machine takes to give it that. A page laying out cannot answer, and is not
        // asked.
        m_askedAt.reset();
        m_layoutTime += spent;
        if (m_layoutTime >= m_layoutLimit)
            passed = Reason::layout;
    } else {
        // A drawn page may be as busy as it likes as long as it answers.
        m_layoutTime = std::chrono::milliseconds(0);
        if (!m_askedAt) {
            m_askedAt = usage->cpu;
            if (m_ask)
                m_ask();
        } else if (usage->cpu - *m_askedAt >= m_answerLimit) {
            passed = Reason::unanswered;
        }
    }
    // Memory is what it is; a page's silence may be an answer the window has not read yet.
    if (passed && *passed != Reason::memory && m_seenPassed != passed) {
        m_seenPassed = passed;
        return;
    }
    m_seenPassed.reset();
    if (!passed)
        return;
    m_passed = true;
    m_askedAt.reset();
    restartCounts();
    if (onLimitPassed)
        onLimitPassed(*passed);
}

} // namespace tobrin
