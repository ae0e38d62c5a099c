/*
 * Checks how loaded pages become the one list the store shows: page order, removal of duplicates,
 * sorting, and the cut to books on this computer. The tests write m_bookPages directly and call
 * rebuildBooks() themselves after each change, so a test compares books() only once the pages,
 * sort and presence it wants are in place. The ids in each expected list carry the proof of the
 * order.
 */
#include "StoreTesting.h"

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;

namespace {

class CatalogStoreBooksTest : public StoreTest {
protected:
    static std::vector<qint64> idsOf(const std::vector<BookSummary> &books)
    {
        std::vector<qint64> ids;
        for (const BookSummary &book : books)
            ids.push_back(book.id);
        return ids;
    }
};

} // namespace

TEST_F(CatalogStoreBooksTest, pagesAreWalkedInAscendingOrderAndTheFirstCopyWins)
{
    const auto store = makeStore();
    // Loaded as 2, 0, 1; book 3 moved from page 0 to page 1 between two requests.
    store->m_bookPages[2] = {testBook(5), testBook(6)};
    store->m_bookPages[0] = {testBook(1), testBook(2), testBook(3, QStringLiteral("Page 0 copy"))};
    // Book 3 now sits on two pages. Walking page 0 first keeps its copy and drops this one, so
    // seven loaded entries give six books.
    store->m_bookPages[1] = {testBook(3, QStringLiteral("Page 1 copy")), testBook(4)};

    store->rebuildBooks();

    EXPECT_EQ(idsOf(store->books()), (std::vector<qint64>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(store->books()[2].title, QStringLiteral("Page 0 copy"));
    EXPECT_EQ(store->summary(3)->title, QStringLiteral("Page 0 copy"));
    EXPECT_EQ(store->summary(6), testBook(6));
}

TEST_F(CatalogStoreBooksTest, authorOrderComparesAuthorsThenTitlesIgnoringCaseAndKeepsTies)
{
    const auto store = makeStore();
    store->m_bookPages[0] = {
        testBook(1, QStringLiteral("Zeta"), {QStringLiteral("Anna")}),
        testBook(2, QStringLiteral("Same"), {QStringLiteral("Carl")}),
        testBook(3, QStringLiteral("alpha"), {QStringLiteral("bob")}),
        testBook(4, QStringLiteral("Same"), {QStringLiteral("Carl")}),
        testBook(5, QStringLiteral("Beta"), {QStringLiteral("Anna")}),
        testBook(6, QStringLiteral("No author")),
        testBook(7, QStringLiteral("Omega"), {QStringLiteral("Anna"), QStringLiteral("Bea")}),
    };
    store->setSort(BookSort::author);

    store->setSortDirection(SortDirection::descending);
    store->rebuildBooks();
    // "Carl" > "bob" > "Anna, Bea" > "Anna" > "": titles descend too, equal books keep page order.
    EXPECT_EQ(idsOf(store->books()), (std::vector<qint64>{2, 4, 3, 7, 1, 5, 6}));

    store->setSortDirection(SortDirection::ascending);
    store->rebuildBooks();
    // The empty author sorts first, then Beta before Zeta for the same author. Books 2 and 4 stay
    // in page order in both directions, so this list is not the descending one reversed.
    EXPECT_EQ(idsOf(store->books()), (std::vector<qint64>{6, 5, 1, 7, 3, 2, 4}));

    // With this sort the pages' own order is kept.
    store->setSort(BookSort::addedOn);
    store->rebuildBooks();
    EXPECT_EQ(idsOf(store->books()), (std::vector<qint64>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(CatalogStoreBooksTest, theOnDeviceListKeepsOnlyThisComputersBooksAfterSorting)
{
    const auto store = makeStore();
    store->m_bookPages[0] = {testBook(1, QStringLiteral("b"), {QStringLiteral("B")}),
                             testBook(2, QStringLiteral("a"), {QStringLiteral("A")}), testBook(3)};
    store->setOnDeviceBookIDs({2, 1});
    store->setSort(BookSort::author);

    store->assignPresence(CatalogPresence::onThisDevice);
    store->rebuildBooks();
    EXPECT_EQ(idsOf(store->books()), (std::vector<qint64>{2, 1}));
    EXPECT_TRUE(store->summary(3)); // recorded before the filter

    // An empty set means that no book is here, so the list must be empty rather than unfiltered.
    store->setOnDeviceBookIDs({});
    store->rebuildBooks();
    EXPECT_TRUE(store->books().empty());

    store->assignPresence(CatalogPresence::everything);
    store->setOnDeviceBookIDs({1});
    store->rebuildBooks();
    // Book 3 has no author and comes first. The set {1} no longer limits the list.
    EXPECT_EQ(idsOf(store->books()), (std::vector<qint64>{3, 2, 1}));
}
