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

    // The newest wait when it still runs and every earlier one was cancelled, else null. Code
    // that waits for a write before it arms its timer arms it some turns of the event loop
    // later, and a wait cancelled before then is never recorded: tests look for this one
    // rather than count.
    const Timer *onlyRunning() const
    {
        if (timers.empty() || timers.back().token.isCancelled())
            return nullptr;
        for (size_t index = 0; index + 1 < timers.size(); ++index) {
            if (!timers[index].token.isCancelled())
                return nullptr;
        }
        return &timers.back();
    }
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
