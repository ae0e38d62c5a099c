/*
 * These tests check that the book list model mirrors the store's books with the narrowest model
 * signals: inserts for new pages, removals for books that leave, and a change of one row for a
 * cover or device state. The fixture builds the model over a signed-in store and hands it to
 * watchModel, after which tests change the store and compare signal spies and row contents with
 * store->books(). The later tests need no server: they check the cell texts on hand-made books,
 * either through static helpers or through a bare published state.
 */
#include "support/CatalogScreenTesting.h"

#include "browse/CatalogBookListModel.h"

#include <QSignalSpy>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;
using namespace Qt::StringLiterals;

namespace {

class BookListModelTest : public CatalogScreenTest {
protected:
    // The base setup must run first, since the model is constructed from the store it creates.
    void SetUp() override
    {
        CatalogScreenTest::SetUp();
        model = std::make_unique<CatalogBookListModel>(*store);
        watchModel(model.get());
    }

    // The rows named by the dataChanged signals in `spy`, each signal's first to last row.
    static QList<std::pair<int, int>> changedRows(const QSignalSpy &spy)
    {
        // Arguments 0 and 1 of dataChanged are the top left and bottom right indexes. A change
        // confined to row 7 therefore gives the pair {7, 7}, and a wider repaint shows up as an
        // unequal pair.
        QList<std::pair<int, int>> rows;
        for (const QList<QVariant> &signal : spy)
            rows.append({signal.at(0).toModelIndex().row(), signal.at(1).toModelIndex().row()});
        return rows;
    }

