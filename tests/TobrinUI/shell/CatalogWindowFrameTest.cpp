// The catalogue window's frame: compact chrome in a narrow window, the appearance preference,
// the settings window and the menus while the server asks for a new sign-in.

#include "CatalogShellFixture.h"

#include "book/SignInView.h"
#include "kit/CatalogTheme.h"
#include "kit/CatalogWindowContext.h"
#include "shell/CatalogCommandActions.h"
#include "shell/CatalogLibraryHome.h"
#include "shell/CatalogLibraryHomeModel.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogSplitView.h"
#include "shell/CatalogWindow.h"
#include "shell/SettingsWindow.h"
#include "shell/TobrinApplication.h"
#include "store/DisplayPreferences.h"
#include "support/WaitFor.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::runTask;

// Drives the catalogue and settings windows through real widgets and checks what a user would see.
// Some tests build one widget around a store, others a whole CatalogWindow, and those about
// settings or appearance launch the application. The fixture supplies the stores and the server
// that a test can alter before it refreshes. Window, palette and network changes arrive through
// the event loop, so a test first waits for one visible sign of the change and then checks the
// rest. Shortcuts are sent only once the target window is active.
class CatalogWindowFrameTest : public test::CatalogShellFixture { };

TEST_F(CatalogWindowFrameTest, aNarrowWindowGetsCompactChromeAndCollapsesTheSidebarOnce)
{
    auto store = makeSignedInStore();
    CatalogWindowContext context;
    // The spy is attached before the split view exists, so a change signalled during construction
    // or first showing would also count towards the 3 expected below.
    QSignalSpy changes(&context, &CatalogWindowContext::compactChromeChanged);
    CatalogSplitView split(*store, context);
    split.resize(1100, 700);
    showActive(split);
    EXPECT_FALSE(context.compactChrome());
    EXPECT_TRUE(split.isSidebarVisible());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The steps share one split view, so order matters. 719.5 turns compact on and uses up the
    // collapse; 720 turns compact off but leaves the sidebar hidden. The last three start from
    // compact off, so treating 1, 0 or -5 as a narrow width would show as a wrong true.
    const struct {
        double width;
        bool compact;
        bool sidebar;
        const char *why;
    } steps[] = {
        {719.5, true, false, "narrow: compact, and the sidebar collapses"},
        {720.0, false, false, "720 is not narrow"},
        {1.0, false, false, "a width of 1 is no width"},
        {0.0, false, false, "nor is 0"},
        {-5.0, false, false, "nor a negative one"},
    };
    for (const auto &step : steps) {
        split.windowWidthChanged(step.width);
        EXPECT_EQ(context.compactChrome(), step.compact) << step.why;
        EXPECT_EQ(split.isSidebarVisible(), step.sidebar) << step.why;
    }
    // 700 turns compact on before NaN arrives. NaN < 720 is false, so a plain comparison would
    // take NaN for a wide window and switch compact off.
    split.windowWidthChanged(700.0);
    split.windowWidthChanged(nan);
    EXPECT_TRUE(context.compactChrome()) << "NaN is no width";
    // The three changes are on at 719.5, off at 720 and on at 700. The ignored widths add none.
    EXPECT_EQ(changes.size(), 3) << "written only when it changes";

    // The user opens the sidebar again: later narrow widths leave it open.
    split.setSidebarVisible(true);
    // 900 leaves the narrow range and 650 enters it again, so even a fresh crossing must not
    // repeat the collapse once it has been spent.
    for (double width : {900.0, 650.0, 700.0})
        split.windowWidthChanged(width);
    EXPECT_TRUE(split.isSidebarVisible());
}

TEST_F(CatalogWindowFrameTest, aSidebarAlreadyHiddenDoesNotUseUpTheCollapse)
{
    auto store = makeSignedInStore();
    CatalogWindowContext context;
    CatalogSplitView split(*store, context);
    split.setSidebarVisible(false);
    // There is nothing to collapse here, so compact turns on while the one automatic collapse
    // stays available.
    split.windowWidthChanged(700.0);
    EXPECT_TRUE(context.compactChrome());
    split.setSidebarVisible(true);
    // Both 700 and 690 are narrow and compact is already on, so the collapse must depend on the
    // width received and not on compact changing.
    split.windowWidthChanged(690.0);
    EXPECT_FALSE(split.isSidebarVisible());
}

