/*
 * Exercises coroutine helpers under controlled timing: a task shared by several waiters, keyed
 * flights, a permit gate, a cancellable sleep and linked cancellation. Test bodies mostly park in
 * a ten-second sleep whose token belongs to the test, so cancelling that source means "finish now"
 * and the order of events is set by the test rather than by the clock. Waiting coroutines write
 * what happened into plain structs or locals, which must outlive them because they are reached
 * through pointers. The tests then spin until those records show the expected state and compare
 * them, and some also check a state straight after a cancel, with no spinning between.
 */
#include "support/AsyncGate.h"
#include "support/KeyedFlights.h"
#include "support/SharedTask.h"
#include "support/Sleep.h"

#include "support/RunTask.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

using namespace tobrin;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using tobrin::test::runTask;
using tobrin::test::spinUntil;

namespace {

// A body that counts its runs and finishes when the test says so.
struct Body {
    int runs = 0;
    // Cancelling this ends the body's sleep and nothing more. It is separate from the token passed
    // to slowAnswer, which says whether the answer is still wanted.
    CancellationSource release;
    bool sawCancellation = false;
};

// Counts the run before its first suspension, so a test can check the number of runs as soon as
// the task has been started.
QCoro::Task<int> slowAnswer(Body *body, CancellationToken token)
{
    ++body->runs;
    try {
        co_await sleepFor(10s, body->release.token());
    } catch (const CancellationError &) {
    }
    // The passed token is looked at only here, after the sleep. A body whose token was cancelled
    // earlier therefore stays parked until release is cancelled too, and then throws instead of
    // returning 42.
    if (token.isCancelled()) {
        body->sawCancellation = true;
        throw CancellationError();
    }
    co_return 42;
}

// The flags tell three states apart: still waiting (done is false), ended with a value, and ended
// as cancelled. Other exceptions are not caught by the coroutines that fill this in, so done would
// stay false.
struct Outcome {
    std::optional<int> value;
    bool cancelled = false;
    bool done = false;
};

// Takes the shared task by value, so the coroutine frame holds its own handle while suspended. The
// token belongs to this one caller and is not the one the body sees.
QCoro::Task<void> await(SharedTask<int> task, CancellationToken token, Outcome *outcome)
{
    try {
        outcome->value = co_await task.result(token);
    } catch (const CancellationError &) {
        outcome->cancelled = true;
    }
    outcome->done = true;
}

} // namespace

TEST(SharedTask, OneBodyRunServesEveryCallerAndACancelledCallerLeavesAlone)
{
    Body body;
    auto task = SharedTask<int>::start([&body](CancellationToken token) { return slowAnswer(&body, token); });

    Outcome first, second, third;
    CancellationSource secondCaller;
    // The returned tasks are kept in locals for the length of the test. An empty token stands for
    // a caller that never cancels.
    auto a = await(task, {}, &first);
    auto b = await(task, secondCaller.token(), &second);
    auto c = await(task, {}, &third);

    secondCaller.cancel();
    // Checked without spinning: cancelling must resume the second caller inside cancel() itself,
    // while the body is still asleep and the first caller still waits.
    EXPECT_TRUE(second.done);
    EXPECT_TRUE(second.cancelled);
    EXPECT_FALSE(first.done);

    body.release.cancel();
    ASSERT_TRUE(spinUntil([&] { return first.done && third.done; }));
    EXPECT_EQ(body.runs, 1);
    EXPECT_EQ(first.value, 42);
    EXPECT_EQ(third.value, 42);
    // The body's own token must stay untouched, since one caller leaving is no reason to stop work
    // that two others still wait for.
    EXPECT_FALSE(body.sawCancellation);

    // A late caller gets the finished result without another run.
    EXPECT_EQ(runTask(task.result()), 42);
    EXPECT_EQ(body.runs, 1);
}

