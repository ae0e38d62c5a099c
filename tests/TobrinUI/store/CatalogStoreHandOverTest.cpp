// Two computers and one book, through the book page's progress check: A read to 10 % and sent
// it, B read further and sent that, then A opens the book page. Whatever the server does with
// the time of a figure (keeps it to the second, writes it by a clock minutes behind A's, or
// leaves it untouched when another client moves the figure), A's check is handed the server's
// figure as it came in: A goes to B's place in jump mode and is asked in ask mode, and B's
// further place stays on the server.

#include "ProductionStoreTesting.h"

#include "support/FakeBookBytes.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kBook = 1;

// The system clock, minutes behind.
class BehindClock final : public Clock {
public:
    Timestamp now() const override { return Clock::system()->now() - 5 * 60; }
};

enum class Server { keepsSeconds, clockBehind, figureMovedAlone };

struct HandOverCase {
    const char *name;
    Server server;
    ProgressSyncMode mode;
};

void PrintTo(const HandOverCase &c, std::ostream *os)
{
    *os << c.name;
}

FakeServerOptions serverOptions(Server server)
{
    FakeServerOptions options;
    options.concurrentSessions = true;
    options.progressDecimals = 2;
    options.lastReadTimeInSeconds = server == Server::keepsSeconds;
    if (server == Server::clockBehind)
        options.clock = std::make_shared<BehindClock>();
    return options;
}

// One computer: its own folders, preferences and outbox.
struct Computer {
    explicit Computer(FakeVellacorServer &server, ProgressSyncMode mode)
        : store(makeProductionStore(AppPaths::under(folder.path()), std::make_shared<MemoryPreferenceStore>()))
    {
        runTask(store->setProgressSyncMode(mode));
        runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
    }

    // Reads to `fraction` on this computer and sends it.
    void readTo(double fraction)
    {
        runTask(store->loadDetail(kBook, true));
        ReadingProgressUpdate update;
        update.bookId = kBook;
        update.progressValid = true;
        update.epubProgress = EpubProgressPayload{u"epubcfi(/6/4!/4/2/1:0)"_s, std::nullopt, fraction};
        runTask(store->enqueueReaderProgress(*store->bookDetail(), update, store->account()).result());
        runTask(store->retryPendingProgress());
    }

    QTemporaryDir folder;
    TestStore store;
};

class CatalogStoreHandOverTest : public ::testing::TestWithParam<HandOverCase> { };

} // namespace

TEST_P(CatalogStoreHandOverTest, theBookPageCheckSeesTheOtherComputersFurtherPlace)
{
    const HandOverCase c = GetParam();
    FakeVellacorServer server(
        homeLibrary({readableBook(kBook, u"Tides"_s, u"epub"_s, makeEpub(u"urn:tides"_s, u"Tides"_s, {}))}),
        serverOptions(c.server));
    Computer a(server, c.mode);
    Computer b(server, ProgressSyncMode::jump);
    ASSERT_TRUE(a.store->account() && b.store->account());

    a.readTo(0.10);
    ASSERT_EQ(server.library().book(kBook)->readProgress, 10);
    double further = 0.40;
    if (c.server == Server::figureMovedAlone) {
        // Another client moves the figure and leaves the time of A's figure as it was.
        further = 0.60;
        server.library().book(kBook)->readProgress = 60;
    } else {
        b.readTo(further);
    }
    ASSERT_EQ(server.library().book(kBook)->readProgress, further * 100);

    runTask(a.store->loadDetail(kBook, true));
    EXPECT_EQ(a.store->bookDetail()->summary.readProgress, further * 100) << "the figure as it came in";
    const std::optional<double> accepted = runTask(a.store->checkProgress(kBook));
    ASSERT_TRUE(a.store->progressResult());
    const ProgressCheckOutcome outcome = a.store->progressResult()->outcome;
    if (c.mode == ProgressSyncMode::jump) {
        ASSERT_TRUE(accepted);
        EXPECT_DOUBLE_EQ(*accepted, further);
        EXPECT_EQ(a.store->shownProgress(a.store->bookDetail()->summary).percent, further * 100);
    } else {
        EXPECT_FALSE(accepted);
        EXPECT_EQ(outcome.kind, ProgressCheckOutcome::Kind::remoteAhead);
        EXPECT_DOUBLE_EQ(outcome.remote, further);
        EXPECT_DOUBLE_EQ(outcome.local, 0.10);
        // Asked, not moved; the screens show the figure that came in after A's own place.
        EXPECT_EQ(a.store->shownProgress(a.store->bookDetail()->summary).percent, further * 100);
    }

    // A's check sent nothing: the further place stays the book's.
    runTask(a.store->progressWrites());
    runTask(a.store->retryPendingProgress());
    EXPECT_EQ(server.library().book(kBook)->readProgress, further * 100);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, CatalogStoreHandOverTest,
    ::testing::Values(HandOverCase{"keepsSecondsJump", Server::keepsSeconds, ProgressSyncMode::jump},
                      HandOverCase{"keepsSecondsAsk", Server::keepsSeconds, ProgressSyncMode::ask},
                      HandOverCase{"clockBehindJump", Server::clockBehind, ProgressSyncMode::jump},
                      HandOverCase{"clockBehindAsk", Server::clockBehind, ProgressSyncMode::ask},
                      HandOverCase{"figureMovedAloneJump", Server::figureMovedAlone, ProgressSyncMode::jump},
                      HandOverCase{"figureMovedAloneAsk", Server::figureMovedAlone, ProgressSyncMode::ask}),
    [](const ::testing::TestParamInfo<HandOverCase> &info) { return std::string(info.param.name); });
