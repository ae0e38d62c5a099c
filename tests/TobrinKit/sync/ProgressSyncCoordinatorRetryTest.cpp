/*
 * Follows queued reading positions through failure, waiting and resending. A report stores the
 * position and tries to deliver it at once; a failed delivery leaves the entry in the outbox with
 * a status, a reason, a retry count and, if it is worth repeating, a next attempt time. Passes,
 * started by switching replay on, by retryPending or by a retry timer, then send what is due. The
 * tests script the server's answers, suspend a request with a Hold to act in the middle of a
 * delivery, and move the clock by hand, so due times and timer delays can be compared exactly.
 */
#include "ProgressSyncCoordinatorFixture.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace tobrin::test;

// Each case fails one upload and reads the entry it leaves behind. Failures that may pass, such as
// 408, 429, 5xx or a lost connection, keep the entry pending with a next attempt. Other refusals
// block it, and a 403 or a transport sign-in demand gets its own reason, because switching replay
// on later releases entries with that reason.
TEST_F(ProgressSyncCoordinatorTest, FailuresAreClassifiedAndTransientOnesBackOff)
{
    script->book = book(std::nullopt);
    struct Case {
        const char *name;
        std::exception_ptr error;
        Status status;
        QString reason;
        // Seconds from the clock's present time to the next attempt; empty for a blocked entry,
        // which must have no next attempt at all.
        std::optional<double> wait;
    };
    const Case cases[] = {
        {"503", failure(VellacorError::server(503)), Status::pending, QStringLiteral("transient-transport"), 5},
        {"408", failure(VellacorError::http(408)), Status::pending, QStringLiteral("transient-transport"), 5},
        {"429", failure(VellacorError::http(429)), Status::pending, QStringLiteral("transient-transport"), 5},
        {"500", failure(VellacorError::http(500)), Status::pending, QStringLiteral("transient-transport"), 5},
        {"offline", failure(VellacorError::offline(QStringLiteral("down"))), Status::pending,
         QStringLiteral("transient-transport"), 5},
        {"connection refused",
         failure(NetworkRequestError(QNetworkReply::ConnectionRefusedError, QStringLiteral("refused"))),
         Status::pending, QStringLiteral("transient-transport"), 5},
        {"400", failure(VellacorError::http(400)), Status::permanentBlocked, QStringLiteral("permanent-transport"),
         std::nullopt},
        {"422", failure(VellacorError::http(422)), Status::permanentBlocked, QStringLiteral("permanent-transport"),
         std::nullopt},
        {"not found", failure(VellacorError::notFound()), Status::permanentBlocked,
         QStringLiteral("permanent-transport"), std::nullopt},
        {"403", failure(VellacorError::forbidden()), Status::permanentBlocked,
         QStringLiteral("authentication-required"), std::nullopt},
        {"transport asks for a sign-in",
         failure(NetworkRequestError(QNetworkReply::AuthenticationRequiredError, QStringLiteral("sign in"))),
         Status::permanentBlocked, QStringLiteral("authentication-required"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Reporting an identical position reuses the waiting entry together with its retry count,
        // so without this the second case would already count 2 instead of 1.
        outbox->clear(ana.id());
        script->uploadFailures = {c.error};
        const auto error = failureOf(coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt));
        // The failure reaches the caller of report as well as being recorded on the entry.
        EXPECT_TRUE(error);
        const auto stored = onlyEntry();
        EXPECT_EQ(stored.status, c.status);
        EXPECT_EQ(stored.reason, c.reason);
        EXPECT_EQ(stored.retryCount, 1u);
        if (c.wait)
            EXPECT_EQ(stored.nextAttemptAt, std::optional<double>(clock->now() + *c.wait));
        else
            EXPECT_EQ(stored.nextAttemptAt, std::nullopt);
    }
}

// The delay is 5 s times two to the power of the failures so far, capped at 300 s. After five
// failures it is 5 * 32 = 160 s; after six it would be 320 s, so the cap applies.
TEST_F(ProgressSyncCoordinatorTest, BackOffDoublesFromFiveSecondsUpToFiveMinutes)
{
    // The last two counts lie far beyond the cap: doubling that many times would overflow an
    // integer, yet the result has to stay 300.
    const std::pair<quint64, double> table[] = {{0, 5},   {1, 10},  {2, 20},  {3, 40},     {4, 80},
                                                {5, 160}, {6, 300}, {7, 300}, {1000, 300}, {~quint64(0), 300}};
    for (const auto &[count, seconds] : table)
        EXPECT_EQ(ProgressSyncCoordinator::retryDelay(count), seconds) << count;

    // The stored retry count decides: the same position failing again waits longer each time.
    script->book = book(std::nullopt);
    // The clock stands still here, so the second and third reports come before the entry is due. A
    // report delivers regardless of the waiting time, and its failure is counted on the same
    // revision: counts 0, 1 and 2 give 5, 10 and 20 s.
    for (double expected : {5.0, 10.0, 20.0}) {
        script->uploadFailures = {failure(VellacorError::server(503))};
        EXPECT_TRUE(failureOf(coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt)));
        EXPECT_EQ(onlyEntry().nextAttemptAt, std::optional<double>(clock->now() + expected));
    }
}

