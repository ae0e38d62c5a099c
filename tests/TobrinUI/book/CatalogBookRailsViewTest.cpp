/*
 * Covers the rails of related books under a book, from the rule that picks their entries to the
 * widgets that show them. The plain tests call the static functions with hand-made rails. The
 * fixture tests build a view on a store with a fake server, wait for railsChanged, and then
 * compare the rail data with the widgets made from it. Loading is asynchronous, so they also check
 * that it runs once for a book and that an answer for a book no longer shown changes nothing.
 */
#include "support/CatalogScreenTesting.h"
#include "support/ToolTipText.h"

#include "book/CatalogBookRailsView.h"
#include "kit/CatalogCoverImages.h"
#include "kit/CatalogWindowContext.h"
#include "support/WaitFor.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tobrin::test {
namespace {

// The id doubles as the title, as only ids and books matter to the tests that use it.
CatalogBookRailData rail(const QString &id, const QList<qint64> &bookIDs)
{
    CatalogBookRailData result;
    result.id = id;
    result.title = id;
    for (qint64 bookID : bookIDs)
        result.books.push_back(testBook(bookID));
    return result;
}

// Writes each rail as its id and book ids, such as "series:2,3", so that a failed comparison
// prints something readable and covers the order of rails and books at once.
QStringList shape(const std::vector<CatalogBookRailData> &rails)
{
    QStringList result;
    for (const CatalogBookRailData &r : rails) {
        QStringList ids;
        for (const BookSummary &book : r.books)
            ids << QString::number(book.id);
        result << r.id + u':' + ids.join(u',');
    }
    return result;
}

TEST(CatalogBookRails, EachBookShowsOnceInTheFirstRailThatHoldsItAndNeverThePagesOwn)
{
    struct Case {
        const char *name;
        std::vector<CatalogBookRailData> candidates;
        QStringList rails;
    };
    // Candidates are worked through in order, and a book taken once is gone for later rails. In
    // the second case series takes 2 and 3, author keeps 4 and 5 of its three, and genre is left
    // with 6. A rail that ends up empty is removed, not shown without books.
    const QList<Case> cases = {
        {"the page's book is left out",
         {rail(u"series"_s, {1, 2, 3}), rail(u"author"_s, {1, 4})},
         {u"series:2,3"_s, u"author:4"_s}},
        {"series before author before genre",
         {rail(u"series"_s, {2, 3}), rail(u"author"_s, {3, 4, 5}), rail(u"genre"_s, {2, 5, 6})},
         {u"series:2,3"_s, u"author:4,5"_s, u"genre:6"_s}},
        {"an author rail left empty is dropped and the genre rail follows the series",
         {rail(u"series"_s, {2, 3}), rail(u"author"_s, {1, 2, 3}), rail(u"genre"_s, {7})},
         {u"series:2,3"_s, u"genre:7"_s}},
        {"repeats inside one rail go too", {rail(u"genre"_s, {4, 4, 5, 4})}, {u"genre:4,5"_s}},
        {"nothing left: no rails", {rail(u"series"_s, {1}), rail(u"author"_s, {})}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape(CatalogBookRailsView::distinctRails(1, c.candidates)), c.rails);
    }
}

TEST(CatalogBookRails, MetaLinesKeepEveryEntryOneLineHigh)
{
    BookSummary book = testBook(1, u"Tides"_s, {u"Ada"_s, u"Bo"_s});
    book.seriesNumber = 2.5;
    // The first moment of 2019 in UTC is still 2018 in zones to the west, so the year must be read
    // in UTC to give 2019.
    book.publishedDate = timestampFromDateTime(QDateTime(QDate(2019, 1, 1), QTime(0, 0), QTimeZone::utc()));
    BookSummary bare = testBook(2, u"Bare"_s);
    struct Case {
        QString rail;
        BookSummary book;
        QString meta;
    };
    // The rail's id decides which fact is shown: the number in the series, the year, or the
    // authors. Missing facts give a single space and not an empty text, so that the line is still
    // there.
    const QList<Case> cases = {
        {u"series"_s, book, u"Book 2.5"_s}, {u"author"_s, book, u"2019"_s}, {u"genre"_s, book, u"Ada, Bo"_s},
        {u"series"_s, bare, u" "_s},        {u"author"_s, bare, u" "_s},    {u"genre"_s, bare, u" "_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CatalogBookRail::railMeta(c.rail, c.book), c.meta) << c.rail.toStdString();
}

class CatalogBookRailsViewTest : public CatalogScreenTest {
protected:
    // A listed book without a series and with an author and a genre.
    std::optional<BookSummary> listedBook(const std::function<bool(const BookSummary &)> &also) const
    {
        // Without a series the author rail comes first, which the tests below rely on when they
        // take the front rail. The extra condition narrows the choice further.
        for (const BookSummary &book : store->books())
            if (!book.seriesName && !book.authors.isEmpty() && !book.categories.isEmpty() && also(book))
                return book;
        return std::nullopt;
    }

    CatalogWindowContext context;
};

TEST_F(CatalogBookRailsViewTest, AnEntrysTooltipShowsTheServersTextAsItIs)
{
    CatalogCoverImages images(*store);
    BookSummary book = testBook(1);
    // The titles hold a bare ampersand, a tag and an already escaped entity. Each must reach the
    // reader unchanged, neither interpreted as rich text nor decoded once too often.
    for (const QString &title : {u"Tom & Jerry"_s, u"<b>Tides</b>"_s, u"a &lt; b"_s}) {
        book.title = title;
        const CatalogBookRailEntry entry(*store, images, book, u" "_s, false);
        EXPECT_EQ(shownToolTip(entry.toolTip()).toStdString(), CatalogBookCell::toolTipText(book).toStdString())
            << entry.toolTip().toStdString();
    }
}

TEST_F(CatalogBookRailsViewTest, LoadsOnceAndLeavesThePagesBookOut)
{
    const std::optional<BookSummary> book = listedBook([](const BookSummary &) { return true; });
    ASSERT_TRUE(book.has_value());
    CatalogBookRailsView view(*store, context, book->id);
    // The spy may be attached after construction because the rails are announced later, from the
    // event loop.
    QSignalSpy loaded(&view, &CatalogBookRailsView::railsChanged);
    ASSERT_TRUE(loaded.wait(5000));

    // Shared by all rails, so a book that appears twice is caught within one rail as well as
    // across two.
    QSet<qint64> seen;
    QStringList ids;
    for (const CatalogBookRailData &r : view.rails()) {
        ids << r.id;
        EXPECT_FALSE(r.books.empty());
        for (const BookSummary &shown : r.books) {
            EXPECT_NE(shown.id, book->id);
            EXPECT_FALSE(seen.contains(shown.id)) << shown.id;
            seen.insert(shown.id);
        }
    }
    ASSERT_FALSE(ids.isEmpty());
    EXPECT_EQ(ids.first(), u"author"_s);
    EXPECT_EQ(view.rails().front().title, u"More by "_s + book->authors.first());
    EXPECT_EQ(view.railWidgets().size(), view.rails().size());

    // Later store changes load nothing again.
    runTask(store->loadDetail(book->id, true));
    store->openBook(*book);
    // Gives the event loop time to start a second load, which the count would then show.
    QTest::qWait(50);
    EXPECT_EQ(view.loadCount(), 1);

    // Covers of rails are the larger ones outside compact chrome; an entry opens its book.
    CatalogBookRailEntry *entry = view.railWidgets().front()->entries().front();
    EXPECT_EQ(entry->coverSize(), QSize(124, 186));
    // Read before the click, so the comparison does not depend on the entry after the page has
    // changed.
    const qint64 opened = entry->book().id;
    entry->click();
    EXPECT_EQ(store->path().back().id(), opened);
    context.setCompactChrome(true);
    // The entry is looked up again, so the check holds whether the change of chrome resizes the
    // entries or replaces them.
    EXPECT_EQ(view.railWidgets().front()->entries().front()->coverSize(), QSize(104, 156));
}

TEST_F(CatalogBookRailsViewTest, ALateRunForThePreviousBookIsIgnored)
{
    const std::optional<BookSummary> first = listedBook([](const BookSummary &) { return true; });
    ASSERT_TRUE(first.has_value());
    // A different first author makes the two books' rail titles differ; otherwise the title could
    // not tell whose rails are shown.
    const std::optional<BookSummary> second =
        listedBook([&](const BookSummary &book) { return book.authors.first() != first->authors.first(); });
    ASSERT_TRUE(second.has_value());

    // The first book's first answer comes late, after the second book's rails are shown.
    QUrlQuery firstAuthor;
    // The fault is matched by the request's address, so the author is encoded as in a URL; a space
    // in the name, for example, becomes %20.
    firstAuthor.addQueryItem(u"authors"_s, first->authors.first());
    const auto late = std::make_shared<HeldReplies>();
    server->injectFault("GET", u"/api/v1/app/books?"_s + firstAuthor.toString(QUrl::FullyEncoded),
                        FakeFault::held(late), 1);
    CatalogBookRailsView view(*store, context, first->id);
    QSignalSpy loaded(&view, &CatalogBookRailsView::railsChanged);
    // The first run must already be waiting for its answer before the book changes, or there would
    // be no late answer to ignore.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return late->waiting() == 1; }));
    view.setBookID(second->id);
    ASSERT_TRUE(loaded.wait(5000));
    ASSERT_FALSE(view.rails().empty());
    EXPECT_EQ(view.rails().front().title, u"More by "_s + second->authors.first());

    late->release();
    // Long enough for the late answer to arrive and be dropped, or to show rails of its own.
    QTest::qWait(500);
    // The one signal belongs to the second book. Another would mean that the late run had
    // published its rails.
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(view.rails().front().title, u"More by "_s + second->authors.first());
}

TEST_F(CatalogBookRailsViewTest, SeeAllOpensTheRailsCollection)
{
    const std::optional<BookSummary> book = listedBook([](const BookSummary &) { return true; });
    ASSERT_TRUE(book.has_value());
    CatalogBookRailsView view(*store, context, book->id);
    QSignalSpy loaded(&view, &CatalogBookRailsView::railsChanged);
    ASSERT_TRUE(loaded.wait(5000));
    CatalogBookRail *author = view.railWidgets().front();
    auto *seeAll = author->findChild<QToolButton *>(u"railSeeAll"_s);
    ASSERT_NE(seeAll, nullptr);
    EXPECT_EQ(seeAll->accessibleName(), u"See All"_s);
    seeAll->click();
    // The section and the path change some time after the click. The path is tested for being
    // empty before back() is used, and for its kind before collection() is read below.
    ASSERT_TRUE(tobrin::test::waitFor([&] {
        return store->section() == CatalogSection::authors && !store->path().empty() &&
            store->path().back().kind() == CatalogRoute::Kind::collection;
    }));
    const CatalogCollectionRoute &route = store->path().back().collection();
    EXPECT_EQ(route.title, u"More by "_s + book->authors.first());
    EXPECT_EQ(route.scope, CatalogScope::author(book->authors.first()));
    EXPECT_EQ(route.defaultSort, BookSort::title);
    EXPECT_TRUE(waitForIdle());
}

} // namespace
} // namespace tobrin::test