    std::unique_ptr<CatalogBookListModel> model;
};

TEST_F(BookListModelTest, APageIsInsertedAtTheEndNeverAReset)
{
    ASSERT_EQ(model->rowCount(), 50);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

    // The last listed book is what triggers the next page, so this call stands in for scrolling to
    // the end.
    runTask(store->loadMoreIfNeeded(store->books().back().id));
    ASSERT_TRUE(waitForIdle());

    EXPECT_EQ(model->rowCount(), 100);
    ASSERT_EQ(inserted.size(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last new row, both inclusive: 50 to 99
    // is one page of 50.
    EXPECT_EQ(inserted.first().at(1).toInt(), 50);
    EXPECT_EQ(inserted.first().at(2).toInt(), 99);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(changed.size(), 0) << "the first page's rows did not change";
    for (int row = 0; row < 100; ++row)
        ASSERT_EQ(model->index(row, 0).data(CatalogBookListModel::BookIDRole).toLongLong(),
                  store->books()[std::size_t(row)].id);
}

TEST_F(BookListModelTest, APageAddedAtTheEndInsertsOnlyItsNewBooks)
{
    // A negative id picks an already listed book by row, so -3 means store->books()[3]; row 0
    // cannot be named this way. With {-3, 9003} the result holds one known and one new book, and
    // only the new one may add a row.
    struct Case {
        const char *name;
        std::vector<qint64> page; // negative: the book of that row, listed already
        int inserted;
    };
    const Case cases[] = {
        {"new books", {9001, 9002}, 2},
        {"books listed already", {-1, -2}, 0},
        {"one of each", {-3, 9003}, 1},
    };
    // Continues from the highest page loaded so far. Each case raises the number by one, so its
    // result counts as a further page and not as a reload of an existing one.
    int page = int(store->m_bookPages.rbegin()->first);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PagedResult<BookSummary> result;
        for (const qint64 id : c.page)
            result.content.push_back(id < 0 ? store->books()[std::size_t(-id)] : testBook(id));
        result.page = ++page;
        result.size = 50;
        result.totalElements = 500;
        result.hasNext = true;
        const int before = model->rowCount();
        // The spies are created per case, so their counts start at zero without clearing.
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

        // The result is applied directly, without a request, which lets the test choose exactly
        // which books overlap with the list.
        store->apply(result, page, false);

        EXPECT_EQ(model->rowCount(), before + c.inserted);
        // A page made up only of known books must emit no insert at all, not an empty one.
        EXPECT_EQ(inserted.size(), c.inserted > 0 ? 1 : 0);
        EXPECT_EQ(reset.size(), 0);
        EXPECT_EQ(changed.size(), 0);
        ASSERT_EQ(model->rowCount(), int(store->books().size()));
        for (int row = 0; row < model->rowCount(); ++row)
            ASSERT_EQ(model->book(row)->id, store->books()[std::size_t(row)].id) << row;
    }
    // The rows a later replacement keeps are told apart as before.
    std::vector<BookSummary> kept = store->books();
    // Dropping the last book after the mixed pages shows that the model still matches rows to ids:
    // one removal, everything else kept.
    kept.pop_back();
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    store->setBooks(kept);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(model->rowCount(), int(kept.size()));
}

TEST_F(BookListModelTest, OneBooksCoverOrDeviceStateRepaintsItsRowAlone)
{
    const int row = 7;
    const qint64 book = store->books()[row].id;
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);

    runTask(store->loadCover(book, store->books()[row].coverRevision()));
    ASSERT_TRUE(store->covers().contains(book));
    // The whole list is compared, so a second signal for the same row would fail as well as a
    // signal for another row.
    EXPECT_EQ(changedRows(changed), (QList<std::pair<int, int>>{{row, row}}));
    EXPECT_TRUE(model->index(row, 0).data(CatalogBookListModel::CoverRole).toBool());
    changed.clear();

    // A download: its progress entry comes and goes, the book arrives on this device.
    runTask(store->downloadBook(book));
    ASSERT_TRUE(store->onDeviceBookIDs().contains(book)) << store->lastError().value_or(QString()).toStdString();
    // A download may signal several times as progress comes and goes, so the loop checks where
    // each change falls and not how many there are.
    ASSERT_FALSE(changed.isEmpty());
    for (const auto &[first, last] : changedRows(changed)) {
        EXPECT_EQ(first, row);
        EXPECT_EQ(last, row);
    }
    EXPECT_TRUE(model->index(row, 0).data(CatalogBookListModel::OnDeviceRole).toBool());
    // Once the download has ended, the role must give an invalid QVariant, which a view can tell
    // apart from a progress of zero.
    EXPECT_FALSE(model->index(row, 0).data(CatalogBookListModel::DownloadProgressRole).isValid());
    changed.clear();

    runTask(store->pinBook(book));
    EXPECT_EQ(changedRows(changed), (QList<std::pair<int, int>>{{row, row}}));
    EXPECT_TRUE(model->index(row, 0).data(CatalogBookListModel::PinnedRole).toBool());
    EXPECT_EQ(reset.size(), 0);
}

TEST_F(BookListModelTest, ANewQueryReplacesTheRowsAndRemovalsKeepTheRest)
{
    runTask(store->updateSort(BookSort::title, SortDirection::descending));
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(model->rowCount(), int(store->books().size()));
    // A new sort order may arrive through any mix of model signals; what counts here is that the
    // rows end up in the store's order.
    for (int row = 0; row < model->rowCount(); ++row)
        ASSERT_EQ(model->book(row)->id, store->books()[std::size_t(row)].id) << row;

    // Books leaving the list (the on-device list after a removal) are removed rows.
    std::vector<BookSummary> kept = store->books();
    const qint64 second = kept[1].id;
    const qint64 tenth = kept[10].id;
    // The higher index is erased first so that index 1 still names the intended book. The two gaps
    // are not adjacent, hence two separate rowsRemoved signals.
    kept.erase(kept.begin() + 10);
    kept.erase(kept.begin() + 1);
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    store->setBooks(kept);
    EXPECT_EQ(removed.size(), 2);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(model->rowCount(), int(kept.size()));
    EXPECT_EQ(model->row(second), -1);
    EXPECT_EQ(model->row(tenth), -1);
    // The book now at 9 was at row 11 before the two removals, so this checks that the lookup by
    // id moved with the rows.
    EXPECT_EQ(model->row(kept[9].id), 9);
}

TEST_F(BookListModelTest, ServerTextStaysLiteral)
{
    // The title is valid markup on purpose: if a role interpreted or escaped it, the text read
    // back would differ.
    const QString title = u"<img src=x>&Co"_s;
    server->library().books[0].title = title;
    server->library().books[0].authors = {u"<b>Ann</b> & Bo"_s};
    // The library was edited on the server side, so the store has to fetch again before the model
    // can show the new texts.
    runTask(store->refresh());
    ASSERT_TRUE(waitForIdle());
    const int row = model->row(server->library().books[0].id);
    ASSERT_GE(row, 0);
    const QModelIndex index = model->index(row, CatalogBookListModel::TitleColumn);
    EXPECT_EQ(index.data(Qt::DisplayRole).toString(), title);
    EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), title);
    EXPECT_EQ(model->index(row, CatalogBookListModel::AuthorColumn).data().toString(), u"<b>Ann</b> & Bo"_s);
    // The tooltip is rich text that reads back as the plain text it was made from.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(index.data(Qt::ToolTipRole).toString()).toPlainText(),
              u"<img src=x>&Co — <b>Ann</b> & Bo"_s);
}

