// The appearance under the platform theme desktop users set (qt6ct) on a real X display: its
// colour scheme switched while the catalogue, Settings and a PDF reader show, and Light, Dark and
// System chosen in Settings in between, in two orders. After every step each band's words stand
// out from what is painted behind them, and every window shows the step's appearance.

#include "Qt6ctConfig.h"
#include "TobrinUI/shell/CatalogShellFixture.h"
#include "support/TextContrast.h"

#include "book/CatalogSettingsView.h"
#include "kit/ApplicationAppearance.h"
#include "kit/CatalogSegmentedControl.h"
#include "reader/ReaderChromeBar.h"
#include "reader/ReaderToolbarFader.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindowStore.h"
#include "reader/ReaderWindows.h"
#include "reader/pdf/PdfPageView.h"
#include "reader/pdf/PdfReaderView.h"
#include "shell/SettingsWindow.h"
#include "store/DisplayPreferences.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>

#include <optional>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

// Counts the theme changes a widget is told of: qt6ct tells every widget once it has applied a
// changed scheme.
class ThemeChanges : public QObject {
public:
    explicit ThemeChanges(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ThemeChange)
            ++count;
        return false;
    }
};

// While armed, tells `first` of the next theme change before the theme goes on through the other
// widgets, as a theme that tells the windows before their widgets does. The order a theme goes
// through the widgets in is its own (qt6ct's follows where they happen to be in memory).
class TellsFirst : public QObject {
public:
    explicit TellsFirst(std::vector<QWidget *> first)
        : m_first(std::move(first))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    bool armed = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (armed && event->type() == QEvent::ThemeChange && watched->isWidgetType()) {
            armed = false;
            for (QWidget *widget : m_first) {
                QEvent change(QEvent::ThemeChange);
                QCoreApplication::sendEvent(widget, &change);
            }
        }
        return false;
    }

private:
    std::vector<QWidget *> m_first;
};

class PlatformThemeAppearanceTest : public test::CatalogShellFixture {
protected:
    // Every text of `band` readable against the pixels behind it in a grab of its window.
    static void expectReadable(const QWidget &band, const QImage &grab, const std::string &what)
    {
        for (const test::UnreadableText &text : test::unreadableTexts(band, grab))
            ADD_FAILURE() << what << ": " << text.what << ": " << text.ratio << ":1, needs " << text.required << ":1";
    }

    static QImage grabOf(QWidget &window) { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The catalogue background shows beside the bottom left corner of `screen`.
    static void expectBackground(const QWidget &screen, const QImage &grab, bool dark, const std::string &what)
    {
        const QColor expected = dark ? QColor(0, 0, 0) : QColor(0xf5, 0xf3, 0xef);
        const QPoint corner = screen.mapTo(screen.window(), QPoint(3, screen.height() - 4));
        EXPECT_EQ(QColor(grab.pixel(corner)).name().toStdString(), expected.name().toStdString())
            << what << "'s background";
    }
};

TEST_F(PlatformThemeAppearanceTest, aChoiceMadeAfterPlatformSwitchesReachesEveryWindowAndBand)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    CatalogWindow &window = showCatalogue(application);
    ASSERT_NE(window.rootView().splitView(), nullptr);
    ASSERT_FALSE(store.loadingInitial());
    // The theme's own start has set its light scheme by now.
    ASSERT_EQ(QApplication::palette().color(QPalette::Window).name(), test::qt6ct::schemeWindow(false).name())
        << "qt6ct did not give its colour scheme";
    test::runTask(store.selectSection(CatalogSection::allBooks));
    ASSERT_FALSE(store.books().empty());
    CollectionOrBookPage detail(window, store, store.books().front());
    ReaderWindow *reader = openPdfReader(application);
    ASSERT_NE(reader, nullptr);
    application.showSettings();
    SettingsWindow *settings = application.settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    auto *settingsView = settings->findChild<CatalogSettingsView *>();
    ASSERT_NE(settingsView, nullptr);
    auto *picker = settingsView->findChild<CatalogSegmentedControl *>(u"appearancePicker"_s);
    ASSERT_NE(picker, nullptr);
    auto *sidebar = window.findChild<QWidget *>(u"catalogLibraryHome"_s);
    ASSERT_NE(sidebar, nullptr);
    ThemeChanges themeChanges(&window);

    bool platformDark = false;
    CatalogAppearance choice = CatalogAppearance::system;
    const auto switchPlatform = [&](bool dark) {
        const int before = themeChanges.count;
        ASSERT_TRUE(test::qt6ct::useScheme(dark));
        // qt6ct applies a changed configuration a few seconds after it sees it.
        ASSERT_TRUE(tobrin::test::waitFor([&] { return themeChanges.count > before; }, 30000))
            << "qt6ct did not apply its " << (dark ? "dark" : "light") << " scheme";
        QCoreApplication::sendPostedEvents();
        platformDark = dark;
    };
    const auto choose = [&](CatalogAppearance chosen) {
        const std::array order{CatalogAppearance::system, CatalogAppearance::light, CatalogAppearance::dark};
        const auto index = int(std::find(order.begin(), order.end(), chosen) - order.begin());
        QAbstractButton *segment = picker->segment(index);
        ASSERT_NE(segment, nullptr);
        QTest::mouseClick(segment, Qt::LeftButton);
        ASSERT_EQ(store.displayPreferences().appearance(), chosen);
        // The windows hear of the application's palette through posted events, as after a click.
        QCoreApplication::sendPostedEvents();
        choice = chosen;
    };

