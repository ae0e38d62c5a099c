/*
 * Tests the store that remembers when each account last opened a book, using real files in a
 * temporary folder and a clock set by hand. Tests write through markOpened() and remove(), then
 * read back through lastOpened() or look at the JSON file itself. Times in memory and on disk
 * start from different points, so both forms are checked. Some tests put file contents in place
 * first, to show how damaged or odd data is treated.
 */
#include "library/ReadingHistoryStore.h"

#include "support/FileTesting.h"
#include "support/TempFolderTest.h"
#include "support/TestAccounts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tobrin {
namespace {

using test::contents;
using test::put;

using test::account;

// GoogleTest builds a new fixture for each test, so the clock starts again at the same time and no
// test sees the advances of another.
class ReadingHistoryStoreTest : public test::TempFolderTest {
protected:
    QString historyFolder() const { return paths().dataPath(QStringLiteral("Tobrin/reading-history")); }

    // Must be declared before m_store, whose initialiser uses it. The test keeps its own pointer
    // to move the time on later. A fraction of .25 is exact in binary, so times can be compared
    // with plain equality.
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>(800000000.25);
    ReadingHistoryStore m_store{std::nullopt, paths(), m_clock};
    const VellacorAccount m_alice = account("alice");
};

TEST_F(ReadingHistoryStoreTest, EachAccountHasAFileNamedByTheMd5OfItsKey)
{
    EXPECT_EQ(m_store.root(), historyFolder());
    EXPECT_TRUE(QFileInfo(historyFolder()).isDir());

    const QByteArray key = "http://10.0.0.5:6060\nalice";
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Md5).toHex());
    EXPECT_EQ(m_alice.id().toUtf8(), key);
    EXPECT_EQ(m_store.filePath(m_alice), historyFolder() + QLatin1Char('/') + expected + QStringLiteral(".json"));

    // Each differs from m_alice in the user name or the server address. A trailing slash alone is
    // enough to make another account, so together with alice there are four files.
    const VellacorAccount others[] = {
        account("bob"),
        account("alice", "https://library.example.org"),
        account("alice", "http://10.0.0.5:6060/"),
    };
    m_store.markOpened(1, m_alice, 10);
    for (const VellacorAccount &other : others) {
        SCOPED_TRACE(other.id().toStdString());
        EXPECT_NE(m_store.filePath(other), m_store.filePath(m_alice));
        EXPECT_TRUE(m_store.lastOpened(other).isEmpty());
        m_store.markOpened(2, other, 20);
    }
    EXPECT_EQ(m_store.lastOpened(m_alice), (QHash<qint64, Timestamp>{{1, 10}}));
    EXPECT_EQ(QDir(historyFolder()).entryList({QStringLiteral("*.json")}, QDir::Files).size(), 4);
}

TEST_F(ReadingHistoryStoreTest, TheLastOpeningOfABookIsKeptInSecondsSince1970)
{
    m_store.markOpened(12, m_alice);
    m_store.markOpened(-3, m_alice, 100.5);
    EXPECT_EQ(m_store.lastOpened(m_alice), (QHash<qint64, Timestamp>{{12, 800000000.25}, {-3, 100.5}}));

    const QJsonObject file = QJsonDocument::fromJson(contents(m_store.filePath(m_alice)).value()).object();
    // The file holds the time in memory plus 978307200: 800000000.25 becomes 1778307200.25, and
    // 100.5 becomes 978307300.5. Book ids turn into string keys, negative ones included.
    EXPECT_EQ(file, (QJsonObject{{QStringLiteral("12"), 1778307200.25}, {QStringLiteral("-3"), 978307300.5}}));

    // The latest call wins, also with an earlier time.
    m_clock->advance(60);
    m_store.markOpened(12, m_alice);
    EXPECT_EQ(m_store.lastOpened(m_alice).value(12), 800000060.25);
    m_store.markOpened(12, m_alice, 5);
    EXPECT_EQ(m_store.lastOpened(m_alice).value(12), 5);

    // A time that cannot be stored changes nothing.
    m_store.markOpened(12, m_alice, std::numeric_limits<double>::quiet_NaN());
    m_store.markOpened(13, m_alice, std::numeric_limits<double>::infinity());
    EXPECT_EQ(m_store.lastOpened(m_alice), (QHash<qint64, Timestamp>{{12, 5}, {-3, 100.5}}));

    m_store.remove(-3, m_alice);
    EXPECT_EQ(m_store.lastOpened(m_alice), (QHash<qint64, Timestamp>{{12, 5}}));
    m_store.remove(12, m_alice);
    // Removing the last entry leaves a file with an empty object; the file itself is not deleted.
    EXPECT_EQ(contents(m_store.filePath(m_alice)), QByteArray("{}"));
}