TEST(BookListModelTexts, CellsFollowTheBook)
{
    // Builds a book that differs only in status and progress, so each case isolates those two
    // inputs.
    const auto book = [](std::optional<QString> status, std::optional<double> progress) {
        BookSummary b;
        b.id = 1;
        b.title = u"T"_s;
        b.readStatus = std::move(status);
        b.readProgress = progress;
        return b;
    };
    const struct {
        const char *name;
        BookSummary book;
        bool bar;
        QString status;
    } cases[] = {
        {"no status", book(std::nullopt, std::nullopt), false, u"Unread"_s},
        {"upper case", book(u"READING"_s, std::nullopt), false, u"Reading"_s},
        {"underscores", book(u"WANT_TO_READ"_s, std::nullopt), false, u"Want To Read"_s},
        {"finished", book(u"READ"_s, 100.0), false, u"Read"_s},
        {"not started", book(u"UNREAD"_s, 0.0), false, u"Unread"_s},
        {"reading", book(u"READING"_s, 50.0), true, u"Reading"_s},
        {"not a number", book(u"READING"_s, std::numeric_limits<double>::quiet_NaN()), false, u"Reading"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The bar is for progress strictly between the ends: 50 shows it, while 0, 100, a missing
        // value and NaN do not. NaN needs its own case because it compares false with every
        // number.
        EXPECT_EQ(CatalogBookListModel::showsProgressBar(ShownProgress::listed(c.book)), c.bar);
        // The status text turns WANT_TO_READ into "Want To Read", and a missing status reads as
        // "Unread".
        EXPECT_EQ(CatalogBookListModel::readStatusText(ShownProgress::listed(c.book)), c.status);
    }

    BookSummary lonely = book(std::nullopt, std::nullopt);
    // Without authors the help text is the title alone, with no dangling dash.
    EXPECT_EQ(CatalogBookListModel::helpText(lonely), u"T"_s);
    lonely.authors = {u"A"_s, u"B"_s};
    EXPECT_EQ(CatalogBookListModel::helpText(lonely), u"T — A, B"_s);
}

} // namespace

namespace {

// The published state with its books within the test's reach.
class BooksState : public CatalogStoreState {
public:
    using CatalogStoreState::setBooks;
};

// A series line needs both a name and a number, and the number is rounded to two decimals with
// trailing zeros dropped: 3.0 gives "#3" and 1.257 gives "#1.26". The format cell shows epub and
// PDF in capitals, and a dash for mobi, cbz or a missing type.
TEST(BookListModelTexts, SeriesAndFormatCells)
{
    const auto book = [](std::optional<QString> series, std::optional<double> number, std::optional<QString> type) {
        BookSummary b;
        b.id = 1;
        b.title = u"T"_s;
        b.seriesName = std::move(series);
        b.seriesNumber = number;
        b.primaryFileType = std::move(type);
        return b;
    };
    const struct {
        const char *name;
        BookSummary book;
        QString seriesLine;
        QString format;
    } cases[] = {
        {"whole number", book(u"Saga"_s, 3.0, u"epub"_s), u"Saga #3"_s, u"EPUB"_s},
        {"fraction", book(u"Saga"_s, 2.5, u"PDF"_s), u"Saga #2.5"_s, u"PDF"_s},
        {"two digits at most", book(u"Saga"_s, 1.257, std::nullopt), u"Saga #1.26"_s, u"—"_s},
        {"name without number", book(u"Saga"_s, std::nullopt, u"mobi"_s), u""_s, u"—"_s},
        {"number without name", book(std::nullopt, 2.0, u"cbz"_s), u""_s, u"—"_s},
    };
    // A bare state without a server is enough, since the model reads only published values.
    BooksState state;
    CatalogBookListModel model(state);
    // The tester checks the model's signals and indexes after each change and aborts the run on
    // the first inconsistency.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses id 1, so from the second case on the model sees the same book with new
        // contents and must refresh the row instead of taking it as unchanged.
        state.setBooks({c.book});
        EXPECT_EQ(model.index(0, 0).data(CatalogBookListModel::SeriesLineRole).toString(), c.seriesLine);
        EXPECT_EQ(model.index(0, CatalogBookListModel::FormatColumn).data().toString(), c.format);
    }
}

} // namespace
