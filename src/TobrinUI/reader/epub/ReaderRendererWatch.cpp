#include "ReaderRendererWatch.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPointer>

#include <unistd.h>

namespace tobrin {

namespace {

// The fields of one line of the system's counters of a process or of one of its threads, from
// its state on; none when it cannot be read. One file of a few hundred bytes: its read never
// blocks on a disk.
std::optional<QList<QByteArray>> statFields(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.read(4096);
    // The process's name comes in parentheses and may hold anything, spaces and parentheses
    // too: the fields are counted from the last closing one, the state being the first.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    constexpr int residentPages = 21; // rss, the 24th field of the line
    if (fields.size() <= residentPages)
        return std::nullopt;
    return fields;
}

// The time a line counts, user and system (utime and stime, the 14th and 15th fields).
std::optional<std::chrono::milliseconds> cpuOf(const QList<QByteArray> &fields)
{
    constexpr int userTime = 11;
    constexpr int systemTime = 12;
    bool userOk = false;
    bool systemOk = false;
    const qint64 ticks = fields[userTime].toLongLong(&userOk) + fields[systemTime].toLongLong(&systemOk);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!userOk || !systemOk || ticksPerSecond <= 0)
        return std::nullopt;
    return std::chrono::milliseconds(ticks * 1000 / ticksPerSecond);
}

} // namespace

std::optional<ReaderRendererWatch::Usage> ReaderRendererWatch::usageOf(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    // The process's line counts the time of all its threads, those gone included; the page's
    // thread is the process's first, and its line tells its state.
    const std::optional<QList<QByteArray>> process = statFields(QStringLiteral("/proc/%1/stat").arg(pid));
    const std::optional<QList<QByteArray>> page = statFields(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
    if (!process || !page)
        return std::nullopt;
    const std::optional<std::chrono::milliseconds> cpu = cpuOf(*process);
    const std::optional<std::chrono::milliseconds> pageCpu = cpuOf(*page);
    constexpr int state = 0;
    constexpr int residentPages = 21;
    bool residentOk = false;
    const qint64 pages = (*process)[residentPages].toLongLong(&residentOk);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!cpu || !pageCpu || !residentOk || pageSize <= 0)
        return std::nullopt;
    // Running or waiting for a core (R), waiting on the disk or on memory paged out (D, W), held
    // stopped (T, t): all but waiting on something of its own.
    static const QByteArray notAsleep("RDWTt");
    const QByteArray &pageState = (*page)[state];
    const bool asleep = pageState.size() != 1 || !notAsleep.contains(pageState.at(0));
    return Usage{*cpu, pages * pageSize, asleep, *pageCpu};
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
    // An idle renderer wakes now and then for a moment; one that worked a fifth of the time since
    // the last look (drawing counts), or whose page's thread is not asleep now, is doing
    // something.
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
        // A layout may keep the renderer busy as long as its limit of the renderer's time, however
        // long the machine takes to give it that; drawing what it laid out is part of it, since
        // the move is not made until it is drawn. A page laying out cannot answer, and is not
        // asked.
        m_askedAt.reset();
        m_layoutTime += spent;
        if (m_layoutTime >= m_layoutLimit)
            passed = Reason::layout;
    } else {
        // A drawn page may be as busy as it likes as long as it answers.
        m_layoutTime = std::chrono::milliseconds(0);
        if (!m_askedAt) {
            m_askedAt = usage->pageCpu;
            if (m_ask)
                m_ask();
        } else if (usage->pageCpu - *m_askedAt >= m_answerLimit) {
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
