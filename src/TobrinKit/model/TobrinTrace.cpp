/*
 * Sends the begin and end of named time intervals to a replaceable sink. An Interval checks the
 * environment, takes the current sink and a fresh id, and keeps both until its destructor reports
 * the end. A mutex guards the installed sink; ids come from an atomic counter.
 */
#include "model/TobrinTrace.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <chrono>

namespace tobrin {

namespace {

Q_LOGGING_CATEGORY(signpostCategory, "com.morvex.tobrin.signpost", QtInfoMsg)

// Begin and end marks with a monotonic time in nanoseconds, for a profile read off the log.
class LoggingTraceSink final : public TraceSink {
public:
    void begin(const char *name, quint64 id) override { mark("begin", name, id); }
    void end(const char *name, quint64 id) override { mark("end", name, id); }

private:
    static void mark(const char *event, const char *name, quint64 id)
    {
        if (!signpostCategory().isDebugEnabled())
            return;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        qCDebug(signpostCategory).noquote().nospace()
            << event << ' ' << name << " #" << id << " at "
            << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    }
};

QMutex sinkMutex;
std::shared_ptr<TraceSink> installedSink;
std::atomic<quint64> lastIntervalId{0};

// Hands out a shared owner, so the sink is called with the mutex released and outlives a setSink()
// made meanwhile.
std::shared_ptr<TraceSink> currentSink()
{
    QMutexLocker locker(&sinkMutex);
    if (!installedSink)
        installedSink = std::make_shared<LoggingTraceSink>();
    return installedSink;
}

} // namespace

namespace TobrinTrace {

bool enabled()
{
    return qgetenv("TOBRIN_INSTRUMENTS") == "1";
}

std::shared_ptr<TraceSink> setSink(std::shared_ptr<TraceSink> sink)
{
    QMutexLocker locker(&sinkMutex);
    if (!sink)
        sink = std::make_shared<LoggingTraceSink>();
    // The former sink comes back, or null when none was set or used yet.
    std::swap(installedSink, sink);
    return sink;
}

namespace detail {

Interval::Interval(const char *name)
    : m_name(name)
{
    if (!enabled())
        return;
    m_sink = currentSink();
    // Ids start at 1. Relaxed order is enough because they need only be distinct.
    m_id = lastIntervalId.fetch_add(1, std::memory_order_relaxed) + 1;
    m_sink->begin(m_name, m_id);
}

Interval::~Interval()
{
    // The environment is not asked again: a held sink means a begin was sent.
    if (m_sink)
        m_sink->end(m_name, m_id);
}

} // namespace detail

} // namespace TobrinTrace

} // namespace tobrin
