// Every screen of the assembled windows readable in light, dark and the platform's light and
// dark appearance: the text of every label and button and the symbol of every button and label
// against what is actually painted behind it, and each screen on the catalogue background of the
// appearance, also after switches both ways while it shows. Menus, popovers and message boxes
// take their window's appearance.

#include "CatalogShellFixture.h"
#include "support/SymbolContrast.h"
#include "support/TextContrast.h"

#include "book/CatalogBookDetailView.h"
#include "book/CatalogSettingsView.h"
#include "book/SignInView.h"
#include "kit/ApplicationAppearance.h"
#include "kit/CatalogTheme.h"
#include "kit/MessageBoxes.h"
#include "reader/ReaderToolbarFader.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindowStore.h"
#include "reader/ReaderWindows.h"
#include "reader/pdf/PdfPageView.h"
#include "reader/pdf/PdfReaderView.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogSplitView.h"
#include "shell/CatalogWindow.h"
#include "shell/SettingsWindow.h"
#include "shell/TobrinApplication.h"
#include "store/DisplayPreferences.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

enum class Look { light, dark, platformDark, platformLight };

const char *name(Look look)
{
    switch (look) {
    case Look::light:
        return "Light";
    case Look::dark:
        return "Dark";
    case Look::platformDark:
        return "System (dark platform)";
    case Look::platformLight:
        return "System (light platform)";
    }
    return "";
}

bool isDarkLook(Look look)
{
    return look == Look::dark || look == Look::platformDark;
}

// A platform's dark scheme: not the application's own dark palette, whose colours the platform
// would not give. (Qt drops an application palette equal to the one in place, so a fake platform
// with the application's colours would tell the application nothing.)
QPalette platformDarkPalette()
{
    QPalette palette = ApplicationAppearance::darkPalette();
    palette.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::Base, QColor(0x23, 0x23, 0x23));
    palette.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    return palette;
}

class CatalogAppearanceTest : public test::CatalogShellFixture {
protected:
    ~CatalogAppearanceTest() override { QApplication::setPalette(m_platformPalette); }

    // Light and dark are the user's choice; the system choice takes the platform's palette, a
    // dark one or the platform's own light one.
    void apply(CatalogStore &store, Look look)
    {
        QApplication::setPalette(look == Look::platformDark ? platformDarkPalette() : m_platformPalette);
        store.displayPreferences().setAppearance(look == Look::light      ? CatalogAppearance::light
                                                     : look == Look::dark ? CatalogAppearance::dark
                                                                          : CatalogAppearance::system);
        QTest::qWait(50);
    }

    // Every text and symbol of `screen` readable, disabled push buttons looking disabled and,
    // unless `background` is false, the screen on the catalogue background of `look`.
    static void expectReadable(QWidget &screen, const std::string &what, Look look, bool background = true)
    {
        SCOPED_TRACE(what + " in " + name(look));
        const QImage grab = screen.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (const test::UnreadableText &text : test::unreadableTexts(screen, grab))
            ADD_FAILURE() << text.what << ": " << text.ratio << ":1, needs " << text.required << ":1";
        for (const test::FaintSymbol &symbol : test::faintSymbols(screen, grab))
            ADD_FAILURE() << "symbol of " << symbol.what << ": " << symbol.ratio << ":1, needs 3:1";
        for (const QPushButton *button : screen.findChildren<QPushButton *>()) {
            if (button->isVisible() && !button->isEnabled() && !button->isFlat()) {
                EXPECT_NE(button->palette().color(QPalette::Disabled, QPalette::ButtonText),
                          button->palette().color(QPalette::Active, QPalette::ButtonText))
                    << button->objectName().toStdString() << " looks enabled while disabled";
            }
        }
        // Every button that draws a face draws it in the appearance: no light tile in a dark
        // window (or a dark one in a light window) for a colour fixed elsewhere than the palette.
        for (const QAbstractButton *button : screen.findChildren<QAbstractButton *>()) {
            const auto *push = qobject_cast<const QPushButton *>(button);
            const auto *tool = qobject_cast<const QToolButton *>(button);
            const bool drawsFace = (push && !push->isFlat()) || (tool && !tool->autoRaise());
            const QRect area = test::shownArea(button);
            if (!drawsFace || button->isChecked() || !button->isVisible() || area.width() < 12 || area.height() < 12)
                continue;
            const QColor face = test::backgroundAround(grab, area.adjusted(4, 4, -4, -4));
            EXPECT_EQ(face.lightness() < 128, isDarkLook(look))
                << button->objectName().toStdString() << "'s face is " << face.name().toStdString();
        }
        if (background) {
            const QColor expected = isDarkLook(look) ? QColor(0, 0, 0) : QColor(0xf5, 0xf3, 0xef);
            // Beside the bottom left corner every screen shows its background (cards and covers
            // may cover more of it than the background itself).
            const QPoint corner = screen.mapTo(screen.window(), QPoint(3, screen.height() - 4));
            EXPECT_EQ(QColor(grab.pixel(corner)).name(), expected.name());
        }
    }