TEST_F(ProgressSyncCoordinatorTest, APermanentFailureBlocksTheEntryUntilANewPositionArrives)
{
    // A payload the outbox accepts but that does not decode as a position.
    script->book = book(std::nullopt);
    // Queued just to obtain a valid key and metadata; the entry is then replaced by one with the
    // same key, whose progressValid is a string.
    const auto entry = runTask(coordinator->queue(book(std::nullopt), epubAt(0.5), std::nullopt));
    outbox->clear(ana.id());
    outbox->enqueue(entry.key, R"({"bookId":7,"progressValid":"yes"})", entry.metadata, clock->now());
    runTask(coordinator->setReplayEnabled(true));
    // The payload is rejected on the client after the book was read, so the failure is recorded
    // although no upload was attempted.
    EXPECT_EQ(service->count(Operation::updateProgress), 0);
    auto blocked = onlyEntry();
    EXPECT_EQ(blocked.status, Status::permanentBlocked);
    EXPECT_EQ(blocked.reason, QStringLiteral("permanent-transport"));
    // A blocked entry counts as a possible conflict for its book; once a new position makes the
    // entry pending, the answer turns to false.
    EXPECT_TRUE(runTask(coordinator->mayHavePendingConflict(7)));

    // Further passes leave it alone.
    runTask(coordinator->retryPending());
    // The one read comes from the first pass. A second read or a higher retry count would mean
    // that the blocked entry had been tried again.
    EXPECT_EQ(service->count(Operation::bookDetail), 1);
    EXPECT_EQ(onlyEntry().retryCount, 1u);

    // A new position makes the edition pending again and goes out with the next pass.
    runTask(coordinator->queue(book(std::nullopt), epubAt(0.6), std::nullopt));
    EXPECT_EQ(onlyEntry().status, Status::pending);
    EXPECT_FALSE(runTask(coordinator->mayHavePendingConflict(7)));
    runTask(coordinator->retryPending());
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
    EXPECT_TRUE(entries().empty());
}

