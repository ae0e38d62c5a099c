// The progress-sync switches of the store over a real coordinator and a scripted server.

#include "StoreTesting.h"

#include "server/MemoryRefreshTokenStore.h"
#include "sync/FileProgressOutbox.h"
#include "sync/FileProgressSyncStore.h"
#include "sync/KOSyncClient.h"
#include "sync/ProgressSyncCoordinator.h"

#include <QFile>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::FakeVellacorService;
using test::runTask;
using test::StoreTest;
using test::TestableStore;
using test::testAccount;
using Operation = FakeVellacorService::Operation;

// What the scripted server answers: book 7 with one EPUB, a KOReader profile with sync on,
// and, when set, a failure for every profile read. Profile reads wait while their hold is set
// and not yet released.
struct ServerScript {
    // The answer to every book detail call, whatever id the call asks for.
    BookDetail book;
    // Read only after the hold has opened, so a failure set while a profile read is waiting still
    // reaches that read.
    std::exception_ptr profileFailure;
    std::shared_ptr<FakeVellacorService::Hold> profileHold;
};

// The script and the call are parameters by value because the coroutine can be suspended on a hold
// long after the handler that started it has returned; its frame then keeps both alive.
QCoro::Task<std::any> answer(std::shared_ptr<ServerScript> script, FakeVellacorService::Call call)
{
    switch (call.operation) {
    case Operation::bookDetail:
        co_return std::any(script->book);
    case Operation::updateProgress:
        co_return std::any();
    case Operation::koreaderProfile: {
        auto wait = FakeVellacorService::Hold::released(script->profileHold);
        co_await std::move(wait);
        if (script->profileFailure)
            std::rethrow_exception(script->profileFailure);
        KOReaderProfile profile;
        profile.username = u"tobrin-reader"_s;
        profile.password = u"sync password"_s;
        profile.syncEnabled = true;
        profile.syncWithWebReader = true;
        co_return std::any(profile);
    }
    // An operation nobody scripted fails the call, so a stray request shows up as an error and not
    // as an empty answer.
    default:
        throw VellacorError::invalidResponse(u"unexpected call"_s);
    }
}

// The id 7 must match the one in epubAt(), since a position and the book it is queued with have to
// agree.
BookDetail epubBook()
{
    BookDetail detail;
    detail.summary.id = 7;
    detail.summary.title = u"Book"_s;
    detail.summary.libraryID = 2;
    BookFile file;
    file.id = 11;
    file.fileExtension = u"epub"_s;
    file.isPrimary = true;
    detail.files = {file};
    return detail;
}

// The fraction runs from 0 to 1, so 0.4 means 40 percent of the book.
ReadingProgressUpdate epubAt(double fraction)
{
    ReadingProgressUpdate update;
    update.bookId = 7;
    update.epubProgress = EpubProgressPayload{u"/6/4"_s, std::nullopt, fraction};
    update.progressValid = true;
    return update;
}

// Tests with several cases build a new store for each one. The coordinator, session, repository
// and preferences members are replaced each time and belong to the latest store, while the
// preference storage, the token store and the outbox folder carry over.
class CatalogStoreProgressSyncTest : public StoreTest {
protected:
    CatalogStoreProgressSyncTest()
    {
        script->book = epubBook();
        // The handler shares the script object with the fixture, so a test can change the answers
        // after this line, even between two cases.
        service->setHandler([script = script](FakeVellacorService::Call call) { return answer(script, call); });
        service->answerEveryRefresh(TokenReply::success(VellacorTokens{u"access"_s, u"refresh"_s, 3600, std::nullopt}));
    }

