/*
 * Checks that TobrinTrace::interval passes on the result or exception of its body, and reports a
 * begin and an end to the sink only while TOBRIN_INSTRUMENTS is exactly "1". The fixture installs
 * a recording sink, a test sets the variable and runs plain or coroutine bodies, and the recorded
 * events are then examined by position. The sink and the environment outlive a single test, so the
 * fixture has to put both back.
 */
#include "model/TobrinTrace.h"

#include "support/RunTask.h"

#include <QCoroTimer>
#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

using namespace tobrin;

namespace {

struct Event {
    bool begin;
    QByteArray name;
    quint64 id;
};

// Stores events in order of arrival. The mutex lets begin and end come from different threads, and
// events() returns a copy that later recording cannot change.
class RecordingSink final : public TraceSink {
public:
    void begin(const char *name, quint64 id) override { record(true, name, id); }
    void end(const char *name, quint64 id) override { record(false, name, id); }

    std::vector<Event> events() const
    {
        QMutexLocker locker(&m_mutex);
        return m_events;
    }

private:
    void record(bool begin, const char *name, quint64 id)
    {
        QMutexLocker locker(&m_mutex);
        // Copying the name into a QByteArray frees the event from the lifetime of the caller's
        // pointer.
        m_events.push_back({begin, QByteArray(name), id});
    }

    mutable QMutex m_mutex;
    std::vector<Event> m_events;
};

class TobrinTraceTest : public ::testing::Test {
protected:
    // Presence is saved apart from the value because qgetenv returns an empty array both for an
    // unset variable and for an empty one.
    TobrinTraceTest()
        : m_sink(std::make_shared<RecordingSink>())
        , m_hadValue(qEnvironmentVariableIsSet("TOBRIN_INSTRUMENTS"))
        , m_oldValue(qgetenv("TOBRIN_INSTRUMENTS"))
    {
        m_previous = TobrinTrace::setSink(m_sink);
    }
    ~TobrinTraceTest() override
    {
        // The earlier sink goes back first, then the variable. A variable that was unset is
        // removed again, since setting it to empty text would leave it present.
        TobrinTrace::setSink(m_previous);
        if (m_hadValue)
            qputenv("TOBRIN_INSTRUMENTS", m_oldValue);
        else
            qunsetenv("TOBRIN_INSTRUMENTS");
    }

    static void instruments(const char *value) { qputenv("TOBRIN_INSTRUMENTS", QByteArray(value)); }

    std::shared_ptr<RecordingSink> m_sink;
    std::shared_ptr<TraceSink> m_previous;
    bool m_hadValue;
    QByteArray m_oldValue;
};

QCoro::Task<int> loadCover(int value)
{
    // The timer forces a real suspension. Without it the first load would finish before the second
    // one began, and nothing would overlap.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    co_return value;
}

QCoro::Task<int> twoOverlappingLoads()
{
    // QCoro tasks run at once up to their first suspension, so both intervals are open before the
    // first co_await. Awaiting each one as it is created would give begin, end, begin, end.
    auto first = TobrinTrace::interval("Cover.load", [] { return loadCover(1); });
    auto second = TobrinTrace::interval("Cover.load", [] { return loadCover(2); });
    const int a = co_await std::move(first);
    const int b = co_await std::move(second);
    co_return a + b;
}

// Throws only after a suspension, so the exception travels through the task to whoever awaits it
// and not out of the call that created it.
QCoro::Task<void> failingPrepare()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error("prepare failed");
}

} // namespace

TEST_F(TobrinTraceTest, EnabledOnlyForExactlyOne)
{
    struct Case {
        const char *value; // nullptr: unset
        bool enabled;
    };
    // The variable is compared as whole text, not parsed as a number or trimmed: "01", " 1" and "1
    // " all leave tracing off.
    const Case cases[] = {{nullptr, false}, {"0", false},  {"", false},   {"true", false},
                          {"01", false},    {" 1", false}, {"1 ", false}, {"1", true}};
    for (const Case &c : cases) {
        if (c.value)
            instruments(c.value);
        else
            qunsetenv("TOBRIN_INSTRUMENTS");
        EXPECT_EQ(TobrinTrace::enabled(), c.enabled) << (c.value ? c.value : "unset");
        // The body's 7 must come back with tracing on or off. Eight rows run it, but only the last
        // one is enabled, hence two events below.
        EXPECT_EQ(TobrinTrace::interval("EPUB.prepare", [] { return 7; }), 7);
    }
    // Only the one enabled case recorded, as one pair.
    const auto events = m_sink->events();
    // Stops the test here if the count is wrong, because indexing a shorter vector would be
    // undefined.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].begin);
    EXPECT_FALSE(events[1].begin);
    EXPECT_EQ(events[0].name, "EPUB.prepare");
    EXPECT_EQ(events[0].id, events[1].id);
}

TEST_F(TobrinTraceTest, ThrowingBodyStillEndsItsIntervalAndRethrows)
{
    instruments("1");
    // The explicit int return type selects a body with a value; a lambda that only throws would be
    // deduced as void.
    EXPECT_THROW(TobrinTrace::interval("EPUB.prepare", []() -> int { throw std::logic_error("bad book"); }),
                 std::logic_error);
    EXPECT_THROW(test::runTask(TobrinTrace::interval("EPUB.prepare", [] { return failingPrepare(); })),
                 std::runtime_error);

    const auto events = m_sink->events();
    ASSERT_EQ(events.size(), 4u);
    // Events 0 and 1 belong to the plain body, 2 and 3 to the coroutine. The identifier matches
    // within a pair and differs between the pairs.
    for (std::size_t i = 0; i < events.size(); i += 2) {
        EXPECT_TRUE(events[i].begin);
        EXPECT_FALSE(events[i + 1].begin);
        EXPECT_EQ(events[i].id, events[i + 1].id);
    }
    EXPECT_NE(events[0].id, events[2].id);
}

TEST_F(TobrinTraceTest, OverlappingAsyncIntervalsHaveDistinctIdentifiers)
{
    instruments("1");
    EXPECT_EQ(test::runTask(twoOverlappingLoads()), 3);

    const auto events = m_sink->events();
    ASSERT_EQ(events.size(), 4u);
    // Both began before either ended.
    EXPECT_TRUE(events[0].begin);
    EXPECT_TRUE(events[1].begin);
    EXPECT_NE(events[0].id, events[1].id);
    // Both timers last 1 ms, so either load may end first; the two identifiers are accepted in
    // both orders.
    std::vector<quint64> ended{events[2].id, events[3].id};
    EXPECT_FALSE(events[2].begin);
    EXPECT_FALSE(events[3].begin);
    EXPECT_TRUE((ended == std::vector<quint64>{events[0].id, events[1].id}) ||
                (ended == std::vector<quint64>{events[1].id, events[0].id}));
    for (const Event &event : events)
        EXPECT_EQ(event.name, "Cover.load");
}

TEST_F(TobrinTraceTest, OffRunsTheAsyncBodyAndRecordsNothing)
{
    qunsetenv("TOBRIN_INSTRUMENTS");
    EXPECT_EQ(test::runTask(TobrinTrace::interval("Cover.load", [] { return loadCover(5); })), 5);
    // A body without a result has nothing to compare, so the counter shows that it ran exactly
    // once.
    int calls = 0;
    TobrinTrace::interval("EPUB.prepare", [&calls] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(m_sink->events().empty());
}
