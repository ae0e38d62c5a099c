// Two running copies of the program over one data folder (each with a runtime folder of its
// own, so neither hands its start over to the other): the pin list is read, changed and
// replaced under its lock, so neither copy's pins are lost to the other's writes, and what a
// copy shows of a pin is the list as it is, whatever it read before.

#include "library/BookCache.h"
#include "library/BookFolders.h"

#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include <QProcess>
#include <QSet>
#include <QUrl>

#include <memory>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

class BookCacheProcessesTest : public test::TempFolderTest {
protected:
    QString storeFolder() const { return pathIn(QStringLiteral("Books")); }
    // The account the writer pins for.
    static VellacorAccount writersAccount()
    {
        return VellacorAccount{QUrl(QStringLiteral("https://books.example")), QStringLiteral("ana")};
    }

    // A writer process pinning and unpinning its range of books in the store (the odd ones
    // unpinned straight after their pin).
    std::unique_ptr<QProcess> startPinning(qint64 first, qint64 count) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(TOBRIN_DATA_WRITER),
                       {storeFolder(), QStringLiteral("pin"), QString::number(first), QString::number(count)});
        EXPECT_TRUE(process->waitForStarted(10000)) << process->errorString().toStdString();
        return process;
    }
};

TEST_F(BookCacheProcessesTest, TwoCopiesPinningAndUnpinningInTurnKeepEveryPin)
{
    constexpr qint64 kBooksEach = 120;
    const auto first = startPinning(1, kBooksEach);
    const auto second = startPinning(1001, kBooksEach);
    ASSERT_TRUE(first->waitForFinished(90000));
    ASSERT_TRUE(second->waitForFinished(90000));
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->readAllStandardOutput().trimmed(), QByteArray("done"));
    EXPECT_EQ(second->readAllStandardOutput().trimmed(), QByteArray("done"));

    // Each kept its even books pinned and unpinned the odd ones.
    QSet<qint64> kept;
    for (const qint64 start : {qint64(1), qint64(1001)}) {
        for (qint64 id = start; id < start + kBooksEach; ++id) {
            if (id % 2 == 0)
                kept.insert(id);
        }
    }
    BookCache here(storeFolder());
    const QString list = bookfolders::pinListPath(here.accountFolder(writersAccount()));
    EXPECT_EQ(bookfolders::readPinList(list), std::optional<QSet<qint64>>(kept));

    // A copy that read the list before another copy's change keeps that change with its own.
    test::runTask(here.setPinned(writersAccount(), 5000, true));
    const auto more = startPinning(2001, 2);
    ASSERT_TRUE(more->waitForFinished(90000));
    test::runTask(here.setPinned(writersAccount(), 5002, true));
    EXPECT_EQ(bookfolders::readPinList(list), std::optional<QSet<qint64>>(kept + QSet<qint64>{5000, 2002, 5002}));
}

TEST_F(BookCacheProcessesTest, APinShownIsTheListAsAnotherCopyLeftIt)
{
    BookCache here(storeFolder());
    const VellacorAccount ana = writersAccount();
    struct Case {
        qint64 bookID;
        bool pinnedHere; // this copy pinned it before the other copy's change
        bool shown;      // pinned after the other copy pinned it (and, for an odd book, unpinned it)
    };
    for (const Case c : {Case{2, false, true}, Case{3, true, false}}) {
        SCOPED_TRACE(c.bookID);
        DownloadedBookFile payload;
        payload.data = "bytes";
        BookFile file;
        file.id = c.bookID * 10;
        file.fileName = QStringLiteral("book.epub");
        test::runTask(here.store(ana, c.bookID, file, payload));
        if (c.pinnedHere)
            test::runTask(here.setPinned(ana, c.bookID, true));
        // Read here once before the other copy changes the list.
        ASSERT_EQ(test::runTask(here.isPinned(ana, c.bookID)), c.pinnedHere);

        const auto other = startPinning(c.bookID, 1);
        ASSERT_TRUE(other->waitForFinished(90000));
        ASSERT_EQ(other->exitCode(), 0);

        EXPECT_EQ(test::runTask(here.isPinned(ana, c.bookID)), c.shown);
        EXPECT_EQ(test::runTask(here.pinnedBookIDs(ana)).contains(c.bookID), c.shown);
    }
}

} // namespace
} // namespace tobrin
