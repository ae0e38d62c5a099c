#include "support/Sleep.h"

#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace tobrin {

namespace {

struct TimerDeleter {
    void operator()(QTimer *timer) const
    {
        timer->stop();
        timer->deleteLater();
    }
};

struct SleepAwaiter;

// The suspended waits of this thread: timers live on their thread's event loop.
thread_local std::vector<SleepAwaiter *> suspended;

struct SleepAwaiter {
    std::chrono::milliseconds duration;
    CancellationToken token;
    std::unique_ptr<QTimer, TimerDeleter> timer{};
    CancellationRegistration registration{};
    std::coroutine_handle<> waiting{};

    SleepAwaiter(std::chrono::milliseconds duration, CancellationToken token)
        : duration(duration)
        , token(std::move(token))
    {
    }
    SleepAwaiter(const SleepAwaiter &) = delete;
    SleepAwaiter &operator=(const SleepAwaiter &) = delete;
    // A frame destroyed while it waits takes its wait out of the list.
    ~SleepAwaiter() { forget(); }

    bool await_ready() const { return token.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        waiting = handle;
        timer.reset(new QTimer);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, [this] { wake(); });
        registration = token.onCancel([this] { wake(); });
        suspended.push_back(this);
        timer->start(duration);
    }
    void await_resume() { registration.reset(); }

    void wake()
    {
        forget();
        timer->stop();
        std::exchange(waiting, {}).resume();
    }
    void forget() { suspended.erase(std::remove(suspended.begin(), suspended.end(), this), suspended.end()); }
};

struct SleepAwaiterRef {
    SleepAwaiter *awaiter;
    bool await_ready() const { return awaiter->await_ready(); }
    void await_suspend(std::coroutine_handle<> handle) { awaiter->await_suspend(handle); }
    void await_resume() { awaiter->await_resume(); }
};

} // namespace

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancellationToken token)
{
    // Named, not a temporary in the co_await operand: g++ 12 destroys such temporaries twice.
    SleepAwaiter awaiter{duration, token};
    co_await SleepAwaiterRef{&awaiter};
    token.throwIfCancelled();
}

int suspendedSleeps()
{
    return int(suspended.size());
}

void endSleepsNow()
{
    // Only the waits of this moment, each if still waiting: a woken wait may end others or
    // start new ones.
    const std::vector<SleepAwaiter *> now = suspended;
    for (SleepAwaiter *awaiter : now) {
        if (std::find(suspended.begin(), suspended.end(), awaiter) != suspended.end())
            awaiter->wake();
    }
}

} // namespace tobrin
