// Two copies of the program on one outbox file: each operation holds the lock on a file beside
// it, so positions queued by one process are never overwritten by the other, and a lock file
// that no living process holds never keeps an operation out.

#include "sync/FileProgressOutbox.h"

#include "OutboxTesting.h"
#include "support/FileLock.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"
#include "support/ReplacedCall.h"
#include "support/TempFolderTest.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSet>

#include <atomic>
#include <cerrno>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

namespace {

class FileProgressOutboxProcessesTest : public test::TempFolderTest {
protected:
    QString outboxFolder() const { return pathIn(QStringLiteral("outbox")); }
    QString lockPath() const { return outboxFolder() + QStringLiteral("/queue-v1.json.lock"); }

    // A writer process on the outbox folder with the given arguments after the folder.
    std::unique_ptr<QProcess> start(const QStringList &arguments) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(TOBRIN_DATA_WRITER), QStringList{outboxFolder()} + arguments);
        EXPECT_TRUE(process->waitForStarted(10000)) << process->errorString().toStdString();
        return process;
    }

    static QSet<qint64> booksOf(const std::vector<ProgressOutboxEntry> &entries)
    {
        QSet<qint64> books;
        for (const ProgressOutboxEntry &entry : entries)
            books.insert(entry.key.bookID);
        return books;
    }
};

// The books a writer reported as queued; every other line must be a reported failure.
QSet<qint64> reportedQueued(QProcess &process)
{
    QSet<qint64> books;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (line.startsWith("queued "))
            books.insert(line.mid(7).toLongLong());
        else
            EXPECT_TRUE(line.isEmpty() || line.startsWith("failed ")) << line.toStdString();
    }
    return books;
}

// A file system that refuses the system's locks with `g_refusal`, while a test replaces them.
std::atomic<int> g_refusal = 0;
int refusedLock(int, int)
{
    errno = g_refusal;
    return -1;
}

} // namespace

TEST_F(FileProgressOutboxProcessesTest, TwoProcessesQueueingAtOnceLoseNoPosition)
{
    constexpr int kBooksEach = 150;
    const auto first = start({QStringLiteral("enqueue"), QStringLiteral("1"), QString::number(kBooksEach)});
    const auto second = start({QStringLiteral("enqueue"), QStringLiteral("1001"), QString::number(kBooksEach)});
    ASSERT_TRUE(first->waitForFinished(90000));
    ASSERT_TRUE(second->waitForFinished(90000));
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_EQ(second->exitCode(), 0);

    const QSet<qint64> queuedByFirst = reportedQueued(*first);
    const QSet<qint64> queuedBySecond = reportedQueued(*second);
    // Both really wrote; a failure (a lock not had in time) may only cost the position it reports.
    EXPECT_FALSE(queuedByFirst.isEmpty());
    EXPECT_FALSE(queuedBySecond.isEmpty());

    const FileProgressOutbox outbox(outboxFolder());
    const std::vector<ProgressOutboxEntry> entries = outbox.entries();
    EXPECT_EQ(booksOf(entries), queuedByFirst + queuedBySecond);
    // Every revision got a sequence of its own.
    EXPECT_EQ(qsizetype(entries.size()), queuedByFirst.size() + queuedBySecond.size());
}

TEST_F(FileProgressOutboxProcessesTest, ALockHeldElsewhereFailsWithoutLossAndADeadProcesssLockIsTakenOver)
{
    FileProgressOutbox outbox(outboxFolder());
    outbox.enqueue(outboxKey(1), payloadFor(1), pdfMetadata(), 10);

    const auto holder = start({QStringLiteral("hold")});
    ASSERT_TRUE(holder->waitForReadyRead(10000));
    ASSERT_EQ(holder->readLine().trimmed(), QByteArray("held"));

    // While a live process holds the lock, an operation waits a little, then gives up.
    EXPECT_EQ(thrownBy([&] { outbox.enqueue(outboxKey(2), payloadFor(2), pdfMetadata(), 20); }),
              QStringLiteral("locked"));
    EXPECT_EQ(ProgressOutboxError::locked().message(),
              QStringLiteral("The reading-progress queue is in use by another copy of Tobrin; nothing was changed."));

    // Killed, the holder leaves its lock file behind; the next operation takes it over.
    holder->kill();
    ASSERT_TRUE(holder->waitForFinished(10000));
    ASSERT_TRUE(QFileInfo::exists(lockPath()));
    outbox.enqueue(outboxKey(2), payloadFor(2), pdfMetadata(), 20);
    EXPECT_EQ(booksOf(outbox.entries()), (QSet<qint64>{1, 2}));
}

