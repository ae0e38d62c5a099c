#include "server/VellacorSession.h"

#include "model/UserMessage.h"
#include "server/KeychainRefreshTokenStore.h"
#include "server/VellacorOrigin.h"
#include "support/Logging.h"

#include <limits>

namespace tobrin {

namespace {

bool isAuthenticationRequired(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VellacorError &vellacor) {
        return vellacor.kind() == VellacorError::Kind::authenticationRequired;
    } catch (...) {
        // Any other failure is not the server refusing a token.
        return false;
    }
}

// Held while a token-store write and the session check after it run, so that no other write
// can slip in between.
using TokenWritePermit = AsyncGate::Permit;

} // namespace

VellacorSession::VellacorSession(std::shared_ptr<VellacorServing> service,
                                 std::shared_ptr<RefreshTokenStoring> tokenStore,
                                 std::shared_ptr<VellacorAccountStore> accountStore,
                                 std::optional<VellacorAccount> initialAccount, std::shared_ptr<Clock> clock)
    : m_service(std::move(service))
    , m_tokenStore(std::move(tokenStore))
    , m_accountStore(std::move(accountStore))
    , m_clock(clock ? std::move(clock) : Clock::system())
{
    m_account = initialAccount ? std::move(initialAccount) : m_accountStore->load();
    m_state = m_account ? ConnectionState::checking() : ConnectionState::signedOut();
}

VellacorSession::~VellacorSession()
{
    m_alive.reset();
    if (m_refreshTask)
        m_refreshTask->task.cancel();
}

ConnectionState VellacorSession::classify(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VellacorError &vellacor) {
        switch (vellacor.kind()) {
        case VellacorError::Kind::server:
            return ConnectionState::serverError(vellacor.status());
        case VellacorError::Kind::offline:
            return ConnectionState::offline(vellacor.detail());
        case VellacorError::Kind::authenticationRequired:
            return ConnectionState::authenticationRequired();
        case VellacorError::Kind::forbidden:
            return ConnectionState::forbidden();
        case VellacorError::Kind::http:
        case VellacorError::Kind::invalidResponse:
        case VellacorError::Kind::notFound:
            // The server answered, with something that cannot be used.
            return ConnectionState::invalidResponse(vellacor.message());
        case VellacorError::Kind::badHost:
            // No request went out: the address given is at fault, not the server.
            return ConnectionState::localFailure(vellacor.message());
        }
        return ConnectionState::localFailure(vellacor.message());
    } catch (const KeychainRefreshTokenStore::KeychainError &keychain) {
        return ConnectionState::localFailure(keychain.message());
    } catch (const std::exception &other) {
        // Every failure of the way to the server is a VellacorError: anything else (a token
        // that cannot be read or stored, a file) happened on this computer.
        return ConnectionState::localFailure(userMessage(other).value_or(QString()));
    } catch (...) {
        return ConnectionState::localFailure(QString());
    }
}

void VellacorSession::invalidateSession()
{
    ++m_generation;
    m_accessToken.reset();
    m_accessExpiry.reset();
    if (m_refreshTask)
        m_refreshTask->task.cancel();
    m_refreshTask.reset();
    m_latestRefreshID.reset();
}

bool VellacorSession::isSession(const VellacorAccount &account, quint64 generation) const
{
    return generation == m_generation && m_account && *m_account == account && !m_signingOut.contains(account);
}

void VellacorSession::requireSession(const VellacorAccount &account, quint64 generation) const
{
    if (!isSession(account, generation))
        throw VellacorError::authenticationRequired();
}

void VellacorSession::requireCurrent(const VellacorAccount &account) const
{
    if (!isCurrent(account))
        throw VellacorError::authenticationRequired();
}

VellacorAccount VellacorSession::requireSignedIn()
{
    if (!m_account) {
        m_state = ConnectionState::authenticationRequired();
        throw VellacorError::authenticationRequired();
    }
    return *m_account;
}

void VellacorSession::adopt(const VellacorTokens &tokens)
{
    const Timestamp now = m_clock->now();
    m_accessToken = tokens.accessToken;
    // A pair without a lifetime keeps its access token until the server rejects it.
    m_accessExpiry = tokens.expiryTime(now).value_or(std::numeric_limits<double>::infinity());
}

