/*
 * Runs several SingleInstance objects on one runtime folder within one process, in the role of
 * separate starts of the program. The first start() returns true and listens; a later one returns
 * false once it has handed its arguments over, and they come out of the first as
 * argumentsReceived. The second test plants different lock files to check when a start may take
 * over.
 */
#include "support/SingleInstance.h"

#include "support/FileTesting.h"
#include "support/TempFolderTest.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace tobrin;

class SingleInstanceTest : public tobrin::test::TempFolderTest {
protected:
    // The instances of a test share this folder, which is what makes them compete for one lock and
    // one socket.
    QString runtime() const { return pathIn(QStringLiteral("runtime")); }
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheRunningOneAndEnds)
{
    auto running = std::make_unique<SingleInstance>(runtime());
    ASSERT_TRUE(running->start({}));
    QSignalSpy received(running.get(), &SingleInstance::argumentsReceived);

    const QStringList arguments{QStringLiteral("/books/Dune.epub"), QStringLiteral("--x"), QStringLiteral("Café")};
    SingleInstance later(runtime());
    EXPECT_FALSE(later.start(arguments));
    // start() returning false does not mean that the running instance has emitted its signal yet,
    // so the test waits for it.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return received.count() == 1; }, 5000));
    EXPECT_EQ(received.at(0).at(0).toStringList(), arguments);

    // Only the user may connect.
    ASSERT_TRUE(QFileInfo::exists(running->socketPath()));
    // QFile permissions use one hex digit each for owner, user, group and other, so 0x0077 selects
    // group and other; a group-readable socket would leave 0x0040 here.
    EXPECT_EQ(int(QFile::permissions(running->socketPath())) & 0x0077, 0);

    // A start with no arguments is handed over too (the window comes to the front).
    SingleInstance plain(runtime());
    EXPECT_FALSE(plain.start({}));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return received.count() == 2; }, 5000));
    EXPECT_EQ(received.at(1).at(0).toStringList(), QStringList());

    // Once the running one has ended, the next start runs and listens in its place.
    running.reset();
    SingleInstance next(runtime());
    EXPECT_TRUE(next.start({}));
    QSignalSpy nextReceived(&next, &SingleInstance::argumentsReceived);
    SingleInstance another(runtime());
    EXPECT_FALSE(another.start({QStringLiteral("again")}));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return nextReceived.count() == 1; }, 5000));
    EXPECT_EQ(nextReceived.at(0).at(0).toStringList(), QStringList{QStringLiteral("again")});
}

TEST_F(SingleInstanceTest, AnOldLockFileWithoutAReadableOwnerIsTakenOverAndOneALivingStartHoldsIsNot)
{
    const QString lockPath = runtime() + QStringLiteral("/com.morvex.tobrin.lock");
    static constexpr char garbageBytes[] = "\xff\xfe not a lock file\n\x01";
    // The explicit length drops the literal's closing NUL, so the file holds just the bytes
    // written above.
    const QByteArray garbage(garbageBytes, sizeof garbageBytes - 1);
    struct LeftLock {
        const char *label;
        bool running;                   // a start holds the lock
        // std::nullopt leaves the file as start() wrote it, while an empty QByteArray empties it.
        std::optional<QByteArray> held; // what the file holds instead of the start's name
        bool runs;
    };
    const LeftLock cases[] = {
        {"empty, left by a start killed before it wrote its name", false, QByteArray(), true},
        {"garbage", false, garbage, true},
        {"NUL bytes", false, QByteArray(64, '\0'), true},
        {"naming a living start", true, std::nullopt, false},
        {"held by a living start that has not written its name", true, QByteArray(), false},
        {"garbage, held by a living start", true, garbage, false},
    };
    for (const LeftLock &left : cases) {
        SCOPED_TRACE(left.label);
        // Declared outside the block so that the holder lives to the end of the round and gives up
        // its lock before the next case begins.
        std::unique_ptr<SingleInstance> running;
        std::unique_ptr<QSignalSpy> received;
        if (left.running) {
            running = std::make_unique<SingleInstance>(runtime());
            ASSERT_TRUE(running->start({}));
            received = std::make_unique<QSignalSpy>(running.get(), &SingleInstance::argumentsReceived);
        }
        // Overwritten after start(), so the holder keeps its lock while the file no longer names
        // it.
        if (left.held)
            test::put(lockPath, *left.held);
        // Both kinds of case are aged, so age alone cannot decide: a living start keeps its lock
        // however old the file looks.
        test::age(lockPath, 60);

        SingleInstance later(runtime());
        EXPECT_EQ(later.start({QStringLiteral("later")}), left.runs);
        if (left.runs) {
            // It runs in its own name and takes the later starts' arguments.
            QLockFile probe(lockPath);
            qint64 owner = 0;
            // getLockInfo fails on a file without a readable owner, so this also shows that the
            // garbage was replaced.
            ASSERT_TRUE(probe.getLockInfo(&owner, nullptr, nullptr));
            EXPECT_EQ(owner, QCoreApplication::applicationPid());
            QSignalSpy laterReceived(&later, &SingleInstance::argumentsReceived);
            EXPECT_FALSE(SingleInstance(runtime()).start({QStringLiteral("again")}));
            EXPECT_TRUE(tobrin::test::waitFor([&] { return laterReceived.count() == 1; }, 5000));
        } else {
            EXPECT_TRUE(tobrin::test::waitFor([&] { return received->count() == 1; }, 5000));
        }
    }
}
