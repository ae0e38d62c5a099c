#pragma once

#include "support/Cancellation.h"

#include <QCoroTask>
#include <QtGlobal>

#include <coroutine>
#include <list>
#include <memory>

namespace tobrin {

// A counting gate: at most N holders at once, the others wait. Releasing a permit hands it
// straight to the next waiter: in an oldest-first gate the oldest, so a late arrival can never
// overtake; in a newest-first gate the one with the highest standing, so what was asked for last
// (e.g. the covers now on screen after a fast scroll) goes before what was asked for earlier, and
// what its owner no longer needs soon (a cover whose row left the screen) can be put behind.
class AsyncGate {
public:
    enum class Order { oldestFirst, newestFirst };
    // A waiter's place in a newest-first gate: set when it queues, raised by renew() when its
    // owner is asked for the same work again, lowered by putBehind(). Higher goes first.
    using Standing = std::shared_ptr<quint64>;

    explicit AsyncGate(int permits, Order order = Order::oldestFirst);

    // Held while the guarded work runs; gives the permit back when destroyed, whichever way
    // the work ended.
    class Permit {
    public:
        Permit() = default;
        Permit(Permit &&other) noexcept;
        Permit &operator=(Permit &&other) noexcept;
        Permit(const Permit &) = delete;
        Permit &operator=(const Permit &) = delete;
        ~Permit();

        void release();
        bool isHeld() const { return m_gate != nullptr; }

    private:
        friend class AsyncGate;
        struct State;
        explicit Permit(std::shared_ptr<State> gate);
        std::shared_ptr<State> m_gate;
    };

    // Takes a permit, waiting for one when none is free. Cancelling `token` while waiting
    // leaves the queue and throws CancellationError. `standing`, when given, is the waiter's
    // place, which renew() may raise while it waits.
    QCoro::Task<Permit> acquire(CancellationToken token = {}, Standing standing = {});
    // Makes `standing` the newest of all (a waiter that is still queued moves to the front of a
    // newest-first gate).
    void renew(const Standing &standing);
    // Puts `standing` behind every waiter not put behind; of those put behind, the one put
    // behind last goes first. A later renew() brings it to the front again.
    void putBehind(const Standing &standing);

    int availablePermits() const;
    int waitingCount() const;

    struct Waiter;

private:
    std::shared_ptr<Permit::State> m_state;
};

} // namespace tobrin
