/*
 * Runs a CatalogStore on the repository and caches it normally uses, with answers taken from a
 * script instead of a server. A test fills the shared ServerScript and makes a store through the
 * fixture; service calls then go through answerScript, which reads the script when the call comes
 * in or once its hold is let go. The script can therefore be changed while a store is already at
 * work. The fixture's constructor installs the handler and the refresh token, and makeDeviceStore
 * has to run before the helpers that need the repository or the outbox.
 */
#pragma once

#include "StoreTesting.h"

#include "support/FakeBookBytes.h"
#include "support/ManualTimers.h"
#include "support/TestAccounts.h"

#include "library/CatalogCache.h"
#include "model/BookLibraryError.h"
#include "model/DownloadedBookFile.h"
#include "support/Sleep.h"
#include "sync/FileProgressOutbox.h"
#include "sync/FileProgressSyncStore.h"
#include "sync/KOSyncClient.h"
#include "sync/ProgressSyncCoordinator.h"

#include <QNetworkAccessManager>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tobrin::test {

using namespace Qt::StringLiterals;

// The store with the members of its device, detail, progress and reader parts within reach.
class DeviceStore : public TestableStore {
public:
    using TestableStore::TestableStore;

    using CatalogStore::applyRemoteProgressIfAhead;
    using CatalogStore::m_activeDownloads;
    using CatalogStore::m_coverRevisions;
    using CatalogStore::m_detailLoadToken;
    using CatalogStore::m_failedCovers;
    using CatalogStore::m_lastNetworkDetailLoad;
    using CatalogStore::m_pendingProgress;
    using CatalogStore::m_progressPersistenceTask;
    using CatalogStore::scheduleProgress;
    using CatalogStore::sendProgress;
    using CatalogStoreState::setCoverLoadGeneration;
    using CatalogStoreState::setCovers;
    using CatalogStoreState::setLastOpenedByBookID;
};

// What the scripted server answers. Every answer may be held until the test releases it.
struct ServerScript {
    // A book id without an entry is answered with notFound, which is a different failure from the
    // offline error that failDetails gives.
    std::map<qint64, BookDetail> details;
    // Book pages by query page number; a missing page fails with the transport's error.
    std::function<std::optional<PagedResult<BookSummary>>(const BookQuery &, int)> pages;
    std::map<qint64, QByteArray> thumbnails; // none: the server has no image
    std::map<qint64, QByteArray> contents;   // by file id
    // Keyed by book id, so one detail can be kept waiting while another is answered. The two holds
    // below apply to each call of their kind, whichever book it is for.
    std::map<qint64, std::shared_ptr<FakeVellacorService::Hold>> detailHolds;
    std::shared_ptr<FakeVellacorService::Hold> contentHold;
    std::shared_ptr<FakeVellacorService::Hold> thumbnailHold;
    // In order of arrival with repeats kept, as each updateProgress call appends one entry.
    std::vector<ReadingProgressUpdate> progressReceived;
    // Wins over details: while it is set, even a book with an entry is answered as offline. Other
    // operations ignore it.
    bool failDetails = false;
};

