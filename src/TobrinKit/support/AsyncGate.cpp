#include "support/AsyncGate.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tobrin {

// Standings from kFront up are places taken by arriving or being renewed; those below it are
// places behind, so that every waiter put behind stands below every other.
constexpr quint64 kFront = quint64(1) << 62;

struct AsyncGate::Permit::State {
    int permits = 0;
    Order order = Order::oldestFirst;
    quint64 arrivals = kFront;
    quint64 putBehind = 0;
    std::list<AsyncGate::Waiter *> waiters;

    void release();
};

struct AsyncGate::Waiter {
    std::shared_ptr<Permit::State> state;
    CancellationToken token;
    Standing standing;
    std::coroutine_handle<> handle;
    std::list<Waiter *>::iterator node{};
    CancellationRegistration registration{};
    bool granted = false;
    bool cancelled = false;

    bool await_ready()
    {
        if (token.isCancelled()) {
            cancelled = true;
            return true;
        }
        if (state->permits > 0 && state->waiters.empty()) {
            --state->permits;
            granted = true;
            return true;
        }
        return false;
    }
    void await_suspend(std::coroutine_handle<> suspended)
    {
        handle = suspended;
        if (!standing)
            standing = std::make_shared<quint64>();
        // A place taken before it queues (renewed or put behind by its owner) is kept.
        if (*standing == 0)
            *standing = ++state->arrivals;
        node = state->waiters.insert(state->waiters.end(), this);
        registration = token.onCancel([this] {
            if (granted)
                return; // the permit is already on its way; the waiter keeps it
            state->waiters.erase(node);
            cancelled = true;
            handle.resume();
        });
    }
    void await_resume() { registration.reset(); }
};

namespace {
// The awaitable handed to co_await: a copyable handle on the waiter, which stays in the
// acquiring coroutine's frame.
struct WaiterRef {
    AsyncGate::Waiter *waiter;
    bool await_ready() { return waiter->await_ready(); }
    void await_suspend(std::coroutine_handle<> handle) { waiter->await_suspend(handle); }
    void await_resume() { waiter->await_resume(); }
};
} // namespace

void AsyncGate::Permit::State::release()
{
    if (waiters.empty()) {
        ++permits;
        return;
    }
    // The permit passes to the oldest waiter, or the one standing highest. It resumes from the
    // event loop rather than inside release(), which may run in a destructor while an exception
    // unwinds.
    auto chosen = waiters.begin();
    if (order == Order::newestFirst) {
        for (auto waiter = waiters.begin(); waiter != waiters.end(); ++waiter) {
            if (*(*waiter)->standing > *(*chosen)->standing)
                chosen = waiter;
        }
    }
    Waiter *next = *chosen;
    waiters.erase(chosen);
    next->granted = true;
    auto handle = next->handle;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

AsyncGate::Permit::Permit(std::shared_ptr<State> gate)
    : m_gate(std::move(gate))
{
}

AsyncGate::Permit::Permit(Permit &&other) noexcept
    : m_gate(std::move(other.m_gate))
{
}

AsyncGate::Permit &AsyncGate::Permit::operator=(Permit &&other) noexcept
{
    if (this != &other) {
        release();
        m_gate = std::move(other.m_gate);
    }
    return *this;
}

AsyncGate::Permit::~Permit()
{
    release();
}

void AsyncGate::Permit::release()
{
    if (auto gate = std::move(m_gate))
        gate->release();
}

AsyncGate::AsyncGate(int permits, Order order)
    : m_state(std::make_shared<Permit::State>())
{
    m_state->permits = permits;
    m_state->order = order;
}

QCoro::Task<AsyncGate::Permit> AsyncGate::acquire(CancellationToken token, Standing standing)
{
    auto state = m_state;
    Waiter waiter{state, token, std::move(standing), {}};
    co_await WaiterRef{&waiter};
    if (waiter.cancelled)
        throw CancellationError();
    co_return Permit(state);
}

void AsyncGate::renew(const Standing &standing)
{
    if (standing)
        *standing = ++m_state->arrivals;
}

void AsyncGate::putBehind(const Standing &standing)
{
    // One already behind keeps its place there.
    if (standing && *standing >= kFront)
        *standing = ++m_state->putBehind;
}

int AsyncGate::availablePermits() const
{
    return m_state->permits;
}

int AsyncGate::waitingCount() const
{
    return int(m_state->waiters.size());
}

} // namespace tobrin
