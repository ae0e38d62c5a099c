/*
 * Checks a catalogue store without a server: what it holds just after it is made, with and without
 * an account, and how its progress label and change signals follow the values set on it. The tests
 * put preferences and history in place first and make the store afterwards, because much of what
 * they check must already be there when makeStore returns.
 */
#include "StoreTesting.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;

namespace {

using P = DisplayPreferences;

class CatalogStoreTest : public StoreTest { };

} // namespace

TEST_F(CatalogStoreTest, withoutAnAccountItOffersTheOlderSignInFormAndDropsItsPassword)
{
    defaults->setString(VellacorAccountStore::legacyHostKey(), QStringLiteral("https://old.example.org"));
    defaults->setString(VellacorAccountStore::legacyUsernameKey(), QStringLiteral("bob"));
    defaults->setString(VellacorAccountStore::legacyPasswordKey(), QStringLiteral("secret"));
    // An entry of some account, which must not show up in a store that has none.
    history->markOpened(5, testAccount(), 100);

    const auto store = makeStore(std::nullopt);
    EXPECT_FALSE(store->account());
    EXPECT_EQ(store->connectionState(), ConnectionState::signedOut());
    EXPECT_TRUE(store->lastOpenedByBookID().isEmpty());
    EXPECT_EQ(store->loginPrefill(),
              (VellacorLoginPrefill{QStringLiteral("https://old.example.org"), QStringLiteral("bob")}));
    // Making the store removes the older password at once, while the host and user name stay
    // available for the form.
    EXPECT_FALSE(defaults->contains(VellacorAccountStore::legacyPasswordKey()));

    defaults->remove(VellacorAccountStore::legacyHostKey());
    defaults->remove(VellacorAccountStore::legacyUsernameKey());
    // A new store is made once the keys are gone, and its empty form shows that nothing is carried
    // over from the first one.
    EXPECT_EQ(makeStore(std::nullopt)->loginPrefill(), (VellacorLoginPrefill{QString(), QString()}));
}

TEST_F(CatalogStoreTest, withAnAccountItReadsItsHistoryAndLeavesTheOlderKeysAlone)
{
    defaults->setString(VellacorAccountStore::legacyHostKey(), QStringLiteral("https://old.example.org"));
    defaults->setString(VellacorAccountStore::legacyPasswordKey(), QStringLiteral("secret"));
    history->markOpened(5, testAccount(), 100);
    // The history is kept per account: carol's book 6 must stay out, which leaves only book 5 at
    // 100 in the map below.
    history->markOpened(6, testAccount("carol"), 200);

    const auto store = makeStore(testAccount());
    EXPECT_EQ(store->account(), testAccount());
    EXPECT_EQ(store->connectionState(), ConnectionState::checking());
    EXPECT_EQ(store->lastOpenedByBookID(), (QHash<qint64, Timestamp>{{5, 100.0}}));
    // The form is filled from the account, not from the older host key, which names another
    // address.
    EXPECT_EQ(store->loginPrefill(),
              (VellacorLoginPrefill{QStringLiteral("https://books.example.org"), QStringLiteral("alice")}));
    // Only a store without an account clears the older password; here both keys are still as they
    // were.
    EXPECT_TRUE(defaults->contains(VellacorAccountStore::legacyPasswordKey()));
    EXPECT_TRUE(defaults->contains(VellacorAccountStore::legacyHostKey()));
}

TEST_F(CatalogStoreTest, startsOnAllBooksWithItsInitialState)
{
    // Written under its raw key before the store is made: presence comes from the saved
    // preference, while the values checked below have their defaults.
    defaults->setString(P::presenceKey(), QStringLiteral("onThisDevice"));
    const auto store = makeStore();
    EXPECT_EQ(store->presence(), CatalogPresence::onThisDevice);
    EXPECT_EQ(store->section(), CatalogSection::allBooks);
    EXPECT_EQ(store->collectionTitle(), QStringLiteral("All Books"));
    EXPECT_EQ(store->m_baseScope, CatalogScope::all());
    EXPECT_EQ(store->sort(), BookSort::title);
    EXPECT_EQ(store->sortDirection(), SortDirection::ascending);
    EXPECT_TRUE(store->books().empty());
    EXPECT_TRUE(store->path().empty());
    EXPECT_TRUE(store->m_bookPages.empty());
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(store->searchKind(), CatalogSearchKind::books);
    EXPECT_EQ(store->currentQuery(),
              BookQuery(CatalogScope::all(), BookFilters(), QString(), BookSort::title, SortDirection::ascending, 50));
    // The generation is set from the start and differs between stores, so one noted for a load in
    // this store cannot match another's.
    EXPECT_FALSE(store->m_loadGeneration.isNull());
    EXPECT_NE(makeStore()->m_loadGeneration, store->m_loadGeneration);
}

TEST_F(CatalogStoreTest, progressSyncFollowsTheModeNotTheOlderFlag)
{
    struct Case {
        const char *mode;
        bool olderFlag;
        bool enabled;
        const char *label;
    };
    // The older flag contradicts the mode in every row, so a store that went by the flag would
    // fail all three.
    const Case cases[] = {
        {"off", true, false, "Off"},
        {"jump", false, true, "On"},
        {"ask", false, true, "On"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        defaults->setString(P::progressSyncModeKey(), QString::fromUtf8(c.mode));
        defaults->setBool(P::progressSyncKey(), c.olderFlag);
        // Lets go of the preferences object made earlier, so that the store does not work with one
        // that predates the keys just written.
        preferences.reset();
        const auto store = makeStore();
        EXPECT_EQ(store->progressSyncEnabled(), c.enabled);
        EXPECT_EQ(store->progressStatusLabel(), QString::fromUtf8(c.label));
    }
}

TEST_F(CatalogStoreTest, theProgressStatusSaysOffOnOrUpToDate)
{
    const auto store = makeStore();
    // Called after every change, so the checks do not rely on the label following by itself.
    store->refreshProgressStatus();
    EXPECT_EQ(store->progressStatusLabel(), QStringLiteral("On"));
    store->setLastProgressSync(clock->now());
    store->refreshProgressStatus();
    EXPECT_EQ(store->progressStatusLabel(), QStringLiteral("On · up to date"));
    // The sync time is still set at this point, so Off has to win over up to date.
    preferences->setProgressSyncMode(ProgressSyncMode::off);
    store->refreshProgressStatus();
    EXPECT_EQ(store->progressStatusLabel(), QStringLiteral("Off"));
}

TEST_F(CatalogStoreTest, everyAssignmentSignalsOnceAfterStoringEvenAnEqualValue)
{
    const auto store = makeStore();
    QSignalSpy search(store.get(), &CatalogStore::searchTextChanged);
    QString seen;
    // Reads the value back from inside the signal: it is the new one only if the setter stores
    // before it signals.
    QObject::connect(store.get(), &CatalogStore::searchTextChanged, [&] { seen = store->searchText(); });
    store->setSearchText(QStringLiteral("dune"));
    EXPECT_EQ(seen, QStringLiteral("dune"));
    // The same text again still signals, so two assignments make 2. A setter that returned early
    // on an equal value would break this.
    store->setSearchText(QStringLiteral("dune"));
    EXPECT_EQ(search.count(), 2);

    QSignalSpy books(store.get(), &CatalogStore::booksChanged);
    // The list is already empty here, so this too assigns an equal value.
    store->setBooks({});
    EXPECT_EQ(books.count(), 1);

    QSignalSpy presence(preferences.get(), &P::presenceChanged);
    preferences->setPresence(preferences->presence());
    EXPECT_EQ(presence.count(), 1);
}