// Both parameters are taken by value because this is a coroutine: its frame must own the call and
// a share of the script across the wait at a hold. References could dangle by the time it resumes.
inline QCoro::Task<std::any> answerScript(std::shared_ptr<ServerScript> script, FakeVellacorService::Call call)
{
    using Operation = FakeVellacorService::Operation;
    switch (call.operation) {
    case Operation::bookDetail: {
        const qint64 id = call.argument<qint64>(u"bookID"_s);
        const auto hold = script->detailHolds.find(id);
        // The hold is picked before the wait, but failDetails and the detail are read after it, so
        // a test can still change the answer of a request that is being held. Null stands for a
        // book without a hold.
        auto wait = FakeVellacorService::Hold::released(hold == script->detailHolds.end() ? nullptr : hold->second);
        co_await std::move(wait);
        const auto found = script->details.find(id);
        if (script->failDetails)
            throw VellacorError::offline(u"The network connection was lost."_s);
        if (found == script->details.end())
            throw VellacorError::notFound();
        co_return std::any(found->second);
    }
    case Operation::books: {
        // An unset function counts as a missing page. Calling it unchecked would throw
        // std::bad_function_call instead of the transport's error.
        const auto page = script->pages
            ? script->pages(call.argument<BookQuery>(u"query"_s), call.argument<int>(u"page"_s))
            : std::nullopt;
        if (!page)
            throw VellacorError::offline(u"The network connection was lost."_s);
        co_return std::any(*page);
    }
    case Operation::thumbnail: {
        auto wait = FakeVellacorService::Hold::released(script->thumbnailHold);
        co_await std::move(wait);
        const auto found = script->thumbnails.find(call.argument<qint64>(u"bookID"_s));
        // A missing image is a successful answer with an empty optional, not an error. Both arms
        // spell out the optional so that the any holds the same type either way; a cast to another
        // type would throw.
        co_return std::any(found == script->thumbnails.end() ? std::optional<QByteArray>()
                                                             : std::optional<QByteArray>(found->second));
    }
    case Operation::bookContent: {
        auto wait = FakeVellacorService::Hold::released(script->contentHold);
        co_await std::move(wait);
        const BookFile file = call.argument<BookFile>(u"file"_s);
        const auto found = script->contents.find(file.id);
        if (found == script->contents.end())
            throw VellacorError::notFound();
        DownloadedBookFile downloaded;
        downloaded.data = found->second;
        // The name comes from the extension alone: pdf gives book.pdf, and a file without an
        // extension gives book.epub.
        downloaded.fileName = u"book."_s + file.fileExtension.value_or(u"epub"_s);
        co_return std::any(downloaded);
    }
    case Operation::updateProgress:
        script->progressReceived.push_back(call.argument<ReadingProgressUpdate>(u"update"_s));
        co_return std::any();
    default:
        throw VellacorError::invalidResponse(u"unexpected call"_s);
    }
}

// The id and extension make the name, so id 7 with epub gives book-7.epub. The digest stays empty
// unless a test passes one.
inline BookFile bookFile(qint64 id, const QString &extension, bool primary,
                         std::optional<QString> digest = std::nullopt)
{
    BookFile file;
    file.id = id;
    file.fileExtension = extension;
    file.fileName = u"book-%1.%2"_s.arg(id).arg(extension);
    file.isPrimary = primary;
    file.documentDigest = std::move(digest);
    return file;
}

inline BookSummary listed(qint64 id, QString title = {})
{
    BookSummary book = testBook(id, std::move(title));
    book.primaryFileType = u"EPUB"_s;
    return book;
}

inline BookDetail detailOf(BookSummary summary, std::vector<BookFile> files)
{
    BookDetail detail;
    detail.summary = std::move(summary);
    detail.files = std::move(files);
    return detail;
}

// The size and total are fixed whatever books holds: a page of two books still reports 1000 in
// total. Tests steer paging through page and hasNext.
inline PagedResult<BookSummary> pageOf(std::vector<BookSummary> books, int page, bool hasNext)
{
    PagedResult<BookSummary> result;
    result.content = std::move(books);
    result.page = page;
    result.size = 100;
    result.totalElements = 1000;
    result.hasNext = hasNext;
    return result;
}

