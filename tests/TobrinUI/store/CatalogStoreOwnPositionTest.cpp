// This computer's own reading position of a book against the figure the server or the cache
// lists: what every screen shows, while the summaries and details keep the server's figure for
// the progress check.

#include "ProductionStoreTesting.h"

#include "support/FakeBookBytes.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include "browse/CatalogBookListModel.h"
#include "store/OwnReadingPositions.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kBook = 1;
const QString kSeries = u"Sea"_s;

std::optional<BookSummary> bookIn(const std::vector<BookSummary> &books, qint64 id)
{
    for (const BookSummary &book : books) {
        if (book.id == id)
            return book;
    }
    return std::nullopt;
}

class CatalogStoreOwnPositionTest : public TempFolderTest {
protected:
    CatalogStoreOwnPositionTest()
        : server(homeLibrary({readableBook(kBook, u"Tides"_s, u"epub"_s, makeEpub(u"urn:tides"_s, u"Tides"_s, {}))}))
    {
        // Another computer left the book at 17 %, by a server clock well ahead of this one's.
        FakeBook &tides = *server.library().book(kBook);
        tides.readProgress = 17;
        tides.readStatus = u"READING"_s;
        tides.lastReadTime = QDateTime::currentDateTimeUtc().addDays(1);
        tides.seriesName = kSeries;
        tides.seriesNumber = 1;
    }

    TestStore makeStore() { return makeProductionStore(paths(), preferences, keychain); }

    // A new run of the application, working offline, with the book page open.
    void restartOffline(TestStore &store)
    {
        store.reset();
        store = makeStore();
        store->displayPreferences().setWorkOffline(true);
        runTask(store->start());
        runTask(store->loadDetail(kBook, false));
    }

    // The figure each screen shows for the book: the book page, the grid and list (one model),
    // On This Device, "Continue Reading", the series rail and another rail. Each is asked of the
    // store as the screen asks it.
    // A series list, once loaded, is not loaded again by a refresh: `series` false leaves it out.
    void expectShownEverywhere(CatalogStore &store, double percent, const char *when, bool series = true)
    {
        SCOPED_TRACE(when);
        ASSERT_TRUE(store.bookDetail());
        EXPECT_EQ(store.shownProgress(store.bookDetail()->summary).percent, percent) << "book page";

        runTask(store.refresh());
        CatalogBookListModel model(store);
        QAbstractItemModelTester tester(&model);
        const int row = model.row(kBook);
        ASSERT_GE(row, 0);
        EXPECT_EQ(model.index(row, 0).data(CatalogBookListModel::ReadProgressRole).toDouble(), percent) << "grid, list";

        runTask(store.loadOnDeviceCollection());
        const std::optional<BookSummary> onDevice = bookIn(store.books(), kBook);
        ASSERT_TRUE(onDevice);
        EXPECT_EQ(store.shownProgress(*onDevice).percent, percent) << "On This Device";

        const std::optional<BookSummary> continuing = bookIn(store.continueReadingBooks(10), kBook);
        ASSERT_TRUE(continuing);
        EXPECT_EQ(store.shownProgress(*continuing).percent, percent) << "Continue Reading";

        if (series) {
            runTask(store.loadSeriesBooksIfNeeded(kSeries));
            const std::optional<BookSummary> inSeries = bookIn(store.seriesBooks().value(kSeries), kBook);
            ASSERT_TRUE(inSeries);
            EXPECT_EQ(store.shownProgress(*inSeries).percent, percent) << "series rail";
        }

        const std::optional<BookSummary> added = bookIn(runTask(store.recentlyAddedBooks(10)), kBook);
        ASSERT_TRUE(added);
        EXPECT_EQ(store.shownProgress(*added).percent, percent) << "Recently Added";
    }

    // The server's figure as the store received it: what the progress check is handed.
    double received(CatalogStore &store)
    {
        runTask(store.loadDetail(kBook, true));
        return store.bookDetail()->summary.readProgress.value_or(-1);
    }

    FakeVellacorServer server;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
};

ReadingProgressUpdate epubUpdate(double fraction)
{
    ReadingProgressUpdate update;
    update.bookId = kBook;
    update.progressValid = true;
    update.epubProgress = EpubProgressPayload{u"epubcfi(/6/4!/4/2/1:0)"_s, std::nullopt, fraction};
    return update;
}

} // namespace