void VellacorSession::markConnected()
{
    const bool changed = m_state != ConnectionState::connected();
    m_state = ConnectionState::connected();
    if (changed && m_reconnected)
        m_reconnected();
}

void VellacorSession::markAnswered(quint64 failuresBefore)
{
    if (m_failuresRecorded == failuresBefore)
        markConnected();
}

void VellacorSession::recordFailure(ConnectionState state)
{
    m_state = std::move(state);
    ++m_failuresRecorded;
}

void VellacorSession::clearRefreshTask(quint64 flightID)
{
    if (m_refreshTask && m_refreshTask->id == flightID)
        m_refreshTask.reset();
}

QCoro::Task<VellacorAccount> VellacorSession::login(QString host, QString username, QString password,
                                                    CancellationToken cancel)
{
    const std::optional<QUrl> origin = VellacorOrigin::normalize(host);
    if (!origin)
        throw VellacorError::badHost();
    const QString name = username.trimmed();
    if (name.isEmpty() || password.isEmpty())
        throw VellacorError::authenticationRequired();

    invalidateSession();
    const quint64 generation = m_generation;
    // A sign-in given up leaves the state as it found it.
    const ConnectionState before = m_state;
    m_state = ConnectionState::checking();
    // The account field stays as it is until the sign-in succeeds.
    const VellacorAccount candidate{*origin, name};
    qCDebug(lcServer).noquote() << "sign-in to" << origin->toDisplayString() << "as" << name;

    try {
        auto request = m_service->login(*origin, name, password, cancel);
        const VellacorTokens tokens = co_await std::move(request);
        if (generation != m_generation)
            throw VellacorError::authenticationRequired();

        auto acquire = m_tokenWrites.acquire();
        TokenWritePermit permit = co_await std::move(acquire);
        if (generation != m_generation)
            throw VellacorError::authenticationRequired();
        auto save = m_tokenStore->save(tokens.refreshToken, candidate);
        co_await std::move(save);
        if (generation != m_generation) {
            // Another sign-in or a sign-out ran while the token was being written: this
            // account is not signed in, so its token must not stay behind.
            try {
                auto remove = m_tokenStore->removeToken(candidate);
                co_await std::move(remove);
            } catch (...) {
                // The sign-in fails either way; a token left behind is never read for a session.
                qCWarning(lcServer) << "could not delete the token of a superseded sign-in:"
                                    << loggedFailure(std::current_exception());
            }
            throw VellacorError::authenticationRequired();
        }

        m_accountStore->save(candidate);
        // Nothing begun for the previous account may finish into the new session.
        invalidateSession();
        m_account = candidate;
        adopt(tokens);
        markConnected();
        qCDebug(lcServer).noquote() << "signed in to" << origin->toDisplayString() << "as" << name;
        co_return candidate;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        qCDebug(lcServer).noquote() << "sign-in to" << origin->toDisplayString()
                                    << "failed:" << failureLogText(failure);
        if (generation == m_generation)
            m_state = isCancellationError(failure) ? before : classify(failure);
        throw;
    }
}

QCoro::Task<void> VellacorSession::restore(CancellationToken cancel)
{
    if (!m_account) {
        m_state = ConnectionState::signedOut();
        throw VellacorError::authenticationRequired();
    }
    auto renewal = validAccessToken(*m_account, m_generation, true, std::move(cancel));
    co_await std::move(renewal);
}

