#pragma once

#include "support/Cancellation.h"

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace tobrin {

// One piece of work run once and awaited by any number of callers: the in-flight request
// that identical requests join, the single token renewal, the write chain.
//
// A caller's own cancellation ends only that caller's wait (it throws CancellationError); the
// body keeps running for the others. The owner can cancel the body itself through cancel(),
// which the body observes through the token it is given. The body's value or exception
// reaches every waiter.
template<typename T>
class SharedTask {
public:
    using Body = std::function<QCoro::Task<T>(CancellationToken)>;

    SharedTask() = default;

    // Starts `body` at once; it runs until its first suspension before start returns.
    static SharedTask start(Body body)
    {
        SharedTask task;
        task.m_state = std::make_shared<State>();
        run(task.m_state, std::move(body));
        return task;
    }

    bool isValid() const { return m_state != nullptr; }
    bool isFinished() const { return m_state && m_state->done; }

    // Waits for the body's value. Throws the body's exception, or CancellationError when
    // `token` is cancelled before the body has finished.
    QCoro::Task<T> result(CancellationToken token = {}) const
    {
        auto state = m_state;
        auto waiting = finished(state, std::move(token));
        co_await std::move(waiting);
        if constexpr (!std::is_void_v<T>) {
            if (state->taken)
                throw std::logic_error("a shared task's value was awaited after its owner took it");
            // Every waiter gets its own copy. `co_return *state->value` would pick QCoro's
            // forwarding return_value, which moves from its argument and leaves the shared
            // value empty for the waiters after the first.
            T value = *state->value;
            co_return value;
        }
    }

    // result() for the owner of the task, which makes sure that nobody starts waiting for the
    // task once this has returned (it stops handing the task out before it next suspends).
    // The value is moved to the owner when no other waiter is queued for it, and copied
    // otherwise: a large value is not copied only to be dropped with the task.
    QCoro::Task<T> takeResult(CancellationToken token = {}) const requires(!std::is_void_v<T>)
    {
        auto state = m_state;
        auto waiting = finished(state, std::move(token));
        co_await std::move(waiting);
        if (state->waiters.empty()) {
            state->taken = true;
            T value = std::move(*state->value);
            co_return value;
        }
        T value = *state->value;
        co_return value;
    }

    // Cancels the body (not the waits: they end with whatever the body then does).
    void cancel() const
    {
        if (m_state)
            m_state->source.cancel();
    }

    bool operator==(const SharedTask &other) const { return m_state == other.m_state; }

private:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        CancellationSource source;
        std::optional<Stored> value;
        std::exception_ptr error;
        bool done = false;
        bool taken = false; // the value was moved to the owner (takeResult)
        std::list<std::coroutine_handle<>> waiters;

        void finish()
        {
            done = true;
            // Popped one at a time: a resumed waiter may cancel another waiter's wait, which
            // removes that one from the list.
            while (!waiters.empty()) {
                auto handle = waiters.front();
                waiters.pop_front();
                handle.resume();
            }
        }
    };

    struct Waiter {
        std::shared_ptr<State> state;
        CancellationToken token;
        std::list<std::coroutine_handle<>>::iterator node{};
        CancellationRegistration registration{};

        bool await_ready() const noexcept { return state->done || token.isCancelled(); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            node = state->waiters.insert(state->waiters.end(), handle);
            registration = token.onCancel([this, handle] {
                state->waiters.erase(node);
                handle.resume();
            });
        }
        void await_resume() { registration.reset(); }
    };

    struct WaiterRef {
        Waiter *waiter;
        bool await_ready() const noexcept { return waiter->await_ready(); }
        void await_suspend(std::coroutine_handle<> handle) { waiter->await_suspend(handle); }
        void await_resume() { waiter->await_resume(); }
    };

    // Waits until the body has finished; throws its exception, or CancellationError when
    // `token` is cancelled first.
    static QCoro::Task<void> finished(std::shared_ptr<State> state, CancellationToken token)
    {
        if (!state->done) {
            // Named, not a temporary in the co_await operand: g++ 12 destroys such
            // temporaries twice.
            Waiter waiter{state, std::move(token)};
            co_await WaiterRef{&waiter};
        }
        if (!state->done)
            throw CancellationError();
        if (state->error)
            std::rethrow_exception(state->error);
    }

    static QCoro::Task<void> run(std::shared_ptr<State> state, Body body)
    {
        try {
            const CancellationToken token = state->source.token();
            QCoro::Task<T> work = body(token);
            if constexpr (std::is_void_v<T>) {
                co_await std::move(work);
                state->value.emplace();
            } else {
                state->value.emplace(co_await std::move(work));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finish();
    }

    std::shared_ptr<State> m_state;
};

} // namespace tobrin
