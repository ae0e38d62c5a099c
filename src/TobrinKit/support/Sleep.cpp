#include "support/Sleep.h"

#include <QTimer>

#include <coroutine>
#include <memory>

namespace tobrin {

namespace {

struct TimerDeleter {
    void operator()(QTimer *timer) const
    {
        timer->stop();
        timer->deleteLater();
    }
};

struct SleepAwaiter {
    std::chrono::milliseconds duration;
    CancellationToken token;
    std::unique_ptr<QTimer, TimerDeleter> timer{};
    CancellationRegistration registration{};

    bool await_ready() const { return token.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        timer.reset(new QTimer);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, [handle] { handle.resume(); });
        registration = token.onCancel([this, handle] {
            timer->stop();
            handle.resume();
        });
        timer->start(duration);
    }
    void await_resume() { registration.reset(); }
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

} // namespace tobrin
