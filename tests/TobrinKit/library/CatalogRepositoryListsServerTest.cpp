/*
 * Runs the repository's index lists against a fake HTTP server on this thread that holds a
 * generated library of 2000 books. Each answer is compared with a count made directly over a copy
 * of that library, so the expected numbers come from the data and not from the server's own
 * totals. The answers are kept in local variables while the server lives. Then the server is
 * destroyed and the cached reads must give back equal values. The order matters: a list that was
 * not read online has nothing in the cache to compare with later.
 */
#include "library/CatalogRepository.h"

#include "model/ReadableBookPolicy.h"
#include "server/MemoryRefreshTokenStore.h"
#include "server/URLSessionVellacorService.h"
#include "support/FakeVellacorServer.h"
#include "support/LocaleCompare.h"
#include "support/PreferenceStore.h"
#include "support/RunTask.h"
#include "support/TestTime.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tobrin {
namespace {

using test::FakeBook;
using test::FakeLibrary;
using test::runTask;

// Counts the books that pass both the fake library's own readable test and the caller's condition.
// The readable test is applied here so that no caller can forget it: a list's count is expected to
// leave out books that cannot be read.
qint64 readableBooks(const FakeLibrary &library, const std::function<bool(const FakeBook &)> &where)
{
    return std::count_if(library.books.begin(), library.books.end(),
                         [&](const FakeBook &book) { return FakeLibrary::isReadable(book) && where(book); });
}

// The index lists of a large library over the real HTTP service: counted online, then
// answered from the cache alone once the server is gone.
TEST(CatalogRepositoryListsServer, ListsALargeLibraryOnlineThenFromTheCache)
{
    // Holds the cache on disk, so it is declared before the cache and the repository and is
    // removed after they are gone.
    QTemporaryDir folder;
    test::FakeLibraryOptions libraryOptions;
    libraryOptions.bookCount = 2000;
    libraryOptions.authorCount = 120; // more than one server page of authors
    libraryOptions.seriesCount = 150; // and of series
    libraryOptions.shelfCount = 6;
    // Held by pointer so that the test can destroy the server halfway through, while the
    // repository lives on.
    auto server = std::make_unique<test::FakeVellacorServer>(FakeLibrary::generate(libraryOptions));
    // A copy, because the expected counts are still needed apart from the server object, which is
    // reset near the end.
    const FakeLibrary library = server->library();

    QNetworkAccessManager network;
    // The test server builds pages of a large library on this thread: where the build runs
    // slower, so does it, and a request waits for it as long as a test's waits do.
    URLSessionVellacorService::Timeouts timeouts;
    timeouts.request = test::scaledDeadline(timeouts.request);
    auto service = std::make_shared<URLSessionVellacorService>(&network, timeouts);
    auto accounts = std::make_shared<VellacorAccountStore>(std::make_shared<MemoryPreferenceStore>());
    auto session = std::make_shared<VellacorSession>(service, std::make_shared<MemoryRefreshTokenStore>(), accounts);
    auto cache = std::make_shared<CatalogCache>(folder.filePath(QStringLiteral("Catalog")));
    // The repository is built over the real service, so each list below goes through HTTP requests
    // and the parsing of their answers.
    CatalogRepository repository(service, session, cache);
    runTask(repository.login(server->origin().toString(), server->options().username, server->options().password));

    const std::vector<LibrarySummary> libraries = runTask(repository.libraries());
    // Sizes are asserted before the loops, since a loop over an empty answer would pass without
    // checking anything.
    ASSERT_EQ(libraries.size(), std::size_t(library.libraries.size()));
    for (const LibrarySummary &found : libraries) {
        SCOPED_TRACE(found.name.toStdString());
        EXPECT_EQ(found.bookCount,
                  readableBooks(library, [&](const FakeBook &book) { return book.libraryId == found.id; }));
        // The library's formats are passed through the same policy the repository's answer must
        // follow, so the comparison does not depend on how the fake spells or orders them.
        EXPECT_EQ(found.allowedFormats,
                  ReadableBookPolicy::normalizedFileTypes(library.library(found.id)->allowedFormats));
    }

    // With 120 authors generated and pages of 100, page 0 can hold the first 100 and page 1 at
    // most 20 more. Both are read so that rows beyond the first page are checked and cached too.
    const PagedResult<AuthorSummary> authors = runTask(repository.authors(0, 100));
    const PagedResult<AuthorSummary> moreAuthors = runTask(repository.authors(1, 100));
    qint64 authorsWithBooks = 0;
    // The comparison gives 0 or 1, so this adds one for an author with at least one readable book,
    // however many books there are.
    for (const test::FakeAuthor &author : library.authors)
        authorsWithBooks +=
            readableBooks(library, [&](const FakeBook &book) { return book.authors.contains(author.name); }) > 0;
    // Guards the test itself: with 100 or fewer such authors the second page would be empty and
    // prove nothing.
    EXPECT_GT(authorsWithBooks, 100);
    EXPECT_EQ(authors.totalElements, authorsWithBooks);
    for (const auto *page : {&authors, &moreAuthors}) {
        for (const AuthorSummary &author : page->content)
            EXPECT_EQ(author.bookCount,
                      readableBooks(library, [&](const FakeBook &book) { return book.authors.contains(author.name); }))
                << author.name.toStdString();
    }

    const PagedResult<SeriesSummary> series = runTask(repository.series(0, 100));
    const PagedResult<SeriesSummary> moreSeries = runTask(repository.series(1, 100));
    EXPECT_GT(series.totalElements, 100);
    for (const auto *page : {&series, &moreSeries}) {
        for (const SeriesSummary &found : page->content) {
            SCOPED_TRACE(found.seriesName.toStdString());
            const auto inSeries = [&](const FakeBook &book) { return book.seriesName == found.seriesName; };
            EXPECT_EQ(found.bookCount, readableBooks(library, inSeries));
            EXPECT_EQ(found.booksRead, readableBooks(library, [&](const FakeBook &book) {
                          return inSeries(book) && book.readStatus == QStringLiteral("READ");
                      }));
            // A series shows at most four covers: one with 2 readable books has 2, one with 9 has
            // 4.
            EXPECT_EQ(found.coverBooks.size(), std::size_t(std::min<qint64>(4, found.bookCount)));
        }
    }

    const std::vector<ShelfSummary> shelves = runTask(repository.shelves());
    ASSERT_EQ(shelves.size(), std::size_t(library.shelves.size()));
    for (std::size_t i = 0; i < shelves.size(); ++i) {
        SCOPED_TRACE(shelves[i].name.toStdString());
        if (i > 0) {
            // Comparing neighbours is enough to prove the whole order. Zero is allowed because
            // names that differ only in case compare as equal.
            EXPECT_LE(localeCaseInsensitiveCompare(shelves[i - 1].name, shelves[i].name), 0);
        }
        EXPECT_EQ(shelves[i].bookCount,
                  readableBooks(library, [&](const FakeBook &book) { return book.shelfIds.contains(shelves[i].id); }));
    }
    const std::vector<MagicShelfSummary> magicShelves = runTask(repository.magicShelves());
    ASSERT_EQ(magicShelves.size(), std::size_t(library.magicShelves.size()));
    for (const MagicShelfSummary &shelf : magicShelves) {
        SCOPED_TRACE(shelf.name.toStdString());
        // Membership of a magic shelf is worked out per book by the fake library, not looked up in
        // a list of ids on the book as for a plain shelf.
        EXPECT_EQ(shelf.bookCount, readableBooks(library, [&](const FakeBook &book) {
                      return library.isOnMagicShelf(book, *library.magicShelf(shelf.id));
                  }));
    }

    const FilterOptions options = runTask(repository.filterOptions(CatalogScope::all()));
    const qint64 epub =
        readableBooks(library, [](const FakeBook &book) { return book.hasFileType(QStringLiteral("EPUB")); });
    const qint64 pdf =
        readableBooks(library, [](const FakeBook &book) { return book.hasFileType(QStringLiteral("PDF")); });
    // The comparison covers order as well as counts, and no other format may appear. A book that
    // has both files counts once under each.
    EXPECT_EQ(options.fileTypes,
              (std::vector<FacetOption>{{QStringLiteral("EPUB"), epub}, {QStringLiteral("PDF"), pdf}}));
    qint64 statuses = 0;
    for (const FacetOption &status : options.readStatuses)
        statuses += status.count;
    // Each readable book must fall under exactly one status, so the counts add up to the number of
    // readable books. A book left out or counted twice would change the sum.
    EXPECT_EQ(statuses, readableBooks(library, [](const FakeBook &) { return true; }));

    // The server is gone: every list comes from the cache as it was answered.
    server.reset();
    EXPECT_EQ(repository.cachedLibraries(), libraries);
    EXPECT_EQ(repository.cachedAuthors(0, 100), authors);
    EXPECT_EQ(repository.cachedAuthors(1, 100), moreAuthors);
    EXPECT_EQ(repository.cachedSeries(0, 100), series);
    EXPECT_EQ(repository.cachedSeries(1, 100), moreSeries);
    EXPECT_EQ(repository.cachedShelves(), shelves);
    EXPECT_EQ(repository.cachedMagicShelves(), magicShelves);
    EXPECT_EQ(repository.cachedFilterOptions(CatalogScope::all()), options);
    // A live read now has to fail and not quietly fall back to the cache, and the line after it
    // checks that the failure left the stored shelves alone.
    EXPECT_THROW(runTask(repository.shelves()), VellacorError);
    EXPECT_EQ(repository.cachedShelves(), shelves);
}

} // namespace
} // namespace tobrin
