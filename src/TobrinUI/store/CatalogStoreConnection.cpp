// The connection state and what the lists show because of it: the automatic switch to this
// computer's books while the server cannot be reached, and the work-offline setting.

#include "store/CatalogOwedAnswers.h"
#include "store/CatalogStore.h"

#include "model/VellacorError.h"
#include "support/Logging.h"
#include "support/RetryPause.h"

#include <QTimer>

#include <algorithm>

namespace tobrin {

namespace {

// With these settings a server that cannot be reached switches the lists of everything to this
// device's books, hiding the rows of the pages held until it answers again.
bool switchesToThisDevice(const DisplayPreferences &preferences)
{
    return preferences.autoSwitchToOnDevice() && preferences.hideUnavailableBooks() && !preferences.workOffline();
}

} // namespace

bool CatalogStore::answers(const ConnectionState &state)
{
    // An error status or an answer that cannot be read is still the server's answer: the server
    // is there, one request failed. A failure on this computer says nothing against the server.
    switch (state.kind()) {
    case ConnectionState::Kind::checking:
    case ConnectionState::Kind::connected:
    case ConnectionState::Kind::serverError:
    case ConnectionState::Kind::invalidResponse:
    case ConnectionState::Kind::localFailure:
        return true;
    default:
        return false;
    }
}

void CatalogStore::syncConnectionState()
{
    const bool wasReachable = answers(connectionState());
    const bool wasAway = connectionState().isOffline();
    const bool wasRefused = connectionState().kind() == ConnectionState::Kind::authenticationRequired;
    setConnectionState(m_repository->connectionState());
    // A sign-in that worked, refused now (the server forgot it, its refresh was refused): the
    // sign-in form that takes the catalogue's place says so.
    if (!wasRefused && account() && connectionState().kind() == ConnectionState::Kind::authenticationRequired)
        setLastError(VellacorError::authenticationRequired().message());
    const bool reachable = answers(connectionState());
    // The server is back: a next page held back for it may be asked for at once.
    if (reachable && !wasReachable && m_nextPageHold)
        releaseNextPage();
    const DisplayPreferences &preferences = *m_displayPreferences;

    if (switchesToThisDevice(preferences) && !reachable && presence() == CatalogPresence::everything) {
        setOfflineOverlay(true);
        assignPresence(CatalogPresence::onThisDevice);
        // A next page that failed below the server's rows is no failure of this computer's
        // books: it stays held, and is asked for again once the server answers.
        if (nextPageFailure())
            setNextPageFailure(std::nullopt);
        rebuildBooks();
    } else if (reachable && m_autoPresenceOverlay && !preferences.workOffline()) {
        setOfflineOverlay(false);
        assignPresence(preferences.presence());
        rebuildBooks();
    }
    watchForServer();
    if (reachable && wasAway && account() && !preferences.workOffline()) {
        qCDebug(lcStore) << "server answers again";
        auto again = askAgainForWhatFailed(QPointer<CatalogStore>(this));
        Q_UNUSED(again);
    }
}

QCoro::Task<void> CatalogStore::askAgainForWhatFailed(QPointer<CatalogStore> store)
{
    if (!store)
        co_return;
    // Before the screens hear of the return: a screen that reloads with the covers (the
    // dashboard) is then loading already and does not ask twice.
    const bool listAsked = store->m_owedAnswers->askDue(true);
    Q_EMIT store->serverAnsweredAgain();
    if (!store)
        co_return;
    const std::vector<CatalogRoute> &shown = store->path();
    const bool onBook = !shown.empty() && shown.back().kind() == CatalogRoute::Kind::book;
    const bool holdsCollection = std::any_of(shown.begin(), shown.end(), [](const CatalogRoute &route) {
        return route.kind() == CatalogRoute::Kind::collection;
    });
    if (onBook) {
        // A page that shows the book's detail already has what it needs; one that could not
        // load it, or whose progress could not be checked, asks again.
        const qint64 bookID = shown.back().id();
        const std::optional<BookDetail> &detail = store->bookDetail();
        const bool hasDetail = detail && detail->summary.id == bookID;
        const bool unchecked = store->progressCheckNote(bookID).has_value();
        if ((hasDetail && !unchecked) || store->loadingDetail() || store->checkingProgress())
            co_return;
        if (unchecked && store->progressSyncEnabled()) {
            // The check loads the detail first when it has none fresh.
            auto check = store->checkProgress(bookID);
            co_await std::move(check);
        } else if (!hasDetail) {
            auto load = store->loadDetail(bookID, true);
            co_await std::move(load);
        }
    } else if (store->section() == CatalogSection::allBooks || store->section() == CatalogSection::onThisDevice ||
               holdsCollection) {
        // A list whose first page the server did not give was asked for again with the rest
        // of what is owed; so is one whose rows the switch to this device's books hid while
        // the server was away (they may no longer be what the server lists): its first page,
        // then each later page held, in order, each in its rows' place, so that the list comes
        // back where it stood. Rows shown all along stay as they are.
        const bool hiddenRows = store->section() != CatalogSection::onThisDevice &&
            store->presence() == CatalogPresence::everything && switchesToThisDevice(store->displayPreferences()) &&
            store->holdsPagedRows();
        if (listAsked || !hiddenRows || store->loadingInitial())
            co_return;
        auto load = store->reloadList();
        co_await std::move(load);
    } else if (!store->loadingIndex()) {
        // An index the server could not give is empty: loading what is missing asks again.
        auto load = store->ensureSectionLoaded(store->section());
        co_await std::move(load);
    }
}

void CatalogStore::watchForServer()
{
    const bool away = account() && !answers(connectionState()) && !m_displayPreferences->workOffline();
    if (!away) {
        m_serverChecksInRow = 0;
        if (m_serverCheck)
            m_serverCheck->stop();
        return;
    }
    if (!m_serverCheck) {
        m_serverCheck = new QTimer(this);
        m_serverCheck->setSingleShot(true);
        connect(m_serverCheck, &QTimer::timeout, this, [this] {
            auto check = checkServerAgain(QPointer<CatalogStore>(this));
            Q_UNUSED(check);
        });
    }
    if (m_serverCheck->isActive())
        return;
    // The pause grows as for every repeat, but stops short of ten seconds: a server that comes
    // back is seen soon, at the cost of one small request now and then while it is away.
    ++m_serverChecksInRow;
    const double pause = std::min(retryPauseSeconds(m_serverChecksInRow), 8.0);
    m_serverCheck->start(std::chrono::milliseconds(qint64(pause * 1000)));
}

QCoro::Task<void> CatalogStore::checkServerAgain(QPointer<CatalogStore> store)
{
    if (!store || !store->account() || store->displayPreferences().workOffline())
        co_return;
    qCDebug(lcStore) << "server checked again";
    // The smallest question there is: the size of the catalogue.
    auto count = store->refreshCatalogBookCount();
    co_await std::move(count);
    if (store)
        store->syncConnectionState();
}

void CatalogStore::setOfflineOverlay(bool on)
{
    // Before the presence it explains is published: views that follow the presence read it.
    m_autoPresenceOverlay = on;
    Q_EMIT offlineOverlayActiveChanged();
}

void CatalogStore::returnToEverything()
{
    // While the store shows this device's books by itself, the user's choice is the saved one.
    if (presence() != CatalogPresence::onThisDevice || m_autoPresenceOverlay)
        return;
    assignPresence(CatalogPresence::everything);
    m_displayPreferences->setPresence(CatalogPresence::everything);
}

void CatalogStore::followConnection()
{
    if (m_repository->connectionState() != connectionState())
        syncConnectionState();
}

void CatalogStore::setPresence(CatalogPresence value)
{
    if (value == CatalogPresence::everything && !isServerReachable())
        return;
    assignPresence(value);
    m_displayPreferences->setPresence(value);
    rebuildBooks();
}

void CatalogStore::setWorkOffline(bool on)
{
    const bool wasOffline = m_displayPreferences->workOffline();
    m_displayPreferences->setWorkOffline(on);
    // Runs after this change has been applied, and reads the setting again then.
    QTimer::singleShot(0, this, [store = QPointer<CatalogStore>(this)] {
        // Not awaited: the work runs to its end on its own.
        auto followUp = afterWorkOfflineChange(store);
        Q_UNUSED(followUp);
    });
    Q_EMIT storeChanged();

    const DisplayPreferences &preferences = *m_displayPreferences;
    if (on) {
        if (preferences.autoSwitchToOnDevice() && preferences.hideUnavailableBooks() &&
            presence() != CatalogPresence::onThisDevice) {
            setOfflineOverlay(true);
            assignPresence(CatalogPresence::onThisDevice);
            rebuildBooks();
        }
        return;
    }
    if (m_autoPresenceOverlay) {
        setOfflineOverlay(false);
        assignPresence(preferences.presence());
        rebuildBooks();
    }
    if (!wasOffline)
        return;
    // What is on screen was read from the cache alone: the server is asked for it now. Started
    // here, in the same turn as the switch, so that a list emptied by it shows its loading
    // state rather than "No books".
    auto reload = reloadAfterGoingOnline(QPointer<CatalogStore>(this));
    Q_UNUSED(reload);
}

void CatalogStore::setAutoSwitchToOnDevice(bool on)
{
    m_displayPreferences->setAutoSwitchToOnDevice(on);
    Q_EMIT storeChanged();
}

QCoro::Task<void> CatalogStore::reloadAfterGoingOnline(QPointer<CatalogStore> store)
{
    if (!store || !store->account())
        co_return;
    // Covers the cache lacked (and so never asked for) are asked for again, and so is a next
    // page it lacked.
    store->m_failedCovers.clear();
    store->m_owedAnswers->forgetCovers();
    if (store->m_nextPageHold)
        store->releaseNextPage();
    store->setCoverLoadGeneration(store->coverLoadGeneration() + 1);
    auto shown = store->reloadShown();
    co_await std::move(shown);
    if (!store || store->displayPreferences().workOffline())
        co_return;
    auto navigation = store->refreshNavigation();
    co_await std::move(navigation);
}

QCoro::Task<void> CatalogStore::afterWorkOfflineChange(QPointer<CatalogStore> store)
{
    if (!store)
        co_return;
    auto policy = store->updateProgressReplayPolicy();
    co_await std::move(policy);
    if (!store || store->displayPreferences().workOffline())
        co_return;
    auto retry = store->retryPendingProgress();
    co_await std::move(retry);
}

} // namespace tobrin
