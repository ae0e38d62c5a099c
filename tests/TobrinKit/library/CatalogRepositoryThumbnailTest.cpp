#include "library/CatalogRepository.h"

#include "RepositoryTesting.h"

#include "library/SqliteDatabase.h"
#include "model/VellacorError.h"
#include "server/MemoryRefreshTokenStore.h"
#include "server/URLSessionVellacorService.h"
#include "support/AtomicFile.h"
#include "support/FakeVellacorServer.h"
#include "support/FakeVellacorService.h"
#include "support/FileTesting.h"
#include "support/PreferenceStore.h"
#include "support/RunTask.h"
#include "support/Sleep.h"
#include "support/TempFolderTest.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <utility>

namespace tobrin {
namespace {

using test::FakeVellacorService;
using test::runTask;
using test::spinFor;
using test::spinUntil;
using Operation = FakeVellacorService::Operation;
using Hold = FakeVellacorService::Hold;
using Cover = std::optional<QByteArray>;

using test::account;
using test::s;

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << qPrintable(writer.errorString());
    return bytes;
}

// A small JPEG cover, its colour telling the books apart.
QByteArray coverOf(qint64 bookID)
{
    QImage image(30, 45, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(int(bookID * 40 % 360), 160, 200));
    return encoded(image, "jpeg");
}

// A 4000 by 3000 PNG: left half red, right half blue.
const QByteArray &largeCover()
{
    static const QByteArray bytes = [] {
        QImage image(4000, 3000, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QPainter painter(&image);
        painter.fillRect(0, 0, 2000, 3000, Qt::red);
        painter.end();
        return encoded(image, "png");
    }();
    return bytes;
}

struct ImageFacts {
    QByteArray format;
    QSize size;
};

ImageFacts factsOf(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return ImageFacts{reader.format(), reader.size()};
}

// What the fake server answers: a cover per book (a missing entry means the server has no
// cover), or one failure for every download; each book's download can be held, and so can
// every book page. A held answer ends with CancellationError when its call is cancelled.
struct Script {
    std::map<qint64, Cover> covers;
    std::exception_ptr coverFailure;
    std::map<qint64, std::shared_ptr<Hold>> coverHolds;
    std::shared_ptr<Hold> pageHold;
    int coversAnswered = 0;
};

QCoro::Task<void> waitFor(std::shared_ptr<Hold> hold, CancellationToken cancel)
{
    while (hold && !hold->isReleased()) {
        auto wait = sleepFor(std::chrono::milliseconds(2), cancel);
        co_await std::move(wait);
    }
}

QCoro::Task<std::any> answer(std::shared_ptr<Script> script, FakeVellacorService::Call call)
{
    if (call.operation == Operation::thumbnail) {
        const qint64 bookID = call.argument<qint64>(s("bookID"));
        const auto hold = script->coverHolds.find(bookID);
        try {
            auto waiting = waitFor(hold == script->coverHolds.end() ? nullptr : hold->second, call.cancel);
            co_await std::move(waiting);
        } catch (...) {
            ++script->coversAnswered;
            throw;
        }
        ++script->coversAnswered;
        if (script->coverFailure)
            std::rethrow_exception(script->coverFailure);
        const auto found = script->covers.find(bookID);
        co_return std::any(found == script->covers.end() ? Cover() : found->second);
    }
    if (call.operation == Operation::books) {
        auto waiting = waitFor(script->pageHold, call.cancel);
        co_await std::move(waiting);
        BookSummary book;
        book.id = 1;
        book.title = s("One");
        book.primaryFileType = s("EPUB");
        PagedResult<BookSummary> page;
        page.content = {book};
        page.size = call.argument<BookQuery>(s("query")).pageSize;
        page.totalElements = 1;
        page.totalPages = 1;
        co_return std::any(page);
    }
    throw VellacorError::invalidResponse(s("not scripted"));
}

// Refresh tokens in memory, whose removal can be made to fail as a keychain's can.
class TokenStore final : public RefreshTokenStoring {
public:
    QCoro::Task<std::optional<QString>> token(VellacorAccount account) override { return m_memory.token(account); }
    QCoro::Task<void> save(QString token, VellacorAccount account) override { return m_memory.save(token, account); }
    QCoro::Task<void> removeToken(VellacorAccount account) override
    {
        if (failRemoval)
            return failing();
        return m_memory.removeToken(account);
    }

    bool failRemoval = false;

private:
    static QCoro::Task<void> failing()
    {
        auto turn = sleepFor(std::chrono::milliseconds(0));
        co_await std::move(turn);
        throw std::runtime_error("the keychain refused");
    }
    MemoryRefreshTokenStore m_memory;
};

// The one image worker, kept busy until release(): a downloaded cover then waits for its
// re-encoding. Released and drained when the test ends in any case.
struct HeldImageWorker {
    QSemaphore busy;
    QThreadPool pool;
    bool released = false;

    HeldImageWorker()
    {
        pool.setMaxThreadCount(1);
        pool.start([this] { busy.acquire(); });
    }
    ~HeldImageWorker()
    {
        release();
        pool.waitForDone();
    }
    HeldImageWorker(const HeldImageWorker &) = delete;
    HeldImageWorker &operator=(const HeldImageWorker &) = delete;

    void release()
    {
        if (!std::exchange(released, true))
            busy.release();
    }
};

class CatalogRepositoryThumbnailTest : public test::TempFolderTest {
protected:
    CatalogRepositoryThumbnailTest()
    {
        service->setHandler([script = script](FakeVellacorService::Call call) { return answer(script, call); });
        session = std::make_shared<VellacorSession>(service, tokens, accounts, account("alice"), clock);
        runTask(tokens->save(s("r-alice"), account("alice")));
        service->answerEveryRefresh(FakeVellacorService::TokenReply::success({s("a-alice"), s("r-alice"), 3600, {}}));
        repository = makeRepository(cache);
    }

    std::unique_ptr<CatalogRepository> makeRepository(std::shared_ptr<CatalogCache> withCache)
    {
        return std::make_unique<CatalogRepository>(service, session, std::move(withCache), clock, books);
    }

    // Signs in as `user`, whose requests then carry "a-<user>".
    void signIn(const char *user)
    {
        service->answerLogin(
            FakeVellacorService::TokenReply::success({s("a-") + s(user), s("r-") + s(user), 3600, {}}));
        runTask(session->login(s("10.0.0.5:6060"), s(user), s("secret")));
    }

    QString currentFile(qint64 bookID, const char *revision, const char *user = "alice") const
    {
        return cache->thumbnailFolder(account(user)) + QLatin1Char('/') +
            CatalogCache::thumbnailFileName(bookID, s(revision));
    }
    QString legacyFile(qint64 bookID, const char *revision, const char *user = "alice") const
    {
        return cache->thumbnailFolder(account(user)) + QLatin1Char('/') +
            CatalogCache::legacyThumbnailFileName(bookID, s(revision));
    }

    std::vector<qint64> coverCallIDs() const
    {
        std::vector<qint64> ids;
        for (const auto &call : service->calls(Operation::thumbnail))
            ids.push_back(call.argument<qint64>(s("bookID")));
        return ids;
    }

    std::shared_ptr<Hold> holdCover(qint64 bookID)
    {
        auto hold = std::make_shared<Hold>();
        script->coverHolds[bookID] = hold;
        return hold;
    }

    // Covers 1 to `last` on the server, each held until released.
    std::map<qint64, std::shared_ptr<Hold>> heldCovers(qint64 last)
    {
        std::map<qint64, std::shared_ptr<Hold>> holds;
        for (qint64 id = 1; id <= last; ++id) {
            script->covers[id] = coverOf(id);
            holds[id] = holdCover(id);
        }
        return holds;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<FakeVellacorService> service = std::make_shared<FakeVellacorService>();
    std::shared_ptr<TokenStore> tokens = std::make_shared<TokenStore>();
    std::shared_ptr<VellacorAccountStore> accounts =
        std::make_shared<VellacorAccountStore>(std::make_shared<MemoryPreferenceStore>());
    std::shared_ptr<CatalogCache> cache = std::make_shared<CatalogCache>(pathIn(s("Catalog")), clock);
    std::shared_ptr<BookCache> books = std::make_shared<BookCache>(pathIn(s("Books")), paths());
    std::shared_ptr<VellacorSession> session;
    std::unique_ptr<CatalogRepository> repository;
};

template<typename T>
VellacorError::Kind failureKind(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const VellacorError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "the task did not fail with a VellacorError";
    return VellacorError::Kind::invalidResponse;
}

// --- Downloads ----------------------------------------------------------------------------

TEST_F(CatalogRepositoryThumbnailTest, DownloadsRunFourAtATimeAndOfThoseWaitingTheLastAskedForStartsFirst)
{
    // As after a fast scroll: the covers asked for last (the rows now on screen) go before those
    // of the rows that passed, and a cover asked for again moves to the front.
    std::map<qint64, std::shared_ptr<Hold>> holds = heldCovers(7);
    std::vector<QCoro::Task<Cover>> requests;
    for (qint64 id = 1; id <= 7; ++id)
        requests.push_back(repository->thumbnail(id, s("100")));

    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::thumbnail) == 4; }));
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(coverCallIDs(), (std::vector<qint64>{1, 2, 3, 4}));
    auto askedAgain = repository->thumbnail(5, s("100"));
    // Files are read one after another on one thread: once this read has answered, the request
    // above has found the download it joins.
    EXPECT_EQ(runTask(repository->thumbnail(8, s("100"), {}, false)), std::nullopt);

    // Whichever download ends, its permit goes to the waiter asked for last.
    holds[4]->release();
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::thumbnail) == 5; }));
    holds[1]->release();
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::thumbnail) == 6; }));
    holds[2]->release();
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::thumbnail) == 7; }));
    EXPECT_EQ(coverCallIDs(), (std::vector<qint64>{1, 2, 3, 4, 5, 7, 6}));

    for (auto &[id, hold] : holds)
        hold->release();
    for (qint64 id = 1; id <= 7; ++id) {
        const Cover cover = runTask(std::move(requests[std::size_t(id - 1)]));
        ASSERT_TRUE(cover.has_value()) << id;
        EXPECT_EQ(factsOf(*cover).format, QByteArray("jpeg")) << id;
        EXPECT_EQ(test::contents(currentFile(id, "100")), cover) << id;
    }
    // A joiner's: the thumbnail the first caller stored.
    EXPECT_EQ(runTask(std::move(askedAgain)), test::contents(currentFile(5, "100")));
    EXPECT_EQ(service->count(Operation::thumbnail), 7);
}

