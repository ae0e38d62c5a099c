// From download to a sent position, over the HTTP service and a local fake server.

#include "DeviceStoreTesting.h"

#include "support/FakeBookBytes.h"
#include "support/FakeVellacorServer.h"
#include "support/ManualTimers.h"

#include "library/CatalogCache.h"
#include "server/URLSessionVellacorService.h"
#include "sync/FileProgressOutbox.h"
#include "sync/FileProgressSyncStore.h"
#include "sync/KOSyncClient.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;

namespace {

FakeLibrary twoBooks()
{
    FakeBook epub = readableBook(1, u"Tides"_s, u"epub"_s, makeEpub(u"urn:tides"_s, u"Tides"_s, {u"Ada Writer"_s}));
    epub.description = u"A plain description."_s;
    // The server counts from 0 to 100 and the reader from 0 to 1, so this 42 is the start position
    // 0.42 checked after opening.
    epub.readProgress = 42;
    epub.readStatus = u"READING"_s;
    FakeBook pdf = readableBook(2, u"Maps"_s, u"pdf"_s, makePdf(u"Maps"_s, 4));
    pdf.description = u"A plain description."_s;
    return homeLibrary({epub, pdf});
}

// Everything between the store and the HTTP connection is real. Only the clock and the two kinds
// of pause, retry and report, are moved by hand, so no test has to wait for real time.
class CatalogStoreReadingIntegrationTest : public TempFolderTest {
protected:
    CatalogStoreReadingIntegrationTest()
        : server(twoBooks())
    {
        service = std::make_shared<URLSessionVellacorService>(&network);
        session = std::make_shared<VellacorSession>(service, std::make_shared<MemoryRefreshTokenStore>(), accounts,
                                                    std::nullopt, clock);
        // The login must come before the store is built, because the store takes the resulting
        // account; the session itself starts without one.
        account =
            runTask(session->login(server.origin().toString(), server.options().username, server.options().password));
        // The repository and the store share this cache, so both work from the same book files.
        bookCache = std::make_shared<BookCache>(pathIn(u"Books"_s), paths());
        repository = std::make_shared<CatalogRepository>(
            service, session, std::make_shared<CatalogCache>(pathIn(u"Catalog"_s), clock), clock, bookCache);
        coordinator = std::make_shared<ProgressSyncCoordinator>(
            service, session,
            std::make_shared<FileProgressSyncStore>(std::make_shared<MemoryRefreshTokenStore>(), paths()),
            std::make_shared<KOSyncClient>(&network, defaults, clock), [] { return u"DEVICE-1"_s; },
            std::make_shared<FileProgressOutbox>(pathIn(u"outbox"_s)), clock,
            [timers = retryTimers](std::chrono::milliseconds delay, CancellationToken token) {
                // A retry wakes only when a test ends its timer, so it cannot add an unexpected
                // request in the middle of a test. The lambda holds the timers themselves and does
                // not depend on the fixture.
                return manualSleep(timers, delay, std::move(token));
            });
        store = std::make_unique<DeviceStore>(
            repository, bookCache, accounts, account, std::make_shared<DisplayPreferences>(defaults), coordinator,
            std::make_shared<ReadingHistoryStore>(pathIn(u"history"_s), paths(), clock), clock);
        // Set before any report is made, so that every pause before a send runs on reportTimers.
        store->setProgressSleeper([timers = reportTimers](std::chrono::milliseconds delay, CancellationToken token) {
            return manualSleep(timers, delay, std::move(token));
        });
    }

    // Declared first and therefore destroyed last: the store and the service go away while the
    // server and the network manager still exist.
    FakeVellacorServer server;
    QNetworkAccessManager network;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(700'000'000);
    std::shared_ptr<MemoryPreferenceStore> defaults = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<VellacorAccountStore> accounts = std::make_shared<VellacorAccountStore>(defaults);
    std::shared_ptr<ManualTimers> retryTimers = std::make_shared<ManualTimers>();
    std::shared_ptr<ManualTimers> reportTimers = std::make_shared<ManualTimers>();
    std::shared_ptr<URLSessionVellacorService> service;
    std::shared_ptr<VellacorSession> session;
    VellacorAccount account;
    std::shared_ptr<BookCache> bookCache;
    std::shared_ptr<CatalogRepository> repository;
    std::shared_ptr<ProgressSyncCoordinator> coordinator;
    std::unique_ptr<DeviceStore> store;
};

} // namespace