TEST_F(CatalogWindowFrameTest, resizingTheWindowDrivesCompactChromeAndTheSidebarMenuItem)
{
    auto store = makeSignedInStore();
    CatalogWindow window(*store, {});
    showActive(window);
    CatalogSplitView *split = window.rootView().splitView();
    ASSERT_NE(split, nullptr);
    EXPECT_FALSE(window.windowContext().compactChrome());
    window.resize(700, 600);
    // The resize reaches the split view through the event loop. The sidebar and the menu text are
    // then read without another wait, so both must be up to date by the time compact is seen to be
    // on.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return window.windowContext().compactChrome(); }));
    EXPECT_FALSE(split->isSidebarVisible());
    EXPECT_EQ(window.commandActions().toggleSidebar->text(), u"Show Sidebar"_s);
    window.resize(1000, 600);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !window.windowContext().compactChrome(); }));
    EXPECT_FALSE(split->isSidebarVisible()) << "widening does not reopen it";
}

// At the sidebar's narrowest the on-device caption breaks between words and shows them whole.
TEST_F(CatalogWindowFrameTest, theSidebarCaptionShowsEveryWordWholeAtItsNarrowest)
{
    auto store = makeSignedInStore();
    store->setWorkOffline(true); // the longer caption, "… · readable now"
    CatalogLibraryHome home(*store, [](CatalogSection) {});
    home.resize(CatalogSplitView::kSidebarMinimumWidth, 500);
    home.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&home));
    auto *footer = home.findChild<QLabel *>(u"onDeviceFooter"_s);
    ASSERT_NE(footer, nullptr);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return footer->text().endsWith(u"readable now"_s); }));
    // A layout that needs more room can push a top-level window wider than asked. The word checks
    // would then pass at a width that isn't the narrowest.
    EXPECT_EQ(home.width(), CatalogSplitView::kSidebarMinimumWidth);
    EXPECT_LE(footer->minimumSizeHint().width(), home.width());
    // A wrapped label needs more height as it gets narrower; with less than heightForWidth its
    // last line would be cut off.
    EXPECT_GE(footer->height(), footer->heightForWidth(footer->width()));
    const QFontMetrics metrics(footer->font());
    // Wrapping between words helps only if the longest single word fits on a line, so each is
    // measured by itself in the label's own font.
    for (const QString &word : footer->text().split(u' ', Qt::SkipEmptyParts))
        EXPECT_LE(metrics.horizontalAdvance(word), footer->contentsRect().width()) << word.toStdString();
}

TEST_F(CatalogWindowFrameTest, escapeAndCtrlWCloseTheSettingsWindow)
{
    TobrinApplication &application = launch(makeSignedInStore());
    showActive(application.catalogWindow());
    // The second pass opens settings again after the first has closed it, so reopening is covered
    // too.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(u"Ctrl+W"_s)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        application.showSettings();
        SettingsWindow *settings = application.settingsWindow();
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
        // Keys go to the focused widget, as they would from a keyboard. With no focus widget they
        // go to the window itself.
        QWidget *focused = QApplication::focusWidget() ? QApplication::focusWidget() : settings;
        QTest::keySequence(focused, keys);
        // The pointer is still read after the close, so closing has to hide the window and not
        // delete it at once.
        EXPECT_TRUE(tobrin::test::waitFor([&] { return !settings->isVisible(); }));
        EXPECT_TRUE(application.catalogWindow().isVisible()) << "the catalogue stays";
    }
}

