// This computer's own reading position of a book against the figure the server or the cache
// lists: the newer of the two is what every list shows, also after a restart and offline.

#include "ProductionStoreTesting.h"

#include "support/FakeBookBytes.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include "store/OwnReadingPositions.h"

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kBook = 1;

std::optional<double> progressIn(const std::vector<BookSummary> &books, qint64 id)
{
    for (const BookSummary &book : books) {
        if (book.id == id)
            return book.readProgress;
    }
    return std::nullopt;
}

class CatalogStoreOwnPositionTest : public TempFolderTest {
protected:
    CatalogStoreOwnPositionTest()
        : server(homeLibrary({readableBook(kBook, u"Tides"_s, u"epub"_s, makeEpub(u"urn:tides"_s, u"Tides"_s, {}))}))
    {
        // Another computer left the book at 17 % an hour ago.
        FakeBook &tides = *server.library().book(kBook);
        tides.readProgress = 17;
        tides.readStatus = u"READING"_s;
        tides.lastReadTime = QDateTime::currentDateTimeUtc().addSecs(-3600);
    }

    TestStore makeStore() { return makeProductionStore(paths(), preferences, keychain); }

    // Every place the store shows the book from: its summary, the list on screen, On This
    // Device and "Continue Reading".
    void expectShownEverywhere(CatalogStore &store, double progress)
    {
        ASSERT_TRUE(store.summary(kBook));
        EXPECT_EQ(store.summary(kBook)->readProgress, progress);
        runTask(store.loadOnDeviceCollection());
        EXPECT_EQ(progressIn(store.books(), kBook), progress);
        EXPECT_EQ(progressIn(store.continueReadingBooks(10), kBook), progress);
    }

    FakeVellacorServer server;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
};

} // namespace

TEST_F(CatalogStoreOwnPositionTest, thisComputersNewerPositionStandsOverTheListedFigureUntilAnotherDeviceReadsOn)
{
    auto store = makeStore();
    runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
    ASSERT_TRUE(store->account());
    runTask(store->downloadBook(kBook));
    runTask(store->loadDetail(kBook, true));
    ASSERT_TRUE(store->bookDetail());
    const BookDetail detail = *store->bookDetail();
    EXPECT_EQ(detail.summary.readProgress, 17);

    // This computer reads to 32 %; the position is written here and not sent yet.
    store->markOpened(kBook, store->clock()->now());
    ReadingProgressUpdate update;
    update.bookId = kBook;
    update.progressValid = true;
    update.epubProgress = EpubProgressPayload{u"epubcfi(/6/4!/4/2/1:0)"_s, std::nullopt, 0.32};
    runTask(store->enqueueReaderProgress(detail, update, store->account()).result());
    EXPECT_EQ(store->bookDetail()->summary.readProgress, 32);

    // Reloaded from the server, which still says 17 %, the book says 32 % everywhere.
    runTask(store->refresh());
    runTask(store->loadDetail(kBook, true));
    EXPECT_EQ(store->bookDetail()->summary.readProgress, 32);
    EXPECT_EQ(progressIn(store->books(), kBook), 32);
    expectShownEverywhere(*store, 32);

    // After a restart, working offline: the lists come from the cache (17 %) and still say 32 %.
    store.reset();
    store = makeStore();
    store->displayPreferences().setWorkOffline(true);
    runTask(store->start());
    runTask(store->loadDetail(kBook, false));
    ASSERT_TRUE(store->bookDetail());
    EXPECT_EQ(store->bookDetail()->summary.readProgress, 32);
    expectShownEverywhere(*store, 32);

    // Another device reads on after this one: its newer figure is the book's.
    FakeBook &tides = *server.library().book(kBook);
    tides.readProgress = 50;
    tides.lastReadTime = QDateTime::currentDateTimeUtc().addSecs(60);
    store->setWorkOffline(false);
    runTask(store->refresh());
    runTask(store->loadDetail(kBook, true));
    EXPECT_EQ(store->bookDetail()->summary.readProgress, 50);
    expectShownEverywhere(*store, 50);
}

// Which figure a book shows: this computer's position when it is at least as new as the
// listed one (or the list gives no time); a book listed as not started becomes one being read.
TEST(OwnReadingPositions, theNewerFigureIsShown)
{
    OwnReadingPositions positions;
    positions.record(1, 0.32, 1000);
    positions.record(1, 0.2, 900); // an older record never replaces a newer one
    positions.record(2, std::numeric_limits<double>::quiet_NaN(), 1000);

    const struct {
        const char *name;
        qint64 id;
        std::optional<double> listed;
        std::optional<Timestamp> listedAt;
        std::optional<QString> status;
        std::optional<double> shown;
        std::optional<QString> shownStatus;
    } cases[] = {
        {"older figure", 1, 17, 500, u"READING"_s, 32, u"READING"_s},
        {"figure without a time", 1, 17, std::nullopt, u"READING"_s, 32, u"READING"_s},
        {"no figure, not started", 1, std::nullopt, std::nullopt, u"UNREAD"_s, 32, u"READING"_s},
        {"finished stays finished", 1, 100, 500, u"READ"_s, 32, u"READ"_s},
        {"newer figure of another device", 1, 50, 1001, u"READING"_s, 50, u"READING"_s},
        {"no position of its own", 2, 17, 500, u"READING"_s, 17, u"READING"_s},
        {"another book", 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        BookSummary book;
        book.id = c.id;
        book.readProgress = c.listed;
        book.lastReadTime = c.listedAt;
        book.readStatus = c.status;
        const BookSummary shown = positions.applied(book);
        EXPECT_EQ(shown.readProgress, c.shown) << c.name;
        EXPECT_EQ(shown.readStatus, c.shownStatus) << c.name;
    }
}
