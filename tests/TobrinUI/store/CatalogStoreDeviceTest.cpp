/*
 * Checks what the store makes of the files on this computer: the on-device list with its filters
 * and orders, the storage report, the removal of unpinned files, download progress and pins. The
 * tests put files into the book cache, then let the store find titles in its lookup, in the
 * service's pages or in the catalogue cache, and compare the ordered result. Some tests change the
 * ground under a running task by opening a reader or destroying the store, and one lets another
 * process change the pins between two tasks. Tasks must therefore go by the state at the moment
 * they act, not by what they saw at their start.
 */
#include "DeviceStoreTesting.h"

#include "library/BookFolders.h"

#include <QProcess>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tobrin;
using namespace tobrin::test;

namespace {

std::vector<qint64> idsOf(const std::vector<BookSummary> &books)
{
    std::vector<qint64> ids;
    for (const BookSummary &book : books)
        ids.push_back(book.id);
    return ids;
}

// This has to match the query the store uses for its own walk, since the test caches pages under
// it. With another sort or page size the store would not find them.
BookQuery topUpQuery()
{
    return BookQuery(CatalogScope::all(), BookFilters(), QString(), BookSort::lastReadTime, SortDirection::descending,
                     100);
}

class CatalogStoreDeviceTest : public DeviceStoreTest {
protected:
    // Books 1…n downloaded as EPUBs, known to nobody yet.
    void downloadEpubs(std::initializer_list<qint64> ids)
    {
        // File ids are ten times the book id, so book 3 has file 30. Tests that cache or script a
        // detail for these books use the same numbers.
        for (const qint64 id : ids)
            storeOnDevice(id, bookFile(id * 10, u"epub"_s, true));
    }
};

} // namespace

TEST_F(CatalogStoreDeviceTest, aServerFailingOnPageThreeLeavesTheRestOfTheWalkToTheCache)
{
    const auto store = makeDeviceStore();
    downloadEpubs({1, 2, 3, 4, 5});
    // Pages 3 and 4 were cached by an earlier walk.
    script->pages = [](const BookQuery &, int page) {
        // Page n lists book n + 1, so page 3 holds book 4. The title tells which source an entry
        // came from.
        return std::optional(pageOf({listed(page + 1, u"cached %1"_s.arg(page))}, page, true));
    };
    runTask(repository->books(topUpQuery(), 3));
    runTask(repository->books(topUpQuery(), 4));
    script->pages = [](const BookQuery &, int page) -> std::optional<PagedResult<BookSummary>> {
        // No value makes the request fail, so the service answers pages 0 to 2 and fails from page
        // 3 on.
        if (page >= 3)
            return std::nullopt;
        return pageOf({listed(page + 1, u"server %1"_s.arg(page))}, page, true);
    };
    // Forgets the two requests that filled the cache, so that the count below is the walk's alone.
    service->clearCalls();

    runTask(store->loadOnDeviceCollection());

    std::vector<QString> titles;
    for (const BookSummary &book : store->books())
        titles.push_back(book.title);
    // Books 1 to 3 come from the service, 4 and 5 from the cache. The list is ordered by title,
    // not by page, which puts the cached ones first.
    EXPECT_EQ(titles,
              (std::vector<QString>{u"cached 3"_s, u"cached 4"_s, u"server 0"_s, u"server 1"_s, u"server 2"_s}));
    EXPECT_EQ(service->count(FakeVellacorService::Operation::books), 4); // pages 0 to 3, then the cache
    EXPECT_FALSE(store->lastError());
    EXPECT_TRUE(store->showingCachedData());
    EXPECT_FALSE(store->loadingInitial());
    EXPECT_EQ(store->totalBooks(), 5);
    // Loading this collection also makes on-device the store's presence and saves it as the
    // preference.
    EXPECT_EQ(store->presence(), CatalogPresence::onThisDevice);
    EXPECT_EQ(preferences->presence(), CatalogPresence::onThisDevice);
}