TEST(SharedTask, OwnerCancellationAndErrorsReachEveryWaiter)
{
    Body body;
    auto task = SharedTask<int>::start([&body](CancellationToken token) { return slowAnswer(&body, token); });
    Outcome first, second;
    auto a = await(task, {}, &first);
    auto b = await(task, {}, &second);

    // Cancels the body's token through the task itself. The release that follows wakes the body so
    // that it can notice this and set sawCancellation.
    task.cancel();
    body.release.cancel();
    ASSERT_TRUE(spinUntil([&] { return first.done && second.done; }));
    EXPECT_TRUE(first.cancelled);
    EXPECT_TRUE(second.cancelled);
    EXPECT_TRUE(body.sawCancellation);

    // Neither lambda captures anything, so the suspended coroutine needs nothing from the closure
    // objects, and the inner one is a temporary that is gone before the sleep ends.
    auto failing = SharedTask<void>::start([](CancellationToken) -> QCoro::Task<void> {
        return []() -> QCoro::Task<void> {
            co_await sleepFor(1ms);
            throw std::runtime_error("refused");
        }();
    });
    EXPECT_THROW(runTask(failing.result()), std::runtime_error);
    // The second wait starts after the task has already failed, so the error has to be kept and
    // thrown again, not handed over once.
    EXPECT_THROW(runTask(failing.result()), std::runtime_error);
}

namespace {

QCoro::Task<QString> slowText(CancellationToken release)
{
    try {
        co_await sleepFor(10s, release);
    } catch (const CancellationError &) {
    }
    co_return QStringLiteral("shared text");
}

QCoro::Task<void> awaitText(SharedTask<QString> task, QString *into)
{
    *into = co_await task.result();
}

} // namespace

// Guards against the result being moved out to the first waiter, which could leave the second, or
// the late third, with an empty string.
TEST(SharedTask, EveryWaiterGetsTheWholeValue)
{
    CancellationSource release;
    auto task = SharedTask<QString>::start([&release](CancellationToken) { return slowText(release.token()); });
    QString first, second;
    auto a = awaitText(task, &first);
    auto b = awaitText(task, &second);

    release.cancel();
    // Waiters resume as the body finishes.
    ASSERT_TRUE(spinUntil([&] { return task.isFinished(); }));
    EXPECT_EQ(first, QStringLiteral("shared text"));
    EXPECT_EQ(second, QStringLiteral("shared text"));
    EXPECT_EQ(runTask(task.result()), QStringLiteral("shared text"));
}

namespace {

QCoro::Task<std::vector<int>> slowNumbers(CancellationToken release, const int **buffer)
{
    try {
        co_await sleepFor(10s, release);
    } catch (const CancellationError &) {
    }
    std::vector<int> numbers{1, 2, 3};
    *buffer = numbers.data();
    // Returning a local vector moves it, so its heap storage keeps the address just recorded. A
    // later comparison with data() then tells a move from a copy.
    co_return numbers;
}

QCoro::Task<void> numbersOf(SharedTask<std::vector<int>> task, bool take, std::vector<int> *into)
{
    // Calling takeResult or result happens here, before this coroutine suspends, so the order in
    // which the test calls numbersOf is the order in which the waits are made.
    auto waiting = take ? task.takeResult() : task.result();
    *into = co_await std::move(waiting);
}

} // namespace

TEST(SharedTask, ItsOwnerTakesTheValueUncopiedOnlyWhenNobodyElseWaits)
{
    for (const bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "with a joiner" : "alone");
        CancellationSource release;
        const int *buffer = nullptr;
        auto task = SharedTask<std::vector<int>>::start(
            [&](CancellationToken) { return slowNumbers(release.token(), &buffer); });
        std::vector<int> owner, joiner;
        // The owner asks first, when nobody else waits in either round. The joiner comes later, so
        // whether the value may be moved cannot be settled at the time of asking.
        auto a = numbersOf(task, true, &owner);
        std::optional<QCoro::Task<void>> b;
        if (joined)
            b.emplace(numbersOf(task, false, &joiner));

        release.cancel();
        ASSERT_TRUE(spinUntil([&] { return task.isFinished() && !owner.empty(); }));
        EXPECT_EQ(owner, (std::vector<int>{1, 2, 3}));
        // Same address means the vector was moved all the way to the owner. With a joiner the
        // owner must have a copy, because the joiner needs the value as well.
        EXPECT_EQ(owner.data() == buffer, !joined);
        if (joined) {
            EXPECT_EQ(joiner, (std::vector<int>{1, 2, 3}));
        } else {
            // Nobody may wait for the value once its owner has taken it.
            EXPECT_THROW(runTask(task.result()), std::logic_error);
        }
    }
}

