#pragma once

#include "model/ConnectionState.h"
#include "model/IsCancellationError.h"
#include "model/VellacorAccount.h"
#include "model/VellacorError.h"
#include "model/VellacorTokens.h"
#include "server/RefreshTokenStoring.h"
#include "server/VellacorAccountStore.h"
#include "server/VellacorServing.h"
#include "support/AsyncGate.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/SharedTask.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tobrin {

// A value a session request produced, with the account it was produced for. Whatever is done
// with the value afterwards (a cache write, a screen update) is done under that account, and
// skipped when it is no longer the session's.
template<typename T>
struct Performed {
    T value;
    VellacorAccount account;
};

template<>
struct Performed<void> {
    VellacorAccount account;
};

// The signed-in account with its tokens. Signs in, keeps the short-lived access token in
// memory, renews it with the stored refresh token (one renewal at a time, shared by every
// caller that needs one), runs every authenticated server request through perform() with one
// retry after the server rejects the token, keeps the connection state the catalogue window
// shows, and signs out. A refresh token the server refuses ends the session only while it is
// still the one stored: another running copy of the program over the same data folder may
// have renewed it and stored the new one, which is then taken and tried instead.
//
// Lives on the GUI thread; every operation is a coroutine on it. Each await is a point where
// other operations run, so the session's identity (its generation and account) is checked
// again after every one: work begun for a session that a sign-in or sign-out has replaced
// ends with VellacorError::authenticationRequired and changes nothing.
//
// The session must outlive the operations started on it (the renewal it runs on its own
// stops cleanly when the session goes away).
class VellacorSession final {
public:
    VellacorSession(std::shared_ptr<VellacorServing> service, std::shared_ptr<RefreshTokenStoring> tokenStore,
                    std::shared_ptr<VellacorAccountStore> accountStore,
                    std::optional<VellacorAccount> initialAccount = std::nullopt,
                    std::shared_ptr<Clock> clock = Clock::system());
    ~VellacorSession();

    VellacorSession(const VellacorSession &) = delete;
    VellacorSession &operator=(const VellacorSession &) = delete;

    std::optional<VellacorAccount> currentAccount() const { return m_account; }
    ConnectionState connectionState() const { return m_state; }
    // Called whenever a request (or a renewal) succeeds while the state said something else,
    // whoever made it: whatever shows the state learns that the server answers again without
    // asking it anything itself. Called inside the request, before its caller has the answer.
    void setReconnectedObserver(std::function<void()> observer) { m_reconnected = std::move(observer); }

    // Whether `account` is the signed-in account. Whatever was fetched for an account is
    // applied (stored, shown) only while this holds.
    bool isCurrent(const VellacorAccount &account) const { return m_account == account; }
    // Throws authenticationRequired unless `account` is the signed-in account.
    void requireCurrent(const VellacorAccount &account) const;
    // The signed-in account. Without one, the state becomes authenticationRequired (as for a
    // request made then) and authenticationRequired is thrown.
    VellacorAccount requireSignedIn();

    // Signs in to the server at `host` (as the user typed it) and makes the account the
    // session's. The user name is trimmed; the password goes out exactly as given. Throws
    // badHost for an unusable address, authenticationRequired for a blank user name or empty
    // password (both without a server call and without a state change), and otherwise the
    // server's or the token store's failure. Until it succeeds, currentAccount() still answers
    // the previous account.
    QCoro::Task<VellacorAccount> login(QString host, QString username, QString password, CancellationToken cancel = {});

    // Renews the access token of the saved account, even when the cached one is still valid.
    // Without an account the state becomes signedOut and authenticationRequired is thrown.
    QCoro::Task<void> restore(CancellationToken cancel = {});

    // Runs `operation` with the session's account and a valid access token. When the server
    // rejects the token (the operation throws authenticationRequired), the token is renewed
    // and the operation runs once more. With `expectedAccount` given, fails with
    // authenticationRequired unless that is the session's account. `operation` is called as
    // operation(VellacorAccount, QString accessToken) and returns a QCoro::Task; it must not
    // be a capturing coroutine lambda (return the task of a coroutine that takes its values
    // by value instead). Cancelling `cancel` ends this caller's wait for a shared renewal;
    // the operation observes it through its own means.
    template<typename Operation>
    requires std::invocable<Operation, VellacorAccount, QString>
    auto perform(std::optional<VellacorAccount> expectedAccount, Operation operation, CancellationToken cancel = {})
    {
        using Value = typename std::invoke_result_t<Operation, VellacorAccount, QString>::value_type;
        return performTask<Value>(std::move(expectedAccount),
                                  std::function<QCoro::Task<Value>(VellacorAccount, QString)>(std::move(operation)),
                                  std::move(cancel));
    }

