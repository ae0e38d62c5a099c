#include "store/CatalogStore.h"

#include "store/CatalogOwedAnswers.h"
#include "support/Logging.h"

#include <QTimer>

#include <utility>

namespace tobrin {

CatalogStore::CatalogStore(std::shared_ptr<CatalogRepository> repository, std::shared_ptr<BookCache> bookCache,
                           std::shared_ptr<VellacorAccountStore> accountStore,
                           std::optional<VellacorAccount> initialAccount,
                           std::shared_ptr<DisplayPreferences> displayPreferences,
                           std::shared_ptr<ProgressSyncCoordinator> progressSync,
                           std::shared_ptr<ReadingHistoryStore> readingHistory, std::shared_ptr<Clock> clock,
                           QObject *parent)
    : CatalogStoreState(parent)
    , m_repository(std::move(repository))
    , m_bookCache(std::move(bookCache))
    , m_accountStore(std::move(accountStore))
    , m_displayPreferences(std::move(displayPreferences))
    , m_progressSync(std::move(progressSync))
    , m_readingHistory(std::move(readingHistory))
    , m_clock(clock ? std::move(clock) : Clock::system())
    , m_loadGeneration(QUuid::createUuid())
{
    setAccount(initialAccount);
    setConnectionState(initialAccount ? ConnectionState::checking() : ConnectionState::signedOut());
    assignPresence(m_displayPreferences->presence());
    if (initialAccount && m_readingHistory)
        setLastOpenedByBookID(m_readingHistory->lastOpened(*initialAccount));

    const bool syncOn = m_displayPreferences->progressSyncMode() != ProgressSyncMode::off;
    assignProgressSyncEnabled(syncOn);
    setProgressStatusLabel(syncOn ? QStringLiteral("On") : QStringLiteral("Off"));

    if (initialAccount) {
        m_loginPrefill = {initialAccount->origin.toString(QUrl::FullyEncoded), initialAccount->username};
    } else if (m_accountStore) {
        m_loginPrefill = m_accountStore->legacyPrefillAndDiscardPassword();
    }
    // A request that succeeds after a failure brings the connection shown back, whoever made it
    // (a reader window, a position sent): the catalogue may ask nothing more for a long while.
    // Followed once the request has ended, not inside it.
    m_repository->setReconnectedObserver([store = QPointer<CatalogStore>(this)] {
        if (!store)
            return;
        QTimer::singleShot(0, store, [store] {
            if (store)
                store->followConnection();
        });
    });
    // What is shown in place of the server's answer, and how each kind of it is asked for again.
    using Owed = CatalogOwedAnswers::Owed;
    const auto askAgain = [this](Owed what) {
        CatalogOwedAnswers &owed = *m_owedAnswers;
        switch (what) {
        case Owed::list: {
            // Owed only while it is the list shown: another one has loaded since otherwise.
            if (owed.listGeneration != m_loadGeneration || loadingInitial())
                return false;
            qCDebug(lcStore) << "list asked again";
            auto load = reloadList();
            Q_UNUSED(load);
            return true;
        }
        case Owed::navigation: {
            qCDebug(lcStore) << "sidebar asked again";
            auto navigation = refreshNavigation();
            Q_UNUSED(navigation);
            return true;
        }
        case Owed::seriesBooks: {
            QPointer<CatalogStore> alive(this);
            const QHash<QString, int> pages = std::exchange(owed.seriesPages, {});
            for (auto page = pages.cbegin(); page != pages.cend() && alive; ++page) {
                // A series being loaded already (its book page's rail asking) is asked once.
                if (seriesBooksLoading().contains(page.key()))
                    continue;
                qCDebug(lcStore) << "series books asked again";
                auto load = loadSeriesBookPage(page.key(), page.value(), page.value() == 0);
                Q_UNUSED(load);
            }
            return true;
        }
        case Owed::covers:
            // The views ask again for the covers they show; a cover the server has none for
            // stays as it is, and one out of view waits until it is shown.
            qCDebug(lcStore) << owed.covers.size() << "covers asked again";
            m_failedCovers.subtract(std::exchange(owed.covers, {}));
            setCoverLoadGeneration(coverLoadGeneration() + 1);
            return true;
        case Owed::rails:
            // The dashboard shown asks for its rails again; one made later loads them anyway.
            qCDebug(lcStore) << "rails asked again";
            Q_EMIT railsAskedAgain();
            return true;
        case Owed::names: {
            qCDebug(lcStore) << "stand-in names asked again";
            auto naming = nameStandIns(QPointer<CatalogStore>(this));
            Q_UNUSED(naming);
            return true;
        }
        }
        return false;
    };
    m_owedAnswers = new CatalogOwedAnswers(
        m_clock, askAgain,
        [this] { return account() && answers(connectionState()) && !m_displayPreferences->workOffline(); }, this);
    if (m_progressSync) {
        m_progressSync->setConflictListener([store = QPointer<CatalogStore>(this)](
                                                const VellacorAccount &account, const ProgressCheckResult &conflict) {
            if (store)
                Q_EMIT store->progressConflictMet(account, conflict.bookID, conflict.outcome);
        });
    }
    // Whatever changed the outbox may have sent a position or queued one: the screens follow.
    connect(this, &CatalogStore::progressQueueChanged, this, [this] {
        auto following = followWaitingPositions(QPointer<CatalogStore>(this));
        Q_UNUSED(following);
    });
}

CatalogStore::~CatalogStore() = default;

void CatalogStore::refreshProgressStatus()
{
    if (m_displayPreferences->progressSyncMode() == ProgressSyncMode::off)
        setProgressStatusLabel(QStringLiteral("Off"));
    else if (!lastProgressSync())
        setProgressStatusLabel(QStringLiteral("On"));
    else
        setProgressStatusLabel(QStringLiteral("On · up to date"));
}

} // namespace tobrin
