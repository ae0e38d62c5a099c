/*
 * Converts between Unix time and stored timestamps, which count seconds from 2001, and supplies
 * the system clock as one shared instance.
 */
#include "support/Clock.h"

#include <chrono>
#include <cmath>

namespace tobrin {

namespace {
class SystemClock final : public Clock {
public:
    Timestamp now() const override
    {
        using namespace std::chrono;
        const auto sinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch());
        return double(sinceEpoch.count()) / 1e6 - kReferenceDateUnixSeconds;
    }
};
} // namespace

std::shared_ptr<Clock> Clock::system()
{
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

Timestamp timestampFromDateTime(const QDateTime &dateTime)
{
    return double(dateTime.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateUnixSeconds;
}

QDateTime dateTimeFromTimestamp(Timestamp timestamp)
{
    // Rounded first because the sum may land just below a whole millisecond, and the cast below
    // cuts off the fraction.
    const double unixMilliseconds = std::round((timestamp + kReferenceDateUnixSeconds) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(qint64(unixMilliseconds), Qt::UTC);
}

} // namespace tobrin
