#include "ProgressSyncCoordinatorFixture.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace tobrin::test;

TEST_F(ProgressSyncCoordinatorTest, ACheckForAnAccountThatIsGoneChangesNothing)
{
    saveCredentials();
    const BookDetail pdfBook = book(40, 12);
    // The record arrives only after the account has signed out.
    koServer.setFallback([](const RecordedRequest &) {
        return HttpResponse::json(R"({"percentage":0.8,"device":"Kobo"})").after(std::chrono::milliseconds(1500));
    });
    auto checking = coordinator->check(pdfBook);
    ASSERT_TRUE(spinUntil([&] { return !koServer.requests().isEmpty(); }));
    runTask(session->signOut());
    std::exception_ptr error;
    try {
        runTask(std::move(checking));
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(kindOf(error), VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(coordinator->observedRemote(ProgressSyncCoordinator::key(ana, pdfBook, pdfBook.files[1])), std::nullopt);
    EXPECT_EQ(store->snapshot(ana, 7), std::nullopt);
}

TEST_F(ProgressSyncCoordinatorTest, CheckComparesTheRemotePositionWithTheLocalOne)
{
    // First check: no local position; the remote one becomes it.
    const auto first = runTask(coordinator->check(book(50)));
    EXPECT_EQ(first.outcome, ProgressCheckOutcome::upToDate(0.5));
    EXPECT_EQ(first.source, QStringLiteral("Vellacor"));
    const auto saved = store->snapshot(ana, 7);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->fileID, std::optional<qint64>(11));

    struct Case {
        double local;
        double server;
        ProgressCheckOutcome expected;
    };
    const Case cases[] = {
        {0.5, 50.6, ProgressCheckOutcome::remoteAhead(0.5, 0.506, std::nullopt)},
        {0.5, 50.4, ProgressCheckOutcome::upToDate(0.504)},
        {0.8, 20, ProgressCheckOutcome::upToDate(0.2)},
        {0.1, 250, ProgressCheckOutcome::remoteAhead(0.1, 1, std::nullopt)},
    };
    for (const auto &c : cases) {
        runTask(coordinator->remember(7, c.local, QStringLiteral("/6/2"), std::nullopt, false));
        const auto result = runTask(coordinator->check(book(c.server)));
        EXPECT_EQ(result.outcome.kind, c.expected.kind) << c.server;
        EXPECT_DOUBLE_EQ(result.outcome.remote, c.expected.remote) << c.server;
        EXPECT_EQ(result.pendingOutboxKey, std::nullopt);
    }
    const auto none = runTask(coordinator->check(book(std::nullopt)));
    EXPECT_EQ(none.outcome, ProgressCheckOutcome::none());
}

// An EPUB's locations are known once a reader of this computer mapped them; from then on its
// edition's checks (the book page's too) count one location on as ahead.
TEST_F(ProgressSyncCoordinatorTest, OneLocationOnIsAheadOnceAReaderMappedTheEditionsLocations)
{
    runTask(coordinator->check(book(40)));
    runTask(coordinator->remember(7, 0.4, QStringLiteral("/6/2"), std::nullopt, false));
    const struct {
        const char *name;
        std::optional<std::pair<qint64, std::optional<QString>>> mapped; // file id and digest
        double server;
        bool ahead;
    } cases[] = {
        // 161 of 400 against 160: within the 0.005 margin.
        {"locations not known", std::nullopt, 40.25, false},
        {"another file's locations", std::pair{qint64(12), std::optional<QString>(QStringLiteral("d12"))}, 40.25,
         false},
        {"the edition's locations", std::pair{qint64(11), std::optional<QString>()}, 40.25, true},
        {"less than half a location on", std::nullopt, 40.12, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mapped)
            coordinator->rememberEpubLocationTotal(c.mapped->first, c.mapped->second, 400);
        const auto result = runTask(coordinator->check(book(c.server)));
        EXPECT_EQ(result.outcome,
                  c.ahead ? ProgressCheckOutcome::remoteAhead(0.4, c.server / 100, std::nullopt)
                          : ProgressCheckOutcome::upToDate(c.server / 100));
    }
}

TEST_F(ProgressSyncCoordinatorTest, TheNewestOfOutboxAndStoredSnapshotIsTheLocalPosition)
{
    runTask(coordinator->queue(book(std::nullopt), epubAt(0.4, QStringLiteral("/6/4")), std::nullopt));
    // The queued position (checked at 1000) ties with the snapshot queue wrote: the outbox wins.
    auto found = runTask(coordinator->snapshot(7, std::nullopt, 11));
    ASSERT_TRUE(found);
    EXPECT_DOUBLE_EQ(found->percentage, 0.4);
    EXPECT_EQ(found->cfi, QStringLiteral("/6/4"));

    // A later remembered position wins over the queued one; a request for another file finds
    // neither the entry nor a snapshot without that file.
    clock->advance(1);
    runTask(coordinator->remember(7, 0.55, std::nullopt, std::nullopt, false));
    found = runTask(coordinator->snapshot(7, std::nullopt, 11));
    ASSERT_TRUE(found);
    EXPECT_DOUBLE_EQ(found->percentage, 0.55);
    EXPECT_EQ(found->cfi, QStringLiteral("/6/4"));
    EXPECT_EQ(runTask(coordinator->snapshot(7, std::nullopt, 12)), std::nullopt);

    // onlyIfMissing leaves an existing snapshot alone.
    runTask(coordinator->remember(7, 0.9, std::nullopt, std::nullopt, true));
    EXPECT_DOUBLE_EQ(store->snapshot(ana, 7)->percentage, 0.55);

    // remember takes fractions only: beyond the end is the end, not a hundredth.
    const std::pair<double, double> fractions[] = {
        {1.0, 1.0}, {1.2, 1.0}, {0.42, 0.42}, {-0.1, 0.0}, {std::nan(""), 0.0}};
    for (const auto &[given, stored] : fractions) {
        runTask(coordinator->remember(7, given, std::nullopt, std::nullopt, false));
        EXPECT_DOUBLE_EQ(store->snapshot(ana, 7)->percentage, stored) << given;
    }
}

// Opening a book and closing it without moving keeps only the server's figure here: the server
// moving on is offered as where reading stands, never asked about, and "Keep this device" has
// nothing of this computer's to send. Neither has a position accepted from the server.
TEST_F(ProgressSyncCoordinatorTest, TheServersFigureKeptHereIsNeverThisComputersToKeep)
{
    EXPECT_EQ(runTask(coordinator->check(book(13.5))).outcome, ProgressCheckOutcome::upToDate(0.135));
    const auto kept = runTask(coordinator->snapshot(7, std::nullopt, 11));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->origin, ProgressOrigin::server);

    const auto further = runTask(coordinator->check(book(80)));
    EXPECT_EQ(further.outcome, ProgressCheckOutcome::baseline(0.8));
    EXPECT_FALSE(further.outcome.asksChoice());
    EXPECT_DOUBLE_EQ(store->snapshot(ana, 7)->percentage, 0.8);
    script->book = book(80);
    runTask(coordinator->resolvePendingKeepingLocal(book(80), std::nullopt, std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 0);

    runTask(coordinator->acceptRemote(7, 0.85, std::nullopt, 11, std::nullopt, std::nullopt));
    EXPECT_EQ(runTask(coordinator->check(book(90))).outcome, ProgressCheckOutcome::baseline(0.9));
    EXPECT_EQ(runTask(coordinator->check(book(70))).outcome, ProgressCheckOutcome::upToDate(0.7));
    script->book = book(70);
    runTask(coordinator->resolvePendingKeepingLocal(book(70), std::nullopt, std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 0);

    // Once this computer's reader moved, its place is at stake.
    runTask(coordinator->queue(book(70), epubAt(0.72), std::nullopt));
    EXPECT_EQ(runTask(coordinator->check(book(95))).outcome,
              ProgressCheckOutcome::remoteAhead(0.72, 0.95, std::nullopt));
}

// With the clock set back an hour after a position was sent, the server's position accepted
// later still is the newer one: the book opens there and nothing is asked or sent again.
TEST_F(ProgressSyncCoordinatorTest, PositionsKeepTheirOrderWhenTheClockIsSetBack)
{
    clock->set(1000 + 1800);
    script->book = book(40);
    runTask(coordinator->report(book(40), epubAt(0.40), std::nullopt));
    ASSERT_TRUE(entries().empty());
    ASSERT_EQ(service->count(Operation::updateProgress), 1);

    clock->set(1000 - 1800);
    runTask(coordinator->acceptRemote(7, 0.42, std::nullopt, 11, std::nullopt, std::nullopt));
    const auto local = runTask(coordinator->snapshot(7, std::nullopt, 11));
    ASSERT_TRUE(local);
    EXPECT_DOUBLE_EQ(local->percentage, 0.42);
    EXPECT_FALSE(runTask(coordinator->check(book(42))).outcome.asksChoice());
    script->book = book(42);
    runTask(coordinator->resolvePendingKeepingLocal(book(42), std::nullopt, std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
}

// The check's baseline keeps the page the server's figure stands for, so one page on in a long
// PDF is ahead after a first opening, after an accepted position and after a restart alike.
TEST_F(ProgressSyncCoordinatorTest, OnePageOnIsCountedAgainstTheServersFigureKeptHere)
{
    coordinator->rememberPdfPageCount(13, std::nullopt, 240);
    EXPECT_EQ(runTask(coordinator->check(pdfBook(50))).outcome, ProgressCheckOutcome::upToDate(0.5));
    EXPECT_EQ(store->snapshot(ana, 7)->page, std::optional<int>(120));
    EXPECT_EQ(runTask(coordinator->check(pdfBook(50.42))).outcome, ProgressCheckOutcome::baseline(0.5042));
    EXPECT_EQ(store->snapshot(ana, 7)->page, std::optional<int>(121));

    // A restart forgets the pages the reader told; the kept position still knows them.
    resetCoordinator();
    EXPECT_EQ(runTask(coordinator->check(pdfBook(50.83))).outcome, ProgressCheckOutcome::baseline(0.5083));
    EXPECT_EQ(runTask(coordinator->check(pdfBook(50.83))).outcome, ProgressCheckOutcome::upToDate(0.5083));

    coordinator->rememberPdfPageCount(13, std::nullopt, 240);
    runTask(coordinator->acceptRemote(7, 0.5125, std::nullopt, 13, std::nullopt, std::nullopt));
    const auto accepted = store->snapshot(ana, 7);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->page, std::optional<int>(123));
    EXPECT_EQ(accepted->origin, ProgressOrigin::server);
    EXPECT_EQ(runTask(coordinator->check(pdfBook(51.67))).outcome, ProgressCheckOutcome::baseline(0.5167));
}

} // namespace
} // namespace tobrin