    // Shows `screen` in one appearance, switches to the other and back while it shows, and then
    // to the platform's dark and light ones.
    void expectReadableThroughSwitches(CatalogStore &store, const std::function<QWidget *()> &open,
                                       const std::string &what, int order, bool background = true)
    {
        const Look first = order % 2 ? Look::dark : Look::light;
        const Look second = order % 2 ? Look::light : Look::dark;
        apply(store, first);
        QWidget *screen = open();
        ASSERT_NE(screen, nullptr) << what;
        settle(*screen->window());
        for (const Look look : {first, second, first, Look::platformDark, Look::platformLight}) {
            apply(store, look);
            expectReadable(*screen, what, look, background);
        }
    }

    QPalette m_platformPalette = QApplication::palette();
};

TEST_F(CatalogAppearanceTest, theSignInFormIsReadableInEveryAppearance)
{
    TobrinApplication &application = launch(makeStore());
    CatalogWindow &window = application.catalogWindow();
    window.resize(960, 640);
    showActive(window);
    expectReadableThroughSwitches(
        application.store(), [&]() -> QWidget * { return window.rootView().signInView(); }, "sign-in form", 0);
}

TEST_F(CatalogAppearanceTest, everyCatalogueScreenIsReadableInEveryAppearance)
{
    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    CatalogWindow &window = showCatalogue(application);
    ASSERT_NE(window.rootView().splitView(), nullptr);
    int order = 0;
    for (const Screen &screen : catalogueScreens(application))
        expectReadableThroughSwitches(store, screen.open, screen.what, order++);
}

TEST_F(CatalogAppearanceTest, aBookPageSayingItsDetailFailedIsReadableInEveryAppearance)
{
    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    CatalogWindow &window = showCatalogue(application);
    ASSERT_NE(window.rootView().splitView(), nullptr);
    server.injectFault("GET", u"/api/v1/app/books/*"_s, test::FakeFault::answering(500));
    const auto failedPage = [&](qint64 bookID, bool listed) {
        return [&store, &window, bookID, listed]() -> QWidget * {
            test::runTask(store.selectSection(CatalogSection::allBooks));
            if (listed) {
                store.openBook(*store.summary(bookID));
            } else {
                std::vector<CatalogRoute> path = store.path();
                path.push_back(CatalogRoute::book(bookID, u"Unknown"_s));
                store.setPath(std::move(path));
            }
            const auto page = [&] { return screenOn<CatalogBookDetailView>(window); };
            const bool failed = tobrin::test::waitFor(
                [&] { return page() && page()->detailFailure() && !store.loadingDetail(); }, 10000);
            return failed ? page() : nullptr;
        };
    };
    // Under the book's actions, and in the placeholder of a page that shows nothing.
    expectReadableThroughSwitches(store, failedPage(store.books().front().id, true), "a listed book's page", 0);
    expectReadableThroughSwitches(store, failedPage(987654, false), "an unlisted book's page", 1);
}

