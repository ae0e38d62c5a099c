/*
 * Checks a layout that sets items side by side and wraps them onto new rows. The arithmetic is
 * tested first through the static arrange(), which needs no widgets: sizes, spacing and an
 * optional width go in, a total size and a point for each item come out. The later tests put real
 * widgets through the same rules, adding hidden items, margins and an offset rectangle, and
 * finally a column that must pass the height for a width on to the flow's host.
 */
#include "kit/FlowLayout.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using tobrin::FlowLayout;

namespace {

// A child of a fixed natural size.
class Block final : public QWidget {
public:
    Block(QSize size, QWidget *parent)
        : QWidget(parent)
        , m_size(size)
    {
    }
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

} // namespace

TEST(FlowLayout, ArrangesRowsFromTheWidthItIsGiven)
{
    struct Case {
        const char *name;
        QList<QSize> sizes;
        int spacing;
        // No value means unlimited room, which is different from 0: the first gives one row, the
        // second puts each item on its own.
        std::optional<int> width;
        QSize size;
        QList<QPoint> points;
        FlowLayout::Options options = {};
    };
    // In the 140 px cases 50 + 8 + 70 = 128 fits, but adding 8 + 40 makes 176, so the third item
    // wraps to y 30 + 8 = 38 and the total height is 38 + 25 = 63. Centring puts the 20 px item at
    // (30 - 20) / 2 = 5 and the 10 px one at 38 + 7 = 45, the half pixel being dropped. The
    // trailing item in 200 px sits at 200 - 40 = 160.
    const QList<Case> cases = {
        {"no width: one row as wide as it needs",
         {{50, 20}, {70, 30}, {40, 10}},
         8,
         std::nullopt,
         {176, 30},
         {{0, 0}, {58, 0}, {136, 0}}},
        {"wraps where the next item would overrun; rows top-aligned, spaced like items",
         {{50, 20}, {70, 30}, {40, 10}, {30, 25}},
         8,
         140,
         {140, 63},
         {{0, 0}, {58, 0}, {0, 38}, {48, 38}}},
        {"an item exactly reaching the edge stays on its row",
         {{60, 10}, {60, 10}},
         10,
         130,
         {130, 10},
         {{0, 0}, {70, 0}}},
        {"an item wider than the width sits alone at x 0 and the next goes below",
         {{300, 40}, {20, 20}, {20, 20}},
         4,
         100,
         {100, 64},
         {{0, 0}, {0, 44}, {24, 44}}},
        {"a too-wide item after others starts its own row",
         {{20, 20}, {300, 40}},
         4,
         100,
         {100, 64},
         {{0, 0}, {0, 24}}},
        {"no items and no width: nothing at all", {}, 8, std::nullopt, {0, 0}, {}},
        {"no items with a width: that width, no height", {}, 8, 250, {250, 0}, {}},
        {"zero width: every item on a row of its own", {{10, 10}, {10, 12}}, 2, 0, {0, 24}, {{0, 0}, {0, 12}}},
        {"centred: each item in the middle of its row's height",
         {{50, 20}, {70, 30}, {40, 10}, {30, 25}},
         8,
         140,
         {140, 63},
         {{0, 5}, {58, 0}, {0, 45}, {48, 38}},
         {.centreInRow = true}},
        {"the last at the trailing edge while all fit on one row",
         {{50, 20}, {20, 20}, {40, 20}},
         10,
         200,
         {200, 20},
         {{0, 0}, {60, 0}, {160, 0}},
         {.lastAtTrailingEdge = true}},
        {"the last flows with the others once the row wraps",
         {{50, 20}, {20, 20}, {40, 20}},
         10,
         100,
         {100, 50},
         {{0, 0}, {60, 0}, {0, 30}},
         {.lastAtTrailingEdge = true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FlowLayout::Arrangement arrangement = FlowLayout::arrange(c.sizes, c.spacing, c.width, c.options);
        EXPECT_EQ(arrangement.size, c.size);
        EXPECT_EQ(arrangement.points, c.points);
    }
}

TEST(FlowLayout, PlacesWidgetsAtTheirHintsAndReportsTheHeightForAWidth)
{
    QWidget host;
    auto *layout = new FlowLayout(8, &host);
    auto *first = new Block({100, 20}, &host);
    auto *hidden = new Block({500, 90}, &host);
    auto *second = new Block({120, 30}, &host);
    auto *third = new Block({60, 10}, &host);
    for (QWidget *widget : {static_cast<QWidget *>(first), static_cast<QWidget *>(hidden),
                            static_cast<QWidget *>(second), static_cast<QWidget *>(third)})
        layout->addWidget(widget);
    // Hidden explicitly after being added, so the layout still holds the item and has to skip it.
    // At 500 by 90 it would upset the sizes below if it counted.
    hidden->hide();

    // A hidden widget takes no place in any row or in the sizes.
    EXPECT_TRUE(host.hasHeightForWidth());
    // One row needs 100 + 8 + 120 + 8 + 60 = 296.
    EXPECT_EQ(layout->sizeHint(), QSize(296, 30));
    EXPECT_EQ(host.heightForWidth(300), 30);
    // At 200 the second block would reach 228, so it wraps, and the third fits after it: 20 + 8 +
    // 30 = 58.
    EXPECT_EQ(host.heightForWidth(200), 58);
    // Nothing shares a row at 50, giving 20 + 8 + 30 + 8 + 10 = 76.
    EXPECT_EQ(host.heightForWidth(50), 76);

    // The rectangle's corner shifts each item: the second row starts at 7 + 20 + 8 = 35 and the
    // third block at 5 + 120 + 8 = 133.
    layout->setGeometry(QRect(5, 7, 200, 58));
    EXPECT_EQ(first->geometry(), QRect(5, 7, 100, 20));
    EXPECT_EQ(second->geometry(), QRect(5, 35, 120, 30));
    EXPECT_EQ(third->geometry(), QRect(133, 35, 60, 10));

    // Margins are kept around the rows; a new spacing re-flows.
    layout->setContentsMargins(4, 6, 4, 6);
    layout->setSpacing(0);
    // The side margins leave 288 - 8 = 280, exactly 100 + 120 + 60, so all stay on one row. The
    // height is 30 plus 6 above and below.
    EXPECT_EQ(host.heightForWidth(288), 42);
    layout->setGeometry(QRect(0, 0, 288, 42));
    EXPECT_EQ(third->geometry(), QRect(224, 6, 60, 10));
}

TEST(FlowLayout, GrowsItsHostInAColumnAsTheColumnNarrows)
{
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto *host = new QWidget(&window);
    auto *flow = new FlowLayout(8, host);
    for (int i = 0; i < 4; ++i)
        flow->addWidget(new QPushButton(u"Chip %1"_s.arg(i), host));
    column->addWidget(host);
    // Takes up the spare height, so that the host gets only what its flow asks for.
    column->addStretch();
    const int oneRow = flow->sizeHint().height();

    window.resize(flow->sizeHint().width() + 40, 400);
    window.show();
    // Lays out at once instead of waiting for a posted layout request.
    column->activate();
    EXPECT_EQ(host->height(), oneRow);

    // Room for one button and 2 px more, so each of the four gets its own row. The gaps between
    // rows make the height at least four single rows.
    window.resize(flow->itemAt(0)->sizeHint().width() + 2, 400);
    column->activate();
    EXPECT_GE(host->height(), 4 * oneRow);
    EXPECT_EQ(flow->itemAt(3)->geometry().x(), 0);
}