    template<typename Operation>
    requires std::invocable<Operation, VellacorAccount, QString>
    auto perform(Operation operation, CancellationToken cancel = {})
    {
        return perform(std::optional<VellacorAccount>(), std::move(operation), std::move(cancel));
    }

    // A server operation: a member of VellacorServing whose first parameters are the origin and
    // the access token.
    template<typename Result, typename... Parameters>
    using ServiceOperation = QCoro::Task<Result> (VellacorServing::*)(QUrl, QString, Parameters...);
    // A server operation made of several requests: a function taking the service first.
    template<typename Result, typename... Parameters>
    using ComposedOperation = QCoro::Task<Result> (*)(std::shared_ptr<VellacorServing>, QUrl, QString, Parameters...);

    // Runs one server operation through perform(): with the account's origin and a valid
    // access token, then the `arguments` (taken by value, the caller's cancellation last, which
    // also ends this caller's wait for a renewal). With `expectedAccount` given, fails with
    // authenticationRequired unless that is the session's account. For example:
    //     auto fetching = session->call(owner, &VellacorServing::bookDetail, bookID, cancel);
    //     const Performed<BookDetail> fetched = co_await std::move(fetching);
    // An overloaded member is named through a variable of its ServiceOperation type.
    template<typename Result, typename... Parameters>
    QCoro::Task<Performed<Result>> call(std::optional<VellacorAccount> expectedAccount,
                                        ServiceOperation<Result, Parameters...> operation,
                                        std::type_identity_t<Parameters>... arguments)
    {
        return callService<Result>(std::move(expectedAccount), operation,
                                   std::tuple<Parameters...>(std::move(arguments)...));
    }
    template<typename Result, typename... Parameters>
    QCoro::Task<Performed<Result>> call(ServiceOperation<Result, Parameters...> operation,
                                        std::type_identity_t<Parameters>... arguments)
    {
        return callService<Result>(std::nullopt, operation, std::tuple<Parameters...>(std::move(arguments)...));
    }
    template<typename Result, typename... Parameters>
    QCoro::Task<Performed<Result>> call(std::optional<VellacorAccount> expectedAccount,
                                        ComposedOperation<Result, Parameters...> operation,
                                        std::type_identity_t<Parameters>... arguments)
    {
        return callService<Result>(std::move(expectedAccount), operation,
                                   std::tuple<Parameters...>(std::move(arguments)...));
    }

    // As call(), for a request whose outcome tells nothing of the server as a whole: a cover,
    // which a proxy may refuse while the lists come, or answer while they fail. Its failure and
    // its answer both leave the connection state as it was.
    template<typename Result, typename... Parameters>
    QCoro::Task<Performed<Result>> callAside(std::optional<VellacorAccount> expectedAccount,
                                             ServiceOperation<Result, Parameters...> operation,
                                             std::type_identity_t<Parameters>... arguments)
    {
        return callService<Result>(std::move(expectedAccount), operation,
                                   std::tuple<Parameters...>(std::move(arguments)...), FailureState::keep);
    }

    // Ends the session: drops the tokens, deletes the account's refresh token and the saved
    // account. Returns the account that was signed in, if any. When the token cannot be
    // deleted the failure is thrown and the account stays signed in (without an access
    // token). No request can start a renewal while the sign-out runs.
    QCoro::Task<std::optional<VellacorAccount>> signOut();

    // The connection state that a failure leaves behind. Never given a cancellation.
    static ConnectionState classify(const std::exception_ptr &error);

    // A renewal's access token is reused while more than this many seconds remain.
    static constexpr double kRenewalMargin = 60;
    // How many refresh tokens one renewal sends at most: the one it read, then each newer one
    // another running copy stored after the server refused the one before.
    static constexpr int kRenewalTries = 3;

private:
    // What a renewal found before it could reach the server; decides how its waiters report
    // the failure.
    enum class RenewalFailure {
        none,
        storeRead, // the token store failed: thrown on as is, without a state change
        noToken,   // nothing (or nothing usable) stored: sign-in required
    };

