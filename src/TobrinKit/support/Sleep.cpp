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

} // namespace

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancellationToken token)
{
    co_await SleepAwaiter{duration, token};
    token.throwIfCancelled();
}

} // namespace tobrin
