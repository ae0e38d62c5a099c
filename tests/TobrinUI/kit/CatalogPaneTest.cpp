// The settings-style pane of the catalogue window: its column, its groups and its rows.

#include "kit/CatalogPane.h"
#include "kit/CatalogPaneGroup.h"
#include "kit/CatalogPaneRow.h"
#include "kit/CatalogScreenHeader.h"
#include "kit/CatalogWindowContext.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

// A pane with one group of one row, shown at `width`.
struct ShownPane {
    // Builds the smallest pane that still has a real layout. The context may be null, which the
    // default gives, and the pane then has no window chrome to follow.
    explicit ShownPane(int width, CatalogWindowContext *context = nullptr)
        : pane(u"Account"_s, context)
    {
        group = new CatalogPaneGroup(u"Vellacor"_s);
        group->addRow(new CatalogPaneRow(u"Server"_s, u"network"_s, true, new QLabel(u"host"_s)));
        pane.addContent(group);
        pane.resize(width, 500);
        pane.show();
        // Layout geometry is only worth reading once the window is exposed. A constructor cannot
        // use ASSERT_TRUE, because that macro returns from the function, so a failed exposure is
        // recorded and the test carries on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&pane));
    }

    // The group's rectangle in the column: where the content goes.
    QRect contentRect() const { return group->geometry(); }

    CatalogPane pane;
    CatalogPaneGroup *group = nullptr;
};

