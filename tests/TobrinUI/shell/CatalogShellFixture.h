#pragma once

// A production store over a fake Vellacor server on 127.0.0.1, for the shell's widget tests.

#include "TobrinUI/store/ProductionStoreTesting.h"
#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include "browse/CatalogBookGrid.h"
#include "browse/CatalogCollectionView.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindows.h"
#include "reader/pdf/PdfPageView.h"
#include "reader/pdf/PdfReaderView.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogSplitView.h"
#include "shell/CatalogWindow.h"
#include "shell/TobrinApplication.h"
#include "store/CatalogStore.h"
#include "support/WaitFor.h"

#include <QLayout>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::test {

class CatalogShellFixture : public TempFolderTest {
protected:
    // What the application a test launched still has in flight ends before it goes.
    ~CatalogShellFixture() override
    {
        if (m_application) {
            hideWindows();
            letBackgroundWorkEnd(std::chrono::seconds(10), m_applicationNetwork);
            m_application.reset();
        }
    }

    TestStore makeStore() { return makeProductionStore(paths(), preferences, keychain); }

    // The application over `store`, kept until the test's end.
    TobrinApplication &launch(TestStore store, LaunchOptions options = {})
    {
        m_applicationNetwork = store.get_deleter().network;
        m_application =
            std::make_unique<TobrinApplication>(std::unique_ptr<CatalogStore>(store.release()), std::move(options));
        return *m_application;
    }

    TestStore makeSignedInStore()
    {
        auto store = makeStore();
        runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
        return store;
    }

    struct Screen {
        std::string what;
        std::function<QWidget *()> open; // opens it as a user would; returns it, or null
    };

    // Every screen of the catalogue window of `application` (signed in, shown), in an order that
    // moves from one to the next as a user would.
    static std::vector<Screen> catalogueScreens(TobrinApplication &application)
    {
        CatalogStore &store = application.store();
        CatalogWindow &window = application.catalogWindow();
        const auto current = [&window] { return window.rootView().splitView()->currentScreen(); };
        const auto section = [&store, current](CatalogSection which,
                                               std::optional<CatalogViewMode> mode = std::nullopt) {
            return [&store, current, which, mode]() -> QWidget * {
                if (mode)
                    store.displayPreferences().setViewMode(*mode);
                runTask(store.selectSection(which));
                return current();
            };
        };
        return {
            {"dashboard", section(CatalogSection::dashboard)},
            {"collection grid", section(CatalogSection::allBooks, CatalogViewMode::grid)},
            {"collection list", section(CatalogSection::allBooks, CatalogViewMode::list)},
            {"genres", section(CatalogSection::categories, CatalogViewMode::grid)},
            {"tags", section(CatalogSection::tags)},
            {"a tag's books, under breadcrumbs",
             [&store, current]() -> QWidget * {
                 runTask(store.selectSection(CatalogSection::tags));
                 if (store.filterOptions().tags.empty())
                     return nullptr;
                 const QString tag = store.filterOptions().tags.front().name;
                 runTask(store.openCollection(tag, CatalogScope::tag(tag), BookSort::title, SortDirection::ascending));
                 const bool listed = tobrin::test::waitFor(
                     [&store] { return !store.books().empty() && !store.loadingInitial(); }, 10000);
                 return listed ? current() : nullptr;
             }},
            {"series", section(CatalogSection::series, CatalogViewMode::grid)},
            {"authors", section(CatalogSection::authors)},
            {"shelves", section(CatalogSection::shelves)},
            {"book page",
             [&store, current]() -> QWidget * {
                 runTask(store.selectSection(CatalogSection::allBooks));
                 if (store.books().empty())
                     return nullptr;
                 store.openBook(store.books().front());
                 return current();
             }},
            {"page of a book pinned on this computer",
             [&store, current]() -> QWidget * {
                 runTask(store.selectSection(CatalogSection::allBooks));
                 if (store.books().size() < 2)
                     return nullptr;
                 const BookSummary kept = store.books().at(1);
                 runTask(store.downloadBook(kept.id));
                 runTask(store.pinBook(kept.id));
                 store.openBook(kept);
                 return current();
             }},
            {"account", section(CatalogSection::account)},
        };
    }