// A row asks for its cover and leaves the screen before the file has been looked for (a fast
// scroll while the one reader is busy): its download, once queued, waits behind those of the
// rows still on screen, however the two moves and the read interleave.
struct LeavingCase {
    const char *name;
    std::vector<qint64> asked;  // after 5 and 6 wait for a download
    std::vector<qint64> behind; // then, before any of those files has been looked for
    std::vector<qint64> served; // the order of the downloads after 1 to 4
};

void PrintTo(const LeavingCase &c, std::ostream *out)
{
    *out << c.name;
}

class CatalogRepositoryThumbnailOrderTest : public CatalogRepositoryThumbnailTest,
                                            public testing::WithParamInterface<LeavingCase> { };

TEST_P(CatalogRepositoryThumbnailOrderTest, ARowThatLeavesWhileItsCoverIsLookedForOnDiskWaitsBehindTheRowsOnScreen)
{
    const LeavingCase &c = GetParam();
    std::map<qint64, std::shared_ptr<Hold>> holds = heldCovers(8);
    std::vector<QCoro::Task<Cover>> requests;
    for (qint64 id = 1; id <= 6; ++id)
        requests.push_back(repository->thumbnail(id, s("100")));
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::thumbnail) == 4; }));
    // Files are read one after another on one thread: once this read has answered, every
    // request above waits for its download.
    EXPECT_EQ(runTask(repository->thumbnail(-1, s("100"), {}, false)), std::nullopt);

    for (const qint64 id : c.asked)
        requests.push_back(repository->thumbnail(id, s("100")));
    for (const qint64 id : c.behind)
        repository->putCoverBehind(id, s("100"));
    EXPECT_EQ(runTask(repository->thumbnail(-1, s("100"), {}, false)), std::nullopt);

    // One download at a time from here on: each ending hands its permit to the next.
    holds[1]->release();
    std::vector<qint64> served;
    for (std::size_t next = 5; next < 5 + c.served.size(); ++next) {
        ASSERT_TRUE(spinUntil([&] { return std::size_t(service->count(Operation::thumbnail)) == next; }));
        served.push_back(coverCallIDs().back());
        holds[served.back()]->release();
    }
    EXPECT_EQ(served, c.served);
    for (auto &[id, hold] : holds)
        hold->release();
    for (QCoro::Task<Cover> &request : requests)
        EXPECT_TRUE(runTask(std::move(request)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Moves, CatalogRepositoryThumbnailOrderTest,
                         testing::Values(LeavingCase{"aRowThatPassed", {7}, {7}, {6, 5, 7}},
                                         LeavingCase{"aRowThatCameBackAndLeftAgain", {5}, {5}, {6, 5}},
                                         LeavingCase{"rowsOnScreenThatStay", {7, 5}, {}, {5, 7, 6}},
                                         LeavingCase{"ofTwoThatLeftTheLastToLeaveFirst", {7, 8}, {8, 7}, {6, 5, 7, 8}}),
                         [](const testing::TestParamInfo<LeavingCase> &info) { return std::string(info.param.name); });

TEST_F(CatalogRepositoryThumbnailTest, IdenticalRequestsShareOneDownloadAndOneReencodingThatTheFirstStores)
{
    script->covers[7] = largeCover();
    const auto hold = holdCover(7);

    auto first = repository->thumbnail(7, s("1.5"));
    auto joiner = repository->thumbnail(7, s("1.5"));
    hold->release();
    const Cover reencoded = runTask(std::move(first));
    const Cover joined = runTask(std::move(joiner));

    EXPECT_EQ(service->count(Operation::thumbnail), 1);
    ASSERT_TRUE(reencoded.has_value());
    EXPECT_EQ(factsOf(*reencoded).format, QByteArray("jpeg"));
    EXPECT_EQ(factsOf(*reencoded).size, QSize(1024, 768));
    EXPECT_EQ(joined, reencoded);
    EXPECT_EQ(test::contents(currentFile(7, "1.5")), reencoded);

    // Another revision is another download, and its file replaces the book's older cover.
    runTask(repository->thumbnail(7, s("2")));
    EXPECT_EQ(service->count(Operation::thumbnail), 2);
    EXPECT_EQ(test::contents(currentFile(7, "1.5")), std::nullopt);
    service->clearCalls();
    const Cover again = runTask(repository->thumbnail(7, s("2")));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(factsOf(*again).size, QSize(1024, 768));
    EXPECT_EQ(test::contents(currentFile(7, "2")), again);
    EXPECT_TRUE(service->calls().isEmpty());
}

TEST_F(CatalogRepositoryThumbnailTest, ARequestWhileTheCoverIsBeingStoredTakesItWithoutASecondDownload)
{
    // The cover arrives, and its re-encoding waits for the one image worker: there is no file
    // yet.
    HeldImageWorker worker;
    repository->setImageWorkers(&worker.pool);
    script->covers[7] = largeCover();

    auto first = repository->thumbnail(7, s("1"));
    ASSERT_TRUE(spinUntil([&] { return script->coversAnswered == 1; }));
    spinFor(std::chrono::milliseconds(50));
    auto late = repository->thumbnail(7, s("1"));
    worker.release();

    const Cover stored = runTask(std::move(first));
    const Cover taken = runTask(std::move(late));
    EXPECT_EQ(service->count(Operation::thumbnail), 1);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(factsOf(*stored).size, QSize(1024, 768));
    EXPECT_EQ(taken, stored);
    EXPECT_EQ(test::contents(currentFile(7, "1")), stored);
}

TEST_F(CatalogRepositoryThumbnailTest, StoredFilesAndFallbacksWhenTheServerCannotHelp)
{
    enum class Server { noCover, offline, notAnImage };
    // notOffline: a cover's failure says nothing of the connection (a proxy may refuse images
    // alone), so the server is never said to be away for it.
    enum class State { unchanged, connected, notOffline };
    struct Case {
        const char *name;
        Server server;
        std::optional<QByteArray> storedCurrent;
        std::optional<QByteArray> storedLegacy;
        std::optional<Cover> expected; // none: the download's failure is thrown
        int downloads;
        State state;
        std::optional<QByteArray> currentAfter;
    };
    const QByteArray notAnImage("<html>not a cover</html>");
    const std::vector<Case> cases{
        {"offline without a stored file fails", Server::offline, {}, {}, std::nullopt, 1, State::notOffline, {}},
        {"a stored cover is served as it is, without the server", Server::offline, QByteArray("stored, not JPEG"),
         QByteArray("older"), Cover(QByteArray("stored, not JPEG")), 0, State::unchanged,
         QByteArray("stored, not JPEG")},
        {"offline falls back to the older file",
         Server::offline,
         {},
         QByteArray("older"),
         Cover(QByteArray("older")),
         1,
         State::notOffline,
         {}},
        {"no cover falls back to the older file",
         Server::noCover,
         {},
         QByteArray("older"),
         Cover(QByteArray("older")),
         1,
         State::connected,
         {}},
        {"no cover and no file is nothing", Server::noCover, {}, {}, Cover(), 1, State::connected, {}},
        // Bytes that are no picture are the download's failure: nothing is stored.
        {"bytes that do not decode fall back to the older file",
         Server::notAnImage,
         {},
         QByteArray("older"),
         Cover(QByteArray("older")),
         1,
         State::connected,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(repository->purgeThumbnails());
        if (c.storedCurrent)
            test::put(currentFile(3, "9"), *c.storedCurrent);
        if (c.storedLegacy)
            test::put(legacyFile(3, "9"), *c.storedLegacy);
        script->covers.clear();
        script->coverFailure = nullptr;
        switch (c.server) {
        case Server::noCover:
            break;
        case Server::offline:
            script->coverFailure = std::make_exception_ptr(VellacorError::offline(s("The server cannot be reached.")));
            break;
        case Server::notAnImage:
            script->covers[3] = notAnImage;
            break;
        }
        service->clearCalls();
        const ConnectionState before = session->connectionState();

        if (c.expected) {
            EXPECT_EQ(runTask(repository->thumbnail(3, s("9"))), *c.expected);
        } else {
            EXPECT_EQ(failureKind(repository->thumbnail(3, s("9"))), VellacorError::Kind::offline);
        }
        EXPECT_EQ(service->count(Operation::thumbnail), c.downloads);
        switch (c.state) {
        case State::unchanged:
            EXPECT_EQ(session->connectionState(), before);
            break;
        case State::connected:
            EXPECT_EQ(session->connectionState(), ConnectionState::connected());
            break;
        case State::notOffline:
            EXPECT_FALSE(session->connectionState().isOffline());
            break;
        }
        EXPECT_EQ(test::contents(currentFile(3, "9")), c.currentAfter);
    }
}

TEST_F(CatalogRepositoryThumbnailTest, OnlyTheCallerThatStartedTheDownloadMayFallBack)
{
    test::put(legacyFile(5, "1"), "older");
    script->coverFailure = std::make_exception_ptr(VellacorError::offline(s("gone")));
    const auto hold = holdCover(5);
    CancellationSource giveUp;

    auto starter = repository->thumbnail(5, s("1"), giveUp.token());
    auto joiner = repository->thumbnail(5, s("1"));
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::thumbnail) == 1; }));
    // The starter gives up: no older cover in its place; the download goes on for the joiner,
    // which receives its failure rather than a fallback.
    giveUp.cancel();
    EXPECT_THROW(runTask(std::move(starter)), CancellationError);
    hold->release();
    EXPECT_EQ(failureKind(std::move(joiner)), VellacorError::Kind::offline);
    EXPECT_FALSE(service->calls(Operation::thumbnail).at(0).cancel.isCancelled());

    // Not cancelled, the starter of the next download falls back.
    EXPECT_EQ(runTask(repository->thumbnail(5, s("1"))), Cover(QByteArray("older")));
    EXPECT_EQ(service->count(Operation::thumbnail), 2);
}