// Crosses a window wider than the 720 px cap and one narrower than it with both chrome styles. The
// column's x must stay 0, so a wide window leaves its spare room on the trailing side.
TEST(CatalogPane, theColumnStaysAtTheLeadingEdgeAndNeverGrowsPast720)
{
    struct Case {
        int windowWidth;
        bool compact;
        int columnWidth;
        QRect content; // x, y, width of the group inside the column
    };
    // The group's width is the column's less a side margin at each end: 720 - 2 * 32 = 656 and 500
    // - 2 * 32 = 436 normally, 720 - 2 * 16 = 688 and 500 - 2 * 16 = 468 when compact. The height
    // of 0 is a filler that no check reads.
    const Case cases[] = {
        {1200, false, 720, QRect(32, 24, 656, 0)},
        {1200, true, 720, QRect(16, 12, 688, 0)},
        {500, false, 500, QRect(32, 24, 436, 0)},
        {500, true, 500, QRect(16, 12, 468, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.windowWidth << (c.compact ? " compact" : ""));
        // Declared before the pane that is given its address, so it is destroyed after that pane.
        CatalogWindowContext context;
        context.setCompactChrome(c.compact);
        ShownPane shown(c.windowWidth, &context);
        // Runs the event loop once, so that posted layout requests are handled before the geometry
        // is read.
        QTest::qWait(0);
        const QRect column = shown.pane.column()->geometry();
        EXPECT_EQ(column.x(), 0);
        EXPECT_EQ(column.width(), c.columnWidth);
        EXPECT_EQ(shown.contentRect().x(), c.content.x());
        EXPECT_EQ(shown.contentRect().y(), c.content.y());
        EXPECT_EQ(shown.contentRect().width(), c.content.width());
        // The bottom margin is the same 40 px in both chrome styles, unlike the top and the sides.
        EXPECT_EQ(shown.pane.contentLayout()->contentsMargins().bottom(), 40);
    }
}

// Changes the context under a pane that is already shown, there and back, so margins read only at
// construction would fail here.
TEST(CatalogPane, followsTheWindowsChromeAsItChanges)
{
    CatalogWindowContext context;
    ShownPane shown(1200, &context);
    EXPECT_EQ(shown.contentRect().x(), 32);
    context.setCompactChrome(true);
    // The new margins reach the group's geometry through a layout pass, which needs a turn of the
    // event loop.
    QTest::qWait(0);
    EXPECT_EQ(shown.contentRect().x(), 16);
    EXPECT_EQ(shown.contentRect().y(), 12);
    context.setCompactChrome(false);
    QTest::qWait(0);
    EXPECT_EQ(shown.contentRect().topLeft(), QPoint(32, 24));
}

TEST(CatalogPane, namesItsWindowAndShowsASubtitleOnlyWhenThereIsOne)
{
    CatalogPane pane(u"Account"_s, nullptr);
    // isVisible() is false for any child of a hidden window, so without this the later check for a
    // visible subtitle could not pass.
    pane.show();
    EXPECT_EQ(pane.windowTitle(), u"Account"_s);
    EXPECT_EQ(pane.title(), u"Account"_s);
    QLabel *subtitle = pane.header()->subtitleLabel();
    EXPECT_FALSE(subtitle->isVisible());
    // Whether a subtitle shows depends on the string being empty, not on its trimmed text.
    pane.setSubtitle(u" "_s);
    EXPECT_TRUE(subtitle->isVisible()) << "one blank is a subtitle";
    // Markup must come through as typed: the text is stored unescaped and the label's format keeps
    // Qt from reading it as rich text.
    pane.setSubtitle(u"<b>Connected</b> & more"_s);
    EXPECT_EQ(subtitle->text(), u"<b>Connected</b> & more"_s);
    EXPECT_EQ(subtitle->textFormat(), Qt::PlainText);
    pane.setSubtitle(QString());
    EXPECT_FALSE(subtitle->isVisible());
}

// Upper-casing applies to the whole heading, so the tag in it becomes <I> and is shown literally
// as plain text.
TEST(CatalogPaneGroup, headsItsBoxUpperCasedAndShowsAFooterOnlyWhenGiven)
{
    CatalogPaneGroup plain(u"Vellacor <i>x</i>"_s);
    EXPECT_EQ(plain.heading()->text(), u"VELLACOR <I>X</I>"_s);
    EXPECT_EQ(plain.heading()->textFormat(), Qt::PlainText);
    EXPECT_EQ(plain.footer(), nullptr);

    CatalogPaneGroup empty(u"Sync"_s, QString());
    EXPECT_EQ(empty.footer(), nullptr);

    CatalogPaneGroup withFooter(u"Sync"_s, u"Reading position stays on this device."_s);
    ASSERT_NE(withFooter.footer(), nullptr);
    EXPECT_EQ(withFooter.footer()->text(), u"Reading position stays on this device."_s) << "not upper-cased";
    // Clearing the text takes the footer away altogether: the accessor gives null again rather
    // than a hidden label, so callers must check it.
    withFooter.setFooter(QString());
    EXPECT_EQ(withFooter.footer(), nullptr);
}

// With a symbol the title starts at 48 px, which is 14 px of padding, the 22 px icon and the 12 px
// that remain between them. Without one it starts at the padding, 14. The divider follows the
// title's start, or has no start at all when the row has none.
TEST(CatalogPaneRow, hasAnIconSlotOnlyWithASymbolAndItsDividerStartsUnderTheTitle)
{
    struct Case {
        QString symbol;
        bool divider;
        std::optional<int> dividerStart;
        int titleX;
    };
    const Case cases[] = {
        {u"network"_s, true, 48, 48},
        {QString(), true, 14, 14},
        {u"network"_s, false, std::nullopt, 48},
        {QString(), false, std::nullopt, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.symbol.toStdString() << " " << c.divider);
        auto *button = new QPushButton(u"Test"_s);
        CatalogPaneRow row(u"Server"_s, c.symbol, c.divider, button);
        // The fixed width gives the trailing edge a known place: the button's last pixel is 600 -
        // 14 - 1 = 585, as QRect::right() is one less than x plus width.
        row.resize(600, row.sizeHint().height());
        row.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
        EXPECT_EQ(row.iconLabel() != nullptr, !c.symbol.isEmpty());
        if (row.iconLabel()) {
            EXPECT_EQ(row.iconLabel()->width(), 22);
        }
        EXPECT_EQ(row.dividerStart(), c.dividerStart);
        EXPECT_EQ(row.titleLabel()->x(), c.titleX);
        // The trailing widget sits at the trailing edge, inside the row's padding.
        EXPECT_EQ(button->geometry().right(), 600 - 14 - 1);
        EXPECT_EQ(row.titleLabel()->textFormat(), Qt::PlainText);
    }
}

} // namespace
} // namespace tobrin
