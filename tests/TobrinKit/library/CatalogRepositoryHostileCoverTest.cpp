// Covers from a server that answers them badly, against a local server: a body far beyond any
// cover (with its length or without one) or one that is no picture is the cover's failure. It is
// read no further than the cap of any answer, nothing of it is stored, and a cover's answer
// leaves the connection as the lists left it.

#include "RepositoryTesting.h"
#include "library/CatalogRepository.h"
#include "model/VellacorError.h"
#include "server/MemoryRefreshTokenStore.h"
#include "server/OriginBoundExchange.h"
#include "server/URLSessionVellacorService.h"
#include "support/FakeVellacorServer.h"
#include "support/HostileCovers.h"
#include "support/PreferenceStore.h"
#include "support/ProcessMemory.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include <QDir>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::FakeFault;
using test::HttpResponse;
using test::runTask;
using test::s;

constexpr qint64 kMiB = 1024 * 1024;

class CatalogRepositoryHostileCoverTest : public test::TempFolderTest {
protected:
    CatalogRepositoryHostileCoverTest()
    {
        runTask(repository.login(server.origin().toString(), server.options().username, server.options().password));
    }

    // A book whose cover the server has.
    qint64 bookWithCover() const
    {
        for (const test::FakeBook &book : server.library().books) {
            if (book.cover == test::FakeCover::full)
                return book.id;
        }
        return 0;
    }

    // The files of the account's stored covers.
    QStringList storedCovers() const
    {
        return QDir(cache->thumbnailFolder(*repository.account())).entryList(QDir::Files);
    }

    test::FakeVellacorServer server;
    QNetworkAccessManager network;
    std::shared_ptr<URLSessionVellacorService> service = std::make_shared<URLSessionVellacorService>(&network);
    std::shared_ptr<VellacorSession> session = std::make_shared<VellacorSession>(
        service, std::make_shared<MemoryRefreshTokenStore>(),
        std::make_shared<VellacorAccountStore>(std::make_shared<MemoryPreferenceStore>()));
    std::shared_ptr<CatalogCache> cache = std::make_shared<CatalogCache>(pathIn(s("Catalog")));
    CatalogRepository repository{service, session, cache};
};

// A server answering a cover with 100 MB that is no picture took the application to gigabytes
// and stored each body as the cover. The peak of the process's memory while the cover is asked
// for stays within the cap of one answer and some room for the rest.
TEST_F(CatalogRepositoryHostileCoverTest, ACoverFarTooLargeOrNoPictureFailsWithinTheCapAndIsNeverStored)
{
    const qint64 bookID = bookWithCover();
    ASSERT_NE(bookID, 0);
    const QString coverPath = u"/api/v1/media/book/"_s + QString::number(bookID) + u"/cover"_s;
    const qint64 bound = kJsonAnswerLimit + 32 * kMiB + test::kSanitizerHeldMemory;
    for (const test::HostileCover &c : test::hostileCovers()) {
        SCOPED_TRACE(c.what);
        server.injectFault("GET", coverPath, FakeFault::replying(c.cover));
        const ConnectionState before = repository.connectionState();
        const std::optional<qint64> resident = test::processStatusBytes("VmRSS");
        ASSERT_TRUE(resident.has_value());
        ASSERT_TRUE(test::resetPeakMemory());

        try {
            runTask(repository.thumbnail(bookID, s("none")));
            ADD_FAILURE() << "a cover that is no picture was taken";
        } catch (const VellacorError &error) {
            EXPECT_EQ(error.kind(), VellacorError::Kind::invalidResponse) << error.message().toStdString();
        }

        const std::optional<qint64> peak = test::processStatusBytes("VmHWM");
        ASSERT_TRUE(peak.has_value());
        EXPECT_LE(*peak - *resident, bound) << "grew by " << (*peak - *resident) / kMiB << " MiB";
        EXPECT_TRUE(storedCovers().isEmpty()) << storedCovers().join(u", "_s).toStdString();
        EXPECT_EQ(repository.connectionState(), before);
        server.clearFaults();
    }

    // The server's own cover is stored as the thumbnail made of it.
    const std::optional<QByteArray> cover = runTask(repository.thumbnail(bookID, s("none")));
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ(storedCovers().size(), 1);
}

// Covers answering while the lists fail at the connection turned the connection back to
// "Connected" at every cover.
TEST_F(CatalogRepositoryHostileCoverTest, ACoverAnsweringWhileTheListsFailLeavesTheServerUnreachable)
{
    const qint64 bookID = bookWithCover();
    ASSERT_NE(bookID, 0);
    server.injectFault({}, u"/api/v1/app/*"_s, FakeFault::unreachable());
    const BookQuery query(CatalogScope::all(), BookFilters(), QString(), BookSort::title, SortDirection::ascending, 50);
    EXPECT_THROW(runTask(repository.books(query, 0)), VellacorError);
    // The fake's server that is not there sends a status line before it drops the connection,
    // which the client reads now and then as an answer of an error: either is not connected.
    const ConnectionState failed = repository.connectionState();
    ASSERT_NE(failed, ConnectionState::connected());

    EXPECT_TRUE(runTask(repository.thumbnail(bookID, s("none"))).has_value());
    EXPECT_EQ(repository.connectionState(), failed);
}

} // namespace
} // namespace tobrin