// Walks one coordinator through the life of its timer. The fake timers record each requested delay
// in order and do not wait, so an index into the list names one particular arming. Upload counts
// add up over the whole test.
TEST_F(ProgressSyncCoordinatorTest, OneRetryTimerIsArmedForTheEarliestDueEntry)
{
    script->book = book(std::nullopt);
    // Replay off: a failure arms nothing.
    script->uploadFailures = {failure(VellacorError::server(503))};
    EXPECT_TRUE(failureOf(coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt)));
    EXPECT_TRUE(timers->timers.empty());
    EXPECT_FALSE(coordinator->hasRetryTask());

    // Replay on: the pass skips the entry that is not due and arms a timer for it.
    runTask(coordinator->setReplayEnabled(true));
    ASSERT_EQ(timers->timers.size(), 1u);
    // The report failed at the present clock time, so the full first delay of 5 s is left. The
    // single book read belongs to that report, not to the pass.
    EXPECT_EQ(timers->timers[0].delay, std::chrono::milliseconds(5000));
    EXPECT_EQ(service->count(Operation::bookDetail), 1);

    // Another pass re-arms: the first timer is cancelled, one stays.
    clock->advance(2);
    runTask(coordinator->retryPending());
    ASSERT_EQ(timers->timers.size(), 2u);
    EXPECT_TRUE(timers->timers[0].token.isCancelled());
    EXPECT_FALSE(timers->timers[1].token.isCancelled());
    // Due times are absolute: 2 of the 5 s have passed, so the new timer gets the remaining 3 s
    // rather than a fresh 5 s.
    EXPECT_EQ(timers->timers[1].delay, std::chrono::milliseconds(3000));

    // A due time an hour away wakes after 300 s at most.
    const auto waiting = onlyEntry();
    outbox->mark(waiting.key, waiting.revision,
                 ProgressOutboxMark::retry(QStringLiteral("transient-transport"), clock->now() + 3600, clock->now()));
    runTask(coordinator->retryPending());
    ASSERT_EQ(timers->timers.size(), 3u);
    EXPECT_EQ(timers->timers[2].delay, std::chrono::milliseconds(300000));

    // Once due, a pass sends it.
    clock->advance(3600);
    runTask(coordinator->retryPending());
    // The failed report was the first upload, this delivery the second. The failed report of 0.7
    // below makes three and the pass woken by the timer four.
    EXPECT_EQ(service->count(Operation::updateProgress), 2);

    // The timer wakes the pass that sends the entry once it is due.
    script->uploadFailures = {failure(VellacorError::server(503))};
    EXPECT_TRUE(failureOf(coordinator->report(book(std::nullopt), epubAt(0.7), std::nullopt)));
    const auto armed = timers->timers.back();
    EXPECT_EQ(armed.delay, std::chrono::milliseconds(5000));
    clock->advance(5);
    // Cancelling wake ends the timer's wait early, which is how the test lets it fire. The token
    // works the other way round: the coordinator cancels it to call the timer off.
    armed.wake->cancel();
    // The woken pass has no task the test could wait for, so the event loop is spun until the
    // outbox is empty.
    EXPECT_TRUE(spinUntil([&] { return entries().empty(); }));
    EXPECT_EQ(service->count(Operation::updateProgress), 4);

    // Off cancels the armed timer.
    script->uploadFailures = {failure(VellacorError::server(503))};
    EXPECT_TRUE(failureOf(coordinator->report(book(std::nullopt), epubAt(0.8), std::nullopt)));
    const auto last = timers->timers.back();
    runTask(coordinator->setReplayEnabled(false));
    EXPECT_TRUE(last.token.isCancelled());
    EXPECT_FALSE(coordinator->hasRetryTask());
}

