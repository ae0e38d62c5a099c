/*
 * Checks a row that shows a media widget on one side of a block of copy. Each side has a slot, and
 * the width and spacing of the media are shared out between the two slots while the copy takes
 * what is left. The Hero helper builds the row in a shown window and reads positions in the row's
 * own coordinates. The tests cover resting positions, row height, clipping, a half-finished move
 * from side to side, and the focus order and accessibility that follow the placement.
 */
#include "kit/ResponsiveHeroMediaLayout.h"
#include "support/WaitFor.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tobrin::HeroCoverPlacement;
using tobrin::ResponsiveHeroMediaLayout;

namespace {

// A copy block of a fixed natural height.
class Copy final : public QLineEdit {
public:
    explicit Copy(int height)
        : m_height(height)
    {
    }
    QSize sizeHint() const override { return QSize(300, m_height); }

private:
    int m_height;
};

// The row, 800 px wide, in a window of its own.
struct Hero {
    // Members are initialised in the order they are declared, not the order of this list: the
    // window comes before the row it parents, and the row before the reference to it.
    Hero(HeroCoverPlacement placement, qreal width, qreal spacing, qreal opacity, int copyHeight = 80)
        : media(new QPushButton(u"cover"_s))
        , copy(new Copy(copyHeight))
        , row(new ResponsiveHeroMediaLayout(placement, width, spacing, opacity, media, copy, &window))
        , layout(*row)
    {
        window.resize(900, 700);
        window.show(); // a hidden widget gets its resize only when shown
        // Sets the row's size directly, with the height it asks for at 800 px, so the expected
        // rectangles do not depend on the window's size.
        layout.setGeometry(0, 0, 800, layout.heightForWidth(800));
    }
    // The media sits inside a slot container, so its own geometry() is not relative to the row and
    // has to be mapped.
    QRect inRow(QWidget *widget) const { return QRect(widget->mapTo(&layout, QPoint(0, 0)), widget->size()); }

    QWidget window;
    QPushButton *media;
    Copy *copy;
    ResponsiveHeroMediaLayout *row;
    ResponsiveHeroMediaLayout &layout;
};

} // namespace

