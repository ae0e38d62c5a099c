/*
 * Checks the reader's hideable chrome at three levels: plain geometry, the takeover of a window,
 * and a shown window with real widgets. Two static functions turn a pointer position into a region
 * and into a show-or-hide answer, and need no fader. The attach tests pass a fader from view to
 * view and watch the title and palette it takes over and hands back. The last fixture joins bar,
 * page and fader and drives them with pointer moves, where buttons switch at once but the opacity
 * has to be waited for.
 */
#include "reader/ReaderToolbarFader.h"
#include "reader/ReaderChromeBar.h"
#include "reader/ReaderTrailingToolbar.h"
#include "support/WaitFor.h"

#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using Region = ReaderPointerRegion;

// Where bands overlap, top and bottom win over the edges, so (0, 0) is top and (399, 599) is
// bottom. The top band reaches above the view as far as -52. Higher still the edge bands go on,
// which makes (10, -60) leading. Points left of the view, right of it or below it are inside.
TEST(ReaderToolbarFaderTest, ClassifiesThePointerIntoRegions)
{
    const QSizeF view(400, 600); // edge bands end at 68 and 332, the bottom band starts at 504
    struct Case {
        double x;
        double d;
        Region region;
    };
    // The limits are tried from both sides. 68, 332, 96 and 504 themselves are still inside, while
    // -52, the right edge 400 and the bottom edge 600 belong to their bands.
    const Case cases[] = {
        {200, -52, Region::top},      {200, -52.5, Region::inside}, {200, 95.9, Region::top},
        {200, 96, Region::inside},    {200, 504, Region::inside},   {200, 504.1, Region::bottom},
        {200, 600, Region::bottom},   {200, 600.5, Region::inside}, {68, 300, Region::inside},
        {67.9, 300, Region::leading}, {332, 300, Region::inside},   {332.1, 300, Region::trailing},
        {400, 300, Region::trailing}, {-1, 10, Region::inside},     {-1, 300, Region::inside},
        {400.5, 580, Region::inside}, {0, 0, Region::top},          {399, 599, Region::bottom},
        {10, -60, Region::leading},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " d " << c.d);
        EXPECT_EQ(ReaderToolbarFader::regionAt(QPointF(c.x, c.d), view), c.region);
    }
}

