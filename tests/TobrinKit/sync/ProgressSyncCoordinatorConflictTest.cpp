#include "ProgressSyncCoordinatorFixture.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace tobrin::test;

TEST_F(ProgressSyncCoordinatorTest, RemoteMovedByMoreThanTheDeltaBecomesAConflict)
{
    // The position is queued with the server at 40 % (baseline 0.40); the delivery then reads
    // the server's progress again.
    struct Case {
        const char *name;
        std::optional<double> serverProgress;
        bool sent;
    };
    const Case cases[] = {
        {"0.004 ahead", 40.4, true},   {"0.004 behind", 39.6, true}, {"0.006 ahead", 40.6, false},
        {"0.006 behind", 39.4, false}, {"far ahead", 50, false},     {"no server progress", std::nullopt, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        outbox->clear(ana.id());
        service->clearCalls();
        resetCoordinator();
        auto queued = coordinator->queue(book(40), epubAt(0.45), std::nullopt);
        const ProgressOutboxEntry entry = runTask(std::move(queued));
        ASSERT_EQ(entry.metadata.baselineRemote, std::optional<double>(0.40));
        script->book = book(c.serverProgress);
        runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
        EXPECT_EQ(service->count(Operation::updateProgress), c.sent ? 1 : 0);
        if (c.sent) {
            EXPECT_TRUE(entries().empty());
            EXPECT_EQ(coordinator->acknowledgedRemote(entry.key), std::optional<double>(0.45));
        } else {
            const auto stored = onlyEntry();
            EXPECT_EQ(stored.status, Status::conflict);
            EXPECT_EQ(stored.reason, QStringLiteral("remote-changed"));
            ASSERT_TRUE(stored.remoteConflict);
            EXPECT_DOUBLE_EQ(stored.remoteConflict->fraction, *c.serverProgress / 100);
            EXPECT_EQ(stored.remoteConflict->device, std::nullopt);
            EXPECT_EQ(stored.retryCount, 1u);
        }
    }
}

TEST_F(ProgressSyncCoordinatorTest, RemoteWithinTheDeltaOfTheLastSentPositionIsNoConflict)
{
    script->book = book(40);
    runTask(coordinator->report(book(40), epubAt(0.70), std::nullopt));
    ASSERT_EQ(service->count(Operation::updateProgress), 1);

    // A check then saw another position (20 %), which becomes the next entry's baseline; the
    // server's later echo of what this device sent (70.3 %) is still no conflict.
    runTask(coordinator->check(book(20)));
    auto queued = coordinator->queue(book(40), epubAt(0.80), std::nullopt);
    const auto entry = runTask(std::move(queued));
    EXPECT_EQ(entry.metadata.baselineRemote, std::optional<double>(0.20));
    script->book = book(70.3);
    runTask(coordinator->report(book(40), epubAt(0.80), std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 2);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ProgressSyncCoordinatorTest, AStoredConflictIsAnsweredByAcceptingOrKeepingLocal)
{
    // A conflict: queued at baseline 0.40, the server moved to 0.62.
    runTask(coordinator->queue(book(40), epubAt(0.45), std::nullopt));
    script->book = book(62);
    runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
    const auto result = runTask(coordinator->check(book(62)));
    EXPECT_EQ(result.source, QStringLiteral("Pending progress conflict"));
    EXPECT_EQ(result.outcome, ProgressCheckOutcome::remoteAhead(0.45, 0.62, std::nullopt));
    ASSERT_TRUE(result.pendingOutboxKey && result.pendingOutboxRevision);
    EXPECT_TRUE(runTask(coordinator->mayHavePendingConflict(7)));

    // Accepting another edition without the pending key is refused, so is a remote moved by
    // more than 0.005.
    EXPECT_EQ(
        messageOf(failureOf(coordinator->acceptRemote(7, 0.62, QStringLiteral("d12"), 12, std::nullopt, std::nullopt))),
        QStringLiteral("Choose the pending conflict before accepting remote progress."));
    EXPECT_EQ(messageOf(failureOf(coordinator->acceptRemote(7, 0.626, std::nullopt, 11, result.pendingOutboxKey,
                                                            result.pendingOutboxRevision))),
              QStringLiteral("The pending position changed. Check progress again."));

    // Keeping the local position sends it, compared against the 0.62 the user saw.
    runTask(coordinator->resolvePendingKeepingLocal(book(62), result.pendingOutboxKey, result.pendingOutboxRevision));
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
    EXPECT_TRUE(entries().empty());
    // The answered conflict cannot be answered again.
    EXPECT_EQ(messageOf(failureOf(coordinator->acceptRemote(7, 0.62, std::nullopt, 11, result.pendingOutboxKey,
                                                            result.pendingOutboxRevision))),
              QStringLiteral("The pending position changed. Check progress again."));
}

// Another device sent while this one read: which side is further on is in the figures, and
// this device reading on past the other one turns the question round.
TEST_F(ProgressSyncCoordinatorTest, AStoredConflictSaysWhichSideIsFurtherOn)
{
    runTask(coordinator->queue(book(40), epubAt(0.45), std::nullopt));
    script->book = book(62);
    runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
    EXPECT_EQ(runTask(coordinator->knownPendingConflict(7)), runTask(coordinator->check(book(62))));

    const struct {
        double local;
        ProgressCheckOutcome outcome;
    } cases[] = {
        {0.5, ProgressCheckOutcome::remoteAhead(0.5, 0.62, std::nullopt)},
        {0.8, ProgressCheckOutcome::remoteBehind(0.8, 0.62, std::nullopt)},
    };
    for (const auto &c : cases) {
        // Read on: the entry keeps its conflict and takes the new position.
        runTask(coordinator->queue(book(62), epubAt(c.local), std::nullopt));
        const auto result = runTask(coordinator->check(book(62)));
        EXPECT_EQ(result.source, QStringLiteral("Pending progress conflict"));
        EXPECT_EQ(result.outcome, c.outcome) << c.local;
        EXPECT_TRUE(result.outcome.asksChoice());
        EXPECT_EQ(runTask(coordinator->knownPendingConflict(7)), result);
    }
    EXPECT_EQ(runTask(coordinator->knownPendingConflict(8)), std::nullopt);
}

// A conflict stored at 0.62 (this computer at 0.45) is asked about with the figure the server
// holds when the question is asked, whatever figure the caller's detail still carries: another
// computer may have read on, gone back, or come to this computer's place. Only a server that
// cannot be reached leaves the figure last seen. Either answer settles the figure asked with.
TEST_F(ProgressSyncCoordinatorTest, AStoredConflictIsAskedWithTheServersFigureOfTheMoment)
{
    enum class Answer { none, accept, keep };
    const struct {
        const char *name;
        std::optional<double> server; // none: the server cannot be reached
        ProgressCheckOutcome outcome;
        Answer answer;
    } cases[] = {
        {"read on", 70, ProgressCheckOutcome::remoteAhead(0.45, 0.70, std::nullopt), Answer::accept},
        {"gone back", 30, ProgressCheckOutcome::remoteBehind(0.45, 0.30, std::nullopt), Answer::keep},
        {"at this computer's place", 45, ProgressCheckOutcome::upToDate(0.45), Answer::none},
        {"away", std::nullopt, ProgressCheckOutcome::remoteAhead(0.45, 0.62, std::nullopt), Answer::none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        outbox->clear(ana.id());
        resetCoordinator();
        script->bookFailure = nullptr;
        runTask(coordinator->queue(book(40), epubAt(0.45), std::nullopt));
        script->book = book(62);
        runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
        ASSERT_EQ(onlyEntry().status, Status::conflict);
        if (c.server)
            script->book = book(*c.server);
        else
            script->bookFailure = failure(VellacorError::offline(QStringLiteral("away")));
        service->clearCalls();

        const auto result = runTask(coordinator->check(book(62)));
        EXPECT_EQ(result.outcome, c.outcome);
        const bool asks = c.outcome.asksChoice();
        EXPECT_EQ(result.pendingOutboxKey.has_value(), asks);
        EXPECT_EQ(entries().empty(), !asks);
        switch (c.answer) {
        case Answer::accept:
            runTask(coordinator->acceptRemote(7, result.outcome.remote, std::nullopt, 11, result.pendingOutboxKey,
                                              result.pendingOutboxRevision));
            EXPECT_TRUE(entries().empty());
            ASSERT_TRUE(store->snapshot(ana, 7));
            EXPECT_DOUBLE_EQ(store->snapshot(ana, 7)->percentage, result.outcome.remote);
            break;
        case Answer::keep:
            // Sent against the figure asked with: the server stands there, no new conflict.
            runTask(coordinator->resolvePendingKeepingLocal(book(*c.server), result.pendingOutboxKey,
                                                            result.pendingOutboxRevision));
            EXPECT_TRUE(entries().empty());
            break;
        case Answer::none:
            break;
        }
        EXPECT_EQ(service->count(Operation::updateProgress), c.answer == Answer::keep ? 1 : 0);
    }
}

// A position that meets another computer's newer one is told as it is stored, whichever send
// met it: a reader's report, a retry pass, keeping this computer's position. A pass that finds
// the conflict still waiting tells nothing more.
TEST_F(ProgressSyncCoordinatorTest, AConflictMetByAnySendIsTold)
{
    std::vector<std::pair<QString, ProgressCheckResult>> told;
    coordinator->setConflictListener([&told](const VellacorAccount &account, const ProgressCheckResult &result) {
        told.emplace_back(account.id(), result);
    });

    runTask(coordinator->queue(book(40), epubAt(0.45), std::nullopt));
    script->book = book(62);
    runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, ana.id());
    EXPECT_EQ(told[0].second, runTask(coordinator->knownPendingConflict(7)));

    // Book 8's position, queued while nothing is sent on its own, meets a newer figure in the
    // pass that follows; book 7's conflict is passed over.
    BookDetail other = bookNumbered(8);
    other.summary.readProgress = 10;
    runTask(coordinator->queue(other, epubFor(8, 0.2), std::nullopt));
    other.summary.readProgress = 30;
    script->otherBooks[8] = other;
    runTask(coordinator->setReplayEnabled(true));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].second.bookID, 8);
    EXPECT_EQ(told[1].second.outcome, ProgressCheckOutcome::remoteAhead(0.2, 0.3, std::nullopt));

    const auto shown = runTask(coordinator->check(book(62)));
    script->book = book(70);
    runTask(coordinator->resolvePendingKeepingLocal(book(62), shown.pendingOutboxKey, shown.pendingOutboxRevision));
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2].second.outcome, ProgressCheckOutcome::remoteAhead(0.45, 0.70, std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 0);
}