// Re-arming cancels the previous timer's token, and here that timer is the one that started the
// running pass. The pass must not depend on that token, or the first failure would end it before
// book 8 was sent.
TEST_F(ProgressSyncCoordinatorTest, APassStartedByTheTimerIsNotCancelledWhenItReArmsTheTimer)
{
    // Books 7 and 8 each wait 5 s after a transient failure.
    BookDetail second = book(std::nullopt);
    second.summary.id = 8;
    ReadingProgressUpdate secondUpdate = epubAt(0.2);
    secondUpdate.bookId = 8;
    // The braces evaluate left to right, so book 7 is queued first. The pass takes it first too,
    // and it therefore meets the single scripted failure.
    for (const auto &entry : {runTask(coordinator->queue(book(std::nullopt), epubAt(0.5), std::nullopt)),
                              runTask(coordinator->queue(second, secondUpdate, std::nullopt))}) {
        outbox->mark(entry.key, entry.revision,
                     ProgressOutboxMark::retry(QStringLiteral("transient-transport"), clock->now() + 5, clock->now()));
    }
    // Puts the requested book into the script before the usual answer is built, so that both books
    // can be read again during one pass.
    service->setHandler([script = script, second](FakeVellacorService::Call call) {
        if (call.operation == Operation::bookDetail)
            script->book = call.argument<qint64>(QStringLiteral("bookID")) == 8 ? second : book(std::nullopt);
        return answer(script, std::move(call));
    });
    runTask(coordinator->setReplayEnabled(true));
    ASSERT_EQ(timers->timers.size(), 1u);
    // Both entries are 5 s from being due, so switching replay on arms a timer without any
    // request.
    EXPECT_EQ(service->count(Operation::bookDetail), 0);

    // The timer fires; the first delivery of its pass fails again and re-arms the timer.
    clock->advance(5);
    script->uploadFailures = {failure(VellacorError::server(503))};
    // Copied, since the pass adds timers to the list while it runs and a reference into it could
    // dangle.
    const auto firing = timers->timers[0];
    firing.wake->cancel();
    // Uploads are counted when they are called, so the count alone is not enough: the last timer
    // is armed at the end of the pass.
    ASSERT_TRUE(
        spinUntil([&] { return service->count(Operation::updateProgress) == 2 && !coordinator->isReplaying(); }));
    EXPECT_TRUE(firing.token.isCancelled());
    // Re-armed for book 8, due now, then at the end of the pass for book 7's next attempt.
    ASSERT_EQ(timers->timers.size(), 3u);
    // Book 8 is already due, which leaves no time to wait; the delay is then 100 ms instead of
    // zero.
    EXPECT_EQ(timers->timers[1].delay, std::chrono::milliseconds(100));
    // Book 7 was marked for retry once during setup, so this is its second failure: 5 * 2 = 10 s.
    EXPECT_EQ(timers->timers[2].delay, std::chrono::milliseconds(10000));
    EXPECT_FALSE(timers->timers[2].token.isCancelled());

    // The pass went on and delivered book 8.
    const auto left = entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().key.bookID, 7);
    EXPECT_EQ(left.front().reason, QStringLiteral("transient-transport"));
}

TEST_F(ProgressSyncCoordinatorTest, NoSecondPassStartsWhileOneRuns)
{
    script->book = book(std::nullopt);
    runTask(coordinator->queue(book(std::nullopt), epubAt(0.5), std::nullopt));
    auto hold = std::make_shared<FakeVellacorService::Hold>();
    script->bookHold = hold;
    auto first = coordinator->setReplayEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::bookDetail) == 1; }));
    EXPECT_TRUE(coordinator->isReplaying());

    // A second pass returns at once; a user-initiated report of the same key does nothing.
    runTask(coordinator->retryPending());
    // The position equals the queued one, so no new revision arises and the held delivery can
    // still clear the entry. A different fraction would leave a newer revision behind.
    runTask(coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt));
    EXPECT_EQ(service->count(Operation::bookDetail), 1);

    hold->release();
    runTask(std::move(first));
    EXPECT_FALSE(coordinator->isReplaying());
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
    EXPECT_TRUE(entries().empty());
}

// A position written while a pass runs, after the pass read the outbox (a window closed on its
// last page while an earlier page was being sent), goes out when that pass ends, not with the
// next report or start.
TEST_F(ProgressSyncCoordinatorTest, APositionWrittenDuringAPassGoesOutWhenThePassEnds)
{
    // Answers are kept per book here, since one pass has to read both books.
    for (qint64 id : {7, 8})
        script->otherBooks[id] = bookNumbered(id);
    runTask(coordinator->queue(bookNumbered(7), epubFor(7, 0.5), std::nullopt));
    auto hold = std::make_shared<FakeVellacorService::Hold>();
    script->bookHold = hold;
    auto first = coordinator->setReplayEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::bookDetail) == 1; }));

    runTask(coordinator->queue(bookNumbered(8), epubFor(8, 0.5), std::nullopt));
    // Returns while the first pass is still held, so it cannot have sent book 8 itself. The first
    // pass's task ends after both uploads.
    runTask(coordinator->retryPending());
    hold->release();
    runTask(std::move(first));
    EXPECT_FALSE(coordinator->isReplaying());
    EXPECT_EQ(service->count(Operation::updateProgress), 2);
    EXPECT_TRUE(entries().empty());
}