// The strip ends just before y 120 and starts at 0, so -1 hides the chrome. Sideways it has 24 of
// slack: in a window 800 wide, x from -24 to 824 counts, both ends included.
TEST(ReaderToolbarFaderTest, RevealsTheChromeNearTheTopOfTheWindow)
{
    const QSizeF window(800, 600);
    struct Case {
        double x;
        double y;
        bool shows;
    };
    const Case cases[] = {
        {100, 119.9, true}, {100, 120, false}, {100, 0, true},     {100, -1, false},  {-24, 50, true},
        {-24.5, 50, false}, {824, 50, true},   {824.5, 50, false}, {400, 599, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
        EXPECT_EQ(ReaderToolbarFader::revealsChrome(QPointF(c.x, c.y), window), c.shows);
    }
}

TEST(ReaderToolbarFaderTest, ARegionCallbackHearsTheLastRegionAtOnce)
{
    ReaderToolbarFader fader(ReaderToolbarFader::Scope::embedded);
    std::vector<Region> heard;
    // The callback runs before setOnRegion returns. Comparing with a list of one element also
    // catches a second call.
    fader.setOnRegion([&heard](Region region) { heard.push_back(region); });
    EXPECT_EQ(heard, std::vector<Region>{Region::inside});
    fader.setOnRegion({});
    EXPECT_FALSE(fader.hasRegionCallback());
}

// Two windows with their own titles and two views in the first.
struct Windows {
    Windows()
    {
        first.setWindowTitle(u"Tobrin"_s);
        second.setWindowTitle(u"Second"_s);
        first.resize(400, 300);
        second.resize(400, 300);
    }
    QWidget first;
    QWidget second;
    // The windows own these views as child widgets and delete them. Members are built in
    // declaration order, so the windows have to be declared first.
    QWidget *page = new QWidget(&first);
    QWidget *other = new QWidget(&first);
    QWidget *secondPage = new QWidget(&second);
};

// The fader serves one window at a time. Whatever it changed there has to be undone when it moves
// on, so the window it left is checked as well as the one it entered.
TEST(ReaderToolbarFaderTest, AttachingFollowsItsRulesAndDetachingGivesTheWindowBack)
{
    Windows windows;
    ReaderToolbarFader fader(ReaderToolbarFader::Scope::readerWindow);
    fader.setTitle(u"The Book"_s);

    fader.attach(windows.page);
    EXPECT_EQ(fader.anchor(), windows.page);
    EXPECT_EQ(fader.window(), &windows.first);
    EXPECT_EQ(windows.first.windowTitle(), u"The Book"_s);
    EXPECT_TRUE(fader.chromeVisible()) << "shown until the pointer is known";

    fader.setPageIsDark(true);
    // Lightness runs from 0 to 255. Testing only the side of the middle leaves the exact colours
    // free to change.
    EXPECT_LT(windows.first.palette().color(QPalette::Window).lightness(), 128);
    fader.setPageIsDark(false);
    EXPECT_GE(windows.first.palette().color(QPalette::Window).lightness(), 128);
    // Dark once more, so the first window still has a changed palette to give back when the fader
    // leaves it.
    fader.setPageIsDark(true);

    // Another view of the same window only replaces the anchor.
    fader.attach(windows.other);
    EXPECT_EQ(fader.anchor(), windows.other);
    EXPECT_EQ(fader.window(), &windows.first);

    // A view outside any window does not replace an anchor that is in one.
    QWidget loose;
    fader.attach(&loose);
    EXPECT_EQ(fader.anchor(), windows.other);

    // A view of another window moves the fader there and gives the first window back.
    fader.attach(windows.secondPage);
    EXPECT_EQ(fader.window(), &windows.second);
    EXPECT_EQ(windows.first.windowTitle(), u"Tobrin"_s);
    // Qt sets this attribute on a widget that has a palette of its own. Once it is cleared the
    // window inherits its colours again, which comparing colours would not prove.
    EXPECT_FALSE(windows.first.testAttribute(Qt::WA_SetPalette));
    EXPECT_EQ(windows.second.windowTitle(), u"The Book"_s);

    fader.setTitle(u"Renamed"_s);
    EXPECT_EQ(windows.second.windowTitle(), u"Renamed"_s);

    // A null view has the effect of detaching: anchor and window are dropped and the title and
    // palette are restored.
    fader.attach(nullptr);
    EXPECT_EQ(fader.anchor(), nullptr);
    EXPECT_EQ(fader.window(), nullptr);
    EXPECT_EQ(windows.second.windowTitle(), u"Second"_s);
    EXPECT_FALSE(windows.second.testAttribute(Qt::WA_SetPalette));
}

TEST(ReaderToolbarFaderTest, AViewOutsideAnyWindowIsTakenOverOnceItHasOne)
{
    Windows windows;
    ReaderToolbarFader fader(ReaderToolbarFader::Scope::readerWindow);
    fader.setTitle(u"The Book"_s);
    // Without a parent until setParent below gives it to the second window, which then deletes it.
    auto *later = new QWidget;
    fader.attach(later);
    EXPECT_EQ(fader.anchor(), later);
    EXPECT_EQ(fader.window(), nullptr);

    later->setParent(&windows.second);
    QResizeEvent resize(QSize(500, 300), QSize(400, 300));
    QCoreApplication::sendEvent(&windows.second, &resize); // any polled event will do
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), windows.second.mapToGlobal(QPointF(5, 5)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&windows.second, &move);
    // sendEvent delivers before it returns, so nothing has to be waited for. There was no second
    // attach: the fader kept the anchor and found the window through it.
    EXPECT_EQ(fader.window(), &windows.second);
    EXPECT_EQ(windows.second.windowTitle(), u"The Book"_s);
}