namespace {

// Running counts the holders at this moment and mostRunning keeps the peak, which shows whether
// the gate ever let in more than its permits allow.
struct GateLog {
    std::vector<QString> events;
    int running = 0;
    int mostRunning = 0;
};

QCoro::Task<void> useGate(AsyncGate *gate, int id, GateLog *log, CancellationToken hold)
{
    // The permit is a local of the coroutine, so it goes back when the body is left, by return or
    // by exception. The "end" event is logged before that, hence ahead of the "start" of whoever
    // gets the permit next.
    auto permit = co_await gate->acquire();
    log->events.push_back(QStringLiteral("start %1").arg(id));
    log->mostRunning = std::max(log->mostRunning, ++log->running);
    try {
        co_await sleepFor(10s, hold);
    } catch (const CancellationError &) {
    }
    --log->running;
    log->events.push_back(QStringLiteral("end %1").arg(id));
    if (id == 2)
        throw std::runtime_error("work failed"); // its permit still comes back
}

} // namespace

namespace {

// Takes a wait that has already been made, unlike the coroutine above that makes its own from a
// SharedTask, so one function can record joining, taking and sharing alike.
QCoro::Task<void> outcomeOf(QCoro::Task<int> waiting, Outcome *outcome)
{
    try {
        outcome->value = co_await std::move(waiting);
    } catch (const CancellationError &) {
        outcome->cancelled = true;
    }
    outcome->done = true;
}

// The three ways to wait on a flight: joining by key, taking one's own flight (which forgets
// it, and `forgotten` beside it), and sharing one found running.
struct Waits {
    // Declared before the tasks on purpose: members are built in this order, and joining is given
    // the address of joined while the constructor is still initialising.
    Outcome joined, taken, shared;
    bool forgotten = false;
    QCoro::Task<void> joining, taking, sharing;

    // Starts two bodies under two keys: "joined" through join, and "own" through start, which take
    // and share then both wait on. The flights are used by reference during construction only, but
    // the callback keeps this object's address, so a Waits must not be moved or copied.
    Waits(KeyedFlights<int> &flights, Body *body)
        : joining(outcomeOf(
              flights.join(u"joined"_s, [body](CancellationToken token) { return slowAnswer(body, token); }, {}),
              &joined))
    {
        const auto own = flights.start(u"own"_s, [body](CancellationToken token) { return slowAnswer(body, token); });
        taking = outcomeOf(flights.take(u"own"_s, own, {}, [this] { forgotten = true; }), &taken);
        // Looks the flight up by key after take was called. This works because the flight is
        // forgotten when its answer arrives, not when the owner begins to wait.
        sharing = outcomeOf(flights.share(flights.running(u"own"_s), {}), &shared);
    }
    bool done() const { return joined.done && taken.done && shared.done; }
};

} // namespace

// The owner of the flights (the catalogue) may go while a request is still on its way, its
// answer held up elsewhere (a renewal reading the keychain); when the answer comes, every wait
// ends as cancelled without touching the flights that are gone or what the owner kept beside
// them.
TEST(KeyedFlights, AWaitThatOutlivesItsFlightsEndsAsCancelled)
{
    Body body;
    auto flights = std::make_unique<KeyedFlights<int>>();
    Waits waits(*flights, &body);
    EXPECT_EQ(body.runs, 2);
    // Destroys the flights while all three waits are suspended and both bodies still sleep, so the
    // answers arrive with no owner left.
    flights.reset();

    body.release.cancel();
    ASSERT_TRUE(spinUntil([&] { return waits.done(); }));
    for (const Outcome *outcome : {&waits.joined, &waits.taken, &waits.shared}) {
        EXPECT_TRUE(outcome->cancelled);
        EXPECT_FALSE(outcome->value);
    }
    // The callback stands for state kept beside the flights, which would be gone with them, so it
    // must not run.
    EXPECT_FALSE(waits.forgotten);
}

