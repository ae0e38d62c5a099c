// Bringing the catalogue window to life and keeping it in step with the account: the one start
// after launch, sign-in, sign-out, the connection test and the general refresh.

#include "store/CatalogOwedAnswers.h"
#include "store/CatalogStore.h"

#include "model/IsCancellationError.h"
#include "model/UserMessage.h"
#include "model/VellacorError.h"

namespace tobrin {

namespace {

// What the sign-in form says of its own request. A refusal there is of the name and password
// just typed: "no longer valid" is for a sign-in that worked and is refused later.
std::optional<QString> signInFailureMessage(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VellacorError &error) {
        if (error.kind() == VellacorError::Kind::authenticationRequired)
            return QStringLiteral("Vellacor did not accept this user name and password.");
    } catch (...) {
    }
    return userMessage(failure);
}

// A failure of the server or of the way to it, which the connection state then says.
bool isServerFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VellacorError &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

std::optional<VellacorAccount> CatalogStore::boundAccount() const
{
    return m_accountBoundTo ? m_accountBoundTo : account();
}

QCoro::Task<void> CatalogStore::start()
{
    if (m_didStart)
        co_return;
    m_didStart = true;
    QPointer<CatalogStore> alive(this);
    // The window is on screen while start runs: once the user opens a collection or changes the
    // order, that choice stands, with the pages its own load brings; start still restores the
    // session and refreshes the navigation.
    const quint64 startedUnder = m_navigationGeneration;
    const auto navigated = [this, startedUnder] { return m_navigationGeneration != startedUnder; };

    // The refresh-token take-over comes before any session call; its failure is its own.
    try {
        auto prepared = prepare();
        co_await std::move(prepared);
    } catch (...) {
    }
    if (!alive)
        co_return;
    auto local = syncLocalLibraryState();
    co_await std::move(local);
    if (!alive)
        co_return;
    auto policy = updateProgressReplayPolicy();
    co_await std::move(policy);
    if (!alive || !account())
        co_return;

    if (!navigated()) {
        setCollectionTitle(QStringLiteral("All Books"));
        setBaseScope(CatalogScope::all());
        setSort(BookSort::title);
        setSortDirection(SortDirection::ascending);
    }

    // What the cache holds is on screen before the first request.
    auto cachedNavigation = loadCachedNavigation();
    co_await std::move(cachedNavigation);
    if (!alive)
        co_return;
    if (!navigated()) {
        auto cachedPage = loadFirstPage(false);
        co_await std::move(cachedPage);
        if (!alive)
            co_return;
    }

    std::exception_ptr failure;
    try {
        auto restore = m_repository->restoreSession();
        co_await std::move(restore);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (!failure) {
        auto retry = retryPendingProgress();
        co_await std::move(retry);
        if (!alive)
            co_return;
    }

    syncConnectionState();
    if (failure && !isCancellationError(failure)) {
        // Cached books on screen hide it (and an older message). Without them, the sign-in
        // form shown again for a refused sign-in says why; the catalogue's screens say it
        // themselves where a load leaves them empty, and no alert repeats it.
        if (!books().empty() && canBrowseCatalog())
            setLastError(std::nullopt);
        else if (!canBrowseCatalog())
            setLastError(userMessage(failure));
    }
    auto navigation = refreshNavigation();
    co_await std::move(navigation);
    if (!alive)
        co_return;
    if (!navigated()) {
        auto firstPage = loadFirstPage(true);
        co_await std::move(firstPage);
        if (!alive)
            co_return;
    }
    auto usage = m_repository->cacheDiskUsage();
    const qint64 bytes = co_await std::move(usage);
    if (alive)
        setCacheDiskUsage(bytes);
}

void CatalogStore::clearAccountState()
{
    setAccount(std::nullopt);
    setConnectionState(ConnectionState::signedOut());
    setPath({});
    setBooks({});
    m_bookPages.clear();
    m_activeBookQuery.reset();
    setListFailure(std::nullopt);
    setIndexFailure(std::nullopt);
    setCovers({});
    m_coverRevisions.clear();
    setCoverTints({});
    m_failedCovers.clear();
    m_untintedCovers.clear();
    // Nothing the old account was owed is asked for the next one.
    m_owedAnswers->clear();
    m_standInIDs.clear();
    m_standIns.clear();
    m_unnamedOnServer.clear();
    setFilterOptions(FilterOptions());
    setLibraries({});
    setAuthors({});
    setSeries({});
    setShelves({});
    setMagicShelves({});
    setUnshelvedCount(0);
    setSeriesBooks({});
    setBookDetail(std::nullopt);
    setDetailLoadError(std::nullopt);
    m_lastNetworkDetailLoad.reset();
    setCacheDiskUsage(0);
    setLastOpenedByBookID({});
    m_ownPositions.clear();
    setDownloadProgressByBookID({});
    setReaderSession(std::nullopt);
    setOfflineOverlay(false);
    resetTransientQuery();
    // No answer of the old account may reach the next one: no conflict prompt, no jump, and
    // the status falls back to "On".
    setProgressResult(std::nullopt);
    setReaderJump(std::nullopt);
    setLastProgressSync(std::nullopt);
    refreshProgressStatus();
}

QCoro::Task<void> CatalogStore::signIn(QString host, QString username, QString password)
{
    QPointer<CatalogStore> alive(this);
    setLastError(std::nullopt);
    setLoadingInitial(true);

    // A sign-in started again while one waits replaces it.
    if (m_signInCancel)
        m_signInCancel->cancel();
    const CancellationSource cancel;
    m_signInCancel = cancel;
    Q_EMIT storeChanged();
    std::optional<VellacorAccount> signedIn;
    std::exception_ptr failure;
    try {
        auto login = m_repository->login(std::move(host), std::move(username), std::move(password), cancel.token());
        signedIn = co_await std::move(login);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (cancel.isCancelled()) {
        // Given up by the user, or replaced by another sign-in that owns the form's state now;
        // only an answer that had signed in already goes on.
        if (!signedIn) {
            // The session has put back the state it had before the sign-in began.
            if (!m_signInCancel)
                syncConnectionState();
            co_return;
        }
    } else {
        m_signInCancel.reset();
        Q_EMIT storeChanged();
    }

    if (signedIn) {
        ++m_accountEpoch;
        const std::optional<VellacorAccount> previous = boundAccount();
        if (previous && *previous != *signedIn) {
            // Nothing of the other account may mix into this one's details and lists.
            clearAccountState();
            m_bookLookup.clear();
            setCatalogBookCount(0);
            setTotalBooks(0);
            m_authorPage = 0;
            m_seriesPage = 0;
            m_seriesBookPages.clear();
            setSeriesBooksHaveNext({});
        }
        m_accountBoundTo = signedIn;

        setAccount(signedIn);
        setSection(CatalogSection::allBooks);
        setPath({});
        setBookDetail(std::nullopt);
        setDetailLoadError(std::nullopt);
        m_lastNetworkDetailLoad.reset();
        assignPresence(CatalogPresence::everything);
        m_displayPreferences->setPresence(CatalogPresence::everything);
        resetTransientQuery();
        setCollectionTitle(QStringLiteral("All Books"));
        setBaseScope(CatalogScope::all());
        setSort(BookSort::title);
        setSortDirection(SortDirection::ascending);

        syncConnectionState();
        // The list the window opens on is asked for first, and the sidebar beside it: the
        // sidebar's lists go one after another, and a slow server would otherwise keep the
        // page the user looks at waiting behind all of them.
        auto firstPage = loadFirstPage(true);
        auto navigation = refreshNavigation();
        co_await std::move(firstPage);
        if (!alive)
            co_return;
        co_await std::move(navigation);
        if (!alive)
            co_return;
        auto local = syncLocalLibraryState();
        co_await std::move(local);
        if (!alive)
            co_return;
        auto retry = retryPendingProgress();
        co_await std::move(retry);
        if (!alive)
            co_return;
    } else {
        syncConnectionState();
        if (!isCancellationError(failure))
            setLastError(signInFailureMessage(failure));
    }
    setLoadingInitial(false);
}

void CatalogStore::cancelSignIn()
{
    if (!m_signInCancel)
        return;
    m_signInCancel->cancel();
    m_signInCancel.reset();
    setLoadingInitial(false);
    Q_EMIT storeChanged();
}

QCoro::Task<void> CatalogStore::signOut()
{
    QPointer<CatalogStore> alive(this);
    ++m_accountEpoch;

    // The delayed send never runs; replay stops; the positions already chained still reach
    // the outbox before the account's data go.
    cancelProgressReport();
    if (m_progressSync) {
        auto replay = m_progressSync->setReplayEnabled(false);
        co_await std::move(replay);
        if (!alive)
            co_return;
    }
    auto writes = progressWrites();
    co_await std::move(writes);
    if (!alive)
        co_return;
    m_pendingProgress.reset();
    m_pendingProgressAccount.reset();

    std::exception_ptr failure;
    try {
        auto purge = m_repository->signOutAndPurge();
        co_await std::move(purge);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure && !isCancellationError(failure))
        setLastError(userMessage(failure));

    ++m_accountEpoch;
    m_accountBoundTo = boundAccount();
    clearAccountState();
}

QCoro::Task<bool> CatalogStore::testConnection()
{
    if (!account() || m_displayPreferences->workOffline())
        co_return false;
    QPointer<CatalogStore> alive(this);
    std::exception_ptr failure;
    try {
        auto restore = m_repository->restoreSession();
        co_await std::move(restore);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return false;
    if (!failure) {
        auto retry = retryPendingProgress();
        co_await std::move(retry);
        if (!alive)
            co_return false;
    } else if (!isCancellationError(failure) && !isServerFailure(failure)) {
        setLastError(userMessage(failure));
    }
    // A server that cannot be reached or refuses is said where the test was asked for (its
    // result and the connection's status), not again in an alert.
    syncConnectionState();
    co_return connectionState() == ConnectionState::connected();
}

QCoro::Task<void> CatalogStore::refresh()
{
    QPointer<CatalogStore> alive(this);
    // Why the server asks for a new sign-in stays said on the form until one is made.
    if (connectionState().kind() != ConnectionState::Kind::authenticationRequired)
        setLastError(std::nullopt);
    m_failedCovers.clear();
    m_owedAnswers->forgetCovers();
    setCoverLoadGeneration(coverLoadGeneration() + 1);

    auto navigation = refreshNavigation();
    co_await std::move(navigation);
    if (!alive)
        co_return;
    auto retry = retryPendingProgress();
    co_await std::move(retry);
    if (!alive)
        co_return;
    auto shown = reloadShown();
    co_await std::move(shown);
}

QCoro::Task<void> CatalogStore::reloadShown()
{
    const std::vector<CatalogRoute> &shown = path();
    const bool onBook = !shown.empty() &&
        (shown.back().kind() == CatalogRoute::Kind::book || shown.back().kind() == CatalogRoute::Kind::reader);
    const bool holdsCollection = std::any_of(shown.begin(), shown.end(), [](const CatalogRoute &route) {
        return route.kind() == CatalogRoute::Kind::collection;
    });
    if (onBook) {
        auto detail = loadDetail(shown.back().id(), true);
        co_await std::move(detail);
    } else if (section() == CatalogSection::onThisDevice) {
        auto onDevice = loadOnDeviceCollection();
        co_await std::move(onDevice);
    } else if (section() == CatalogSection::allBooks || holdsCollection) {
        auto load = loadFirstPage(true);
        co_await std::move(load);
    } else {
        auto show = applySection(section(), true);
        co_await std::move(show);
    }
}

QCoro::Task<void> CatalogStore::checkConnection()
{
    if (m_displayPreferences->workOffline())
        co_return;
    auto again = refresh();
    co_await std::move(again);
}

QCoro::Task<void> CatalogStore::refreshAfterForeground()
{
    if (!m_didStart || !canBrowseCatalog())
        co_return;
    auto again = refresh();
    co_await std::move(again);
}

} // namespace tobrin