    // What one renewal works with.
    struct Renewal {
        std::shared_ptr<VellacorServing> service;
        std::shared_ptr<RefreshTokenStoring> tokenStore;
        std::shared_ptr<RenewalFailure> failure;
        std::weak_ptr<int> alive;
    };

    struct RefreshFlight {
        quint64 id = 0;
        SharedTask<VellacorTokens> task;
        std::shared_ptr<RenewalFailure> failure;
    };

    void invalidateSession();
    // Throws authenticationRequired unless `generation` is still the session's, `account` is
    // its account, and no sign-out of that account is under way.
    void requireSession(const VellacorAccount &account, quint64 generation) const;
    bool isSession(const VellacorAccount &account, quint64 generation) const;
    QCoro::Task<QString> validAccessToken(VellacorAccount account, quint64 generation, bool forceRefresh,
                                          CancellationToken cancel);
    QCoro::Task<QString> finishRefresh(RefreshFlight flight, VellacorAccount account, quint64 generation,
                                       CancellationToken cancel);
    // The body of one renewal: reads the stored refresh token, asks the server for a new
    // pair and stores the new refresh token.
    QCoro::Task<VellacorTokens> renew(VellacorAccount account, quint64 generation, Renewal renewal,
                                      CancellationToken cancel);
    void adopt(const VellacorTokens &tokens);
    // The state after a success: connected, and the observer told when it was not.
    void markConnected();
    // markConnected() for a request's answer, unless a failure was recorded after it was sent.
    void markAnswered(quint64 failuresBefore);
    // Sets the state a failure leaves behind, and counts it for markAnswered().
    void recordFailure(ConnectionState state);
    void clearRefreshTask(quint64 flightID);

    // Whether an operation's outcome sets the connection state (a failure the state it leaves
    // behind, an answer connected), or keeps it as it was.
    enum class FailureState { set, keep };

    // call(): the operation bound to its arguments, run through performTask.
    template<typename Result, typename Operation, typename... Parameters>
    QCoro::Task<Performed<Result>> callService(std::optional<VellacorAccount> expectedAccount, Operation operation,
                                               std::tuple<Parameters...> arguments,
                                               FailureState failureState = FailureState::set)
    {
        static_assert(sizeof...(Parameters) > 0 &&
                          std::is_same_v<std::tuple_element_t<sizeof...(Parameters) - 1, std::tuple<Parameters...>>,
                                         CancellationToken>,
                      "a server operation takes the caller's cancellation last");
        CancellationToken cancel = std::get<sizeof...(Parameters) - 1>(arguments);
        // Not a coroutine: it hands copies of the arguments to the operation, which keeps them
        // (it is called a second time after a renewal).
        std::function<QCoro::Task<Result>(VellacorAccount, QString)> run =
            [service = m_service, operation, arguments = std::move(arguments)](VellacorAccount account, QString token) {
                return std::apply(
                    [&](const Parameters &...values) {
                        return std::invoke(operation, service, account.origin, std::move(token), values...);
                    },
                    arguments);
            };
        return performTask<Result>(std::move(expectedAccount), std::move(run), std::move(cancel), failureState);
    }

    template<typename T>
    QCoro::Task<Performed<T>> performTask(std::optional<VellacorAccount> expectedAccount,
                                          std::function<QCoro::Task<T>(VellacorAccount, QString)> operation,
                                          CancellationToken cancel, FailureState failureState = FailureState::set);
    // `sentToken`, when given, receives the access token the operation was given.
    template<typename T>
    QCoro::Task<Performed<T>> runOnce(VellacorAccount account, quint64 generation, bool forceRefresh,
                                      std::function<QCoro::Task<T>(VellacorAccount, QString)> operation,
                                      CancellationToken cancel, FailureState failureState,
                                      QString *sentToken = nullptr);
    // The failure of a perform, after its last run: see performTask.
    [[noreturn]] void failPerform(const VellacorAccount &account, quint64 generation, std::exception_ptr failure,
                                  FailureState failureState);

    std::shared_ptr<VellacorServing> m_service;
    std::shared_ptr<RefreshTokenStoring> m_tokenStore;
    std::shared_ptr<VellacorAccountStore> m_accountStore;
    std::shared_ptr<Clock> m_clock;