TEST_F(ReadingHistoryStoreTest, KeysThatAreNotBookIdsAreSkipped)
{
    put(m_store.filePath(m_alice),
        "{\"12\": 978307210, \"abc\": 1, \"-3\": 978307200.5, \"+4\": 978307204, \"1.5\": 2, \"99999999999999999999\": "
        "3}");
    // Reading subtracts 978307200, so 978307210 gives 10. "+4" is accepted as 4, while "abc" and
    // "1.5" are not whole numbers and twenty nines do not fit in 64 bits.
    EXPECT_EQ(m_store.lastOpened(m_alice), (QHash<qint64, Timestamp>{{12, 10}, {-3, 0.5}, {4, 4}}));
}

TEST_F(ReadingHistoryStoreTest, ADamagedFileReadsAsEmptyIsReplacedByTheNextOpeningAndSurvivesARemoval)
{
    // A value of the wrong type, a top-level array and a text that breaks off. In the first case
    // the good entry for 12 is lost as well: one bad value spoils the whole file.
    for (const QByteArray &damaged :
         {QByteArray("{\"12\": 1, \"13\": \"soon\"}"), QByteArray("[1, 2]"), QByteArray("{\"12\": ")}) {
        SCOPED_TRACE(damaged.toStdString());
        put(m_store.filePath(m_alice), damaged);
        EXPECT_TRUE(m_store.lastOpened(m_alice).isEmpty());

        m_store.remove(12, m_alice);
        // The removal must not rewrite a file it could not read, so the bytes stay as they were.
        // Only the next opening replaces them, with its own entry alone.
        EXPECT_EQ(contents(m_store.filePath(m_alice)), damaged);

        m_store.markOpened(7, m_alice, 70);
        EXPECT_EQ(m_store.lastOpened(m_alice), (QHash<qint64, Timestamp>{{7, 70}}));
    }
}

TEST_F(ReadingHistoryStoreTest, RemovingWhatIsNotThereWritesNothing)
{
    m_store.remove(1, m_alice);
    EXPECT_FALSE(QFileInfo::exists(m_store.filePath(m_alice)));

    m_store.markOpened(2, m_alice, 20);
    const QString file = m_store.filePath(m_alice);
    // The file is dated back a day, so a rewrite would show as a current modification time.
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-1);
    {
        // Setting the time needs an open file; the block closes it again before the store is
        // called.
        QFile handle(file);
        ASSERT_TRUE(handle.open(QIODevice::ReadOnly));
        ASSERT_TRUE(handle.setFileTime(past, QFileDevice::FileModificationTime));
    }
    m_store.remove(1, m_alice);
    EXPECT_EQ(QFileInfo(file).lastModified().toSecsSinceEpoch(), past.toSecsSinceEpoch());
}

TEST_F(ReadingHistoryStoreTest, OpeningsFromManyThreadsAreAllKept)
{
    constexpr int kThreads = 4;
    constexpr int kBooksEach = 25;
    QList<QFuture<void>> running;
    for (int thread = 0; thread < kThreads; ++thread) {
        running.append(QtConcurrent::run([this, thread] {
            // Each thread has its own range of ids, thread 2 for example 50 to 74. The 100 entries
            // share one file, so an update that overwrote another would leave fewer than 100.
            for (int book = 0; book < kBooksEach; ++book)
                m_store.markOpened(thread * kBooksEach + book, m_alice, book);
        }));
    }
    for (QFuture<void> &future : running)
        future.waitForFinished();
    EXPECT_EQ(m_store.lastOpened(m_alice).size(), kThreads * kBooksEach);
}

} // namespace
} // namespace tobrin