TEST_F(CatalogRepositoryThumbnailTest, WithoutAnAccountOrACache)
{
    script->covers[2] = coverOf(2);
    const auto uncached = makeRepository(nullptr);
    const Cover first = runTask(uncached->thumbnail(2, s("1")));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(factsOf(*first).format, QByteArray("jpeg"));
    EXPECT_EQ(runTask(uncached->thumbnail(2, s("1"))), first);
    EXPECT_EQ(service->count(Operation::thumbnail), 2); // nothing stored, so asked every time
    EXPECT_EQ(runTask(uncached->cacheDiskUsage()), 0);
    runTask(uncached->purgeThumbnails());

    test::put(currentFile(2, "1"), "stored");
    runTask(session->signOut());
    service->clearCalls();
    const ConnectionState before = session->connectionState();
    EXPECT_EQ(failureKind(repository->thumbnail(2, s("1"))), VellacorError::Kind::authenticationRequired);
    EXPECT_EQ(runTask(repository->cacheDiskUsage()), 0);
    runTask(repository->purgeThumbnails());
    EXPECT_EQ(test::contents(currentFile(2, "1")), QByteArray("stored"));
    EXPECT_TRUE(service->calls().isEmpty());
    EXPECT_EQ(session->connectionState(), before);
}

TEST_F(CatalogRepositoryThumbnailTest, DiskUsageCountsTheAccountsCoversAndPurgingEmptiesTheirFolder)
{
    EXPECT_EQ(runTask(repository->cacheDiskUsage()), 0); // no folder yet
    test::put(currentFile(1, "1"), QByteArray(100, 'a'));
    test::put(legacyFile(2, "1"), QByteArray(20, 'b'));
    test::put(cache->thumbnailFolder(account("alice")) + s("/.hidden"), QByteArray(7, 'c'));
    test::put(currentFile(1, "1", "bob"), QByteArray(50, 'd'));
    EXPECT_EQ(runTask(repository->cacheDiskUsage()), 120);

    runTask(repository->purgeThumbnails());
    EXPECT_EQ(runTask(repository->cacheDiskUsage()), 0);
    EXPECT_TRUE(QFileInfo(cache->thumbnailFolder(account("alice"))).isDir());
    EXPECT_EQ(test::namesIn(cache->thumbnailFolder(account("alice"))), QStringList());
    EXPECT_EQ(test::contents(currentFile(1, "1", "bob")), QByteArray(50, 'd'));

    // A file where the folder must be made again: the purge says so.
    QDir(cache->thumbnailsPath()).removeRecursively();
    test::put(cache->thumbnailsPath(), "in the way");
    EXPECT_THROW(runTask(repository->purgeThumbnails()), FileWriteError);
}

