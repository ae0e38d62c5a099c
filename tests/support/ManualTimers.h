#pragma once

#include "support/Cancellation.h"
#include "support/Sleep.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <vector>

namespace tobrin::test {

// Waits that code under test arms (retry timers and the like), woken by the test instead of by
// time: each recorded timer's `wake` ends its wait.
struct ManualTimers {
    struct Timer {
        std::chrono::milliseconds delay;
        CancellationToken token;
        std::shared_ptr<CancellationSource> wake;
    };
    std::vector<Timer> timers;
};

// A sleeper to inject: records the wait in `timers` and returns when the test wakes it or the
// caller cancels it.
inline QCoro::Task<void> manualSleep(std::shared_ptr<ManualTimers> timers, std::chrono::milliseconds delay,
                                     CancellationToken token)
{
    auto wake = std::make_shared<CancellationSource>(CancellationSource::linkedTo(token));
    timers->timers.push_back({delay, token, wake});
    try {
        auto sleep = sleepFor(std::chrono::hours(1), wake->token());
        co_await std::move(sleep);
    } catch (const CancellationError &) {
    }
}

} // namespace tobrin::test