TEST(KeyedFlights, TheOwnerTakesItsAnswerAndForgetsTheFlight)
{
    Body body;
    KeyedFlights<int> flights;
    Waits waits(flights, &body);
    EXPECT_TRUE(flights.running(u"own"_s).isValid());

    body.release.cancel();
    ASSERT_TRUE(spinUntil([&] { return waits.done(); }));
    for (const Outcome *outcome : {&waits.joined, &waits.taken, &waits.shared})
        EXPECT_EQ(outcome->value, 42);
    EXPECT_TRUE(waits.forgotten);
    EXPECT_FALSE(flights.running(u"own"_s).isValid());
}

TEST(AsyncGate, SixAcquirersOfFourPermitsRunFourAtATimeInArrivalOrder)
{
    AsyncGate gate(4);
    GateLog log;
    std::vector<CancellationSource> holds(6);
    std::vector<QCoro::Task<void>> users;
    // Users 0 to 3 get a permit at once and run up to their sleep within this loop; 4 and 5 queue
    // up.
    for (int id = 0; id < 6; ++id)
        users.push_back(useGate(&gate, id, &log, holds[size_t(id)].token()));

    EXPECT_EQ(log.running, 4);
    EXPECT_EQ(gate.waitingCount(), 2);

    holds[2].cancel(); // the failing one finishes first
    // User 2 ends and 4 takes its place, so running is back at 4 while the queue shrinks from 2 to
    // 1. Checking the queue as well shows that the handover really took place.
    ASSERT_TRUE(spinUntil([&] { return log.running == 4 && gate.waitingCount() == 1; }));
    holds[0].cancel();
    ASSERT_TRUE(spinUntil([&] { return gate.waitingCount() == 0 && log.running == 4; }));
    for (int id : {1, 3, 4, 5})
        holds[size_t(id)].cancel();
    ASSERT_TRUE(spinUntil([&] { return log.running == 0 && gate.availablePermits() == 4; }));

    EXPECT_EQ(log.mostRunning, 4);
    const std::vector<QString> starts = [&] {
        std::vector<QString> s;
        for (const auto &event : log.events)
            if (event.startsWith(QStringLiteral("start")))
                s.push_back(event);
        return s;
    }();
    const std::vector<QString> expected{QStringLiteral("start 0"), QStringLiteral("start 1"),
                                        QStringLiteral("start 2"), QStringLiteral("start 3"),
                                        QStringLiteral("start 4"), QStringLiteral("start 5")};
    EXPECT_EQ(starts, expected);
    // Waiter 4 got the permit that failing worker 2 gave back, before 0 ended.
    const auto position = [&](const char *event) {
        return std::find(log.events.begin(), log.events.end(), QString::fromLatin1(event)) - log.events.begin();
    };
    EXPECT_LT(position("start 4"), position("end 0"));
}

TEST(AsyncGate, ACancelledWaiterLeavesTheQueue)
{
    AsyncGate gate(1);
    auto held = runTask(gate.acquire());
    CancellationSource waiting;
    bool cancelled = false;
    // The pointers and token are passed as arguments, not captured: arguments live in the
    // coroutine frame, while this closure is a temporary that is gone once the statement ends.
    auto waiter = [](AsyncGate *g, CancellationToken t, bool *out) -> QCoro::Task<void> {
        try {
            auto permit = co_await g->acquire(t);
        } catch (const CancellationError &) {
            *out = true;
        }
    }(&gate, waiting.token(), &cancelled);
    EXPECT_EQ(gate.waitingCount(), 1);
    waiting.cancel();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(gate.waitingCount(), 0);
    held.release();
    // One permit free again shows that the cancelled waiter neither kept it nor was handed it.
    EXPECT_EQ(gate.availablePermits(), 1);
}