// A store over the real repository (with a catalogue cache), book cache, reading history and
// progress-sync coordinator, signed in to a scripted server. Waits the code under test arms
// (retry timers, the progress pause) are woken by the test.
class DeviceStoreTest : public StoreTest {
protected:
    DeviceStoreTest()
        : script(std::make_shared<ServerScript>())
        , timers(std::make_shared<ManualTimers>())
        , reportTimers(std::make_shared<ManualTimers>())
    {
        // The lambda captures the script pointer rather than the fixture and is no coroutine
        // itself. It hands a copy to answerScript, so a suspended call does not depend on the
        // lambda's captures.
        service->setHandler(
            [script = script](FakeVellacorService::Call call) { return answerScript(script, std::move(call)); });
        // The full qualification is needed because the inherited member called tokens hides the
        // function of that name here.
        service->answerEveryRefresh(
            FakeVellacorService::TokenReply::success(::tobrin::test::tokens("access", "refresh")));
        runTask(this->tokens->save(u"refresh"_s, testAccount()));
        cache = std::make_shared<CatalogCache>(pathIn(u"Catalog"_s), clock);
    }

    // Each call replaces the session and repository but reuses the cache and book cache, so a
    // second store finds what the first one left on disk. Pass nullopt for a store without an
    // account.
    std::unique_ptr<DeviceStore> makeDeviceStore(std::optional<VellacorAccount> account = testAccount(),
                                                 bool withCoordinator = true)
    {
        session = std::make_shared<VellacorSession>(service, this->tokens, accounts, account, clock);
        repository = std::make_shared<CatalogRepository>(service, session, cache, clock, bookCache);
        // Kept if already set, so a test can prepare its own preferences first and later stores
        // share them.
        if (!preferences)
            preferences = std::make_shared<DisplayPreferences>(defaults);
        if (withCoordinator) {
            outbox = std::make_shared<FileProgressOutbox>(pathIn(u"outbox"_s));
            coordinator = std::make_shared<ProgressSyncCoordinator>(
                service, session,
                std::make_shared<FileProgressSyncStore>(std::make_shared<MemoryRefreshTokenStore>(), paths()),
                std::make_shared<KOSyncClient>(&network, defaults, clock), [] { return u"DEVICE-1"_s; }, outbox, clock,
                [timers = timers](std::chrono::milliseconds delay, CancellationToken token) {
                    return manualSleep(timers, delay, std::move(token));
                });
        }
        auto made = std::make_unique<DeviceStore>(repository, bookCache, accounts, account, preferences,
                                                  withCoordinator ? coordinator : nullptr, history, clock);
        // The store's progress pause uses its own timers, apart from the coordinator's, so a test
        // can wake one without the other.
        made->setProgressSleeper([timers = reportTimers](std::chrono::milliseconds delay, CancellationToken token) {
            return manualSleep(timers, delay, std::move(token));
        });
        return made;
    }

    // Stores the book's file on this device as a download would.
    void storeOnDevice(qint64 bookID, const BookFile &file, QByteArray bytes = "bytes")
    {
        DownloadedBookFile payload;
        payload.data = std::move(bytes);
        runTask(bookCache->store(testAccount(), bookID, file, payload));
    }

    // Writes the detail into the catalogue cache the way a server load does.
    void cacheDetail(const BookDetail &detail)
    {
        // The entry stays in the script, so later server loads get the same detail. The load below
        // is answered like any other: failDetails must be off and no hold set for this book.
        script->details[detail.summary.id] = detail;
        runTask(repository->bookDetail(detail.summary.id, std::nullopt));
    }

    // Needs a store made with a coordinator, since the outbox is created only then. It reads the
    // entries of testAccount, whatever account the store was given.
    std::vector<ProgressOutboxEntry> outboxEntries() { return outbox->entries(testAccount().id()); }

    // Declared before the coordinator, whose KOSyncClient is given its address: members are
    // destroyed in reverse order, so the fixture lets go of the coordinator first.
    QNetworkAccessManager network;
    std::shared_ptr<ServerScript> script;
    std::shared_ptr<ManualTimers> timers;
    std::shared_ptr<ManualTimers> reportTimers;
    std::shared_ptr<CatalogCache> cache;
    std::shared_ptr<FileProgressOutbox> outbox;
    std::shared_ptr<ProgressSyncCoordinator> coordinator;
};

} // namespace tobrin::test
