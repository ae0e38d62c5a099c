/*
 * These tests check the menu offered for one catalog book: which entries appear, which are
 * enabled, and what choosing them does to the store. The fixture signs a store in to a fake
 * server, waits for the first load and keeps one readable book, which the tests pass to
 * CatalogBookActions. Entries are called directly or triggered through a real QMenu, and the
 * outcome is read from the store's path, its on-device and pinned sets, or the list of ids handed
 * to the reader opener.
 */
#include "TobrinUI/store/ServerStoreTesting.h"

#include "browse/CatalogBookActions.h"
#include "kit/CatalogWindowContext.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tobrin::test {
namespace {

struct Shown {
    QStringList titles;
    QStringList enabled;
};

// Flattens a menu to strings so that one comparison covers content and order. A separator becomes
// a dash in titles and is left out of enabled, so a title found in titles but not in enabled is a
// greyed entry.
Shown shownOf(const std::vector<CatalogMenuItem> &items)
{
    Shown shown;
    for (const CatalogMenuItem &item : items) {
        const QString title = item.kind == CatalogMenuItem::Kind::separator ? u"—"_s : item.title;
        shown.titles << title;
        if (item.kind == CatalogMenuItem::Kind::action && item.enabled)
            shown.enabled << title;
    }
    return shown;
}

// Returns a reference into items, so the vector must outlive its use. When no title matches, the
// test is marked as failed and a static empty item is returned, which keeps the reference valid.
const CatalogMenuItem &itemTitled(const std::vector<CatalogMenuItem> &items, const QString &title)
{
    for (const CatalogMenuItem &item : items) {
        if (item.title == title)
            return item;
    }
    ADD_FAILURE() << "no item " << title.toStdString();
    static const CatalogMenuItem none;
    return none;
}

class CatalogBookActionsTest : public ServerStoreTest {
protected:
    CatalogBookActionsTest()
        : ServerStoreTest(12)
    {
    }

    // The wait for the initial load has to come before the search, because store->summary() is
    // asked for books the store has listed. The first book that is both readable on the server and
    // known to the store is used; without one the setup fails rather than leaving book empty.
    void SetUp() override
    {
        store = makeStore();
        signIn(*store, *server);
        ASSERT_TRUE(tobrin::test::waitFor([this] { return !store->loadingInitial(); }, 5000));
        // The opener only records ids, so a test can compare the whole list and thereby also prove
        // that the reader was asked for exactly once.
        context.setReaderOpener([this](qint64 id) { opened << id; });
        for (const FakeBook &candidate : server->library().books) {
            if (FakeLibrary::isReadable(candidate) && store->summary(candidate.id)) {
                book = *store->summary(candidate.id);
                return;
            }
        }
        FAIL() << "no readable book listed";
    }

    std::vector<CatalogMenuItem> itemsFor(const BookSummary &summary)
    {
        return CatalogBookActions::items(*store, context, summary);
    }

