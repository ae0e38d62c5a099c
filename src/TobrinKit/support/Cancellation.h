#pragma once

#include <QtGlobal>

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkReply;

namespace tobrin {

// Thrown where an await ends because its caller cancelled it. Callers test for it with
// isCancellationError(...) before showing anything: cancelled work never shows a message.
class CancellationError : public std::exception {
public:
    const char *what() const noexcept override;
};

class CancellationRegistration;

namespace detail {
struct CancellationState;
}

// The receiving side of a cancellation: checked by work that can stop early, and observed by
// awaits that must end at once (a network reply, a sleep, a queue). A default token is never
// cancelled.
class CancellationToken {
public:
    CancellationToken() = default;

    bool isCancelled() const;
    bool canBeCancelled() const { return m_state != nullptr; }
    void throwIfCancelled() const;

    // Calls `callback` once when the token is cancelled (right away when it already is). The
    // callback stays registered while the returned registration lives.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state);
    std::shared_ptr<detail::CancellationState> m_state;
};

// Unregisters its callback when destroyed. Move-only.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration &&other) noexcept;
    CancellationRegistration &operator=(CancellationRegistration &&other) noexcept;
    CancellationRegistration(const CancellationRegistration &) = delete;
    CancellationRegistration &operator=(const CancellationRegistration &) = delete;
    ~CancellationRegistration();

    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> state, quint64 id);
    std::weak_ptr<detail::CancellationState> m_state;
    quint64 m_id = 0;
};

// The owning side: `cancel()` cancels every token handed out. A linked source is cancelled
// too when its parent token is.
class CancellationSource {
public:
    CancellationSource();
    static CancellationSource linkedTo(const CancellationToken &parent);

    CancellationToken token() const;
    void cancel() const;
    bool isCancelled() const;

private:
    static void cancelState(const std::shared_ptr<detail::CancellationState> &state);
    std::shared_ptr<detail::CancellationState> m_state;
};

namespace detail {
struct CancellationState {
    std::atomic<bool> cancelled{false};
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> callbacks;
    std::optional<CancellationRegistration> parentLink;
};
} // namespace detail

} // namespace tobrin