QCoro::Task<QString> VellacorSession::validAccessToken(VellacorAccount account, quint64 generation, bool forceRefresh,
                                                       CancellationToken cancel)
{
    requireSession(account, generation);
    if (!forceRefresh && m_accessToken && m_accessExpiry && m_clock->now() + kRenewalMargin < *m_accessExpiry) {
        // A copy: QCoro's co_return of a non-local lvalue moves from it, which would empty
        // the kept token.
        QString token = *m_accessToken;
        co_return token;
    }

    if (!m_refreshTask) {
        // The flight is in place before anything is awaited, so every caller that arrives
        // while it runs joins it instead of starting another.
        RefreshFlight flight;
        flight.id = ++m_nextFlightID;
        flight.failure = std::make_shared<RenewalFailure>(RenewalFailure::none);
        m_latestRefreshID = flight.id;
        m_refreshTask = flight;
        Renewal renewal{m_service, m_tokenStore, flight.failure, m_alive};
        // Not a coroutine itself: it only hands its values to renew(), which keeps copies.
        m_refreshTask->task =
            SharedTask<VellacorTokens>::start([this, account, generation, renewal](CancellationToken token) {
                return renew(account, generation, renewal, std::move(token));
            });
        // The renewal may already have ended without ever waiting (answers that were at
        // hand), or even been replaced; the waiters below sort that out.
    }
    RefreshFlight flight = m_refreshTask ? *m_refreshTask : RefreshFlight{};
    if (!flight.task.isValid())
        throw VellacorError::authenticationRequired();
    auto finish = finishRefresh(std::move(flight), std::move(account), generation, std::move(cancel));
    co_return co_await std::move(finish);
}

QCoro::Task<VellacorTokens> VellacorSession::renew(VellacorAccount account, quint64 generation, Renewal renewal,
                                                   CancellationToken cancel)
{
    // The collaborators are held here too, so that they outlive an answer that arrives after
    // the session has gone; `alive` tells whether the session is still there to be touched.
    const std::shared_ptr<VellacorServing> service = renewal.service;
    const std::shared_ptr<RefreshTokenStoring> tokenStore = renewal.tokenStore;
    const std::shared_ptr<RenewalFailure> failure = renewal.failure;
    const std::weak_ptr<int> alive = renewal.alive;
    std::optional<QString> stored;
    try {
        auto read = tokenStore->token(account);
        stored = co_await std::move(read);
    } catch (...) {
        if (alive.expired())
            throw CancellationError();
        *failure = RenewalFailure::storeRead;
        throw;
    }
    if (alive.expired())
        throw CancellationError();
    requireSession(account, generation);
    if (!stored || stored->isEmpty()) {
        qCDebug(lcServer).noquote() << "no stored refresh token for" << account.username << "at"
                                    << account.origin.toDisplayString();
        *failure = RenewalFailure::noToken;
        throw VellacorError::authenticationRequired();
    }
    qCDebug(lcServer).noquote() << "renewing the access token for" << account.username << "at"
                                << account.origin.toDisplayString();

    m_state = ConnectionState::checking();
    VellacorTokens tokens;
    QString sent = *stored;
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr refused;
        try {
            auto request = service->refresh(account.origin, sent, cancel);
            tokens = co_await std::move(request);
        } catch (...) {
            if (alive.expired())
                throw CancellationError();
            qCDebug(lcServer).noquote() << "token renewal failed:" << failureLogText(std::current_exception());
            if (!isAuthenticationRequired(std::current_exception()) || !isSession(account, generation))
                throw;
            refused = std::current_exception();
        }
        if (alive.expired())
            throw CancellationError();
        if (!refused)
            break;

        // Another running copy of the program on the same data folder may have renewed the
        // token and stored the new one, which retires the one sent here: the store is read again
        // (not this process's memory of it), and a token other than the one refused is tried.
        // Only the refused token itself is deleted, so that the next restore fails at once
        // without asking the server; another copy's token is never deleted.
        std::optional<QString> current;
        try {
            auto acquire = m_tokenWrites.acquire();
            TokenWritePermit permit = co_await std::move(acquire);
            if (!alive.expired() && isSession(account, generation)) {
                auto reread = tokenStore->storedToken(account);
                current = co_await std::move(reread);
                if (current == sent) {
                    qCDebug(lcServer) << "the server refused the stored refresh token; it is removed";
                    auto remove = tokenStore->removeToken(account);
                    co_await std::move(remove);
                }
            }
        } catch (...) {
            // The refusal is what the waiters hear; the next renewal asks the server again.
            qCWarning(lcServer) << "could not check or delete a refused refresh token:"
                                << loggedFailure(std::current_exception());
        }
        if (alive.expired())
            throw CancellationError();
        // Two copies renewing in turn each find the other's newer token; a token that keeps
        // changing under every try is given up on after a few.
        if (!current || current->isEmpty() || *current == sent || attempt >= kRenewalTries ||
            !isSession(account, generation))
            std::rethrow_exception(refused);
        qCDebug(lcServer) << "the stored refresh token was renewed elsewhere; it is tried";
        sent = *current;
    }

    requireSession(account, generation);
    auto acquire = m_tokenWrites.acquire();
    TokenWritePermit permit = co_await std::move(acquire);
    if (alive.expired())
        throw CancellationError();
    requireSession(account, generation);
    auto save = tokenStore->save(tokens.refreshToken, account);
    co_await std::move(save);
    if (alive.expired())
        throw CancellationError();
    if (!isSession(account, generation)) {
        // Replaced (by a sign-out or sign-in) while the token was being written: the new
        // token belongs to no session, so it must not stay behind.
        try {
            auto remove = tokenStore->removeToken(account);
            co_await std::move(remove);
        } catch (...) {
            // The renewal fails either way; a token left behind is never read for a session.
            qCWarning(lcServer) << "could not delete the token of a superseded renewal:"
                                << loggedFailure(std::current_exception());
        }
        throw VellacorError::authenticationRequired();
    }
    qCDebug(lcServer).noquote() << "access token renewed for" << account.username << "at"
                                << account.origin.toDisplayString();
    co_return tokens;
}