TEST_F(CatalogRepositoryThumbnailTest, ADownloadIsStoredOnlyForTheAccountItWasMadeFor)
{
    std::vector<QCoro::Task<Cover>> requests;
    for (qint64 id = 1; id <= 5; ++id) {
        script->covers[id] = coverOf(id);
        holdCover(id);
        requests.push_back(repository->thumbnail(id, s("1")));
    }
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::thumbnail) == 4; }));

    // Bob signs in while alice's fifth download still waits for a permit.
    runTask(session->signOut());
    signIn("bob");
    for (auto &[id, hold] : script->coverHolds)
        hold->release();
    for (auto &request : requests)
        EXPECT_EQ(failureKind(std::move(request)), VellacorError::Kind::authenticationRequired);

    EXPECT_EQ(service->bearerTokens(Operation::thumbnail), QStringList(4, s("a-alice")));
    EXPECT_FALSE(QFileInfo::exists(cache->thumbnailFolder(account("alice"))));
    EXPECT_FALSE(QFileInfo::exists(cache->thumbnailFolder(account("bob"))));

    // Bob's own request is his own download.
    const Cover bobs = runTask(repository->thumbnail(5, s("1")));
    EXPECT_EQ(service->bearerTokens(Operation::thumbnail).last(), s("a-bob"));
    EXPECT_EQ(test::contents(currentFile(5, "1", "bob")), bobs);
}