TEST_F(CatalogWindowFrameTest, theAppearanceChoiceRestylesTheCatalogueAndSettingsWindows)
{
    TobrinApplication &application = launch(makeStore());
    application.showSettings();
    ASSERT_NE(application.settingsWindow(), nullptr);
    QWidget *windows[] = {&application.catalogWindow(), application.settingsWindow()};
    DisplayPreferences &preferences = application.store().displayPreferences();

    // Dark comes both first and after light, so switching is checked in both directions. The value
    // for system is worked out while the table is built, before the loop changes the preference.
    const struct {
        CatalogAppearance appearance;
        bool dark;
    } cases[] = {
        {CatalogAppearance::dark, true},
        {CatalogAppearance::light, false},
        {CatalogAppearance::dark, true},
        {CatalogAppearance::system, isDarkPalette(QApplication::palette())},
    };
    for (const auto &c : cases) {
        preferences.setAppearance(c.appearance);
        for (QWidget *window : windows) {
            const std::string what = window->objectName().toStdString() + " " + rawValue(c.appearance).toStdString();
            // The application's palette reaches its windows on the next turn of the event loop.
            EXPECT_TRUE(tobrin::test::waitFor([&] { return isDarkPalette(window->palette()) == c.dark; })) << what;
            // System has no background of its own: it must give one of the same two colours,
            // picked by whether the platform's palette is dark.
            EXPECT_EQ(catalogBackground(window->palette()), c.dark ? QColor(0, 0, 0) : QColor(0xf5, 0xf3, 0xef))
                << what;
        }
    }
    // The platform's palette, but for its secondary text, which is made readable (the platform's
    // is half see-through text, 3.9:1 on the window).
    const QPalette platform = QApplication::palette();
    const QPalette shown = application.catalogWindow().palette();
    // This relies on system being the last case above; after dark or light the platform's colours
    // would not be the ones to expect. NoRole is skipped because it names no colour.
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        if (role == QPalette::PlaceholderText || role == QPalette::NoRole)
            continue;
        EXPECT_EQ(shown.color(QPalette::Active, QPalette::ColorRole(role)),
                  platform.color(QPalette::Active, QPalette::ColorRole(role)))
            << "role " << role;
    }
    EXPECT_GE(CatalogTheme::contrast(shown.color(QPalette::PlaceholderText), shown.color(QPalette::Window)), 4.5);
}

TEST_F(CatalogWindowFrameTest, ctrlCommaOpensOneFixedSizeSettingsWindowWithItsContent)
{
    TobrinApplication &application = launch(makeStore());
    int made = 0;
    // Counts its calls, so that a second opening which built the content again would show in the
    // total.
    application.setSettingsContent([&made](CatalogStore &) -> QWidget * {
        ++made;
        auto *content = new QLabel(u"content"_s);
        content->setObjectName(u"settingsContent"_s);
        return content;
    });
    CatalogWindow &window = application.catalogWindow();
    showActive(window);
    QAction *settings = window.commandActions().settings;
    EXPECT_TRUE(settings->isEnabled());
    EXPECT_EQ(settings->text(), u"Settings…"_s);

    for (int i = 0; i < 2; ++i) {
        // The shortcut belongs to the catalogue window, which must be active again on the second
        // pass, after settings has been shown.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
        SettingsWindow *shown = application.settingsWindow();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->size(), QSize(520, 460));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        EXPECT_EQ(shown->minimumSize(), QSize(520, 460));
        EXPECT_EQ(shown->maximumSize(), QSize(520, 460));
        EXPECT_EQ(shown->content()->objectName(), u"settingsContent"_s);
    }
    EXPECT_EQ(made, 1) << "one settings window, shown again";
    // Qt quits when the last visible window with this attribute closes. Without it, an open
    // settings window doesn't keep the application running.
    EXPECT_FALSE(application.settingsWindow()->testAttribute(Qt::WA_QuitOnClose)) << "closing the catalogue quits";
}

TEST_F(CatalogWindowFrameTest, withoutItsViewTheSettingsWindowShowsALabelledStandIn)
{
    auto store = makeStore();
    SettingsWindow window(*store, SettingsWindow::standIn());
    auto *label = qobject_cast<QLabel *>(window.content());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), u"Settings"_s);
    EXPECT_EQ(window.windowTitle(), u"Settings"_s);
}

TEST_F(CatalogWindowFrameTest, menusWhileTheServerAsksForANewSignIn)
{
    auto store = makeSignedInStore();
    CatalogWindow window(*store, {});
    showActive(window);
    server.revokeAccessToken();
    // Both tokens have to go: with a valid refresh token the store could obtain a new access token
    // and no sign-in would be asked for.
    server.revokeRefreshToken();
    runTask(store->refresh());
    ASSERT_TRUE(tobrin::test::waitFor([&] { return window.rootView().signInView() != nullptr; }, 10000));
    // Needing a new sign-in is not the same as being signed out. The account is kept, which is why
    // Sign Out stays enabled in the table below.
    EXPECT_TRUE(store->isSignedIn());

    CatalogCommandActions &actions = window.commandActions();
    const struct {
        QAction *action;
        bool enabled;
    } table[] = {
        {actions.connect, true}, {actions.account, false},  {actions.signOut, true},
        {actions.refresh, true}, {actions.search, true},    {actions.filters, true},
        {actions.back, false},   {actions.dashboard, true}, {actions.toggleSidebar, false},
    };
    for (const auto &row : table)
        EXPECT_EQ(row.action->isEnabled(), row.enabled) << row.action->text().toStdString();
}