TEST(AsyncGate, ANewestFirstGateServesTheLastAskedFirstARenewedWaiterBeforeAllAndThosePutBehindLast)
{
    AsyncGate gate(1, AsyncGate::Order::newestFirst);
    auto held = runTask(gate.acquire());
    std::vector<int> served;
    const auto waiter = [](AsyncGate *g, int id, AsyncGate::Standing standing,
                           std::vector<int> *log) -> QCoro::Task<void> {
        auto permit = co_await g->acquire({}, std::move(standing));
        log->push_back(id); // the permit goes back at once, to the next in line
    };
    // Each waiter's standing is a shared pointer kept here too, so the test can name that waiter
    // to the gate while it is queued. Index i belongs to waiter i + 1.
    std::vector<AsyncGate::Standing> standings;
    std::vector<QCoro::Task<void>> waiters;
    for (int id = 1; id <= 7; ++id) {
        standings.push_back(std::make_shared<quint64>());
        waiters.push_back(waiter(&gate, id, standings.back(), &served));
    }
    ASSERT_EQ(gate.waitingCount(), 7);
    // Newest first, the queue is 7 6 5 4 3 2 1. Renewing 2 gives 2 7 6 5 4 3 1, and putting 7 and
    // then 5 behind gives 2 6 4 3 1, then 5 7. Putting 7 behind again changes nothing. Waiter 4
    // goes behind and is then renewed, which puts it ahead of 2: 4 2 6 3 1 5 7.
    gate.renew(standings[1]);     // waiter 2 is asked for again
    gate.putBehind(standings[6]); // 7, then 5, are no longer wanted soon
    gate.putBehind(standings[4]);
    gate.putBehind(standings[6]); // already behind: keeps its place there
    gate.putBehind(standings[3]); // 4 too, but it is asked for again
    gate.renew(standings[3]);

    // A single release serves all seven, since each waiter passes the permit on as soon as it has
    // logged its id.
    held.release();
    ASSERT_TRUE(spinUntil([&] { return served.size() == 7; }));
    EXPECT_EQ(served, (std::vector<int>{4, 2, 6, 3, 1, 5, 7}));
    EXPECT_EQ(gate.availablePermits(), 1);
}

TEST(Sleep, EndsAtOnceWhenCancelled)
{
    CancellationSource source;
    QTimer::singleShot(20ms, [&] { source.cancel(); });
    // The five-second limit is far below the sixty-second sleep, so a cancellation that failed to
    // wake it would not hold the test for the full minute.
    EXPECT_THROW(runTask(sleepFor(60s, source.token()), 5s), CancellationError);
    EXPECT_NO_THROW(runTask(sleepFor(1ms)));
}

TEST(Sleep, EndingTheWaitsOfThisMomentEndsThemAsIfTheirTimeHadCome)
{
    CancellationSource cancelled;
    QCoro::Task<void> plain = sleepFor(1h);
    QCoro::Task<void> cancellable = sleepFor(1h, cancelled.token());
    // Both sleeps are counted before anything awaits them, so they start when called. The exact
    // number also needs no other sleep to be suspended at this point.
    EXPECT_EQ(suspendedSleeps(), 2);

    cancelled.cancel();
    EXPECT_EQ(suspendedSleeps(), 1);
    // The sleep ended before anyone awaited it, so its cancellation is kept in the task and thrown
    // here.
    EXPECT_THROW(runTask(std::move(cancellable), 1s), CancellationError);

    endSleepsNow();
    EXPECT_EQ(suspendedSleeps(), 0);
    // Ready without an event loop turn in between: endSleepsNow finishes the wait before it
    // returns, and the task then completes normally instead of as cancelled.
    EXPECT_TRUE(plain.isReady());
    EXPECT_NO_THROW(runTask(std::move(plain), 1s));
}

TEST(Cancellation, LinkedSourceFollowsItsParentAndCallbacksMayUnregisterOthers)
{
    CancellationSource parent;
    auto child = CancellationSource::linkedTo(parent.token());
    int calls = 0;
    // Declared ahead of the first callback, which refers to it, and filled in only afterwards. By
    // the time the parent is cancelled it holds the second registration.
    CancellationRegistration second;
    auto first = child.token().onCancel([&] {
        ++calls;
        second.reset();
    });
    second = child.token().onCancel([&] { ++calls; });
    parent.cancel();
    EXPECT_TRUE(child.isCancelled());
    // The first callback runs and removes the second before its turn, giving 1. Calling it from a
    // list copied beforehand would give 2.
    EXPECT_EQ(calls, 1);
    // Registering on a cancelled token runs the callback at once.
    child.token().onCancel([&] { ++calls; }).reset();
    EXPECT_EQ(calls, 2);
}
