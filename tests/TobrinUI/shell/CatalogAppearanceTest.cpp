// Every screen of the assembled windows readable in light, dark and the platform's appearance:
// the text of every label and button against what is actually painted behind it, and each
// screen on the catalogue background of the appearance, also after a switch while it shows.

#include "CatalogShellFixture.h"
#include "support/SymbolContrast.h"
#include "support/TextContrast.h"

#include "book/CatalogSettingsView.h"
#include "book/SignInView.h"
#include "kit/WindowAppearance.h"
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

#include <QApplication>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

enum class Look { light, dark, platformDark };

const char *name(Look look)
{
    switch (look) {
    case Look::light:
        return "Light";
    case Look::dark:
        return "Dark";
    case Look::platformDark:
        return "System (dark platform)";
    }
    return "";
}

class CatalogAppearanceTest : public test::CatalogShellFixture {
protected:
    ~CatalogAppearanceTest() override { QApplication::setPalette(m_platformPalette); }

    // Light and dark are the user's choice; the system choice takes the platform's palette,
    // here a dark one.
    void apply(CatalogStore &store, Look look)
    {
        QApplication::setPalette(look == Look::platformDark ? WindowAppearance::darkPalette() : m_platformPalette);
        store.displayPreferences().setAppearance(look == Look::light      ? CatalogAppearance::light
                                                     : look == Look::dark ? CatalogAppearance::dark
                                                                          : CatalogAppearance::system);
        QTest::qWait(50);
    }

    // The catalogue window of `application`, signed in, shown at 960 × 640 with its first
    // list loaded.
    static CatalogWindow &showCatalogue(TobrinApplication &application)
    {
        CatalogWindow &window = application.catalogWindow();
        window.resize(960, 640);
        showActive(window);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.rootView().splitView() && !application.store().loadingInitial(); }, 10000));
        return window;
    }

    // Until no busy indicator shows in the window and the covers had a moment to arrive.
    static void settle(QWidget &window)
    {
        const bool idle = QTest::qWaitFor(
            [&] {
                const auto bars = window.findChildren<QProgressBar *>();
                return std::none_of(bars.begin(), bars.end(),
                                    [](QProgressBar *bar) { return bar->isVisible() && bar->maximum() == 0; });
            },
            10000);
        EXPECT_TRUE(idle) << "a busy indicator still shows";
        QTest::qWait(200);
    }

    // Every text of `screen` readable, disabled push buttons looking disabled and, unless
    // `background` is false, the screen on the catalogue background of `look`.
    static void expectReadable(QWidget &screen, const std::string &what, Look look, bool background = true)
    {
        SCOPED_TRACE(what + " in " + name(look));
        const QImage grab = screen.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (const test::UnreadableText &text : test::unreadableTexts(screen, grab))
            ADD_FAILURE() << text.what << ": " << text.ratio << ":1, needs " << text.required << ":1";
        for (const QPushButton *button : screen.findChildren<QPushButton *>()) {
            if (button->isVisible() && !button->isEnabled() && !button->isFlat()) {
                EXPECT_NE(button->palette().color(QPalette::Disabled, QPalette::ButtonText),
                          button->palette().color(QPalette::Active, QPalette::ButtonText))
                    << button->objectName().toStdString() << " looks enabled while disabled";
            }
        }
        if (background) {
            const QColor expected = look == Look::light ? QColor(0xf5, 0xf3, 0xef) : QColor(0, 0, 0);
            // Beside the bottom left corner every screen shows its background (cards and covers
            // may cover more of it than the background itself).
            const QPoint corner = screen.mapTo(screen.window(), QPoint(3, screen.height() - 4));
            EXPECT_EQ(QColor(grab.pixel(corner)).name(), expected.name());
        }
    }

    // Shows `screen` in two appearances, switching while it shows, and then in the platform's.
    void expectReadableThroughSwitches(CatalogStore &store, const std::function<QWidget *()> &open,
                                       const std::string &what, int order, bool background = true)
    {
        const Look first = order % 2 ? Look::dark : Look::light;
        const Look second = order % 2 ? Look::light : Look::dark;
        apply(store, first);
        QWidget *screen = open();
        ASSERT_NE(screen, nullptr) << what;
        settle(*screen->window());
        for (const Look look : {first, second, Look::platformDark}) {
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
    const auto current = [&] { return window.rootView().splitView()->currentScreen(); };
    const auto section = [&](CatalogSection which, std::optional<CatalogViewMode> mode = std::nullopt) {
        return [&, which, mode]() -> QWidget * {
            if (mode)
                store.displayPreferences().setViewMode(*mode);
            test::runTask(store.selectSection(which));
            return current();
        };
    };
    const struct {
        std::string what;
        std::function<QWidget *()> open;
    } screens[] = {
        {"dashboard", section(CatalogSection::dashboard)},
        {"collection grid", section(CatalogSection::allBooks, CatalogViewMode::grid)},
        {"collection list", section(CatalogSection::allBooks, CatalogViewMode::list)},
        {"genres", section(CatalogSection::categories, CatalogViewMode::grid)},
        {"tags", section(CatalogSection::tags)},
        {"series", section(CatalogSection::series)},
        {"authors", section(CatalogSection::authors)},
        {"shelves", section(CatalogSection::shelves)},
        {"book page",
         [&]() -> QWidget * {
             test::runTask(store.selectSection(CatalogSection::allBooks));
             if (store.books().empty())
                 return nullptr;
             store.openBook(store.books().front());
             return current();
         }},
        {"account", section(CatalogSection::account)},
    };
    int order = 0;
    for (const auto &screen : screens)
        expectReadableThroughSwitches(store, screen.open, screen.what, order++);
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->accessibleName() == u"Connected"_s; }, 10000));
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
    const auto pdf = std::find_if(server.library().books.cbegin(), server.library().books.cend(), [](const auto &book) {
        return book.primaryFile() && book.primaryFile()->extension == u"pdf"_s;
    });
    ASSERT_NE(pdf, server.library().books.cend());
    TobrinApplication &application = launch(makeSignedInStore());
    showActive(application.catalogWindow());
    auto *window = qobject_cast<ReaderWindow *>(application.readerWindows().openOrRaise(pdf->id));
    ASSERT_NE(window, nullptr);
    window->resize(960, 640);
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<PdfReaderView *>(window->readerView()); }, 20000));
    // A reader window follows the platform's appearance, whatever the catalogue's choice.
    expectReadableThroughSwitches(
        application.store(), [&]() -> QWidget * { return window->readerView(); }, "PDF reader", 0, false);
    for (const bool platformDark : {false, true}) {
        QApplication::setPalette(platformDark ? WindowAppearance::darkPalette() : WindowAppearance::lightPalette());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->model().chrome().pageIsDark() == platformDark; }));
        const QImage grab = window->grab().toImage();
        const QColor page = platformDark ? QColor(0, 0, 0) : QColor(0xf5, 0xf3, 0xef);
        const QPoint corner =
            window->readerView()->mapTo(window, window->readerView()->rect().bottomLeft()) + QPoint(2, -2);
        EXPECT_EQ(QColor(grab.pixel(corner)).name(), page.name()) << "the page's surroundings follow the platform";
    }
}

} // namespace
} // namespace tobrin
