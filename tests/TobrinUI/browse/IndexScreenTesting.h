#pragma once

#include "TobrinUI/store/ServerStoreTesting.h"

#include "browse/CatalogIndexFrame.h"
#include "browse/CatalogIndexTileScreen.h"
#include "browse/CatalogIndexTileView.h"
#include "kit/CatalogWindowContext.h"
#include "support/WaitFor.h"

#include <QAbstractItemModelTester>
#include <QTest>

#include <memory>
#include <vector>

namespace tobrin::test {

// The store with the index lists within a test's reach, for states a server cannot be made to
// give (a magic shelf without a count).
class IndexStore : public ListsStore {
public:
    using ListsStore::ListsStore;

    using CatalogStoreState::setMagicShelves;
    using CatalogStoreState::setSeries;
    using CatalogStoreState::setShelves;
};

// An index screen's world: a store over the real core and a fake Vellacor server on
// 127.0.0.1. Tests shape the server's library first, then sign in.
class IndexScreenTest : public ServerStoreTest {
protected:
    explicit IndexScreenTest(int bookCount = 120, int authorCount = 40)
        : ServerStoreTest(bookCount, authorCount)
    {
    }

    // What the catalogue window would hand the screens: not compact, no reader.
    CatalogWindowContext context;

    void signInNow()
    {
        const std::optional<VellacorAccount> saved = accounts->load();
        session = std::make_shared<VellacorSession>(service, tokens, accounts, saved);
        repository = std::make_shared<CatalogRepository>(service, session, cache, Clock::system(), bookCache);
        store = std::make_unique<IndexStore>(repository, bookCache, accounts, saved, preferences, nullptr, history,
                                             Clock::system());
        signIn(*store, *server);
        ASSERT_TRUE(waitUntil([this] { return !store->loadingInitial() && !store->loadingIndex(); }));
    }

    void TearDown() override
    {
        if (store)
            waitUntil([this] { return !store->loadingInitial() && !store->loadingIndex(); });
    }

    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
    {
        return tobrin::test::waitFor(condition, timeoutMs);
    }

    // Shows `screen` at a fixed size, as the detail column would.
    static void showScreen(QWidget &screen, QSize size = QSize(720, 480))
    {
        screen.resize(size);
        screen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    }

    void watchModel(QAbstractItemModel *model)
    {
        m_testers.push_back(
            std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Fatal));
    }

    // Clicks the row of `view` whose display text is `name`; false when there is none.
    static bool clickRowNamed(QAbstractItemView &view, const QString &name)
    {
        QAbstractItemModel *model = view.model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data().toString() != name)
                continue;
            view.scrollTo(index);
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(index).center());
            return true;
        }
        return false;
    }

    // The collection on top of the path, when the top is one.
    std::optional<CatalogCollectionRoute> topCollection() const
    {
        if (store->path().empty() || store->path().back().kind() != CatalogRoute::Kind::collection)
            return std::nullopt;
        return store->path().back().collection();
    }

    std::unique_ptr<IndexStore> store;

private:
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;
};

} // namespace tobrin::test
