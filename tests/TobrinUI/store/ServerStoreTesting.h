#pragma once

#include "StoreTesting.h"

#include "support/BackgroundWork.h"
#include "support/FakeVellacorServer.h"

#include "library/CatalogCache.h"
#include "server/URLSessionVellacorService.h"

#include <QNetworkAccessManager>

#include <memory>
#include <optional>

namespace tobrin::test {

// The store with its list steps within a test's reach.
class ListsStore : public TestableStore {
public:
    using TestableStore::TestableStore;

    using CatalogStore::adoptLibraries;
    using CatalogStore::apply;
    using CatalogStore::loadFirstPage;
    using CatalogStore::m_accountEpoch;
    using CatalogStore::m_activeBookQuery;
    using CatalogStore::m_nextBookPage;
    using CatalogStore::m_pendingProgress;
    using CatalogStore::m_progressPersistenceTask;
    using CatalogStore::m_progressReportCancel;
    using CatalogStore::refreshCatalogBookCount;
    using CatalogStore::refreshNavigation;
    using CatalogStore::refreshUnshelvedCount;
    using CatalogStoreState::setCatalogBookCount;
    using CatalogStoreState::setFilterOptions;
    using CatalogStoreState::setLibraries;
};

// A store over the whole real core talking HTTP to a fake Vellacor server on 127.0.0.1, with a
// catalogue cache in the test's folder. Covers are not prefetched and progress sync is off, so
// the request log holds only what the lists ask for.
class ServerStoreTest : public TempFolderTest {
protected:
    explicit ServerStoreTest(int bookCount = 240, int authorCount = 40)
        : server(std::make_unique<FakeVellacorServer>(libraryOf(bookCount, 1, authorCount)))
        , service(std::make_shared<URLSessionVellacorService>(&network))
        , defaults(std::make_shared<MemoryPreferenceStore>())
        , accounts(std::make_shared<VellacorAccountStore>(defaults))
        , tokens(std::make_shared<MemoryRefreshTokenStore>())
        , bookCache(std::make_shared<BookCache>(pathIn(QStringLiteral("Books")), paths()))
        , history(std::make_shared<ReadingHistoryStore>(pathIn(QStringLiteral("history")), paths()))
        , preferences(std::make_shared<DisplayPreferences>(defaults))
    {
        preferences->setPrefetchCovers(false);
        preferences->setProgressSyncMode(ProgressSyncMode::off);
        openCache(QStringLiteral("Catalog"));
    }

    // The test's windows and stores are gone by now; what they left waiting on the server ends
    // while the network that carries it still exists.
    ~ServerStoreTest() override
    {
        server.reset();
        letBackgroundWorkEnd();
    }

    static FakeLibrary libraryOf(int bookCount, quint64 seed, int authorCount = 40)
    {
        FakeLibraryOptions options;
        options.bookCount = bookCount;
        options.authorCount = authorCount;
        options.seed = seed;
        options.seriesCount = 1; // one series long enough to page
        return FakeLibrary::generate(options);
    }

    void openCache(const QString &folderName) { cache = std::make_shared<CatalogCache>(pathIn(folderName)); }

    // A store as the application makes it: over the saved account, if any, and its own clock.
    std::unique_ptr<ListsStore> makeStore(std::shared_ptr<Clock> storeClock = Clock::system())
    {
        const std::optional<VellacorAccount> saved = accounts->load();
        session = std::make_shared<VellacorSession>(service, tokens, accounts, saved);
        repository = std::make_shared<CatalogRepository>(service, session, cache, Clock::system(), bookCache);
        return std::make_unique<ListsStore>(repository, bookCache, accounts, saved, preferences, nullptr, history,
                                            std::move(storeClock));
    }

    void signIn(ListsStore &store, FakeVellacorServer &to)
    {
        runTask(store.signIn(to.origin().toString(), to.options().username, to.options().password));
        ASSERT_TRUE(store.account().has_value()) << store.lastError().value_or(QString()).toStdString();
    }

    // The requests received since `from` (an index into the log), as "METHOD path".
    QStringList requestsSince(qsizetype from) const
    {
        QStringList lines;
        const QList<RecordedRequest> &all = server->requests();
        for (qsizetype i = from; i < all.size(); ++i)
            lines << QString::fromLatin1(all[i].method) + u' ' + all[i].path;
        return lines;
    }
    qsizetype requestCount() const { return server->requests().size(); }

    std::unique_ptr<FakeVellacorServer> server;
    QNetworkAccessManager network;
    std::shared_ptr<URLSessionVellacorService> service;
    std::shared_ptr<MemoryPreferenceStore> defaults;
    std::shared_ptr<VellacorAccountStore> accounts;
    std::shared_ptr<MemoryRefreshTokenStore> tokens;
    std::shared_ptr<BookCache> bookCache;
    std::shared_ptr<ReadingHistoryStore> history;
    std::shared_ptr<DisplayPreferences> preferences;
    std::shared_ptr<CatalogCache> cache;
    std::shared_ptr<VellacorSession> session;
    std::shared_ptr<CatalogRepository> repository;
};

inline std::vector<qint64> idsOf(const std::vector<BookSummary> &books)
{
    std::vector<qint64> ids;
    for (const BookSummary &book : books)
        ids.push_back(book.id);
    return ids;
}

} // namespace tobrin::test