    // The step's appearance in every window: its colours, and every band readable.
    const auto expectAppearance = [&] {
        const bool dark = choice == CatalogAppearance::dark || (choice == CatalogAppearance::system && platformDark);
        const QColor windowColour = choice == CatalogAppearance::light
            ? ApplicationAppearance::lightPalette().color(QPalette::Window)
            : choice == CatalogAppearance::dark ? ApplicationAppearance::darkPalette().color(QPalette::Window)
                                                : test::qt6ct::schemeWindow(platformDark);
        for (QWidget *each : {static_cast<QWidget *>(&window), static_cast<QWidget *>(settings)})
            EXPECT_EQ(each->palette().color(QPalette::Window).name().toStdString(), windowColour.name().toStdString())
                << each->objectName().toStdString();
        for (int screens = 0; screens < 2; ++screens) {
            QWidget *screen = detail.shown();
            ASSERT_NE(screen, nullptr);
            const std::string what = detail.onBookPage() ? "book page" : "collection";
            const QImage grab = grabOf(window);
            expectBackground(*screen, grab, dark, what);
            expectReadable(*screen, grab, what);
            expectReadable(*sidebar, grab, "sidebar");
            // The screen opened next takes the appearance too.
            detail.openOther();
            settle(window);
        }
        const QImage settingsGrab = grabOf(*settings);
        expectBackground(*settingsView, settingsGrab, dark, "Settings");
        expectReadable(*settingsView, settingsGrab, "Settings");
        EXPECT_TRUE(tobrin::test::waitFor([&] { return reader->model().chrome().pageIsDark() == dark; }))
            << "the PDF reader's page";
        expectReadable(*reader, grabOf(*reader), "PDF reader");
    };

    struct Step {
        std::optional<bool> platformDark;
        std::optional<CatalogAppearance> choice;
    };
    const struct {
        const char *what;
        std::vector<Step> steps;
    } orders[] = {
        {"Dark, Light, System",
         {{true, {}},
          {{}, CatalogAppearance::dark},
          {{}, CatalogAppearance::light},
          {false, {}},
          {{}, CatalogAppearance::system},
          {true, {}}}},
        {"Light, Dark, System",
         {{false, {}},
          {{}, CatalogAppearance::light},
          {true, {}},
          {{}, CatalogAppearance::dark},
          {false, {}},
          {{}, CatalogAppearance::system}}},
    };
    for (const auto &order : orders) {
        int number = 0;
        for (const Step &step : order.steps) {
            SCOPED_TRACE(std::string(order.what) + ", step " + std::to_string(++number));
            if (step.platformDark)
                switchPlatform(*step.platformDark);
            if (step.choice)
                choose(*step.choice);
            expectAppearance();
        }
    }
}

// The desktop switches between light and dark while a reader window is open (the appearance
// left to the system): every widget of the reader window, the menu bar and the chrome strip
// above the page among them, takes the page's palette of the platform's new scheme at once, with
// no reopening of the book, whatever the order the theme tells the widgets in; a widget left in
// the old palette would show the other appearance.
TEST_F(PlatformThemeAppearanceTest, aReaderWindowFollowsEveryPlatformSwitchInEachOfItsWidgets)
{
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
    TobrinApplication &application = launch(makeSignedInStore());
    showCatalogue(application);
    ASSERT_EQ(QApplication::palette().color(QPalette::Window).name(), test::qt6ct::schemeWindow(false).name())
        << "qt6ct did not give its colour scheme";
    ReaderWindow *reader = openPdfReader(application);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(reader));
    auto *chromeBar = reader->findChild<ReaderChromeBar *>();
    ASSERT_NE(chromeBar, nullptr);
    ThemeChanges themeChanges(reader);
    TellsFirst windowFirst({reader, chromeBar});

    const struct {
        bool dark;
        bool windowFirst;
    } steps[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    for (const auto &[dark, windowTold] : steps) {
        SCOPED_TRACE(std::string(dark ? "to dark" : "to light") + (windowTold ? ", the window told first" : ""));
        const int before = themeChanges.count;
        windowFirst.armed = windowTold;
        ASSERT_TRUE(test::qt6ct::useScheme(dark));
        ASSERT_TRUE(tobrin::test::waitFor([&] { return themeChanges.count > before; }, 30000))
            << "qt6ct did not apply its " << (dark ? "dark" : "light") << " scheme";
        EXPECT_TRUE(tobrin::test::waitFor([&] { return reader->model().chrome().pageIsDark() == dark; }))
            << "the PDF reader's page";
        settle(*reader);

        const QPalette page = ReaderToolbarFader::pagePalette(dark);
        for (QWidget *widget : reader->findChildren<QWidget *>()) {
            if (!widget->isVisible())
                continue;
            const QPalette::ColorGroup group = widget->isEnabled() ? QPalette::Active : QPalette::Disabled;
            for (const QPalette::ColorRole role :
                 {QPalette::Window, QPalette::WindowText, QPalette::Button, QPalette::ButtonText})
                EXPECT_EQ(widget->palette().color(group, role).name().toStdString(),
                          page.color(group, role).name().toStdString())
                    << widget->metaObject()->className() << " " << widget->objectName().toStdString() << ", role "
                    << int(role);
        }
        // As drawn: the empty end of the menu bar and the chrome strip's corner show the page's
        // window colour, and every text of the window reads against what is behind it.
        const QImage grab = grabOf(*reader);
        QMenuBar *menuBar = reader->menuBar();
        for (const QPoint at : {menuBar->mapTo(reader, QPoint(menuBar->width() - 4, menuBar->height() / 2)),
                                chromeBar->mapTo(reader, QPoint(3, 3))})
            EXPECT_EQ(QColor(grab.pixel(at)).name().toStdString(), page.color(QPalette::Window).name().toStdString())
                << "at " << at.x() << "," << at.y();
        expectReadable(*reader, grab, "PDF reader");
    }
}

} // namespace
} // namespace tobrin