TEST_F(FileProgressOutboxProcessesTest, OnlyALockFileThatALivingProcessHoldsKeepsAnOperationOut)
{
    struct LeftLock {
        const char *label;
        std::function<void(const QString &path)> leave;
        QString thrown;
    };
    // What an earlier copy of the program that locked with QLockFile holds (it names itself).
    std::unique_ptr<QLockFile> olderCopy;
    const LeftLock cases[] = {
        {"empty, a minute old (its owner killed before it wrote its name)",
         [](const QString &path) {
             test::put(path, {});
             test::age(path, 60);
         },
         QStringLiteral("none")},
        {"empty, just made", [](const QString &path) { test::put(path, {}); }, QStringLiteral("none")},
        {"naming an owner that ended, an hour old",
         [](const QString &path) {
             test::put(path, "4194304\ntobrin\nlocalhost\n");
             test::age(path, 3600);
         },
         QStringLiteral("none")},
        {"held by a living older copy, a minute old",
         [&](const QString &path) {
             QDir().mkpath(QFileInfo(path).path());
             olderCopy = std::make_unique<QLockFile>(path);
             ASSERT_TRUE(olderCopy->tryLock(0));
             test::age(path, 60);
         },
         QStringLiteral("locked")},
    };
    int index = 0;
    for (const LeftLock &left : cases) {
        SCOPED_TRACE(left.label);
        const QString folder = pathIn(QStringLiteral("outbox-%1").arg(++index));
        left.leave(folder + QStringLiteral("/queue-v1.json.lock"));
        FileProgressOutbox outbox(folder);
        EXPECT_EQ(thrownBy([&] { outbox.enqueue(outboxKey(index), payloadFor(index), pdfMetadata(), 10); }),
                  left.thrown);
        olderCopy.reset();
        EXPECT_EQ(outbox.entries().size(), left.thrown == QStringLiteral("none") ? 1U : 0U);
    }
}

TEST_F(FileProgressOutboxProcessesTest, WhereTheFileSystemRefusesLocksSavesGoOnUnderTheProcesssOwnLock)
{
    test::LogCapture log(false);
    const test::ReplacedCall<FileLock::LockCall> refused(&FileLock::replaceLockCallForTesting, &refusedLock);
    const struct {
        const char *label;
        int error;
    } refusals[] = {{"ENOLCK: no lock service", ENOLCK}, {"EOPNOTSUPP: no locks at all", EOPNOTSUPP}};
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(refusal.label);
        g_refusal = refusal.error;
        const QString folder = pathIn(QStringLiteral("outbox-%1").arg(refusal.error));
        // Two objects on one file, written from several threads at once: the lock within the
        // process still keeps each read-change-write whole.
        FileProgressOutbox first(folder);
        FileProgressOutbox second(folder);
        constexpr int threads = 4;
        constexpr int perThread = 10;
        EXPECT_EQ(enqueueFromThreads(first, second, threads, perThread), 0);
        const std::vector<ProgressOutboxEntry> entries = second.entries();
        EXPECT_EQ(booksOf(entries).size(), threads * perThread);
        EXPECT_TRUE(first.acknowledge(entries.front().key, entries.front().revision));
        EXPECT_EQ(first.entries().size(), size_t(threads * perThread - 1));
    }
    // Said once, not on every save.
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const QString &line) { return line.contains(QStringLiteral("refuses locks")); }),
              1);
}