    // Until no busy indicator shows in the window and every layout in it is up to date: what the
    // callers read (places, colours, the focus order) is then as the loaded screen keeps it.
    // Covers may still be on their way; a screen must read well and fit with or without them.
    static void settle(QWidget &window)
    {
        const bool idle = tobrin::test::waitFor(
            [&] {
                const auto bars = window.findChildren<QProgressBar *>();
                return std::none_of(bars.begin(), bars.end(),
                                    [](QProgressBar *bar) { return bar->isVisible() && bar->maximum() == 0; });
            },
            10000);
        EXPECT_TRUE(idle) << "a busy indicator still shows";
        // A layout that was out of date is redone by activate(), which may put others out of
        // date in turn (a resize posts the children's requests): until a round finds none.
        const bool laidOut = tobrin::test::waitFor(
            [&] {
                bool redone = false;
                const auto layouts = window.findChildren<QLayout *>();
                for (QLayout *layout : layouts)
                    redone = layout->activate() || redone;
                return !redone;
            },
            10000);
        EXPECT_TRUE(laidOut) << "the window's layouts are still redone";
    }

    // The screen on top of `window`'s detail column, when it is a `Screen`.
    template<typename Screen>
    static Screen *screenOn(CatalogWindow &window)
    {
        CatalogSplitView *split = window.rootView().splitView();
        return split ? qobject_cast<Screen *>(split->currentScreen()) : nullptr;
    }

    // The book grid of the collection `window` shows, once it shows one.
    static CatalogBookGrid *collectionGrid(CatalogWindow &window)
    {
        auto *collection = screenOn<CatalogCollectionView>(window);
        return collection ? collection->grid() : nullptr;
    }

    static void showActive(QWidget &window)
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The catalogue window of `application` (signed in), shown at `size` with its first list
    // loaded.
    static CatalogWindow &showCatalogue(TobrinApplication &application, QSize size = QSize(960, 640))
    {
        CatalogWindow &window = application.catalogWindow();
        window.resize(size);
        showActive(window);
        EXPECT_TRUE(tobrin::test::waitFor(
            [&] { return window.rootView().splitView() && !application.store().loadingInitial(); }, 10000));
        return window;
    }

    // A reader window of `application` on the fake library's first PDF book, at 960 × 640 once it
    // shows the PDF; null, with the failure said, when it does not.
    ReaderWindow *openPdfReader(TobrinApplication &application)
    {
        const auto &books = server.library().books;
        const auto pdf = std::find_if(books.cbegin(), books.cend(), [](const auto &book) {
            return book.primaryFile() && book.primaryFile()->extension == QStringLiteral("pdf");
        });
        if (pdf == books.cend()) {
            ADD_FAILURE() << "the fake library has no PDF book";
            return nullptr;
        }
        auto *reader = qobject_cast<ReaderWindow *>(application.readerWindows().openOrRaise(pdf->id));
        if (!reader) {
            ADD_FAILURE() << "no reader window opened";
            return nullptr;
        }
        reader->resize(960, 640);
        if (!tobrin::test::waitFor([&] { return qobject_cast<PdfReaderView *>(reader->readerView()); }, 20000)) {
            ADD_FAILURE() << "the reader window did not show its PDF";
            return nullptr;
        }
        return reader;
    }

    // The catalogue window's detail column turned between the collection of all books and the
    // page of `book`, as a user goes to a book and back (the collection shows at the start).
    class CollectionOrBookPage {
    public:
        CollectionOrBookPage(CatalogWindow &window, CatalogStore &store, BookSummary book)
            : m_window(window)
            , m_store(store)
            , m_book(std::move(book))
        {
        }

        bool onBookPage() const { return m_onBookPage; }

        // The collection, or the book page with the Back bar above it.
        QWidget *shown() const
        {
            QWidget *screen = m_window.rootView().splitView()->currentScreen();
            if (!m_onBookPage || !screen)
                return screen;
            return m_window.findChild<QWidget *>(QStringLiteral("catalogDetailColumn"));
        }

        void openOther()
        {
            if (m_onBookPage)
                runTask(m_store.selectSection(CatalogSection::allBooks));
            else
                m_store.openBook(m_book);
            m_onBookPage = !m_onBookPage;
        }

    private:
        CatalogWindow &m_window;
        CatalogStore &m_store;
        BookSummary m_book;
        bool m_onBookPage = false;
    };

    FakeVellacorServer server;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();

private:
    std::unique_ptr<TobrinApplication> m_application;
    QPointer<QNetworkAccessManager> m_applicationNetwork;
};

} // namespace tobrin::test
