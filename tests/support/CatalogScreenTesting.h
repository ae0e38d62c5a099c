#pragma once

#include "TobrinUI/store/ServerStoreTesting.h"
#include "support/WaitFor.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace tobrin::test {

// The fixture of the screen suites: a CatalogStore over the whole real core, signed in to a fake
// Vellacor server on 127.0.0.1 that serves a generated library of `bookCount` books, with the
// first page of All Books loaded. Covers are not prefetched and progress sync is off, so the
// server's request log holds only what the screen under test asks for.
class CatalogScreenTest : public ServerStoreTest {
protected:
    explicit CatalogScreenTest(int bookCount = 120)
        : ServerStoreTest(bookCount)
    {
    }

    void SetUp() override
    {
        store = makeStore();
        signIn(*store, *server);
        ASSERT_TRUE(waitForIdle());
        ASSERT_FALSE(store->books().empty());
    }

    void TearDown() override
    {
        // What the screen started (cover loads, pages) ends before the store goes.
        waitForIdle();
    }

    // Runs the event loop until `condition` holds; false when it did not within `timeoutMs`.
    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
    {
        return tobrin::test::waitFor(condition, timeoutMs);
    }

    // Until no page of books is loading.
    bool waitForIdle(int timeoutMs = 5000) const
    {
        return waitUntil([this] { return !store->loadingInitial() && !store->loadingMore(); }, timeoutMs);
    }

    // The books whose cover was asked for since `from` (an index into the log), each once, in
    // the order of their first request. The client asks for the cover, then for the smaller
    // thumbnail when there is no cover.
    QList<qint64> coverRequestsSince(qsizetype from) const
    {
        static const QRegularExpression cover(QStringLiteral("^/api/v1/media/book/(\\d+)/(cover|thumbnail)$"));
        QList<qint64> ids;
        const QList<RecordedRequest> &all = server->requests();
        for (qsizetype i = from; i < all.size(); ++i) {
            const QRegularExpressionMatch match = cover.match(all[i].path);
            if (match.hasMatch() && !ids.contains(match.captured(1).toLongLong()))
                ids << match.captured(1).toLongLong();
        }
        return ids;
    }

    // Whether the cover load of `bookID` has ended: its bytes are in the store, or the server has
    // none and the client asked for its thumbnail (the last thing it tries) since `from`.
    bool coverSettled(qint64 bookID, qsizetype from = 0) const
    {
        if (store->covers().contains(bookID))
            return true;
        if (server->coverImage(bookID, true))
            return false;
        const QString last = QStringLiteral("/api/v1/media/book/%1/thumbnail").arg(bookID);
        const QList<RecordedRequest> &all = server->requests();
        return std::any_of(all.begin() + std::min(from, all.size()), all.end(),
                           [&](const RecordedRequest &request) { return request.path == last; });
    }

    // The page numbers of the book-list requests since `from`, in order.
    QList<int> bookPageRequestsSince(qsizetype from) const
    {
        QList<int> pages;
        const QList<RecordedRequest> &all = server->requests();
        for (qsizetype i = from; i < all.size(); ++i) {
            if (all[i].method == "GET" && all[i].path == QStringLiteral("/api/v1/app/books"))
                pages << all[i].query().queryItemValue(QStringLiteral("page")).toInt();
        }
        return pages;
    }

    // Keeps a checker on `model` for the rest of the test: any broken model contract fails it.
    void watchModel(QAbstractItemModel *model)
    {
        m_modelTesters.push_back(
            std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Fatal));
    }

    std::unique_ptr<ListsStore> store;

private:
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_modelTesters;
};

} // namespace tobrin::test
