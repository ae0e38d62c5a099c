// The production object graph of the catalogue store, and the refresh-token take-over that
// has to wait for the event loop because the keychain answers asynchronously.

#include "store/CatalogStore.h"
#include "store/CatalogTokenPlacement.h"

#include "library/CatalogCache.h"
#include "model/UserMessage.h"
#include "server/FileRefreshTokenStore.h"
#include "server/KeychainRefreshTokenStore.h"
#include "server/URLSessionVellacorService.h"
#include "server/VellacorSession.h"
#include "support/Logging.h"
#include "sync/FileProgressOutbox.h"
#include "sync/FileProgressSyncStore.h"
#include "sync/KOSyncClient.h"
#include "sync/KeychainCredentialStore.h"
#include "sync/TobrinDevice.h"

#include <stdexcept>

namespace tobrin {

class CatalogStore::Wiring final : public QObject {
public:
    Wiring(CatalogStore *store, CatalogEnvironment environment, std::shared_ptr<KeychainRefreshTokenStore> tokens,
           std::shared_ptr<FileRefreshTokenStore> olderTokens, std::optional<VellacorAccount> account)
        : QObject(store)
        , environment(std::move(environment))
        , tokens(std::move(tokens))
        , olderTokens(std::move(olderTokens))
        , account(std::move(account))
    {
    }

    // Held for the network manager, which must outlive every request made through it.
    CatalogEnvironment environment;
    std::shared_ptr<KeychainRefreshTokenStore> tokens;
    // Only with a saved account: there is nothing to take over without one.
    std::shared_ptr<FileRefreshTokenStore> olderTokens;
    std::optional<VellacorAccount> account;
    // The take-over, once started.
    SharedTask<void> takeOver;
};

namespace {

bool isNoKeychain(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const KeychainError &error) {
        return error.isNoKeychain();
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> takeOverRefreshToken(std::shared_ptr<KeychainRefreshTokenStore> tokens,
                                       std::shared_ptr<FileRefreshTokenStore> olderTokens,
                                       std::optional<VellacorAccount> account)
{
    if (!olderTokens || !account)
        co_return;
    try {
        auto moving = tokens->migrate(olderTokens, *account);
        co_await std::move(moving);
    } catch (...) {
        // The session reads the files too when the keychain has no token, so signing in
        // still works; the move is tried again at the next start. A process without a
        // keychain is a set-up this program supports, not a fault: the token simply stays in
        // its file, which is worth an info line at most.
        const std::exception_ptr failure = std::current_exception();
        if (isNoKeychain(failure))
            qCInfo(lcApp) << "No keychain: the sign-in token stays in its file.";
        else
            qCWarning(lcApp).noquote() << "The sign-in token could not be moved into the keychain:"
                                       << failureLogText(failure);
    }
}

} // namespace

std::unique_ptr<CatalogStore> CatalogStore::production(CatalogEnvironment environment)
{
    if (!environment.preferences || !environment.keychain || !environment.network || !environment.clock)
        throw std::invalid_argument("the catalogue environment is incomplete");
    const AppPaths &paths = environment.paths;
    const std::shared_ptr<Clock> &clock = environment.clock;

    auto service = std::make_shared<URLSessionVellacorService>(
        environment.network.get(), URLSessionVellacorService::Timeouts{}, paths.temporaryLocation());

    auto accountStore = std::make_shared<VellacorAccountStore>(environment.preferences);
    const std::optional<VellacorAccount> account = accountStore->load();

    auto tokens = std::make_shared<KeychainRefreshTokenStore>(KeychainRefreshTokenStore::standardService(),
                                                              environment.keychain, paths);
    // The sign-in form says where the token will be kept before anything has been stored.
    tokens->noticeMissingKeychain();
    std::shared_ptr<FileRefreshTokenStore> olderTokens;
    if (account)
        olderTokens = std::make_shared<FileRefreshTokenStore>(std::nullopt, paths);

    auto session = std::make_shared<VellacorSession>(service, tokens, accountStore, account, clock);

    std::shared_ptr<CatalogCache> cache;
    try {
        cache = std::make_shared<CatalogCache>(paths, clock);
    } catch (...) {
        qCWarning(lcCache).noquote() << "The catalogue cache could not be opened; working without it:"
                                     << failureLogText(std::current_exception());
    }

    auto bookCache = std::make_shared<BookCache>(std::nullopt, paths);
    auto repository = std::make_shared<CatalogRepository>(service, session, cache, clock, bookCache);

    auto displayPreferences = std::make_shared<DisplayPreferences>(environment.preferences);

    auto credentials =
        std::make_shared<KeychainCredentialStore>(FileProgressSyncStore::credentialService(), environment.keychain);
    auto snapshots = std::make_shared<FileProgressSyncStore>(credentials, paths);
    auto koreaderSync = std::make_shared<KOSyncClient>(environment.network.get(), environment.preferences, clock);
    auto outbox = std::make_shared<FileProgressOutbox>(std::nullopt, FileProgressOutbox::AtomicWriter{}, clock, paths);
    ProgressSyncCoordinator::DeviceID deviceID = [preferences = environment.preferences] {
        return TobrinDevice::id(*preferences);
    };
    auto coordinator = std::make_shared<ProgressSyncCoordinator>(service, session, snapshots, koreaderSync,
                                                                 std::move(deviceID), outbox, clock);

    auto history = std::make_shared<ReadingHistoryStore>(std::nullopt, paths, clock);

    auto store = std::make_unique<CatalogStore>(repository, bookCache, accountStore, account, displayPreferences,
                                                coordinator, history, clock);
    new CatalogTokenPlacement(tokens, store.get());
    store->m_wiring = new Wiring(store.get(), std::move(environment), tokens, olderTokens, account);
    return store;
}

QCoro::Task<void> CatalogStore::prepare()
{
    if (!m_wiring)
        co_return;
    if (!m_wiring->takeOver.isValid()) {
        m_wiring->takeOver = SharedTask<void>::start([tokens = m_wiring->tokens, olderTokens = m_wiring->olderTokens,
                                                      account = m_wiring->account](CancellationToken) {
            return takeOverRefreshToken(tokens, olderTokens, account);
        });
    }
    // A copy: the task outlives the store if the store goes first.
    const SharedTask<void> takeOver = m_wiring->takeOver;
    auto waiting = takeOver.result();
    co_await std::move(waiting);
}

} // namespace tobrin