TEST_F(CatalogStoreOwnPositionTest, screensShowTheNewerOfTheTwoAndTheStoreKeepsTheServersFigure)
{
    auto store = makeStore();
    runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
    ASSERT_TRUE(store->account());
    runTask(store->downloadBook(kBook));
    store->markOpened(kBook, store->clock()->now());
    EXPECT_EQ(received(*store), 17);
    expectShownEverywhere(*store, 17, "nothing read here");

    // Working offline, this computer reads to 32 %; the position waits in the outbox. The
    // server's later time of its own figure does not hide it, and a reload of the 17 % does not
    // bring it back.
    store->setWorkOffline(true);
    const BookDetail detail = *store->bookDetail();
    runTask(store->enqueueReaderProgress(detail, epubUpdate(0.32), store->account()).result());
    expectShownEverywhere(*store, 32, "waiting in the outbox");
    EXPECT_EQ(received(*store), 17);

    // After a restart, working offline: the lists come from the cache (17 %) and still say 32 %.
    restartOffline(store);
    expectShownEverywhere(*store, 32, "offline after a restart");

    // Online again, the position is sent; the server now lists it.
    store->setWorkOffline(false);
    runTask(store->retryPendingProgress());
    EXPECT_EQ(server.library().book(kBook)->readProgress, 32);
    EXPECT_EQ(received(*store), 32);
    expectShownEverywhere(*store, 32, "sent");

    // Restarted offline again, with nothing waiting: copies the cache kept from before the send
    // (the series list says 17 %) still show this computer's place, which came in later.
    restartOffline(store);
    expectShownEverywhere(*store, 32, "offline, nothing waiting");
    store->setWorkOffline(false);

    // Another device reads on to 60 % and its server keeps the time of the figure unchanged
    // (or its clock is behind this computer's): the screens show 60 % once it comes in, and
    // the check is handed 60 %, not this computer's 32 %.
    server.library().book(kBook)->readProgress = 60;
    server.library().book(kBook)->lastReadTime = QDateTime::currentDateTimeUtc().addDays(-1);
    EXPECT_EQ(received(*store), 60);
    expectShownEverywhere(*store, 60, "another device read on", false);
}

// Which figure a screen shows. Times are this computer's: when it took its position and when
// the listed figure first came in; the server's time of its figure is never looked at.
TEST(OwnReadingPositions, theListedFigureStandsOnlyWhenItCameInAfterThisComputersPosition)
{
    const auto summary = [](std::optional<double> percent, std::optional<QString> status) {
        BookSummary book;
        book.id = 1;
        book.readProgress = percent;
        book.readStatus = std::move(status);
        book.lastReadTime = 1e12; // far ahead of every time below: never compared
        return book;
    };
    const struct {
        const char *name;
        std::optional<Timestamp> listedAt; // when the figure came in; none: never listed here
        Timestamp takenAt;
        bool waiting;
        std::optional<double> listed;
        std::optional<QString> status;
        std::optional<double> shown;
        QString shownStatus;
    } cases[] = {
        {"position taken after the figure came in", 100, 200, false, 17, u"READING"_s, 32, u"READING"_s},
        {"figure came in after the position", 300, 200, false, 50, u"READING"_s, 50, u"READING"_s},
        {"...unless the position waits to be sent", 300, 200, true, 50, u"READING"_s, 32, u"READING"_s},
        {"figure never listed here (the cache's)", std::nullopt, 200, false, 17, u"READING"_s, 32, u"READING"_s},
        {"not started becomes being read", 100, 200, false, std::nullopt, u"UNREAD"_s, 32, u"READING"_s},
        {"finished stays finished", 100, 200, false, 100, u"READ"_s, 32, u"READ"_s},
        {"within one tick of the clock, the later event", 200, 200, false, 50, u"READING"_s, 50, u"READING"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OwnReadingPositions positions;
        const BookSummary book = summary(c.listed, c.status);
        // The events in the order they happen on this computer (the figure last on a tie).
        const bool listedFirst = c.listedAt && *c.listedAt < c.takenAt;
        if (listedFirst)
            positions.listed(book, *c.listedAt);
        positions.record(1, 0.32, c.takenAt);
        if (c.listedAt && !listedFirst)
            positions.listed(book, *c.listedAt);
        if (c.waiting)
            positions.markWaiting(1);
        const ShownProgress shown = positions.shown(book);
        EXPECT_EQ(shown.percent, c.shown);
        EXPECT_EQ(shown.readStatus, c.shownStatus);
        EXPECT_EQ(shown.isOwn, c.shown == 32);
        if (shown.isOwn) {
            EXPECT_EQ(shown.lastRead, c.takenAt) << "the time of the position shown";
        }
    }

    // The clock never orders this computer's positions: one taken after another stands though
    // the clock was set back between them, and a position read back from the stored records
    // (taken in an earlier run, with the clock ahead) neither replaces one taken since nor
    // outranks a figure listed since. A fraction that is not a number is none.
    OwnReadingPositions positions;
    positions.record(1, 0.32, 1000);
    positions.record(1, 0.2, 900);
    positions.recordKept(1, 0.58, 5000);
    positions.record(2, std::numeric_limits<double>::quiet_NaN(), 1000);
    positions.recordKept(2, std::numeric_limits<double>::quiet_NaN(), 1000);
    EXPECT_EQ(positions.position(1)->fraction, 0.2);
    EXPECT_FALSE(positions.position(2));
    positions.recordKept(3, 0.58, 5000);
    positions.recordKept(3, 0.5, 4000);
    EXPECT_EQ(positions.position(3)->fraction, 0.5) << "stored records read back again";
    BookSummary third;
    third.id = 3;
    third.readProgress = 56;
    EXPECT_EQ(positions.shown(third).percent, 50) << "nothing listed since";
    positions.listed(third, 900);
    EXPECT_EQ(positions.shown(third).percent, 56);
    // The same figure met again keeps the time it first came in.
    BookSummary listed;
    listed.id = 1;
    listed.readProgress = 17;
    positions.listed(listed, 800);
    positions.record(1, 0.4, 1100);
    positions.listed(listed, 1200);
    EXPECT_EQ(positions.shown(listed).percent, 40);
}