TEST_F(CatalogStoreDeviceTest, aServerRepeatingItsPagesEndsTheWalkAndAnUnknownBookGetsAPlaceholder)
{
    const auto store = makeDeviceStore();
    downloadEpubs({1, 42});
    // Every page claims that more follow but lists the same book. The second one brings nothing
    // new, so the walk must stop after two requests although book 42 is still unknown.
    script->pages = [](const BookQuery &, int page) {
        return std::optional(pageOf({listed(1, u"One"_s)}, page, true));
    };

    runTask(store->loadOnDeviceCollection());

    EXPECT_EQ(service->count(FakeVellacorService::Operation::books), 2);
    ASSERT_EQ(store->books().size(), 2u);
    // "Book 42" sorts before "One". The title is made from the id alone; authors and file types
    // stay empty.
    const BookSummary &unknown = store->books()[0];
    EXPECT_EQ(unknown.id, 42);
    EXPECT_EQ(unknown.title, u"Book 42"_s);
    EXPECT_TRUE(unknown.authors.isEmpty());
    EXPECT_FALSE(unknown.availableFileTypes);
    // The stand-in is not taken for the book's summary: the server's name replaces it.
    EXPECT_FALSE(store->summary(42).has_value());
}

TEST_F(CatalogStoreDeviceTest, filtersOfTheOnDeviceList)
{
    const auto store = makeDeviceStore();
    downloadEpubs({1, 2, 3});
    // Book 4 lists an EPUB and a PDF; only the PDF is on this computer.
    storeOnDevice(4, bookFile(42, u"pdf"_s, false));
    BookSummary read = listed(1, u"Read"_s);
    read.readStatus = u"READ"_s;
    read.libraryID = 7;
    BookSummary unread = listed(2, u"Unread"_s);
    unread.readStatus = u"UNREAD"_s;
    const BookSummary noStatus = listed(3, u"No status"_s);
    // Book 4 is known through the catalogue cache, the other three through the lookup, so the
    // filters are tried on both sources.
    cacheDetail(detailOf(listed(4, u"Both"_s), {bookFile(41, u"epub"_s, true), bookFile(42, u"pdf"_s, false)}));
    store->m_bookLookup.insert(1, read);
    store->m_bookLookup.insert(2, unread);
    store->m_bookLookup.insert(3, noStatus);

    struct Case {
        const char *name;
        BookFilters filters;
        std::vector<qint64> expected;
    };
    // Results are in title order: Both, No status, Read, Unread. Book 4 has no status either and
    // so passes UNREAD. The format filter goes by the file that is here and not by the formats the
    // book lists, so EPUB leaves book 4 out.
    const Case cases[] = {
        {"UNREAD keeps books without a status", BookFilters({u"UNREAD"_s}, {}, {}, {}, {}), {4, 3, 2}},
        {"READ alone drops them", BookFilters({u"READ"_s}, {}, {}, {}, {}), {1}},
        {"a library drops books without one", BookFilters({}, {}, 7, {}, {}), {1}},
        {"PDF passes the book whose PDF is here", BookFilters({}, {u"PDF"_s}, {}, {}, {}), {4}},
        {"EPUB fails it", BookFilters({}, {u"EPUB"_s}, {}, {}, {}), {3, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store->setFilters(c.filters);
        runTask(store->loadOnDeviceCollection());
        EXPECT_EQ(idsOf(store->books()), c.expected);
    }
}

TEST_F(CatalogStoreDeviceTest, allBooksOnThisDeviceListsEveryDownloadedBookThatPassesTheFiltersAndSearch)
{
    const auto store = makeDeviceStore();
    downloadEpubs({1, 2, 3});
    // Tells the store which books are here. The rows below call rebuildBooks() alone, which relies
    // on that knowledge.
    runTask(store->refreshDownloadState());
    BookSummary read = listed(2, u"Beacon"_s);
    read.readStatus = u"READ"_s;
    store->m_bookLookup.insert(2, read);
    cacheDetail(detailOf(listed(3, u"Anchor"_s), {bookFile(30, u"epub"_s, true)}));
    store->setSection(CatalogSection::allBooks);
    store->m_baseScope = CatalogScope::all();
    store->assignPresence(CatalogPresence::onThisDevice);
    // The page All Books holds: book 1 of this computer and book 5 of the server. The cache
    // has no page of the filtered or searched lists.
    const std::vector<BookSummary> firstPage{listed(5, u"Elsewhere"_s), listed(1, u"Compass"_s)};

    struct Case {
        const char *name;
        BookFilters filters;
        QString search;
        std::vector<BookSummary> page;
        std::vector<qint64> expected;
    };
    // In the first row book 5 is dropped, as it is not here, and books 2 and 3 are added although
    // the page lacks them. Their titles come from the lookup and the catalogue cache, giving
    // Anchor, Beacon, Compass.
    const Case cases[] = {
        {"every downloaded book, by title", {}, {}, firstPage, {3, 2, 1}},
        {"a read status", BookFilters({u"READ"_s}, {}, {}, {}, {}), {}, {}, {2}},
        {"a search", {}, u"anch"_s, {}, {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store->setFilters(c.filters);
        store->setAppliedSearch(c.search);
        store->m_bookPages.clear();
        // A row without a page leaves page 0 absent, which is not the same as a loaded page with
        // no books.
        if (!c.page.empty())
            store->m_bookPages[0] = c.page;
        store->rebuildBooks();
        EXPECT_EQ(idsOf(store->books()), c.expected);
    }

    // Another collection on this device lists its own loaded books only.
    store->setFilters({});
    store->setAppliedSearch({});
    store->m_bookPages[0] = firstPage;
    store->m_baseScope = CatalogScope::library(7, u"Poetry"_s);
    store->rebuildBooks();
    EXPECT_EQ(idsOf(store->books()), std::vector<qint64>{1});
}

TEST_F(CatalogStoreDeviceTest, theOnDeviceOrders)
{
    const Timestamp yesterday = 1000;
    const Timestamp today = 2000;
    // Every comparison with NaN is false, so a plain less-than would break the consistent order a
    // sort needs. Both NaN rows and the last list below make sure such values get a fixed place at
    // the end.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto book = [](qint64 id, const char *title, std::optional<double> number = {},
                         std::optional<Timestamp> lastRead = {}, QStringList authors = {}) {
        BookSummary summary = testBook(id, QString::fromUtf8(title), std::move(authors));
        summary.seriesNumber = number;
        summary.lastReadTime = lastRead;
        return summary;
    };
    struct Case {
        const char *name;
        BookSort sort;
        SortDirection direction;
        std::vector<BookSummary> books;
        QHash<qint64, Timestamp> opened;
        std::vector<qint64> expected;
    };
    // Series numbers descend as 3, 3, 2, 1, 0 and then NaN, with "three a" before "three b". For
    // the last row, book 1 counts as opened at 1000 despite the server's 2000, so book 3 with 1500
    // comes before it.
    const Case cases[] = {
        {"title descending",
         BookSort::title,
         SortDirection::descending,
         {book(1, "apple"), book(2, "Banana")},
         {},
         {2, 1}},
        {"equal authors by title ascending in either direction",
         BookSort::author,
         SortDirection::descending,
         {book(1, "b", {}, {}, {u"Z"_s}), book(2, "a", {}, {}, {u"Z"_s}), book(3, "c", {}, {}, {u"A"_s})},
         {},
         {2, 1, 3}},
        {"series descending: none counts as 0, ties by title",
         BookSort::seriesNumber,
         SortDirection::descending,
         {book(1, "none"), book(2, "two", 2), book(3, "three b", 3), book(4, "one", 1), book(5, "three a", 3),
          book(6, "not a number", nan)},
         {},
         {5, 3, 2, 4, 1, 6}},
        {"last read: this computer's time wins, unknown is the oldest",
         BookSort::lastReadTime,
         SortDirection::descending,
         {book(1, "server today, opened yesterday", {}, today), book(2, "never"), book(3, "server only", {}, 1500),
          book(4, "not a number", {}, nan)},
         {{1, yesterday}},
         {3, 1, 2, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sorting works in place and the table is const, so each row sorts a copy.
        std::vector<BookSummary> books = c.books;
        LocalOrders::sortOnDevice(books, c.sort, c.direction, c.opened);
        EXPECT_EQ(idsOf(books), c.expected);
    }

    // Newest first: 30, 20, 10, and the NaN entry last instead of being dropped.
    const auto newestFirst = LocalOrders::continueReading({{1, 10.0}, {2, 30.0}, {3, nan}, {4, 20.0}});
    ASSERT_EQ(newestFirst.size(), 4u);
    EXPECT_EQ(newestFirst[0].first, 2);
    EXPECT_EQ(newestFirst[1].first, 4);
    EXPECT_EQ(newestFirst[2].first, 1);
    EXPECT_EQ(newestFirst[3].first, 3);
}

TEST_F(CatalogStoreDeviceTest, theStorageReportOrdersTitlesIgnoringCaseAndNamesUnknownBooks)
{
    const auto store = makeDeviceStore();
    // The contents are 3, 1, 2 and 4 bytes long, 10 in all. Only book 2 with its 2 bytes gets
    // pinned, which leaves 8 to reclaim.
    storeOnDevice(3, bookFile(30, u"epub"_s, true), "ccc");
    storeOnDevice(1, bookFile(10, u"epub"_s, true), "a");
    storeOnDevice(2, bookFile(20, u"epub"_s, true), "bb");
    storeOnDevice(42, bookFile(420, u"epub"_s, true), "dddd");
    runTask(bookCache->setPinned(testAccount(), 2, true));
    cacheDetail(detailOf(listed(3, u"cherry"_s), {bookFile(30, u"epub"_s, true)}));
    store->m_bookLookup.insert(1, testBook(1, u"apple"_s));
    store->m_bookLookup.insert(2, testBook(2, u"Banana"_s));
    // A cover on disk, so that the figure the covers add to is seen.
    script->thumbnails[1] = makeJpeg(QSize(40, 60), QColor(200, 40, 40));
    runTask(store->loadCover(1, u"none"_s));

    const DeviceStorageSnapshot report = runTask(store->deviceStorageSnapshot());

    std::vector<QString> titles;
    for (const DeviceStorageEntry &entry : report.entries)
        titles.push_back(entry.title);
    // Comparing by case would put Banana and Book 42 before apple. Nothing knows book 42, so it is
    // listed under a name made from its id.
    EXPECT_EQ(titles, (std::vector<QString>{u"apple"_s, u"Banana"_s, u"Book 42"_s, u"cherry"_s}));
    EXPECT_EQ(report.bookCount, 4);
    EXPECT_EQ(report.bookBytes, 10);
    EXPECT_EQ(report.pinnedCount, 1);
    EXPECT_GT(report.coverBytes, 0);
    EXPECT_EQ(report.reclaimableBytes, 8) << "the unpinned books only: the covers have their own Clear";
    EXPECT_EQ(store->summary(3)->title, u"cherry"_s); // found in the catalogue cache, now known
}

TEST_F(CatalogStoreDeviceTest, aStorageReportWhoseStoreWentWhileItReadEndsEmpty)
{
    auto store = makeDeviceStore();
    storeOnDevice(1, bookFile(10, u"epub"_s, true), "a");
    // The report reads the stored files off the GUI thread; the store goes meanwhile, as a
    // Settings screen's store does at sign-out or quit.
    auto reading = store->deviceStorageSnapshot();
    // On an idle machine the reads can all end before the first await suspends; the report is
    // then whole, and rightly so. Only a report still reading when its store goes must end empty.
    const bool stillReading = !reading.isReady();
    store.reset();
    const DeviceStorageSnapshot report = runTask(std::move(reading));
    // If the reads had ended already, nothing is asserted about the report; the test then shows
    // only that the task can be finished without its store.
    if (stillReading) {
        EXPECT_TRUE(report.entries.empty());
        EXPECT_EQ(report.bookCount, 0);
    }
}

TEST_F(CatalogStoreDeviceTest, aBookWhoseReaderOpensDuringTheUnpinnedRemovalKeepsItsFile)
{
    const auto store = makeDeviceStore();
    downloadEpubs({1, 2, 3});
    runTask(bookCache->setPinned(testAccount(), 3, true));
    // Gives book 1 a last-opened time, so that the removal has an entry to clear along with the
    // file.
    store->markOpened(1, 100);

    auto removal = store->removeUnpinnedDownloads();
    // The reader window opens book 2 while the removal has begun.
    store->setOpenReaderBookIDs({2});
    runTask(std::move(removal));

    // Book 1 goes, book 2 stays for its reader and book 3 for its pin.
    EXPECT_EQ(store->onDeviceBookIDs(), (QSet<qint64>{2, 3}));
    EXPECT_FALSE(store->lastOpenedByBookID().contains(1));
    EXPECT_FALSE(history->lastOpened(testAccount()).contains(1));
}

TEST_F(CatalogStoreDeviceTest, aBookAnotherRunningCopyPinnedIsShownPinnedAndKeepsItsFileAndPin)
{
    const auto store = makeDeviceStore();
    // Book 2 comes first in the removal, before any change here writes the pin list.
    downloadEpubs({2, 3});
    // This copy reads the pins once, as its Settings screen does when it shows.
    ASSERT_EQ(runTask(store->deviceStorageSnapshot()).pinnedCount, 0);

    // Another running copy on the same data folder (a runtime folder of its own) pins book 2.
    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A separate process is needed because it shares only the files with this one, not the pins
    // held in memory. The macro names the helper program; the arguments give it the data folder,
    // the book and the account.
    other.start(QStringLiteral(TOBRIN_DATA_WRITER),
                {bookCache->root(), u"pin"_s, u"2"_s, u"1"_s, testAccount().origin.toString(), testAccount().username});
    ASSERT_TRUE(other.waitForFinished(90000)) << other.errorString().toStdString();
    ASSERT_EQ(other.exitCode(), 0);

    // The book's page shows it pinned, the storage report counts it, and the removal keeps it.
    script->details[2] = detailOf(listed(2, u"Two"_s), {bookFile(20, u"epub"_s, true)});
    runTask(store->loadDetail(2, false));
    EXPECT_TRUE(store->isPinned(2));
    EXPECT_EQ(runTask(store->deviceStorageSnapshot()).pinnedCount, 1);
    runTask(store->removeUnpinnedDownloads());

    EXPECT_EQ(store->onDeviceBookIDs(), (QSet<qint64>{2}));
    EXPECT_EQ(store->pinnedBookIDs(), (QSet<qint64>{2}));
    const QString pinList = bookfolders::pinListPath(bookCache->accountFolder(testAccount()));
    // Read from the file itself, to show that the removal did not write its earlier, empty set of
    // pins over the other copy's.
    EXPECT_EQ(bookfolders::readPinList(pinList), std::optional<QSet<qint64>>(QSet<qint64>{2}));
}

TEST_F(CatalogStoreDeviceTest, twoDownloadsOfOneBookKeepOneEntryUntilTheLastEnds)
{
    const auto store = makeDeviceStore();
    // The reporter is made before any download begins and is used after the last one ends, so it
    // must look at the entry's state on each call.
    const DownloadProgress report = store->downloadReporter(5);

    // Downloads of a book are counted: two begun and one ended leave one running, so the entry
    // stays.
    store->beginReaderDownload(5);
    store->beginReaderDownload(5);
    store->endReaderDownload(5);
    ASSERT_TRUE(store->downloadProgressByBookID().contains(5));

    struct Case {
        double reported;
        double published;
    };
    // Reports are limited to the range 0 to 1, and NaN counts as 0. It follows 1.7 so that its 0
    // is a visible change from the 1 before it.
    for (const Case c : {Case{-0.2, 0}, Case{1.7, 1}, Case{std::nan(""), 0}, Case{0.4, 0.4}}) {
        SCOPED_TRACE(c.reported);
        // Reported from a download's own thread.
        QtConcurrent::run([report, c] { report(c.reported); }).waitForFinished();
        // The report comes from another thread and reaches the store through the event loop, so
        // the value is waited for. The default of -1 keeps a missing entry from passing as 0.
        ASSERT_TRUE(spinUntil([&] { return store->downloadProgressByBookID().value(5, -1) == c.published; }));
    }

    store->endReaderDownload(5);
    EXPECT_FALSE(store->downloadProgressByBookID().contains(5));
    report(0.9); // a report of an ended download
    // A late report must not bring the entry back, so the event loop gets time to deliver it
    // before the check.
    spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(store->downloadProgressByBookID().contains(5));
}

TEST_F(CatalogStoreDeviceTest, downloadingAndPinningThroughTheRepository)
{
    const auto store = makeDeviceStore();
    const BookDetail pdfOnly = detailOf(listed(6, u"PDF book"_s), {bookFile(61, u"pdf"_s, true)});
    script->details[6] = pdfOnly;
    script->contents[61] = makePdf(u"PDF book"_s);
    const BookDetail cbz = detailOf(listed(7, u"Comic"_s), {bookFile(71, u"cbz"_s, true)});
    script->details[7] = cbz;

    // Book 6 is not here yet, so pinning it has to download it as well.
    runTask(store->pinBook(6));
    EXPECT_TRUE(store->onDeviceBookIDs().contains(6));
    EXPECT_TRUE(store->pinnedBookIDs().contains(6));
    EXPECT_FALSE(store->lastError());

    service->clearCalls();
    runTask(store->downloadBook(6)); // on this computer already: nothing asked
    EXPECT_TRUE(service->calls().isEmpty());

    // A format that is not supported is refused with a message, and neither a pin nor a progress
    // entry is left behind.
    runTask(store->pinBook(7));
    EXPECT_EQ(store->lastError(), BookLibraryError::unsupported(u"CBZ"_s).message());
    EXPECT_FALSE(store->pinnedBookIDs().contains(7));
    EXPECT_TRUE(store->downloadProgressByBookID().isEmpty());

    // A store that goes while the pin is being written: the write ends, the store is not touched.
    auto going = makeDeviceStore();
    auto unpin = going->unpinBook(6);
    going.reset();
    runTask(std::move(unpin));
    // The first store reads the pins again. Finding book 6 unpinned shows that the write went
    // through although the store that began it is gone.
    runTask(store->refreshDownloadState());
    EXPECT_FALSE(store->pinnedBookIDs().contains(6));
}