TEST_F(ProgressSyncCoordinatorTest, AcceptingAStoredConflictStoresItsRemotePosition)
{
    runTask(coordinator->queue(book(40), epubAt(0.45), std::nullopt));
    script->book = book(62);
    runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
    const auto result = runTask(coordinator->check(book(62)));
    runTask(coordinator->acceptRemote(7, 0.624, QStringLiteral("ignored"), 99, result.pendingOutboxKey,
                                      result.pendingOutboxRevision));
    EXPECT_TRUE(entries().empty());
    const auto stored = store->snapshot(ana, 7);
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->percentage, 0.62);
    EXPECT_EQ(stored->fileID, std::optional<qint64>(11));
    const auto snapshot = runTask(coordinator->snapshot(7, std::nullopt, 11));
    ASSERT_TRUE(snapshot);
    EXPECT_DOUBLE_EQ(snapshot->percentage, 0.62);
}

// This computer had sent a position before another one moved on; once the user took the other
// one's position, reading on from it is sent, not met as a change of the server's.
TEST_F(ProgressSyncCoordinatorTest, ReadingOnFromATakenConflictIsSent)
{
    script->book = book(40);
    runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
    ASSERT_EQ(service->count(Operation::updateProgress), 1);
    script->book = book(62);
    runTask(coordinator->report(book(45), epubAt(0.5), std::nullopt));
    ASSERT_EQ(onlyEntry().status, Status::conflict);

    const auto result = runTask(coordinator->check(book(62)));
    runTask(
        coordinator->acceptRemote(7, 0.62, std::nullopt, 11, result.pendingOutboxKey, result.pendingOutboxRevision));
    runTask(coordinator->report(book(62), epubAt(0.66), std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 2);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ProgressSyncCoordinatorTest, KeepingTheLocalSnapshotSendsItAgainstTheServersPosition)
{
    // Nothing stored: nothing to do.
    runTask(coordinator->resolvePendingKeepingLocal(book(150), std::nullopt, std::nullopt));
    EXPECT_EQ(service->count(Operation::bookDetail), 0);

    // A stored snapshot and a server figure above 100 %: the server's position reads as 1 on
    // both sides of the comparison, so the kept position goes out, even with replay off.
    runTask(coordinator->remember(7, 0.3, QStringLiteral("/6/8"), std::nullopt, false));
    script->book = book(150);
    runTask(coordinator->resolvePendingKeepingLocal(book(150), std::nullopt, std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
    EXPECT_TRUE(entries().empty());

    // With a queued entry of the book the user must answer that first.
    runTask(coordinator->queue(book(150), epubAt(0.4), std::nullopt));
    EXPECT_EQ(messageOf(failureOf(coordinator->resolvePendingKeepingLocal(book(150), std::nullopt, std::nullopt))),
              QStringLiteral("Choose the pending conflict before keeping local progress."));
}

TEST_F(ProgressSyncCoordinatorTest, AnsweringAConflictThatMovedOnIsRefused)
{
    // A conflict (queued at baseline 0.40, the server moved to 0.62) as a check showed it.
    runTask(coordinator->queue(book(40), epubAt(0.45), std::nullopt));
    script->book = book(62);
    runTask(coordinator->report(book(40), epubAt(0.45), std::nullopt));
    const auto shown = runTask(coordinator->check(book(62)));
    ASSERT_TRUE(shown.pendingOutboxKey && shown.pendingOutboxRevision);

    // The reader has queued a newer position since: still in conflict, under a new revision.
    runTask(coordinator->queue(book(62), epubAt(0.5), std::nullopt));
    const auto current = onlyEntry();
    ASSERT_EQ(current.status, Status::conflict);
    ASSERT_NE(current.revision, *shown.pendingOutboxRevision);
    const auto snapshotBefore = store->snapshot(ana, 7);
    service->clearCalls();

    ProgressOutboxKey otherAccount = current.key;
    otherAccount.accountID = bo.id();
    struct Case {
        const char *name;
        qint64 bookID;
        ProgressOutboxKey key;
        ProgressOutboxRevision revision;
        double remote;
        bool acceptRefused;
        bool keepRefused;
    };
    const Case cases[] = {
        // Keeping this computer's position must name the position it keeps; accepting the
        // server's gives up this computer's newer one with the older.
        {"the revision that was shown", 7, current.key, *shown.pendingOutboxRevision, 0.62, false, true},
        // Accepting must name the server's position the user saw.
        {"a remote position that moved on", 7, current.key, current.revision, 0.7, true, false},
        {"a key of another account", 7, otherAccount, current.revision, 0.62, true, true},
        // Book 7's current conflict, handed in for book 8: neither book may be touched.
        {"the key of another book", 8, current.key, current.revision, 0.62, true, true},
    };
    const QString changed = QStringLiteral("The pending position changed. Check progress again.");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BookDetail answered = book(62);
        answered.summary.id = c.bookID;
        if (c.acceptRefused) {
            EXPECT_EQ(messageOf(failureOf(
                          coordinator->acceptRemote(c.bookID, c.remote, std::nullopt, 11, c.key, c.revision))),
                      changed);
        }
        if (c.keepRefused) {
            EXPECT_EQ(messageOf(failureOf(coordinator->resolvePendingKeepingLocal(answered, c.key, c.revision))),
                      changed);
        }
    }
    EXPECT_EQ(onlyEntry(), current);
    EXPECT_TRUE(outbox->resolutions(ana.id()).empty());
    EXPECT_EQ(store->snapshot(ana, 7), snapshotBefore);
    EXPECT_EQ(store->snapshot(ana, 8), std::nullopt);
    EXPECT_EQ(service->count(Operation::bookDetail), 0);
    EXPECT_EQ(service->count(Operation::updateProgress), 0);

    // The revision that is there now is answered.
    runTask(coordinator->resolvePendingKeepingLocal(book(62), current.key, current.revision));
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ProgressSyncCoordinatorTest, AcceptingTheServersPositionSettlesThisComputersQueuedOnes)
{
    // The reader queued where it opened and where it went; the server is further along.
    runTask(coordinator->queue(book(62), epubAt(0.10), std::nullopt));
    runTask(coordinator->queue(book(62), epubAt(0.12, QStringLiteral("/6/6")), std::nullopt));
    ASSERT_EQ(entries().size(), 1u);
    // Another book's position is none of this answer's business.
    BookDetail other = book(std::nullopt);
    other.summary.id = 8;
    ReadingProgressUpdate otherUpdate = epubAt(0.3);
    otherUpdate.bookId = 8;
    runTask(coordinator->queue(other, otherUpdate, std::nullopt));
    script->otherBooks[8] = other;

    runTask(coordinator->acceptRemote(7, 0.62, std::nullopt, 11, std::nullopt, std::nullopt));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].key.bookID, 8);
    clock->advance(1);
    const auto snapshot = runTask(coordinator->snapshot(7, std::nullopt, 11));
    ASSERT_TRUE(snapshot);
    EXPECT_DOUBLE_EQ(snapshot->percentage, 0.62);
    // Nothing of book 7 is left to send.
    runTask(coordinator->setReplayEnabled(true));
    runTask(coordinator->retryPending());
    for (const auto &call : service->calls(Operation::updateProgress))
        EXPECT_NE(call.argument<ReadingProgressUpdate>(QStringLiteral("update")).bookId, 7);

    // A position of another edition waits for its own answer; the refusal is this computer's.
    runTask(coordinator->queue(book(62, 12), pdfAt(0.5, 6), std::nullopt));
    const auto refusal = failureOf(coordinator->acceptRemote(7, 0.7, std::nullopt, 11, std::nullopt, std::nullopt));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(userMessage(refusal), QStringLiteral("Choose the pending conflict before accepting remote progress."));
}

} // namespace
} // namespace tobrin