// Chooses the action from its menu as a user would, so that it is triggered from inside the
// menu's own event handling.
void chooseFromMenu(QMenuBar &bar, QAction *action)
{
    for (QAction *top : bar.actions()) {
        QMenu *menu = top->menu();
        // Looks only at a menu's direct entries, so an action inside a submenu is not found and
        // ends in the failure below.
        if (!menu || !menu->actions().contains(action))
            continue;
        // popup() returns at once, where exec() would block until the menu closed and the click
        // would never be sent.
        menu->popup(bar.mapToGlobal(bar.actionGeometry(top).bottomLeft()));
        // In a helper, ASSERT leaves only the helper. The calling test goes on and fails at its
        // own checks as well.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        return;
    }
    ADD_FAILURE() << "no menu holds " << action->text().toStdString();
}

TEST_F(CatalogWindowFrameTest, actionsChosenFromTheirMenusMayChangeTheMenus)
{
    auto store = makeSignedInStore();
    CatalogWindow window(*store, {});
    showActive(window);
    CatalogCommandActions &actions = window.commandActions();

    // Triggering the action changes its own text while the menu is still handling the click. The
    // second choice finds the action by pointer, so the new text doesn't matter.
    chooseFromMenu(*window.menuBar(), actions.toggleSidebar);
    EXPECT_EQ(actions.toggleSidebar->text(), u"Show Sidebar"_s);
    chooseFromMenu(*window.menuBar(), actions.toggleSidebar);
    EXPECT_EQ(actions.toggleSidebar->text(), u"Hide Sidebar"_s);

    chooseFromMenu(*window.menuBar(), actions.signOut);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return window.rootView().signInView() != nullptr; }, 10000));
    // Lets events still queued by the sign-out run before the enabled states are read.
    QTest::qWait(10);
    EXPECT_FALSE(actions.signOut->isEnabled());
    EXPECT_TRUE(actions.connect->isEnabled());
}

TEST_F(CatalogWindowFrameTest, altAndAMenusFirstLetterOpensIt)
{
    auto store = makeStore();
    CatalogWindow window(*store, {});
    showActive(window);
    QMenu *view = nullptr;
    for (QAction *top : window.menuBar()->actions()) {
        // The text holds an & before the mnemonic letter, so it is stripped from a copy before
        // comparing.
        if (top->text().remove(u'&') == u"View"_s)
            view = top->menu();
    }
    ASSERT_NE(view, nullptr);
    QTest::keyClick(&window, Qt::Key_V, Qt::AltModifier);
    EXPECT_TRUE(tobrin::test::waitFor([&] { return view->isVisible(); }));
    view->close();
}

TEST_F(CatalogWindowFrameTest, theSidebarKeepsTheKeyboardsRowWhileItsRowsAreRebuilt)
{
    auto store = makeSignedInStore();
    CatalogWindow window(*store, {});
    showActive(window);
    CatalogLibraryHome &sidebar = window.rootView().splitView()->sidebar();
    CatalogLibraryHomeModel &model = sidebar.model();
    // Looks the row up afresh on each call, because row numbers kept from before the refresh would
    // be out of date. Gives -1 when no row has the title.
    const auto rowNamed = [&](const QString &title) {
        for (int i = 0; i < model.rowCount(); ++i) {
            if (model.index(i).data().toString() == title)
                return i;
        }
        return -1;
    };
    // A model reset clears a view's current index, so the sidebar has to put it back itself. The
    // count checked later proves that a reset took place.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    sidebar.list().setFocus();
    sidebar.list().setCurrentIndex(model.index(rowNamed(u"All Books"_s)));

    // One more library moves every row below it.
    server.library().libraries.push_back(server.library().libraries.front());
    // The added library is a copy of the first, so it needs its own id and name to count as
    // another library.
    server.library().libraries.back().id = 9999;
    server.library().libraries.back().name = u"Added"_s;
    runTask(store->refresh());
    ASSERT_TRUE(tobrin::test::waitFor([&] { return rowNamed(u"Added"_s) >= 0; }, 10000));
    ASSERT_GE(resets.size(), 1);
    EXPECT_EQ(sidebar.list().currentIndex().row(), rowNamed(u"All Books"_s));
    // Down moves from the view's current row, so landing one below All Books shows that the
    // keyboard carries on from the restored row and not from the top.
    QTest::keyClick(&sidebar.list(), Qt::Key_Down);
    EXPECT_EQ(sidebar.list().currentIndex().row(), rowNamed(u"All Books"_s) + 1);
}

} // namespace
} // namespace tobrin