    std::optional<VellacorAccount> m_account;
    std::optional<QString> m_accessToken;
    std::optional<Timestamp> m_accessExpiry;
    std::optional<RefreshFlight> m_refreshTask;
    std::optional<quint64> m_latestRefreshID;
    quint64 m_generation = 0;
    quint64 m_nextFlightID = 0;
    ConnectionState m_state;
    quint64 m_failuresRecorded = 0;
    std::function<void()> m_reconnected;

    // Token-store writes (saves and removals) run one at a time in the order they were asked
    // for, each together with the check of the session that follows it, so that a token
    // written by a sign-in can never be deleted by a clean-up that began before it.
    AsyncGate m_tokenWrites{1};
    // The accounts whose sign-out is deleting their stored token: no request for one of them
    // may start a renewal meanwhile, or its new token would outlive the sign-out. (One entry
    // per sign-out under way.)
    QList<VellacorAccount> m_signingOut;
    // Expires with the session; a renewal still running then stops without touching it.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

template<typename T>
QCoro::Task<Performed<T>> VellacorSession::runOnce(VellacorAccount account, quint64 generation, bool forceRefresh,
                                                   std::function<QCoro::Task<T>(VellacorAccount, QString)> operation,
                                                   CancellationToken cancel, FailureState failureState,
                                                   QString *sentToken)
{
    cancel.throwIfCancelled();
    // An answer to a request sent before a failure was recorded is older news than that
    // failure: it leaves the state the failure set.
    const quint64 failuresBefore = m_failuresRecorded;
    // A session destroyed while this waited is not touched again: the request ends cancelled.
    const std::weak_ptr<int> alive = m_alive;
    auto tokenTask = validAccessToken(account, generation, forceRefresh, cancel);
    const QString token = co_await std::move(tokenTask);
    if (alive.expired())
        throw CancellationError();
    requireSession(account, generation);
    if (sentToken)
        *sentToken = token;
    auto work = operation(account, token);
    if constexpr (std::is_void_v<T>) {
        co_await std::move(work);
        if (alive.expired())
            throw CancellationError();
        requireSession(account, generation);
        if (failureState == FailureState::set)
            markAnswered(failuresBefore);
        co_return Performed<void>{account};
    } else {
        T value = co_await std::move(work);
        if (alive.expired())
            throw CancellationError();
        // A value that arrives after the session was replaced is dropped here.
        requireSession(account, generation);
        if (failureState == FailureState::set)
            markAnswered(failuresBefore);
        co_return Performed<T>{std::move(value), account};
    }
}

template<typename T>
QCoro::Task<Performed<T>>
VellacorSession::performTask(std::optional<VellacorAccount> expectedAccount,
                             std::function<QCoro::Task<T>(VellacorAccount, QString)> operation,
                             CancellationToken cancel, FailureState failureState)
{
    const VellacorAccount account = requireSignedIn();
    if (expectedAccount && *expectedAccount != account)
        throw VellacorError::authenticationRequired();
    const quint64 generation = m_generation;
    const std::weak_ptr<int> alive = m_alive;

    std::exception_ptr failure;
    QString sentToken;
    try {
        auto first = runOnce<T>(account, generation, false, operation, cancel, failureState, &sentToken);
        co_return co_await std::move(first);
    } catch (...) {
        failure = std::current_exception();
    }

    // Nothing of a session destroyed meanwhile is touched: the failure goes on as it is.
    if (alive.expired())
        std::rethrow_exception(failure);
    bool rejected = false;
    try {
        std::rethrow_exception(failure);
    } catch (const VellacorError &error) {
        rejected = error.kind() == VellacorError::Kind::authenticationRequired;
    } catch (...) {
        // Any other failure is no refusal of the token; failPerform reports it below.
    }

    if (rejected) {
        requireSession(account, generation);
        // The server refused the access token: renew it and try once more. The stored
        // refresh token stays. When another request has renewed it meanwhile, the retry takes
        // that new token: renewing again would retire it under the requests now using it,
        // and those would be refused in turn.
        const bool renewedMeanwhile = m_accessToken && !sentToken.isEmpty() && *m_accessToken != sentToken;
        if (!renewedMeanwhile) {
            m_accessToken.reset();
            m_accessExpiry.reset();
        }
        try {
            auto second =
                runOnce<T>(account, generation, !renewedMeanwhile, std::move(operation), cancel, failureState);
            co_return co_await std::move(second);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (alive.expired())
        std::rethrow_exception(failure);
    failPerform(account, generation, failure, failureState);
}

} // namespace tobrin
