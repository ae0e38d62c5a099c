/*
 * Carries a cancel request from a source to the tokens it handed out, through one shared state
 * with the flag, the callbacks and an optional link to a parent. Sources and tokens own that
 * state, while registrations hold it weakly and may outlive it. Cancelling sets the flag first and
 * runs the callbacks after it, in the cancelling call itself, so code resumed by a callback
 * already sees the token as cancelled.
 */
#include "support/Cancellation.h"

#include <vector>

namespace tobrin {

const char *CancellationError::what() const noexcept
{
    return "The operation was cancelled.";
}

CancellationToken::CancellationToken(std::shared_ptr<detail::CancellationState> state)
    : m_state(std::move(state))
{
}

bool CancellationToken::isCancelled() const
{
    return m_state && m_state->cancelled.load(std::memory_order_acquire);
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancellationError();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const
{
    if (!m_state)
        return {};
    if (isCancelled()) {
        callback();
        return {};
    }
    // Ids start at 1, so the 0 of an empty registration matches no callback.
    const quint64 id = m_state->nextId++;
    m_state->callbacks.emplace(id, std::move(callback));
    return CancellationRegistration(m_state, id);
}

CancellationRegistration::CancellationRegistration(std::weak_ptr<detail::CancellationState> state, quint64 id)
    : m_state(std::move(state))
    , m_id(id)
{
}

CancellationRegistration::CancellationRegistration(CancellationRegistration &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
{
}

CancellationRegistration &CancellationRegistration::operator=(CancellationRegistration &&other) noexcept
{
    if (this != &other) {
        // Without this the callback held so far would stay registered with nothing left to remove
        // it.
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration()
{
    reset();
}

void CancellationRegistration::reset()
{
    if (auto state = m_state.lock())
        state->callbacks.erase(m_id);
    m_state.reset();
    m_id = 0;
}

CancellationSource::CancellationSource()
    : m_state(std::make_shared<detail::CancellationState>())
{
}

CancellationSource CancellationSource::linkedTo(const CancellationToken &parent)
{
    CancellationSource source;
    std::weak_ptr<detail::CancellationState> weak = source.m_state;
    // The link lives in the child's state and unregisters when that state goes. A parent that is
    // already cancelled runs the callback at once, so the source comes back cancelled.
    source.m_state->parentLink.emplace(parent.onCancel([weak] {
        if (auto state = weak.lock())
            CancellationSource::cancelState(state);
    }));
    return source;
}

CancellationToken CancellationSource::token() const
{
    return CancellationToken(m_state);
}

bool CancellationSource::isCancelled() const
{
    return m_state->cancelled.load(std::memory_order_acquire);
}

void CancellationSource::cancel() const
{
    cancelState(m_state);
}

void CancellationSource::cancelState(const std::shared_ptr<detail::CancellationState> &state)
{
    // Only the first cancel gets past this line.
    if (state->cancelled.exchange(true, std::memory_order_acq_rel))
        return;
    // A callback may unregister others (by resuming a coroutine that ends its own waits), so
    // each one is looked up again just before it runs.
    std::vector<quint64> ids;
    ids.reserve(state->callbacks.size());
    for (const auto &entry : state->callbacks)
        ids.push_back(entry.first);
    for (quint64 id : ids) {
        auto found = state->callbacks.find(id);
        if (found == state->callbacks.end())
            continue;
        // Taken out of the map before the call, so a callback that resets its own registration
        // does not destroy the function being run.
        auto callback = std::move(found->second);
        state->callbacks.erase(found);
        callback();
    }
}

} // namespace tobrin