TEST(ResponsiveHeroMediaLayout, PlacesTheMediaAtItsSlotsOuterEdgeWithTheGapTowardsTheCopy)
{
    struct Case {
        const char *name;
        HeroCoverPlacement placement;
        qreal width;
        qreal spacing;
        QRect media;
        QRect copy;
        int leadingSlot;
        int trailingSlot;
    };
    // The media is one and a half times as tall as wide: 200 gives 300 and 168 gives 252. Its slot
    // adds the spacing, 200 + 36 = 236, leaving 800 - 236 = 564 for the copy. When trailing, the
    // media starts at 800 - 168 = 632 and the gap lies on its left. A width of 0 still keeps the
    // spacing of 24.
    const Case cases[] = {
        {"leading", HeroCoverPlacement::leading, 200, 36, {0, 0, 200, 300}, {236, 0, 564, 80}, 236, 0},
        {"trailing", HeroCoverPlacement::trailing, 168, 18, {632, 0, 168, 252}, {0, 0, 614, 80}, 0, 186},
        {"no media width", HeroCoverPlacement::leading, 0, 24, {0, 0, 0, 0}, {24, 0, 776, 80}, 24, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Hero hero(c.placement, c.width, c.spacing, 1);
        EXPECT_EQ(hero.layout.height(), std::max(80, c.media.height()));
        EXPECT_EQ(hero.inRow(hero.media), c.media);
        EXPECT_EQ(hero.layout.mediaFrame(), c.media);
        EXPECT_EQ(hero.inRow(hero.copy), c.copy);
        EXPECT_EQ(hero.layout.slotRect(HeroCoverPlacement::leading).width(), c.leadingSlot);
        EXPECT_EQ(hero.layout.slotRect(HeroCoverPlacement::trailing).width(), c.trailingSlot);
        EXPECT_EQ(hero.layout.slotRect(c.placement).height(), c.media.height());
    }
}

// A width of 100 gives a media 150 tall, which beats a copy of 40 but not one of 400.
TEST(ResponsiveHeroMediaLayout, TheRowIsAsTallAsTheTallerOfMediaAndCopyWithTheirTopsLevel)
{
    Hero shortCopy(HeroCoverPlacement::leading, 100, 10, 1, 40);
    EXPECT_EQ(shortCopy.layout.heightForWidth(800), 150);
    EXPECT_EQ(shortCopy.inRow(shortCopy.copy).top(), shortCopy.inRow(shortCopy.media).top());

    Hero tallCopy(HeroCoverPlacement::leading, 100, 10, 1, 400);
    EXPECT_EQ(tallCopy.layout.heightForWidth(800), 400);
    EXPECT_EQ(tallCopy.inRow(tallCopy.copy).top(), 0);
}

TEST(ResponsiveHeroMediaLayout, OnlyAnOpaqueMediaMayDrawBeyondItsSlot)
{
    // Full opacity lets the clip grow by 28 px on each side, while any lower value keeps it to the
    // slot itself.
    for (const qreal opacity : {1.0, 0.5, 0.0}) {
        SCOPED_TRACE(opacity);
        Hero hero(HeroCoverPlacement::leading, 200, 36, opacity);
        const QRect slot(0, 0, 236, 300);
        const int overflow = opacity >= 1 ? 28 : 0;
        const QRect clip = slot.adjusted(-overflow, -overflow, overflow, overflow);
        EXPECT_EQ(hero.layout.slotClipRect(HeroCoverPlacement::leading), clip);
        // The media sits in a container of exactly that size, which clips what it draws.
        EXPECT_EQ(hero.inRow(hero.media->parentWidget()), clip);
        // The container's corner moves with the overflow, but the media must stay where it was in
        // the row.
        EXPECT_EQ(hero.inRow(hero.media), QRect(0, 0, 200, 300));
    }
}

// The slot is 200 + 40 = 240 wide in total. Half-way each side holds 120, so the copy keeps its
// width of 800 - 240 = 560 and only its x changes. The media does not slide: it is already at its
// new edge, 800 - 200 = 600.
TEST(ResponsiveHeroMediaLayout, MovingTheMediaAcrossSlidesTheCopyBetweenBothPositions)
{
    Hero hero(HeroCoverPlacement::leading, 200, 40, 0);
    hero.layout.setPlacement(HeroCoverPlacement::trailing);
    hero.layout.setPlacementProgress(0.5); // half-way through an animated change
    EXPECT_EQ(hero.layout.slotRect(HeroCoverPlacement::leading).width(), 120);
    EXPECT_EQ(hero.layout.slotRect(HeroCoverPlacement::trailing).width(), 120);
    EXPECT_EQ(hero.inRow(hero.copy), QRect(120, 0, 560, 80));
    EXPECT_EQ(hero.inRow(hero.media), QRect(600, 0, 200, 300));

    // Set by name, as a property animation would do it. A name the class did not declare would
    // only make a dynamic property, and the copy would stay at 120.
    hero.layout.setProperty("placementProgress", 1.0);
    hero.layout.setProperty("mediaOpacity", 1.0);
    EXPECT_EQ(hero.inRow(hero.copy), QRect(0, 0, 560, 80));
    EXPECT_EQ(hero.inRow(hero.media), QRect(600, 0, 200, 300));
}

// The Tab order must match the order on screen, so it turns round with the placement, and the
// unused slot must be hidden from assistive technologies as well as from view.
TEST(ResponsiveHeroMediaLayout, AssistiveTechnologiesAndTheTabKeyMeetTheMediaWhereItIsShown)
{
    for (const HeroCoverPlacement placement : {HeroCoverPlacement::leading, HeroCoverPlacement::trailing}) {
        const bool leading = placement == HeroCoverPlacement::leading;
        SCOPED_TRACE(leading ? "leading" : "trailing");
        Hero hero(placement, 120, 20, 1);
        hero.window.show();
        // Keyboard focus is only given to widgets in the active window.
        hero.window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&hero.window));

        const HeroCoverPlacement other = leading ? HeroCoverPlacement::trailing : HeroCoverPlacement::leading;
        QWidget *emptySlot = hero.layout.findChild<QWidget *>(leading ? u"heroTrailingSlot"_s : u"heroLeadingSlot"_s);
        ASSERT_NE(emptySlot, nullptr);
        EXPECT_FALSE(emptySlot->isVisible());
        EXPECT_EQ(hero.layout.slotRect(other).width(), 0);
        QAccessibleInterface *slotAccessible = QAccessible::queryAccessibleInterface(emptySlot);
        ASSERT_NE(slotAccessible, nullptr);
        EXPECT_TRUE(slotAccessible->state().invisible);

        // The two branches have unrelated pointer types, so one is cast to the common base.
        QWidget *first = leading ? static_cast<QWidget *>(hero.media) : hero.copy;
        QWidget *second = leading ? static_cast<QWidget *>(hero.copy) : hero.media;
        first->setFocus();
        // Window activation can arrive later through the event loop, so the focus is waited for
        // before the key is sent.
        ASSERT_TRUE(tobrin::test::waitFor([&] { return first->hasFocus(); }));
        QTest::keyClick(first, Qt::Key_Tab);
        EXPECT_TRUE(second->hasFocus());
    }
}