TEST_F(CatalogAppearanceTest, theConnectionButtonsSymbolStandsOutInEveryAppearance)
{
    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    CatalogWindow &window = showCatalogue(application);
    ASSERT_NE(window.rootView().splitView(), nullptr);
    const auto expectStandsOut = [&](const QToolButton &button, Look look, const std::string &when) {
        SCOPED_TRACE(std::string(name(look)) + ", " + when + ", " + button.accessibleName().toStdString());
        const QImage grab = button.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_GE(test::symbolContrast(grab, test::iconArea(&button)), 3.0);
    };
    const auto connectionButton = [&]() -> QToolButton * {
        QWidget *screen = window.rootView().splitView()->currentScreen();
        return screen ? screen->findChild<QToolButton *>(u"connectionButton"_s) : nullptr;
    };

    // The only way back online while working offline: it must show on a screen opened in
    // either appearance, and after the appearance is switched while it shows.
    store.setWorkOffline(true);
    for (const auto &[first, second] : {std::pair{Look::light, Look::dark}, std::pair{Look::dark, Look::light}}) {
        apply(store, first);
        test::runTask(store.selectSection(CatalogSection::allBooks));
        QToolButton *button = connectionButton();
        ASSERT_NE(button, nullptr);
        settle(window);
        ASSERT_EQ(button->accessibleName(), u"Working offline"_s);
        expectStandsOut(*button, first, "opened while working offline");
        apply(store, second);
        expectStandsOut(*button, second, "switched while shown");
    }

    // Back online while shown, in both appearances.
    store.setWorkOffline(false);
    QToolButton *button = connectionButton();
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return button->accessibleName() == u"Connected"_s; }, 10000));
    settle(window);
    for (const Look look : {Look::light, Look::dark, Look::platformDark}) {
        apply(store, look);
        expectStandsOut(*button, look, "back online");
    }

    // The server goes away.
    server.injectFault({}, u"/api/*"_s, test::FakeFault::cutAfter(0));
    test::runTask(store.refresh());
    ASSERT_EQ(button->accessibleName(), u"Server unreachable"_s);
    for (const Look look : {Look::dark, Look::light}) {
        apply(store, look);
        expectStandsOut(*button, look, "server unreachable");
    }
}

TEST_F(CatalogAppearanceTest, everySettingsTabIsReadableInEveryAppearance)
{
    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    showActive(application.catalogWindow());
    application.showSettings();
    SettingsWindow *settings = application.settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    auto *view = settings->findChild<CatalogSettingsView *>();
    ASSERT_NE(view, nullptr);
    int order = 0;
    for (const auto &[tab, raw] : RawValueCases<CatalogSettingsTab>::cases) {
        expectReadableThroughSwitches(
            store,
            [&, tab = tab]() -> QWidget * {
                view->selectTab(tab);
                return view;
            },
            std::string("settings tab ") + raw, order++);
    }
}

TEST_F(CatalogAppearanceTest, aPdfReaderWindowIsReadableInEveryAppearance)
{
    TobrinApplication &application = launch(makeSignedInStore());
    showActive(application.catalogWindow());
    ReaderWindow *window = openPdfReader(application);
    ASSERT_NE(window, nullptr);
    // A reader window follows the appearance, as the catalogue does; its bars (the title and the
    // buttons above the page, the page count below) go with it.
    expectReadableThroughSwitches(
        application.store(), [&]() -> QWidget * { return window; }, "PDF reader window", 0, false);
    for (const bool platformDark : {false, true}) {
        QApplication::setPalette(platformDark ? ApplicationAppearance::darkPalette()
                                              : ApplicationAppearance::lightPalette());
        ASSERT_TRUE(tobrin::test::waitFor([&] { return window->model().chrome().pageIsDark() == platformDark; }));
        const QImage grab = window->grab().toImage();
        const QColor page = platformDark ? QColor(0, 0, 0) : QColor(0xf5, 0xf3, 0xef);
        const QPoint corner =
            window->readerView()->mapTo(window, window->readerView()->rect().bottomLeft()) + QPoint(2, -2);
        EXPECT_EQ(QColor(grab.pixel(corner)).name(), page.name()) << "the page's surroundings follow the platform";
    }
}