// --- Sign-out purge -----------------------------------------------------------------------

TEST_F(CatalogRepositoryThumbnailTest, TheSignOutPurgeCancelsEverythingInFlightAndLaterRequestsStartAfresh)
{
    test::put(currentFile(9, "1"), "stored");
    BookFile edition;
    edition.id = 80;
    edition.fileExtension = s("epub");
    runTask(books->store(account("alice"), 8, edition, DownloadedBookFile{QByteArray("a book"), {}, {}}));
    runTask(books->setPinned(account("alice"), 8, true));
    cache->save(BookDetail{}, CatalogResourceKey::bookDetail(9), account("alice"));
    cache->save(BookDetail{}, CatalogResourceKey::bookDetail(9), account("bob"));
    for (qint64 id = 1; id <= 5; ++id) {
        script->covers[id] = coverOf(id);
        holdCover(id);
    }
    script->pageHold = std::make_shared<Hold>();
    const BookQuery query = CatalogRepository::listingQuery(CatalogScope::all(), 50);

    std::vector<QCoro::Task<Cover>> covers;
    for (qint64 id = 1; id <= 5; ++id) // the fifth waits at the gate
        covers.push_back(repository->thumbnail(id, s("1")));
    covers.push_back(repository->thumbnail(1, s("1"))); // joins the first
    auto page = repository->books(query, 0);
    auto pageJoiner = repository->books(query, 0);
    auto index = repository->readableIndex(CatalogScope::all());
    ASSERT_TRUE(
        spinUntil([&] { return service->count(Operation::thumbnail) == 4 && service->count(Operation::books) == 2; }));

    runTask(repository->signOutAndPurge());

    for (auto &cover : covers)
        EXPECT_THROW(runTask(std::move(cover)), CancellationError);
    EXPECT_THROW(runTask(std::move(page)), CancellationError);
    EXPECT_THROW(runTask(std::move(pageJoiner)), CancellationError);
    EXPECT_THROW(runTask(std::move(index)), CancellationError);
    for (const auto &call : service->calls()) {
        if (call.operation == Operation::thumbnail || call.operation == Operation::books) {
            EXPECT_TRUE(call.cancel.isCancelled()) << qPrintable(FakeVellacorService::operationName(call.operation));
        }
    }
    EXPECT_EQ(service->count(Operation::thumbnail), 4); // the queued one never reached the server
    EXPECT_EQ(session->currentAccount(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(cache->thumbnailFolder(account("alice"))));
    EXPECT_EQ(cache->value<BookDetail>(CatalogResourceKey::bookDetail(9), account("alice")), std::nullopt);
    EXPECT_EQ(cache->value<BookDetail>(CatalogResourceKey::bookDetail(9), account("bob")), BookDetail{});

    // Signed in again: the books on this computer and their pins are still there, the same
    // requests start afresh, and the gate has all its permits back.
    signIn("alice");
    EXPECT_EQ(runTask(books->onDeviceIDs(account("alice"))), QSet<qint64>{8});
    EXPECT_EQ(runTask(books->pinnedBookIDs(account("alice"))), QSet<qint64>{8});
    service->clearCalls();
    std::vector<QCoro::Task<Cover>> again;
    for (qint64 id = 1; id <= 4; ++id) {
        script->coverHolds[id] = std::make_shared<Hold>();
        again.push_back(repository->thumbnail(id, s("1")));
    }
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::thumbnail) == 4; }));
    for (auto &[id, hold] : script->coverHolds)
        hold->release();
    for (auto &cover : again)
        EXPECT_TRUE(runTask(std::move(cover)).has_value());
    script->pageHold->release();
    EXPECT_EQ(runTask(repository->books(query, 0)).content.size(), 1u);
    EXPECT_EQ(runTask(repository->readableIndex(CatalogScope::all()))->size(), 1u);
    EXPECT_EQ(service->count(Operation::books), 2);

    // Signing out twice: nothing to purge, and no failure.
    runTask(repository->signOutAndPurge());
    runTask(repository->signOutAndPurge());
    EXPECT_FALSE(QFileInfo::exists(cache->thumbnailFolder(account("alice"))));
}

