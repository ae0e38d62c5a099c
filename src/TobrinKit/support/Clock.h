#pragma once

#include <QDateTime>

#include <memory>

namespace tobrin {

// A point in time as stored records hold it: seconds since 2001-01-01 00:00:00 UTC. A double
// round-trips through JSON exactly, which a QDateTime (milliseconds) would not.
using Timestamp = double;

// 2001-01-01T00:00:00Z in seconds since the Unix epoch.
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

Timestamp timestampFromDateTime(const QDateTime &dateTime);
QDateTime dateTimeFromTimestamp(Timestamp timestamp);

// The current time. Injected everywhere time matters so that tests can move it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Timestamp now() const = 0;

    // The real clock, shared.
    static std::shared_ptr<Clock> system();
};

// A clock that stands still until it is set or advanced.
class ManualClock : public Clock {
public:
    explicit ManualClock(Timestamp start = 0)
        : m_now(start)
    {
    }
    Timestamp now() const override { return m_now; }
    void set(Timestamp now) { m_now = now; }
    void advance(double seconds) { m_now += seconds; }

private:
    Timestamp m_now;
};

} // namespace tobrin