TEST(ReaderToolbarFaderTest, AnEmbeddedFaderNeverChangesItsWindow)
{
    Windows windows;
    ReaderToolbarFader fader(ReaderToolbarFader::Scope::embedded);
    fader.setTitle(u"The Book"_s);
    // Title and darkness are set before attaching, so a fader that applied them would do so during
    // attach.
    fader.setPageIsDark(true);
    fader.attach(windows.page);
    EXPECT_EQ(fader.window(), &windows.first);
    EXPECT_EQ(windows.first.windowTitle(), u"Tobrin"_s);
    EXPECT_FALSE(windows.first.testAttribute(Qt::WA_SetPalette));
    fader.detach();
    EXPECT_EQ(windows.first.windowTitle(), u"Tobrin"_s);
}

// A reader window as the readers build it: the chrome bar above the page.
class ReaderChromeWindowTest : public testing::Test {
protected:
    // The callback is registered last. It hears the current region at once, so m_regions has an
    // entry before a test body starts and back() is valid there.
    ReaderChromeWindowTest()
    {
        auto *layout = new QVBoxLayout(&m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(m_bar);
        layout->addWidget(m_page, 1);
        m_action->setObjectName(u"contents"_s);
        m_button = m_bar->trailingToolbar()->addAction(m_action);
        m_window.resize(600, 400);
        m_fader.setTitle(u"A Long [*] Title"_s);
        m_bar->setFader(&m_fader);
        m_fader.attach(m_page);
        m_fader.setOnRegion([this](Region region) { m_regions.push_back(region); });
        m_window.show();
        // Fatal assertions cannot be used in a constructor, so a window that is not exposed is
        // recorded as a failure and the test body still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    void moveTo(QPoint point) { QTest::mouseMove(&m_window, point); }
    double opacity() const { return m_bar->trailingToolbar()->opacity(); }

    QWidget m_window;
    ReaderChromeBar *m_bar = new ReaderChromeBar(&m_window);
    QWidget *m_page = new QWidget(&m_window);
    QAction *m_action = new QAction(u"Contents"_s, &m_window);
    QToolButton *m_button = nullptr;
    // Declared after m_window and therefore destroyed before it, while the window it is attached
    // to still exists.
    ReaderToolbarFader m_fader{ReaderToolbarFader::Scope::readerWindow};
    std::vector<Region> m_regions;
};

TEST_F(ReaderChromeWindowTest, APointerNearTheTopFadesTheButtonsInWhileTheTitleStays)
{
    // QWidget reads [*] in a title as the place of its modified marker. The native window's title
    // shows what is really displayed, so that one is compared.
    EXPECT_EQ(m_window.windowHandle()->title(), u"A Long [*] Title"_s) << "the book's title is plain text";
    EXPECT_EQ(m_bar->title(), u"A Long [*] Title"_s);
    EXPECT_EQ(m_button->accessibleName(), u"Contents"_s);

    moveTo(QPoint(300, 300));
    EXPECT_FALSE(m_fader.chromeVisible());
    // Read straight after the move, before the fade is waited for: a button that is still partly
    // visible must already be disabled.
    EXPECT_FALSE(m_button->isEnabled()) << "hidden buttons do not respond";
    EXPECT_TRUE(tobrin::test::waitFor([this] { return opacity() == 0.0; }));
    EXPECT_TRUE(m_bar->titleLabel()->isVisible());

    moveTo(QPoint(300, 10));
    EXPECT_TRUE(m_fader.chromeVisible());
    EXPECT_TRUE(m_button->isEnabled());
    EXPECT_EQ(m_regions.back(), Region::top);
    bool titleStayed = true;
    // Each poll of the fade samples the title too, and one bad sample keeps the flag false to the
    // end.
    EXPECT_TRUE(tobrin::test::waitFor([&] {
        titleStayed = titleStayed && m_bar->titleLabel()->isVisible() && !m_bar->titleLabel()->text().isEmpty();
        return opacity() == 1.0;
    }));
    EXPECT_TRUE(titleStayed);

    // Leaving the window counts as outside.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&m_window, &leave);
    EXPECT_FALSE(m_fader.chromeVisible());
    EXPECT_EQ(m_regions.back(), Region::inside);

    m_fader.detach();
    // The leave event had just hidden the chrome. Detaching brings it back in full without a fade,
    // so the opacity is compared without waiting.
    EXPECT_TRUE(m_fader.chromeVisible());
    EXPECT_TRUE(m_button->isEnabled());
    EXPECT_EQ(opacity(), 1.0);
}

TEST_F(ReaderChromeWindowTest, TheTitleIsElidedInTheMiddleAndKeptWhole)
{
    // 406 characters, far too long for a window 600 wide. The distinct ends show that the cut
    // falls in the middle.
    const QString longTitle = QString(200, u'x') + u"middle"_s + QString(200, u'y');
    m_fader.setTitle(longTitle);
    EXPECT_EQ(m_bar->title(), longTitle);
    EXPECT_EQ(m_bar->titleLabel()->accessibleName(), longTitle);
    const QString shown = m_bar->titleLabel()->text();
    EXPECT_LT(shown.size(), longTitle.size());
    EXPECT_TRUE(shown.startsWith(u'x'));
    EXPECT_TRUE(shown.endsWith(u'y'));
    EXPECT_LE(m_bar->titleLabel()->geometry().right(), m_bar->trailingToolbar()->geometry().left());
}

// In a bar a little too narrow for the title to stay centred clear of the buttons, the title moves
// off centre into the room left of them, whole, rather than being cut to a few letters.
TEST_F(ReaderChromeWindowTest, ATitleTooLongToStayCentredUsesTheRoomLeftOfTheButtons)
{
    const QString title = u"The Wind in the Willows"_s;
    m_fader.setTitle(title);
    // A label's size hint follows its text, so the width is read while the window is still wide.
    const int wanted = m_bar->titleLabel()->sizeHint().width();
    // What the centred title keeps clear of on either side: the buttons, their margin and a gap
    // of 16.
    const int reserved = m_bar->width() - m_bar->trailingToolbar()->geometry().left() + 16;
    // Leaves the centred title 10 short. With a title of 200 and 66 reserved the bar is 322 wide:
    // centred there is room for 190, left of the buttons for 256.
    const int width = wanted + 2 * reserved - 10;
    m_window.resize(width, m_window.height());
    ASSERT_TRUE(tobrin::test::waitFor([&] { return m_bar->width() == width; }));
    const QRect shown = m_bar->titleLabel()->geometry();
    EXPECT_EQ(m_bar->titleLabel()->text(), title);
    EXPECT_LE(shown.right(), m_bar->trailingToolbar()->geometry().left());
    EXPECT_GE(shown.left(), 0);
}

// Text widths are fractional: a title that fits must not lose its middle to rounding.
TEST_F(ReaderChromeWindowTest, ATitleThatFitsIsShownWhole)
{
    const QString titles[] = {u"a broken cartographer"_s,     u"Tides"_s,         u"The Wind in the Willows"_s,
                              u"Œuvres complètes, tome II"_s, u"Mrs. Dalloway"_s, u"iiii llll ffff"_s};
    QLabel *label = m_bar->titleLabel();
    // A copy, because font() returns a reference to the font that setFont replaces.
    const QFont original = label->font();
    for (const double scale : {1.0, 1.13, 1.37}) {
        QFont font = original;
        // Scaled from the original each time, so the factors do not multiply.
        font.setPointSizeF(original.pointSizeF() * scale);
        label->setFont(font);
        for (const QString &title : titles) {
            SCOPED_TRACE(title.toStdString() + " at " + std::to_string(scale));
            m_fader.setTitle(title);
            EXPECT_EQ(label->text(), title);
        }
    }
    label->setFont(original);
}

} // namespace
} // namespace tobrin