QCoro::Task<QString> VellacorSession::finishRefresh(RefreshFlight flight, VellacorAccount account, quint64 generation,
                                                    CancellationToken cancel)
{
    // A session destroyed while this waited (the renewal can outlive it) is not touched again.
    const std::weak_ptr<int> alive = m_alive;
    std::exception_ptr failure;
    try {
        auto wait = flight.task.result(cancel);
        const VellacorTokens tokens = co_await std::move(wait);
        if (alive.expired())
            throw CancellationError();
        requireSession(account, generation);
        if (m_latestRefreshID != flight.id) {
            // A newer renewal started after this one: use its token, or join it.
            auto newer = validAccessToken(account, generation, false, cancel);
            co_return co_await std::move(newer);
        }
        clearRefreshTask(flight.id);
        adopt(tokens);
        markConnected();
        co_return tokens.accessToken;
    } catch (...) {
        failure = std::current_exception();
    }

    if (alive.expired())
        throw CancellationError();
    requireSession(account, generation);
    if (m_latestRefreshID != flight.id)
        std::rethrow_exception(failure);
    if (isCancellationError(failure)) {
        // Only this caller gave up: the renewal goes on for the others.
        const bool callerOnly = cancel.isCancelled() && !flight.task.isFinished();
        if (!callerOnly)
            clearRefreshTask(flight.id);
        std::rethrow_exception(failure);
    }
    clearRefreshTask(flight.id);
    switch (*flight.failure) {
    case RenewalFailure::storeRead:
        // The caller decides what a store failure means for the state.
        std::rethrow_exception(failure);
    case RenewalFailure::noToken:
        recordFailure(ConnectionState::authenticationRequired());
        std::rethrow_exception(failure);
    case RenewalFailure::none:
        break;
    }
    recordFailure(classify(failure));
    std::rethrow_exception(failure);
}

void VellacorSession::failPerform(const VellacorAccount &account, quint64 generation, std::exception_ptr failure,
                                  FailureState failureState)
{
    // A session replaced meanwhile reports authenticationRequired in place of the failure.
    requireSession(account, generation);
    if (failureState == FailureState::set && !isCancellationError(failure))
        recordFailure(classify(failure));
    std::rethrow_exception(failure);
}

QCoro::Task<std::optional<VellacorAccount>> VellacorSession::signOut()
{
    const std::optional<VellacorAccount> former = m_account;
    invalidateSession();

    if (former) {
        // Writes run in order, so this removal comes after any token save already under way,
        // and a sign-in started from now on saves its token only after it.
        m_signingOut.append(*former);
        try {
            auto acquire = m_tokenWrites.acquire();
            TokenWritePermit permit = co_await std::move(acquire);
            auto remove = m_tokenStore->removeToken(*former);
            co_await std::move(remove);
        } catch (...) {
            m_signingOut.removeOne(*former);
            throw;
        }
        m_signingOut.removeOne(*former);
    }

    m_accountStore->clearAccount();
    m_accountStore->clearLegacy();
    m_account.reset();
    m_state = ConnectionState::signedOut();
    co_return former;
}

} // namespace tobrin