TEST_F(CatalogRepositoryThumbnailTest, NothingIsStoredForAnAccountAfterItsPurge)
{
    // The cover arrives, and its re-encoding waits for the one image worker.
    HeldImageWorker worker;
    repository->setImageWorkers(&worker.pool);
    script->covers[4] = coverOf(4);

    auto request = repository->thumbnail(4, s("1"));
    ASSERT_TRUE(spinUntil([&] { return script->coversAnswered == 1; }));
    runTask(repository->signOutAndPurge());
    // Even the same account signed in again does not receive the purged account's download.
    signIn("alice");
    worker.release();
    EXPECT_THROW(runTask(std::move(request)), CancellationError);
    worker.pool.waitForDone();
    EXPECT_EQ(test::contents(currentFile(4, "1")), std::nullopt);
}

TEST_F(CatalogRepositoryThumbnailTest, ASignOutOrPurgeThatFailsLeavesTheWorkInFlight)
{
    script->covers[1] = coverOf(1);
    const BookQuery query = CatalogRepository::listingQuery(CatalogScope::all(), 50);

    {
        SCOPED_TRACE("the refresh token cannot be removed");
        const auto hold = holdCover(1);
        auto cover = repository->thumbnail(1, s("1"));
        ASSERT_TRUE(spinUntil([&] { return service->count(Operation::thumbnail) == 1; }));
        tokens->failRemoval = true;
        EXPECT_THROW(runTask(repository->signOutAndPurge()), std::runtime_error);
        tokens->failRemoval = false;

        // Still signed in: an identical request joins the download in flight.
        auto joiner = repository->thumbnail(1, s("1"));
        spinFor(std::chrono::milliseconds(20));
        EXPECT_EQ(service->count(Operation::thumbnail), 1);
        EXPECT_FALSE(service->calls(Operation::thumbnail).at(0).cancel.isCancelled());
        hold->release();
        // The attempted sign-out ended the session the download was begun in.
        EXPECT_EQ(failureKind(std::move(cover)), VellacorError::Kind::authenticationRequired);
        EXPECT_EQ(failureKind(std::move(joiner)), VellacorError::Kind::authenticationRequired);
    }
    {
        SCOPED_TRACE("the cache rows cannot be deleted");
        signIn("alice");
        service->clearCalls();
        const auto hold = holdCover(1);
        script->pageHold = std::make_shared<Hold>();
        auto cover = repository->thumbnail(1, s("1"));
        auto page = repository->books(query, 0);
        ASSERT_TRUE(spinUntil(
            [&] { return service->count(Operation::thumbnail) == 1 && service->count(Operation::books) == 1; }));
        SqliteDatabase(cache->databasePath()).execute(s("DROP TABLE catalog_resources"));
        EXPECT_THROW(runTask(repository->signOutAndPurge()), CatalogCacheError);

        EXPECT_EQ(session->currentAccount(), std::nullopt);
        for (const auto &call : service->calls())
            EXPECT_FALSE(call.cancel.isCancelled());
        hold->release();
        script->pageHold->release();
        // Not cancelled: they end as work of a session that has gone does.
        EXPECT_EQ(failureKind(std::move(cover)), VellacorError::Kind::authenticationRequired);
        EXPECT_EQ(failureKind(std::move(page)), VellacorError::Kind::authenticationRequired);
    }
}

