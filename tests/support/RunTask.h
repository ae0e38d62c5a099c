#pragma once

#include "support/TestTime.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace tobrin::test {

// Thrown when a task run by runTask does not finish in time.
class TaskTimeout : public std::runtime_error {
public:
    TaskTimeout()
        : std::runtime_error("the task did not finish in time")
    {
    }
};

namespace detail {
template<typename T>
struct RunState {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value.emplace();
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}
} // namespace detail

// Runs `task` on the event loop until it finishes and returns its value or rethrows its
// exception. Unlike QCoro::waitFor it also returns when the task throws, and it gives up with
// TaskTimeout after `timeout` (stretched by timeScale()).
template<typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    auto state = std::make_shared<detail::RunState<T>>();
    auto driver = detail::drive<T>(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(scaledDeadline(timeout), &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw TaskTimeout();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Runs `task` and returns what it threw, or nullptr when it succeeded.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Runs the event loop until `condition` holds or `timeout` (stretched by timeScale()) passes;
// returns whether it held. What it answers is what it saw when it stopped: a state that held
// for a moment and has gone on since (an entry that was then delivered) still counts, and the
// condition is not evaluated once more after it held.
template<typename Condition>
bool spinUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    bool held = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (held)
            return;
        held = condition();
        if (held) {
            poll.stop();
            loop.quit();
        }
    });
    QTimer::singleShot(scaledDeadline(timeout), &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return held;
}

// Lets queued events run for `duration`.
void spinFor(std::chrono::milliseconds duration);

} // namespace tobrin::test
