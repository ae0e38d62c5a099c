#include "IndexScreenTesting.h"

#include "browse/CatalogIndexCoverRequests.h"
#include "support/ListDifference.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QListView>
#include <QScrollBar>
#include <QSet>
#include <QStandardItemModel>

using namespace Qt::StringLiterals;

namespace tobrin::test {
namespace {

constexpr int kBookIDRole = Qt::UserRole + 1;
constexpr int kRevisionRole = Qt::UserRole + 2;
const auto kCoverPaths = u"/api/v1/media/book/*"_s;

class CatalogIndexCoverRequestsTest : public IndexScreenTest {
protected:
    // The books whose covers were asked for from request `from` of the log on, in order.
    QList<qint64> coversAskedSince(qsizetype from) const
    {
        QList<qint64> ids;
        const QList<RecordedRequest> &all = server->requests();
        const QString media = kCoverPaths.chopped(1);
        for (qsizetype i = from; i < all.size(); ++i) {
            if (all[i].path.startsWith(media))
                ids << all[i].path.mid(media.size()).section(u'/', 0, 0).toLongLong();
        }
        return ids;
    }

    // The books of the rows on screen.
    static QList<qint64> booksInView(const QListView &view)
    {
        QList<qint64> ids;
        const QAbstractItemModel &rows = *view.model();
        for (int row = 0; row < rows.rowCount(); ++row) {
            const QModelIndex index = rows.index(row, 0);
            if (view.visualRect(index).intersects(view.viewport()->rect()))
                ids << index.data(kBookIDRole).toLongLong();
        }
        return ids;
    }

    // Covers are looked for on this device first, one read after another: once a read asked for
    // now has answered, every cover asked for before it waits for its download.
    void letCoverReadsEnd() { EXPECT_EQ(runTask(store->repository()->thumbnail(-1, u"0"_s, {}, false)), std::nullopt); }
};

// The rows of a series screen that leave the screen before their covers came let the covers of
// the rows on screen go first.
TEST_F(CatalogIndexCoverRequestsTest, theCoversOfRowsThatLeftWaitBehindThoseOnScreen)
{
    for (FakeBook &book : server->library().books)
        book.cover = FakeCover::full;
    signInNow();
    const auto first = std::make_shared<HeldReplies>();
    server->injectFault("GET", kCoverPaths, FakeFault::held(first));

    QStandardItemModel rows;
    for (const FakeBook &book : server->library().books) {
        auto *item = new QStandardItem(book.title);
        item->setData(book.id, kBookIDRole);
        item->setData(u"1"_s, kRevisionRole);
        item->setSizeHint(QSize(200, 40));
        rows.appendRow(item);
    }
    QListView view;
    view.setModel(&rows);
    view.setUniformItemSizes(true);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto *requests = new CatalogIndexCoverRequests(view, *store, kBookIDRole, kRevisionRole);
    view.resize(240, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QScrollBar &bar = *view.verticalScrollBar();

    // The covers of the top are asked for: the first take every download, the others wait.
    const QList<qint64> top = booksInView(view);
    ASSERT_GT(top.size(), CatalogThumbnails::kDownloads);
    ASSERT_TRUE(waitUntil([&] {
        letCoverReadsEnd();
        return first->waiting() == CatalogThumbnails::kDownloads;
    }));

    // Half a screen down and back: the rows that came in at the bottom asked for their covers
    // after every row of the top, and left again.
    const auto moveTo = [&](int value) {
        bar.setValue(value);
        requests->checkNow();
        letCoverReadsEnd();
    };
    moveTo(view.viewport()->height() / 2);
    const QList<qint64> lower = booksInView(view);
    moveTo(0);
    ASSERT_EQ(booksInView(view), top);
    const QList<qint64> left = test::without(lower, top);
    ASSERT_FALSE(left.isEmpty());
    const QList<qint64> waiting = test::without(top, coversAskedSince(0));
    ASSERT_FALSE(waiting.isEmpty());

    // The first downloads end: the covers on screen still waiting are asked for before those
    // of the rows that left, whenever each was asked for.
    server->clearFaults();
    server->injectFault("GET", kCoverPaths, FakeFault{}, int(waiting.size()));
    const auto behind = std::make_shared<HeldReplies>();
    server->injectFault("GET", kCoverPaths, FakeFault::held(behind));
    const qsizetype released = server->requests().size();
    first->release();
    ASSERT_TRUE(waitUntil([&] { return behind->waiting() > 0; }));
    const QList<qint64> askedFirst = coversAskedSince(released).mid(0, waiting.size());
    EXPECT_EQ(QSet<qint64>(askedFirst.begin(), askedFirst.end()), QSet<qint64>(waiting.begin(), waiting.end()));
    EXPECT_TRUE(left.contains(coversAskedSince(released).value(waiting.size())));

    server->clearFaults();
    behind->release();
    EXPECT_TRUE(waitUntil([&] { return behind->waiting() == 0 && first->waiting() == 0; }));
}

} // namespace
} // namespace tobrin::test