// The sign-out falls between reading the book and uploading. The delivery has to notice the
// missing account after the wait and stop, but the position stays in the outbox, blocked for the
// sign-in, so that it is not lost.
TEST_F(ProgressSyncCoordinatorTest, ADeliveryForAnAccountThatIsGoneIsDropped)
{
    script->book = book(std::nullopt);
    runTask(coordinator->queue(book(std::nullopt), epubAt(0.5), std::nullopt));
    const auto queued = onlyEntry();
    auto hold = std::make_shared<FakeVellacorService::Hold>();
    script->bookHold = hold;
    auto reporting = coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::bookDetail) == 1; }));
    runTask(session->signOut());
    hold->release();
    std::exception_ptr error;
    try {
        runTask(std::move(reporting));
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(kindOf(error), VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(service->count(Operation::updateProgress), 0);
    const auto stored = onlyEntry();
    EXPECT_EQ(stored.status, Status::permanentBlocked);
    EXPECT_EQ(stored.reason, QStringLiteral("authentication-required"));
    EXPECT_EQ(coordinator->acknowledgedRemote(queued.key), std::nullopt);
}

TEST_F(ProgressSyncCoordinatorTest, ReplayOnReleasesOnlyTheEntriesBlockedForTheSignIn)
{
    // Book 7 blocked for the sign-in (403), book 8 blocked for good (400).
    BookDetail second = book(std::nullopt);
    second.summary.id = 8;
    ReadingProgressUpdate secondUpdate = epubAt(0.2);
    secondUpdate.bookId = 8;
    service->setHandler([script = script, second](FakeVellacorService::Call call) {
        if (call.operation == Operation::bookDetail)
            script->book = call.argument<qint64>(QStringLiteral("bookID")) == 8 ? second : book(std::nullopt);
        return answer(script, std::move(call));
    });
    // Taken in order, one for each upload: the 403 meets book 7 and the 400 book 8. The third
    // upload finds the list empty and succeeds.
    script->uploadFailures = {failure(VellacorError::forbidden()), failure(VellacorError::http(400))};
    EXPECT_TRUE(failureOf(coordinator->report(book(std::nullopt), epubAt(0.5), std::nullopt)));
    EXPECT_TRUE(failureOf(coordinator->report(second, secondUpdate, std::nullopt)));
    ASSERT_EQ(entries().size(), 2u);

    // Signed out, nothing is released.
    auto signedOut = std::make_unique<ProgressSyncCoordinator>(
        service, std::make_shared<VellacorSession>(service, tokens, accounts, std::nullopt, clock), store, client,
        [] { return QStringLiteral("DEVICE-1"); }, outbox, clock);
    runTask(signedOut->setReplayEnabled(true));
    EXPECT_EQ(entries().at(0).status, Status::permanentBlocked);

    runTask(coordinator->setReplayEnabled(true));
    // Two failed reports plus the resend of book 7. A fourth upload would mean that book 8 had
    // been released as well.
    EXPECT_EQ(service->count(Operation::updateProgress), 3);
    const auto left = entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().key.bookID, 8);
    EXPECT_EQ(left.front().reason, QStringLiteral("permanent-transport"));
    // The answer depends on the signed-in account: book 8's blocked entry is in the shared outbox,
    // yet without an account it is not reported.
    EXPECT_FALSE(runTask(signedOut->mayHavePendingConflict(8)));
    EXPECT_TRUE(runTask(coordinator->mayHavePendingConflict(8)));
}