TEST_F(CatalogStoreReadingIntegrationTest, downloadsListsOfflineReadsAndSendsOnePosition)
{
    runTask(store->downloadBook(1));
    runTask(store->downloadBook(2));
    // Both books are downloaded but only this one is pinned, so the two sets checked next must
    // differ.
    runTask(store->pinBook(2));
    EXPECT_EQ(store->onDeviceBookIDs(), (QSet<qint64>{1, 2}));
    EXPECT_EQ(store->pinnedBookIDs(), (QSet<qint64>{2}));
    ASSERT_FALSE(store->lastError()) << store->lastError()->toStdString();

    // The server stops answering: the list is made from what this computer knows.
    server.injectFault({}, u"*"_s, FakeFault::answering(503));
    // Details remembered from the downloads are dropped, so the list cannot simply come from this
    // lookup while each request is answered with 503.
    store->m_bookLookup.clear();
    runTask(store->loadOnDeviceCollection());
    ASSERT_EQ(store->books().size(), 2u);
    // Maps comes first although Tides was downloaded first, so the list does not follow the order
    // of the downloads.
    EXPECT_EQ(store->books()[0].title, u"Maps"_s);
    EXPECT_EQ(store->books()[1].title, u"Tides"_s);
    // The reader and the progress check below need the server to answer again.
    server.clearFaults();

    runTask(coordinator->setReplayEnabled(true));
    runTask(store->openReader(1));
    ASSERT_TRUE(store->readerSession());
    EXPECT_EQ(store->readerSession()->format, ReaderFormat::epub);
    EXPECT_DOUBLE_EQ(*store->readerSession()->startPercent, 0.42);
    EXPECT_FALSE(store->openingReader());
    EXPECT_TRUE(store->lastOpenedByBookID().contains(1));
    // The check of the server's position can go on after openReader() has returned. Waiting for
    // both conditions makes sure that it ended and left a result.
    ASSERT_TRUE(spinUntil([&] { return !store->checkingProgress() && store->lastProgressSync(); }));
    // The server still has 42, the very place where the reader started, so there is nothing to
    // jump to.
    EXPECT_FALSE(store->readerJump());

    // Both reports fall into one pause, so only the second, 0.55, may be sent.
    store->reportEpubProgress(1, EpubProgressPayload{u"epubcfi(/6/4)"_s, std::nullopt, 0.5});
    store->reportEpubProgress(1, EpubProgressPayload{u"epubcfi(/6/6)"_s, std::nullopt, 0.55});
    ASSERT_TRUE(spinUntil([&] { return reportTimers->onlyRunning(); }));
    // The pause is running and nothing has been sent yet; without this check, a send made at once
    // could go unnoticed.
    EXPECT_TRUE(server.progressReports().isEmpty());
    reportTimers->onlyRunning()->wake->cancel();
    runTask(store->progressReportTask()->result());
    ASSERT_EQ(server.progressReports().size(), 1);
    // The reader's 0.55 arrives as 55 on the server's scale. The comparison allows for rounding,
    // as 0.55 has no exact binary form.
    EXPECT_DOUBLE_EQ(server.progressReports()[0].percent, 55);

    // Another device read further: in jump mode the next check moves the reader there.
    server.library().book(1)->readProgress = 90;
    // This clock stands still unless it is advanced; without this step the check would happen at
    // the same instant as the send.
    clock->advance(60);
    runTask(store->applyRemoteProgressIfAhead(1));
    // The server's 90 is 0.9 for the reader, ahead of the 0.55 it last reported, so a jump for
    // book 1 is published.
    EXPECT_EQ(store->readerJump(), (ReaderJump{1, 0.9}));
    // Moving ahead counts as success: the outcome is up to date at the new position, not at the
    // old one.
    EXPECT_EQ(store->progressResult()->outcome, ProgressCheckOutcome::upToDate(0.9));
}
