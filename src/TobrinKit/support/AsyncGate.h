#pragma once

#include "support/Cancellation.h"

#include <QCoroTask>

#include <coroutine>
#include <list>
#include <memory>

namespace tobrin {

// A counting gate: at most N holders at once, the others wait first in, first out. Releasing
// a permit hands it straight to the oldest waiter, so a late arrival can never overtake.
class AsyncGate {
public:
    explicit AsyncGate(int permits);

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
    // leaves the queue and throws CancellationError.
    QCoro::Task<Permit> acquire(CancellationToken token = {});

    int availablePermits() const;
    int waitingCount() const;

    struct Waiter;

private:
    std::shared_ptr<Permit::State> m_state;
};

} // namespace tobrin
