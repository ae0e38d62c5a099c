/*
 * Logs in to a local server over HTTP, fetches one page of the catalogue through service, session,
 * cache and repository, then destroys the server and reads the same page again. The first answer
 * is the reference for both later cache reads, so the login and the fetch have to come before the
 * server goes.
 */
#include "library/CatalogRepository.h"

#include "server/MemoryRefreshTokenStore.h"
#include "server/URLSessionVellacorService.h"
#include "support/FakeVellacorServer.h"
#include "support/PreferenceStore.h"
#include "support/RunTask.h"
#include "support/SharedValue.h"
#include "support/TempFolderTest.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using test::runTask;

// The repository over the real HTTP service against a local server with a large library.
TEST(CatalogRepositoryServer, AnswersAPageFromTheServerThenFromTheCacheWhenTheServerIsGone)
{
    QTemporaryDir folder;
    test::FakeLibraryOptions libraryOptions;
    libraryOptions.bookCount = 2000;
    // Owned through a pointer so that the test can end the server midway while the repository and
    // its cache live on.
    auto server = std::make_unique<test::FakeVellacorServer>(test::FakeLibrary::generate(libraryOptions));

    QNetworkAccessManager network;
    auto service = std::make_shared<URLSessionVellacorService>(&network);
    auto accounts = std::make_shared<VellacorAccountStore>(std::make_shared<MemoryPreferenceStore>());
    auto session = std::make_shared<VellacorSession>(service, std::make_shared<MemoryRefreshTokenStore>(), accounts);
    auto cache = std::make_shared<CatalogCache>(folder.filePath(QStringLiteral("Catalog")));
    CatalogRepository repository(service, session, cache);

    runTask(repository.login(server->origin().toString(), server->options().username, server->options().password));
    const BookQuery query = CatalogRepository::listingQuery(CatalogScope::all(), 50);
    const PagedResult<BookSummary> page = runTask(repository.books(query, 3));

    // The listing asks for readable types only, so the expected total leaves out the generated
    // books that are not readable.
    qint64 readable = 0;
    for (const test::FakeBook &book : server->library().books)
        readable += test::FakeLibrary::isReadable(book) ? 1 : 0;
    EXPECT_EQ(page.page, 3);
    EXPECT_EQ(page.content.size(), 50u);
    EXPECT_EQ(page.totalElements, readable);
    for (const BookSummary &book : page.content)
        EXPECT_TRUE(book.preferredReadableFileType().has_value()) << book.id;

    // From here a fetch must fail. books() throws rather than falling back to the cache, and the
    // failure leaves the stored page as it was.
    server.reset();
    EXPECT_EQ(test::copyOf(repository.cachedBooks(query, 3)), page);
    EXPECT_THROW(runTask(repository.books(query, 3)), VellacorError);
    EXPECT_EQ(test::copyOf(repository.cachedBooks(query, 3)), page);
}

} // namespace
} // namespace tobrin