// The platform's palette switched while the windows show, then Light, Dark and System chosen in
// Settings, in two orders and with switches between them: the screen shown, the screen opened
// next (the book page under its Back bar, or the collection again) and an open reader all take
// the appearance at once, every time.
TEST_F(CatalogAppearanceTest, platformSwitchesAndSettingsChoicesReachEveryWindowAndScreen)
{
    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    CatalogWindow &window = showCatalogue(application);
    ASSERT_NE(window.rootView().splitView(), nullptr);
    ReaderWindow *reader = openPdfReader(application);
    ASSERT_NE(reader, nullptr);
    test::runTask(store.selectSection(CatalogSection::allBooks));
    ASSERT_FALSE(store.books().empty());
    CollectionOrBookPage detail(window, store, store.books().front());

    struct Step {
        bool platformDark;
        CatalogAppearance choice;
    };
    const Step steps[] = {
        {false, CatalogAppearance::system}, {true, CatalogAppearance::system},  {false, CatalogAppearance::system},
        {false, CatalogAppearance::dark},   {false, CatalogAppearance::light},  {false, CatalogAppearance::system},
        {true, CatalogAppearance::system},  {true, CatalogAppearance::light},   {true, CatalogAppearance::dark},
        {true, CatalogAppearance::system},  {false, CatalogAppearance::system}, {false, CatalogAppearance::light},
        {true, CatalogAppearance::light},   {true, CatalogAppearance::system},
    };
    int number = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE("step " + std::to_string(++number));
        QApplication::setPalette(step.platformDark ? platformDarkPalette() : m_platformPalette);
        store.displayPreferences().setAppearance(step.choice);
        QTest::qWait(50);
        const Look platform = step.platformDark ? Look::platformDark : Look::platformLight;
        const Look look = step.choice == CatalogAppearance::light ? Look::light
            : step.choice == CatalogAppearance::dark              ? Look::dark
                                                                  : platform;
        QWidget *before = detail.shown();
        ASSERT_NE(before, nullptr);
        expectReadable(*before, detail.onBookPage() ? "book page shown" : "collection shown", look);
        detail.openOther();
        QWidget *after = detail.shown();
        ASSERT_NE(after, nullptr);
        settle(window);
        expectReadable(*after, detail.onBookPage() ? "book page opened afterwards" : "collection opened afterwards",
                       look);
        // An open reader takes the choice too.
        expectReadable(*reader, "PDF reader window", look, false);
        EXPECT_EQ(reader->model().chrome().pageIsDark(), isDarkLook(look));
    }
}

TEST_F(CatalogAppearanceTest, menusPopoversAndMessageBoxesTakeTheirWindowsAppearance)
{
    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    CatalogWindow &window = application.catalogWindow();
    showActive(window);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return window.rootView().splitView() && !store.loadingInitial(); }, 10000));
    test::runTask(store.selectSection(CatalogSection::allBooks));
    QWidget *screen = window.rootView().splitView()->currentScreen();
    ASSERT_NE(screen, nullptr);

    // A message box, the menu bar's menus, the toolbar's pull-downs and the connection popover.
    apply(store, Look::dark);
    MessageBoxRequest request;
    request.title = u"Catalog Error"_s;
    request.text = u"Something went wrong."_s;
    request.buttons = {{u"OK"_s}};
    PresentedMessageBox *box = MessageBoxes::standard()->open(&window, request);
    auto *shownBox = window.findChild<QMessageBox *>();
    ASSERT_NE(shownBox, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shownBox));
    auto *connection = screen->findChild<QToolButton *>(u"connectionButton"_s);
    ASSERT_NE(connection, nullptr);
    QTest::mouseClick(connection, Qt::LeftButton);
    QWidget *popover = nullptr;
    ASSERT_TRUE(tobrin::test::waitFor([&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowType() == Qt::Popup)
                popover = widget;
        }
        return popover != nullptr;
    }));
    const auto expectLook = [&](bool dark) {
        SCOPED_TRACE(dark ? "dark" : "light");
        EXPECT_EQ(CatalogTheme::isDark(shownBox->palette()), dark) << "the message box";
        EXPECT_EQ(CatalogTheme::isDark(popover->palette()), dark) << "the connection popover";
        QList<QMenu *> menus = window.findChildren<QMenu *>();
        ASSERT_FALSE(menus.isEmpty());
        for (QMenu *menu : menus) {
            menu->ensurePolished();
            EXPECT_EQ(CatalogTheme::isDark(menu->palette()), dark) << menu->objectName().toStdString();
        }
    };
    expectLook(true);
    // Switched while they show.
    apply(store, Look::light);
    expectLook(false);
    apply(store, Look::dark);
    expectLook(true);
    popover->close();
    box->close();
}

} // namespace
} // namespace tobrin
