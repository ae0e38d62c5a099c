// The keyboard in the assembled windows: Tab goes through every control of every screen and each
// shows that it has the focus (in the light and the dark appearance); Return presses the focused
// button as Space does; and the keyboard's place goes with the pages: Back gives the focus back to
// the cover or row that opened the page it leaves, and a list switched from grid to table keeps
// its current book.

#include "CatalogShellFixture.h"
#include "support/FocusMarks.h"

#include "book/CatalogBookActionRow.h"
#include "book/CatalogBookDetailView.h"
#include "book/CatalogSettingsView.h"
#include "book/SignInView.h"
#include "browse/CatalogBookGrid.h"
#include "browse/CatalogBookList.h"
#include "browse/CatalogBookListModel.h"
#include "browse/CatalogCollectionView.h"
#include "browse/CatalogDashboardRail.h"
#include "kit/CatalogSegmentedControl.h"
#include "kit/CatalogTheme.h"
#include "shell/CatalogLibraryHome.h"
#include "shell/SettingsWindow.h"
#include "store/DisplayPreferences.h"
#include "support/WaitFor.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

class CatalogFocusTest : public test::CatalogShellFixture {
protected:
    // The catalogue window of a signed-in application, shown and loaded.
    TobrinApplication &openCatalogue()
    {
        TobrinApplication &application = launch(makeSignedInStore());
        showCatalogue(application, QSize(1100, 740));
        return application;
    }

    static CatalogSplitView &split(TobrinApplication &application)
    {
        return *application.catalogWindow().rootView().splitView();
    }

    static void expectEveryStopMarked(QWidget &root, QWidget &start, const std::string &what)
    {
        SCOPED_TRACE(what);
        const test::FocusWalk walk = test::walkFocus(root, start);
        EXPECT_FALSE(walk.stops.empty()) << "Tab reaches no control";
        for (const std::string &unmarked : walk.unmarked)
            ADD_FAILURE() << unmarked;
    }

    // Presses Tab from the top of `screen` until `found` holds for the focused widget.
    template<typename Found>
    static QWidget *tabTo(QWidget &screen, Found found, int limit = 80)
    {
        screen.setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < limit; ++i) {
            QTest::keyClick(screen.window(), Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            if (focus && found(focus))
                return focus;
        }
        return nullptr;
    }
};

TEST_F(CatalogFocusTest, everyControlOfEveryScreenShowsTheFocus)
{
    TobrinApplication &application = openCatalogue();
    CatalogStore &store = application.store();
    CatalogWindow &window = application.catalogWindow();
    for (const CatalogAppearance appearance : {CatalogAppearance::light, CatalogAppearance::dark}) {
        store.displayPreferences().setAppearance(appearance);
        SCOPED_TRACE(appearance == CatalogAppearance::dark ? "dark" : "light");
        for (const Screen &screen : catalogueScreens(application)) {
            QWidget *shown = screen.open();
            ASSERT_NE(shown, nullptr) << screen.what;
            settle(window);
            expectEveryStopMarked(*shown, *shown, screen.what);
        }
        // The frame around the screens, from the sidebar on: its list, the Back button and a
        // book page's controls in window order.
        expectEveryStopMarked(window, split(application).sidebar(), "the window around a book page");
    }
}

TEST_F(CatalogFocusTest, everyControlOfTheSignInFormAndTheSettingsShowsTheFocus)
{
    TobrinApplication &signedOut = launch(makeStore());
    CatalogWindow &window = signedOut.catalogWindow();
    showActive(window);
    SignInView *form = window.rootView().signInView();
    ASSERT_NE(form, nullptr);
    expectEveryStopMarked(*form, *form, "sign-in form");

    test::runTask(
        signedOut.store().signIn(server.origin().toString(), server.options().username, server.options().password));
    signedOut.showSettings();
    SettingsWindow *settings = signedOut.settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    auto *view = settings->findChild<CatalogSettingsView *>();
    ASSERT_NE(view, nullptr);
    for (const auto &[tab, raw] : RawValueCases<CatalogSettingsTab>::cases) {
        view->selectTab(tab);
        settle(*settings);
        expectEveryStopMarked(*view, *view, std::string("settings tab ") + raw);
    }
}

