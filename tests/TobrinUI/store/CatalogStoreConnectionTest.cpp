/*
 * Checks when the store moves between the full list and the books on this computer, as the
 * connection or the offline setting changes. The outcome of a session renewal becomes a connection
 * state, syncConnectionState() takes it into the store, and the result depends on the preferences,
 * the current presence and m_autoPresenceOverlay, the flag that marks a switch the store made
 * itself. A switch with that flag is undone when the server is reachable again, while a presence
 * without it is left as the user's choice. The automatic switch leaves the saved preference alone;
 * setPresence() writes it.
 */
#include "StoreTesting.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace tobrin;
using namespace tobrin::test;

namespace {

using P = DisplayPreferences;

class CatalogStoreConnectionTest : public StoreTest {
protected:
    // Two books loaded, the first one on this computer.
    std::unique_ptr<TestableStore> storeWithBooks(std::optional<VellacorAccount> account = testAccount())
    {
        // Passing std::nullopt gives a signed-out store; the default is the test account.
        auto store = makeStore(std::move(account));
        store->m_bookPages[0] = {testBook(1), testBook(2)};
        store->setOnDeviceBookIDs({1});
        return store;
    }
};

} // namespace

TEST_F(CatalogStoreConnectionTest, theSwitchToThisComputersBooksAndBack)
{
    // How the session's renewal ended before the store looks at it. For checking, no renewal is
    // run at all.
    enum class Session {
        checking,
        connected,
        offline,
        serverError,
        invalidResponse,
        authenticationRequired,
        forbidden
    };
    // The fields up to overlay are the state before syncConnectionState(), the rest is what must
    // hold after it. rebuilt says whether booksChanged is expected, once, or not at all.
    struct Case {
        const char *name;
        Session session;
        bool autoSwitch = true;
        bool hideUnavailable = true;
        bool workOffline = false;
        CatalogPresence presence = CatalogPresence::everything; // the store's, before
        bool overlay = false;                                   // switched by the store, before
        CatalogPresence expectedPresence = CatalogPresence::everything;
        bool expectedOverlay = false;
        bool rebuilt = false;
    };
    const auto on = CatalogPresence::onThisDevice;
    const auto all = CatalogPresence::everything;
    // Read the first row as: offline, automatic switch on, hide-unavailable on, not working
    // offline, showing everything with no overlay. Expected are the on-device list, the overlay
    // flag set and one rebuild.
    const Case cases[] = {
        {"offline switches", Session::offline, true, true, false, all, false, on, true, true},
        {"a server error is an answer: no switch", Session::serverError, true, true, false, all, false, all, false,
         false},
        {"an unreadable answer is an answer: no switch", Session::invalidResponse, true, true, false, all, false, all,
         false, false},
        {"an unreadable answer is reachable again", Session::invalidResponse, true, true, false, on, true, all, false,
         true},
        {"sign-in required switches", Session::authenticationRequired, true, true, false, all, false, on, true, true},
        {"access denied switches", Session::forbidden, true, true, false, all, false, on, true, true},
        {"hide-unavailable off does not", Session::offline, true, false, false, all, false, all, false, false},
        {"automatic switch off does not", Session::offline, false, true, false, all, false, all, false, false},
        {"working offline does not", Session::offline, true, true, true, all, false, all, false, false},
        {"the user's own choice stays", Session::offline, true, true, false, on, false, on, false, false},
        {"reachable again switches back", Session::connected, true, true, false, on, true, all, false, true},
        {"checking counts as reachable", Session::checking, false, false, false, on, true, all, false, true},
        {"working offline blocks the switch-back", Session::connected, true, true, true, on, true, on, true, false},
        {"still unreachable keeps the switch", Session::offline, true, true, false, on, true, on, true, false},
        {"nothing to switch, no rebuild", Session::connected, true, true, false, all, false, all, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Settings, accounts and service start afresh for each row, so nothing leaks in from the
        // row before. preferences is empty from here until storeWithBooks() makes the store, which
        // is why the settings of the row are applied only after that.
        preferences.reset();
        defaults = std::make_shared<MemoryPreferenceStore>();
        accounts = std::make_shared<VellacorAccountStore>(defaults);
        service = std::make_shared<FakeVellacorService>();
        const auto store = storeWithBooks();
        preferences->setAutoSwitchToOnDevice(c.autoSwitch);
        preferences->setHideUnavailableBooks(c.hideUnavailable);
        preferences->setWorkOffline(c.workOffline);
        // Presence and flag are set as a pair: on-device with the flag is the store's own switch,
        // on-device without it is the user's choice. The rows differ in just this to tell the two
        // apart.
        store->assignPresence(c.presence);
        store->m_autoPresenceOverlay = c.overlay;
        switch (c.session) {
        case Session::checking:
            break;
        case Session::connected:
            succeedRenewal();
            break;
        case Session::offline:
            failRenewal(VellacorError::offline(QStringLiteral("no route")));
            break;
        case Session::serverError:
            failRenewal(VellacorError::server(503));
            break;
        case Session::invalidResponse:
            failRenewal(VellacorError::invalidResponse(QStringLiteral("The data couldn’t be read.")));
            break;
        case Session::authenticationRequired:
            failRenewal(VellacorError::authenticationRequired());
            break;
        case Session::forbidden:
            failRenewal(VellacorError::forbidden());
            break;
        }
        // Cleared after the set-up and before the sync, so that a key found later can only come
        // from syncConnectionState(). The spy is made here for the same reason: it counts no
        // rebuild of the set-up.
        defaults->remove(P::presenceKey());
        QSignalSpy rebuilds(store.get(), &CatalogStore::booksChanged);

        store->syncConnectionState();

        EXPECT_EQ(store->connectionState(), session->connectionState());
        EXPECT_EQ(store->presence(), c.expectedPresence);
        EXPECT_EQ(store->m_autoPresenceOverlay, c.expectedOverlay);
        EXPECT_EQ(rebuilds.count(), c.rebuilt ? 1 : 0);
        if (c.rebuilt) {
            // Only book 1 is on this computer, so the on-device list has one book and the full
            // list two.
            EXPECT_EQ(store->books().size(), c.expectedPresence == on ? 1u : 2u);
        }
        // The saved choice is never written by the automatic switch.
        EXPECT_FALSE(defaults->contains(P::presenceKey()));
        EXPECT_EQ(preferences->presence(), CatalogPresence::everything);
    }
}

// Signed out below, so that going online again asks no server for what is shown.
TEST_F(CatalogStoreConnectionTest, workingOfflineSwitchesAfterAnnouncingTheChange)
{
    const auto store = storeWithBooks(std::nullopt);
    std::optional<CatalogPresence> presenceWhenAnnounced;
    // Each announcement overwrites the value, so it holds the presence at the latest one. Finding
    // the old presence there while the store already has the new one shows that the switch follows
    // the signal.
    QObject::connect(store.get(), &CatalogStore::storeChanged, [&] { presenceWhenAnnounced = store->presence(); });

    store->setWorkOffline(true);
    EXPECT_EQ(presenceWhenAnnounced, CatalogPresence::everything);
    EXPECT_EQ(defaults->value(P::workOfflineKey()), PreferenceValue(true));
    EXPECT_EQ(store->presence(), CatalogPresence::onThisDevice);
    EXPECT_TRUE(store->offlineOverlayActive());
    EXPECT_EQ(store->books(), (std::vector<BookSummary>{testBook(1)}));
    EXPECT_EQ(preferences->presence(), CatalogPresence::everything);

    // The store made the switch itself, so leaving offline work takes it back and clears the flag.
    store->setWorkOffline(false);
    EXPECT_EQ(store->presence(), CatalogPresence::everything);
    EXPECT_FALSE(store->offlineOverlayActive());
    EXPECT_EQ(store->books().size(), 2u);
    // Runs the event loop while the store is still alive, so that work queued by going online is
    // not left over for its destruction.
    spinFor(std::chrono::milliseconds(20));
}

TEST_F(CatalogStoreConnectionTest, workingOfflineLeavesAChoiceTheStoreDidNotMake)
{
    const auto store = storeWithBooks(std::nullopt);
    // Without the automatic switch, working offline changes the setting but not the list.
    preferences->setAutoSwitchToOnDevice(false);
    QSignalSpy rebuilds(store.get(), &CatalogStore::booksChanged);
    store->setWorkOffline(true);
    EXPECT_EQ(store->presence(), CatalogPresence::everything);

    preferences->setAutoSwitchToOnDevice(true);
    // On-device without the overlay flag is what a choice by the user looks like. Going offline
    // and back must neither claim it nor undo it.
    store->assignPresence(CatalogPresence::onThisDevice);
    store->setWorkOffline(true);
    store->setWorkOffline(false);
    EXPECT_EQ(store->presence(), CatalogPresence::onThisDevice);
    // The spy has watched since before the first change, so no step of the test may have rebuilt
    // the list.
    EXPECT_EQ(rebuilds.count(), 0);
}

TEST_F(CatalogStoreConnectionTest, theAutomaticSwitchSettingIsSavedAndAnnounced)
{
    const auto store = storeWithBooks();
    QSignalSpy changes(store.get(), &CatalogStore::storeChanged);
    store->setAutoSwitchToOnDevice(false);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(defaults->value(P::autoSwitchToOnDeviceKey()), PreferenceValue(false));
    EXPECT_EQ(store->presence(), CatalogPresence::everything);
}

TEST_F(CatalogStoreConnectionTest, theUserCannotChooseEverythingWhileTheServerIsUnreachable)
{
    const auto store = storeWithBooks();
    failRenewal(VellacorError::offline(QStringLiteral("no route")));
    store->setConnectionState(session->connectionState());

    store->setPresence(CatalogPresence::onThisDevice);
    EXPECT_EQ(store->presence(), CatalogPresence::onThisDevice);
    EXPECT_EQ(defaults->value(P::presenceKey()), PreferenceValue(QStringLiteral("onThisDevice")));
    EXPECT_EQ(store->books().size(), 1u);

    // Refused while the server is unreachable: the store keeps the on-device list and the saved
    // choice stays as it was. The same call succeeds below once the state is connected.
    store->setPresence(CatalogPresence::everything);
    EXPECT_EQ(store->presence(), CatalogPresence::onThisDevice);
    EXPECT_EQ(preferences->presence(), CatalogPresence::onThisDevice);

    store->setConnectionState(ConnectionState::connected());
    store->setPresence(CatalogPresence::everything);
    EXPECT_EQ(store->presence(), CatalogPresence::everything);
    EXPECT_EQ(store->books().size(), 2u);
}