    // A store with a coordinator, signed in as `account` (or signed out), its sync mode and
    // work-offline setting read from the preferences as they are now.
    std::unique_ptr<TestableStore> makeSyncStore(std::optional<VellacorAccount> account, ProgressSyncMode mode,
                                                 bool workOffline)
    {
        // Both keys are written on every call because `defaults` outlives the store. A case would
        // otherwise begin with what the former one saved, such as the mode written by
        // setProgressSyncMode().
        defaults->setString(DisplayPreferences::progressSyncModeKey(), rawValue(mode));
        defaults->setBool(DisplayPreferences::workOfflineKey(), workOffline);
        preferences = std::make_shared<DisplayPreferences>(defaults);
        if (account)
            runTask(tokens->save(u"r0"_s, *account));
        // The session gets an account but no access token. What it has to renew with is the
        // refresh token saved just above, which is why the save comes first.
        session = std::make_shared<VellacorSession>(service, tokens, accounts, account, clock);
        repository = std::make_shared<CatalogRepository>(service, session, nullptr, clock, bookCache);
        coordinator = std::make_shared<ProgressSyncCoordinator>(
            service, session,
            std::make_shared<FileProgressSyncStore>(std::make_shared<MemoryRefreshTokenStore>(), paths()),
            std::make_shared<KOSyncClient>(&network, defaults, clock), [] { return u"DEVICE-1"_s; },
            std::make_shared<FileProgressOutbox>(pathIn(u"outbox"_s)), clock);
        // Counts in a test start here, so calls recorded for an earlier case do not add to those
        // of this store.
        service->clearCalls();
        return std::make_unique<TestableStore>(repository, bookCache, accounts, account, preferences, coordinator,
                                               history, clock);
    }

    // Declared before the coordinator and so destroyed after it, because the KOSyncClient inside
    // is given this object's bare address.
    QNetworkAccessManager network;
    std::shared_ptr<ServerScript> script = std::make_shared<ServerScript>();
    std::shared_ptr<ProgressSyncCoordinator> coordinator;
};