TEST_F(CatalogFocusTest, returnPressesTheFocusedButtonAsSpaceDoes)
{
    TobrinApplication &application = openCatalogue();
    CatalogStore &store = application.store();
    CatalogWindow &window = application.catalogWindow();
    const auto pressReturnOn = [&](QWidget *control) {
        ASSERT_NE(control, nullptr);
        // A menu closed just after it showed may leave the window without the keyboard here,
        // where no window manager gives it back.
        ASSERT_TRUE(tobrin::test::waitFor([&] {
            if (!control->window()->isActiveWindow())
                control->window()->activateWindow();
            control->setFocus(Qt::TabFocusReason);
            return control->hasFocus();
        })) << control->objectName().toStdString();
        QTest::keyClick(control, Qt::Key_Return);
    };

    // "See All" on the dashboard, a flat push button.
    test::runTask(store.selectSection(CatalogSection::dashboard));
    settle(window);
    pressReturnOn(split(application).currentScreen()->findChild<QPushButton *>(u"seeAllButton"_s));
    EXPECT_TRUE(tobrin::test::waitFor([&] { return store.section() == CatalogSection::allBooks; }));

    // "Clear All" under the breadcrumbs, which shows with two filters or more.
    BookFilters filters;
    filters.readStatuses = {u"READ"_s, u"UNREAD"_s};
    test::runTask(store.applyFiltersImmediately(filters));
    QPushButton *clearAll = nullptr;
    ASSERT_TRUE(tobrin::test::waitFor([&] {
        clearAll = split(application).currentScreen()->findChild<QPushButton *>(u"clearAllFiltersButton"_s);
        return clearAll && clearAll->isVisible();
    }));
    pressReturnOn(clearAll);
    EXPECT_TRUE(tobrin::test::waitFor([&] { return store.filters().readStatuses.isEmpty(); }));

    // The "…" button of a book page opens its menu.
    store.openBook(store.books().front());
    auto *page = qobject_cast<CatalogBookDetailView *>(split(application).currentScreen());
    ASSERT_NE(page, nullptr);
    settle(window);
    QToolButton *more = page->findChild<CatalogBookActionRow *>()->moreButton();
    // The menu runs its own loop: it is closed from there as soon as it shows.
    bool menuShown = false;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget *popup = QApplication::activePopupWidget()) {
            menuShown = qobject_cast<QMenu *>(popup) != nullptr;
            popup->close();
            closer.stop();
        }
    });
    closer.start();
    pressReturnOn(more);
    EXPECT_TRUE(tobrin::test::waitFor([&] { return menuShown && !QApplication::activePopupWidget(); }));
    closer.stop();

    // The Back button, a tool button of the frame.
    pressReturnOn(&split(application).backButton());
    EXPECT_TRUE(tobrin::test::waitFor([&] { return store.path().empty(); }));

    // A segment of the settings.
    application.showSettings();
    auto *tabs = application.settingsWindow()->findChild<CatalogSegmentedControl *>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(application.settingsWindow()));
    pressReturnOn(tabs->segment(2));
    EXPECT_TRUE(tabs->segment(2)->isChecked());
    EXPECT_EQ(tabs->currentIndex(), 2);
}

TEST_F(CatalogFocusTest, backGivesTheFocusBackToTheCoverThatOpenedTheBook)
{
    TobrinApplication &application = openCatalogue();
    CatalogStore &store = application.store();
    test::runTask(store.selectSection(CatalogSection::dashboard));
    QWidget *dashboard = split(application).currentScreen();
    settle(application.catalogWindow());

    // The second cover along the first rail, reached by Tab.
    int covers = 0;
    QWidget *cover =
        tabTo(*dashboard, [&](QWidget *focus) { return qobject_cast<CatalogDashboardCell *>(focus) && ++covers == 2; });
    ASSERT_NE(cover, nullptr) << "Tab reaches no second cover";
    const qint64 book = static_cast<CatalogDashboardCell *>(cover)->book().id;
    QTest::keyClick(cover, Qt::Key_Return);
    ASSERT_TRUE(tobrin::test::waitFor([&] {
        auto *page = qobject_cast<CatalogBookDetailView *>(split(application).currentScreen());
        return page && page->bookID() == book;
    }));
    // The page has the keyboard: Tab goes on inside it, not in the sidebar.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(split(application).currentScreen()->isAncestorOf(QApplication::focusWidget()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return split(application).currentScreen() == dashboard; }));
    EXPECT_EQ(QApplication::focusWidget(), cover);
    EXPECT_TRUE(CatalogTheme::showsFocus(cover)) << "the cover shows that it has the focus again";
}

TEST_F(CatalogFocusTest, backGivesTheFocusBackToTheIndexRowThatOpenedTheList)
{
    TobrinApplication &application = openCatalogue();
    CatalogStore &store = application.store();
    store.displayPreferences().setViewMode(CatalogViewMode::list);
    test::runTask(store.selectSection(CatalogSection::tags));
    QWidget *tags = split(application).currentScreen();
    settle(application.catalogWindow());

    auto *list = qobject_cast<QAbstractItemView *>(
        tabTo(*tags, [](QWidget *focus) { return qobject_cast<QAbstractItemView *>(focus) != nullptr; }));
    ASSERT_NE(list, nullptr) << "Tab reaches no list";
    // The first Tab into the list shows where the keyboard is: on its first row.
    EXPECT_EQ(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentIndex().row(), 1);
    const QString tag = list->currentIndex().data().toString();
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store.path().size() == 1; }));

    QTest::mouseClick(&split(application).backButton(), Qt::LeftButton);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return split(application).currentScreen() == tags; }));
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_EQ(list->currentIndex().data().toString(), tag);
}

TEST_F(CatalogFocusTest, theCurrentBookStaysWhenTheGridTurnsIntoATable)
{
    TobrinApplication &application = openCatalogue();
    CatalogStore &store = application.store();
    store.displayPreferences().setViewMode(CatalogViewMode::grid);
    test::runTask(store.selectSection(CatalogSection::allBooks));
    auto *collection = qobject_cast<CatalogCollectionView *>(split(application).currentScreen());
    ASSERT_NE(collection, nullptr);
    settle(application.catalogWindow());
    QListView *grid = collection->grid()->view();
    ASSERT_NE(tabTo(*collection, [grid](QWidget *focus) { return focus == grid; }), nullptr);
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Right);
    const qint64 book = grid->currentIndex().data(CatalogBookListModel::BookIDRole).toLongLong();
    ASSERT_EQ(grid->currentIndex().row(), 2);

    store.displayPreferences().setViewMode(CatalogViewMode::list);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return collection->list() != nullptr; }));
    QTableView *table = collection->list()->view();
    EXPECT_TRUE(table->hasFocus());
    EXPECT_EQ(table->currentIndex().data(CatalogBookListModel::BookIDRole).toLongLong(), book);
}

} // namespace
} // namespace tobrin