TEST_F(ProgressSyncCoordinatorTest, ARetryPassSendsOnlyTheDueEntries)
{
    // Book 7 is due, book 8 in conflict, book 9 waits another 40 s.
    struct Case {
        const char *name;
        bool sendFails;
        // The earliest wait left after the pass. With book 7 delivered it is book 9's 40 s; if
        // book 7 fails, its own 5 s comes first. The conflict on book 8 has no due time and arms
        // nothing.
        std::chrono::milliseconds nextWake;
    };
    const Case cases[] = {
        {"the due entry is delivered", false, std::chrono::milliseconds(40000)},
        {"the due entry fails again", true, std::chrono::milliseconds(5000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        outbox->clear(ana.id());
        service->clearCalls();
        timers->timers.clear();
        // Both cases begin with a fresh coordinator, so nothing remembered from the first, such as
        // its replay state, affects the second.
        resetCoordinator();
        for (qint64 id : {7, 8, 9})
            script->otherBooks[id] = bookNumbered(id);
        std::vector<ProgressOutboxEntry> queued;
        for (qint64 id : {7, 8, 9})
            queued.push_back(runTask(coordinator->queue(bookNumbered(id), epubFor(id, 0.5), std::nullopt)));
        ProgressOutboxRemoteCandidate remote;
        remote.fraction = 0.9;
        ASSERT_TRUE(outbox->mark(queued[1].key, queued[1].revision,
                                 ProgressOutboxMark::conflict(QStringLiteral("remote-changed"), remote, clock->now())));
        ASSERT_TRUE(outbox->mark(
            queued[2].key, queued[2].revision,
            ProgressOutboxMark::retry(QStringLiteral("transient-transport"), clock->now() + 40, clock->now())));
        const auto before = entries();
        script->uploadFailures.clear();
        if (c.sendFails)
            script->uploadFailures = {failure(VellacorError::server(503))};

        runTask(coordinator->setReplayEnabled(true));
        const auto reads = service->calls(Operation::bookDetail);
        ASSERT_EQ(reads.size(), 1);
        EXPECT_EQ(reads[0].argument<qint64>(QStringLiteral("bookID")), 7);
        EXPECT_EQ(service->count(Operation::updateProgress), 1);

        const auto after = entries();
        ASSERT_EQ(after.size(), c.sendFails ? 3u : 2u);
        // Counted from the end because book 7's entry may be gone. Books 8 and 9 are the last two
        // either way and must equal their earlier state in full, retry count included.
        EXPECT_EQ(after[after.size() - 2], before[1]);
        EXPECT_EQ(after[after.size() - 1], before[2]);
        if (c.sendFails) {
            EXPECT_EQ(after[0].nextAttemptAt, std::optional<double>(clock->now() + 5));
        }
        ASSERT_FALSE(timers->timers.empty());
        // The timer may be armed more than once during a pass, so the last arming is the one that
        // counts.
        EXPECT_EQ(timers->timers.back().delay, c.nextWake);
        EXPECT_FALSE(timers->timers.back().token.isCancelled());
        EXPECT_FALSE(coordinator->isReplaying());
        runTask(coordinator->setReplayEnabled(false));
    }
}

TEST_F(ProgressSyncCoordinatorTest, APassStopsWhenReplayIsSwitchedOff)
{
    for (qint64 id : {7, 8, 9}) {
        script->otherBooks[id] = bookNumbered(id);
        runTask(coordinator->queue(bookNumbered(id), epubFor(id, 0.5), std::nullopt));
    }
    const auto queued = entries();
    ASSERT_EQ(queued.size(), 3u);
    auto hold = std::make_shared<FakeVellacorService::Hold>();
    script->bookHold = hold;

    // Switched off while the first delivery of the pass reads its book.
    auto pass = coordinator->setReplayEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::bookDetail) == 1; }));
    runTask(coordinator->setReplayEnabled(false));
    hold->release();
    runTask(std::move(pass));

    // That delivery gives up before uploading and the pass takes no further entry.
    EXPECT_EQ(service->count(Operation::bookDetail), 1);
    EXPECT_EQ(service->count(Operation::updateProgress), 0);
    // Being switched off is not a failure: the first entry keeps its status and retry count, and
    // all three can go out when replay is switched on again.
    EXPECT_EQ(entries(), queued);
    EXPECT_FALSE(coordinator->isReplaying());
    // The ending pass must not arm a timer either, although entries are still pending, or it would
    // start sending again while replay is off.
    EXPECT_TRUE(timers->timers.empty());
    EXPECT_FALSE(coordinator->hasRetryTask());
}

} // namespace
} // namespace tobrin