    std::unique_ptr<ListsStore> store;
    CatalogWindowContext context;
    QList<qint64> opened;
    BookSummary book;
};

TEST_F(CatalogBookActionsTest, ItemsFollowTheDownloadedAndPinnedSets)
{
    // Pin and Unpin are listed in all four cases but enabled only while the book is on the device.
    // In the first case titles holds Pin and enabled does not, which is how the table expresses a
    // greyed entry.
    struct Case {
        const char *name;
        bool onDevice;
        bool pinned;
        QStringList titles;
        QStringList enabled;
    };
    const std::vector<Case> cases{
        {"not on this device",
         false,
         false,
         {u"Details"_s, u"Download and Read"_s, u"Pin"_s},
         {u"Details"_s, u"Download and Read"_s}},
        {"pinned but gone from this device",
         false,
         true,
         {u"Details"_s, u"Download and Read"_s, u"Unpin"_s},
         {u"Details"_s, u"Download and Read"_s}},
        {"downloaded",
         true,
         false,
         {u"Details"_s, u"Read"_s, u"Pin"_s, u"—"_s, u"Remove from Device"_s},
         {u"Details"_s, u"Read"_s, u"Pin"_s, u"Remove from Device"_s}},
        {"downloaded and pinned",
         true,
         true,
         {u"Details"_s, u"Read"_s, u"Unpin"_s, u"—"_s, u"Remove from Device"_s},
         {u"Details"_s, u"Read"_s, u"Unpin"_s, u"Remove from Device"_s}},
    };
    for (const Case &c : cases) {
        // Both sets are overwritten for each case, so no state carries over from the case before.
        store->setOnDeviceBookIDs(c.onDevice ? QSet<qint64>{book.id} : QSet<qint64>{});
        store->setPinnedBookIDs(c.pinned ? QSet<qint64>{book.id} : QSet<qint64>{});
        const Shown shown = shownOf(itemsFor(book));
        EXPECT_EQ(shown.titles, c.titles) << c.name;
        EXPECT_EQ(shown.enabled, c.enabled) << c.name;
    }
}

TEST_F(CatalogBookActionsTest, DetailsOpensThePageAndReadTheReaderWindow)
{
    const std::vector<CatalogMenuItem> items = itemsFor(book);
    itemTitled(items, u"Download and Read"_s).call();
    // Checked without waiting: the opener must have been called by the time call() returns.
    EXPECT_EQ(opened, QList<qint64>{book.id});

    itemTitled(items, u"Details"_s).call();
    ASSERT_FALSE(store->path().empty());
    EXPECT_EQ(store->path().back().kind(), CatalogRoute::Kind::book);
    EXPECT_EQ(store->path().back().id(), book.id);
}

TEST_F(CatalogBookActionsTest, PinActsAsItsLabelSaidAndRemoveDeletes)
{
    // The download comes first because Pin is disabled for a book that is not on the device.
    runTask(store->downloadBook(book.id));
    ASSERT_TRUE(store->onDeviceBookIDs().contains(book.id));

    // Listed as "Pin"; another window pins the book before the choice is made.
    const std::vector<CatalogMenuItem> stale = itemsFor(book);
    runTask(store->pinBook(book.id));
    ASSERT_TRUE(store->pinnedBookIDs().contains(book.id));
    // Created after the first pin, so it counts only what the stale choice publishes.
    QSignalSpy republished(store.get(), &CatalogStoreState::pinnedBookIDsChanged);
    itemTitled(stale, u"Pin"_s).call();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return republished.count() >= 1; }, 5000));
    // The extra wait gives a mistaken unpin time to arrive; checking at the first signal could
    // pass too early.
    QTest::qWait(50);
    EXPECT_TRUE(store->pinnedBookIDs().contains(book.id));

    // The items are built again so that the label reflects the pinned state. The temporary vector
    // lives until the end of the full expression, which covers the call.
    itemTitled(itemsFor(book), u"Unpin"_s).call();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->pinnedBookIDs().contains(book.id); }, 5000));

    itemTitled(itemsFor(book), u"Remove from Device"_s).call();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->onDeviceBookIDs().contains(book.id); }, 5000));
}

TEST_F(CatalogBookActionsTest, AChosenItemRunsAndTheMenuGoes)
{
    QWidget parent;
    QMenu *menu = CatalogBookActions::menu(*store, context, book, &parent);
    QStringList texts;
    for (QAction *action : menu->actions()) {
        // iconText() is used because Qt derives it from the text without the mnemonic ampersand,
        // so the titles compare as plain words.
        if (!action->isSeparator())
            texts << action->iconText();
    }
    EXPECT_EQ(texts, (QStringList{u"Details"_s, u"Download and Read"_s, u"Pin"_s}));
    // The menu's parent outlives this check, so a null pointer here shows that the menu deleted
    // itself after hiding and did not just go with its parent.
    QPointer<QMenu> alive(menu);
    menu->popup(QPoint(10, 10));
    menu->actions().at(1)->trigger();
    menu->hide();
    EXPECT_TRUE(tobrin::test::waitFor([&] { return alive.isNull(); }, 2000));
    EXPECT_EQ(opened, QList<qint64>{book.id});
}

} // namespace
} // namespace tobrin::test