// --- Against the local server -------------------------------------------------------------

TEST(CatalogRepositoryThumbnailServer, CoversComeFromEitherPathAndStayAvailableOffline)
{
    QTemporaryDir folder;
    test::FakeLibraryOptions libraryOptions;
    libraryOptions.bookCount = 3;
    test::FakeLibrary library = test::FakeLibrary::generate(libraryOptions);
    library.books[0].cover = test::FakeCover::full;
    library.books[1].cover = test::FakeCover::thumbnailOnly;
    library.books[2].cover = test::FakeCover::none;
    const qint64 full = library.books[0].id;
    const qint64 small = library.books[1].id;
    const qint64 none = library.books[2].id;
    auto server = std::make_unique<test::FakeVellacorServer>(std::move(library));

    QNetworkAccessManager network;
    auto service = std::make_shared<URLSessionVellacorService>(&network);
    auto accounts = std::make_shared<VellacorAccountStore>(std::make_shared<MemoryPreferenceStore>());
    auto session = std::make_shared<VellacorSession>(service, std::make_shared<MemoryRefreshTokenStore>(), accounts);
    auto cache = std::make_shared<CatalogCache>(folder.filePath(s("Catalog")));
    CatalogRepository repository(service, session, cache);
    runTask(repository.login(server->origin().toString(), server->options().username, server->options().password));

    const Cover fullCover = runTask(repository.thumbnail(full, s("none")));
    const Cover smallCover = runTask(repository.thumbnail(small, s("none")));
    ASSERT_TRUE(fullCover.has_value());
    ASSERT_TRUE(smallCover.has_value());
    EXPECT_EQ(factsOf(*fullCover).size, QSize(300, 450));
    EXPECT_EQ(factsOf(*smallCover).size, QSize(100, 150));
    EXPECT_EQ(runTask(repository.thumbnail(none, s("none"))), std::nullopt);
    EXPECT_GT(runTask(repository.cacheDiskUsage()), 0);

    server.reset();
    EXPECT_EQ(runTask(repository.thumbnail(full, s("none"))), fullCover);
    EXPECT_EQ(runTask(repository.thumbnail(small, s("none"))), smallCover);
    EXPECT_THROW(runTask(repository.thumbnail(none, s("none"))), VellacorError);
}

} // namespace
} // namespace tobrin