TEST_F(CatalogStoreProgressSyncTest, replayIsOnExactlyWhileSignedInSyncingAndOnline)
{
    // The last three rows each break one condition of the "jump" row: the mode, being online, or
    // being signed in. A wrong result therefore points to a single condition.
    const struct {
        const char *name;
        bool signedIn;
        ProgressSyncMode mode;
        bool workOffline;
        bool replay;
    } cases[] = {
        {"jump", true, ProgressSyncMode::jump, false, true},
        {"ask", true, ProgressSyncMode::ask, false, true},
        {"sync off", true, ProgressSyncMode::off, false, false},
        {"working offline", true, ProgressSyncMode::jump, true, false},
        {"signed out", false, ProgressSyncMode::jump, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto store = makeSyncStore(c.signedIn ? std::optional(testAccount()) : std::nullopt, c.mode, c.workOffline);
        // Replay starts at the opposite of the expected value, so a policy update that does
        // nothing fails in every row. For "jump" it is off before the update and has to be on
        // after it.
        runTask(coordinator->setReplayEnabled(!c.replay));

        runTask(store->updateProgressReplayPolicy());
        EXPECT_EQ(coordinator->replayEnabled(), c.replay);
    }
}

TEST_F(CatalogStoreProgressSyncTest, aQueuedPositionIsSentOnlyWhenSyncMayRun)
{
    const struct {
        const char *name;
        ProgressSyncMode mode;
        bool workOffline;
        int uploads;
    } cases[] = {
        {"syncing online", ProgressSyncMode::ask, false, 1},
        {"sync off", ProgressSyncMode::off, false, 0},
        {"working offline", ProgressSyncMode::jump, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto store = makeSyncStore(testAccount(), c.mode, c.workOffline);
        // The position is queued before the retry, and the count below covers both steps. An
        // expected 0 thus also shows that queueing alone sends nothing.
        runTask(coordinator->queue(epubBook(), epubAt(0.4), testAccount()));

        runTask(store->retryPendingProgress());
        EXPECT_EQ(service->count(Operation::updateProgress), c.uploads);
        // The test never sets replay itself, so the value seen here is the store's doing.
        EXPECT_EQ(coordinator->replayEnabled(), c.uploads > 0);
        // All cases share one outbox folder. A position left unsent by "sync off" would still be
        // queued when the next case opens it.
        QFile::remove(pathIn(u"outbox/queue-v1.json"_s));
    }
}

TEST_F(CatalogStoreProgressSyncTest, changingTheModeSavesItAndPreparesTheServerOnlyWhenItCan)
{
    // A marker set before each mode change. It has to survive where the server is not contacted,
    // disappear when the preparation succeeds, and give way to the server's message when it fails.
    const QString earlier = u"Something earlier went wrong."_s;
    const QString serverFailure = VellacorError::server(503).message();
    const struct {
        const char *name;
        bool signedIn;
        bool workOffline;
        bool profileFails;
        ProgressSyncMode mode;
        const char *status;
        std::optional<QString> lastError;
        bool contactsServer;
        // The last row expects replay to be on although the profile read failed: the mode is saved
        // and sync may run, only the label asks for a reconnect.
        bool replay;
    } cases[] = {
        {"on, online", true, false, false, ProgressSyncMode::jump, "On", std::nullopt, true, true},
        {"ask, online", true, false, false, ProgressSyncMode::ask, "On", std::nullopt, true, true},
        {"off", true, false, false, ProgressSyncMode::off, "Off", earlier, false, false},
        {"on while working offline", true, true, false, ProgressSyncMode::jump, "On", earlier, false, false},
        {"on while signed out", false, false, false, ProgressSyncMode::jump, "On", earlier, false, false},
        {"the profile cannot be read", true, false, true, ProgressSyncMode::jump, "On · reconnect required",
         serverFailure, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The script is shared by all rows, so the failure is set back to null for those that do
        // not want one.
        script->profileFailure = c.profileFails ? std::make_exception_ptr(VellacorError::server(503)) : nullptr;
        // The starting mode differs from the target in every row, which makes each a real change:
        // the "off" row goes from jump to off, the others start at off.
        const ProgressSyncMode before =
            c.mode == ProgressSyncMode::off ? ProgressSyncMode::jump : ProgressSyncMode::off;
        auto store = makeSyncStore(c.signedIn ? std::optional(testAccount()) : std::nullopt, before, c.workOffline);
        store->setLastError(earlier);

        runTask(store->setProgressSyncMode(c.mode));

        EXPECT_EQ(preferences->progressSyncMode(), c.mode);
        EXPECT_EQ(defaults->stringValue(DisplayPreferences::progressSyncModeKey()), rawValue(c.mode));
        EXPECT_EQ(store->progressSyncEnabled(), c.mode != ProgressSyncMode::off);
        // The label with the middle dot is UTF-8 in a plain char string; read as Latin-1, the dot
        // would become two characters.
        EXPECT_EQ(store->progressStatusLabel(), QString::fromUtf8(c.status));
        EXPECT_EQ(store->lastError(), c.lastError);
        EXPECT_EQ(service->count(Operation::koreaderProfile) > 0, c.contactsServer);
        // Stricter than the profile count above: these rows may not make a call of any kind.
        if (!c.contactsServer) {
            EXPECT_TRUE(service->calls().isEmpty());
        }
        EXPECT_EQ(coordinator->replayEnabled(), c.replay);
    }
}

TEST_F(CatalogStoreProgressSyncTest, aFailureOfAnOlderModeChangeDoesNotOverwriteTheNewerOne)
{
    auto store = makeSyncStore(testAccount(), ProgressSyncMode::off, false);
    script->profileHold = std::make_shared<FakeVellacorService::Hold>();
    script->profileFailure = std::make_exception_ptr(VellacorError::server(503));

    // Started but not awaited, so the change to jump stays in flight while the test makes a newer
    // one.
    auto switchingOn = store->setProgressSyncMode(ProgressSyncMode::jump);
    // Without this wait the change to off could finish before the profile read had begun, and
    // there would be no late failure to test.
    ASSERT_TRUE(test::spinUntil([&] { return service->count(Operation::koreaderProfile) == 1; }));
    // This finishes although the hold is still closed, because switching off reads no profile.
    runTask(store->setProgressSyncMode(ProgressSyncMode::off));
    // Only now does the 503 reach the older change. If that change still applied its result, the
    // label would ask for a reconnect and lastError() would hold the server's message.
    script->profileHold->release();
    runTask(std::move(switchingOn));

    EXPECT_EQ(store->progressStatusLabel(), u"Off"_s);
    EXPECT_EQ(store->lastError(), std::nullopt);
    EXPECT_FALSE(coordinator->replayEnabled());
}

TEST_F(CatalogStoreProgressSyncTest, theOnOffSwitchChoosesJumpOrOff)
{
    // Starting from ask shows that the switch does not remember it: off and on again ends at jump.
    auto store = makeSyncStore(testAccount(), ProgressSyncMode::ask, false);

    runTask(store->setProgressSyncEnabled(false));
    EXPECT_EQ(preferences->progressSyncMode(), ProgressSyncMode::off);
    EXPECT_FALSE(store->progressSyncEnabled());
    EXPECT_EQ(store->progressStatusLabel(), u"Off"_s);

    runTask(store->setProgressSyncEnabled(true));
    EXPECT_EQ(preferences->progressSyncMode(), ProgressSyncMode::jump);
    EXPECT_TRUE(store->progressSyncEnabled());
    EXPECT_EQ(store->progressStatusLabel(), u"On"_s);
}

} // namespace
} // namespace tobrin
