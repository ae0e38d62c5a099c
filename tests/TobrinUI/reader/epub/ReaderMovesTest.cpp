#include "reader/epub/ReaderMoves.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using Sent = ReaderMoves::Sent;
const ReaderMove next{ReaderMove::Kind::next};
const ReaderMove previous{ReaderMove::Kind::previous};

TEST(ReaderMovesTest, OneMoveIsOnItsWayAndTheLastAskedMeanwhileIsMadeWhenItIsDrawn)
{
    ReaderMoves moves;
    EXPECT_EQ(moves.ask(next), (Sent{1, next}));
    EXPECT_EQ(moves.onItsWay(), 1);

    // Three keys and a contents choice while the page lays out: only the last is kept.
    EXPECT_EQ(moves.ask(next), std::nullopt);
    EXPECT_EQ(moves.ask(previous), std::nullopt);
    EXPECT_EQ(moves.ask(ReaderMove::toFraction(0.5)), std::nullopt);
    EXPECT_EQ(moves.ask(ReaderMove::toHref(QStringLiteral("c2.xhtml"))), std::nullopt);
    EXPECT_EQ(moves.kept(), ReaderMove::toHref(QStringLiteral("c2.xhtml")));

    // A stale answer changes nothing; the answer of the move on its way makes the kept one.
    EXPECT_EQ(moves.answered(0), std::nullopt);
    EXPECT_EQ(moves.answered(2), std::nullopt);
    EXPECT_EQ(moves.onItsWay(), 1);
    EXPECT_EQ(moves.answered(1), (Sent{2, ReaderMove::toHref(QStringLiteral("c2.xhtml"))}));
    EXPECT_EQ(moves.kept(), std::nullopt);
    EXPECT_EQ(moves.answered(1), std::nullopt) << "an answer counts once";

    // Nothing kept: the answer leaves nothing on its way, and the next move goes at once.
    EXPECT_EQ(moves.answered(2), std::nullopt);
    EXPECT_EQ(moves.onItsWay(), std::nullopt);
    EXPECT_EQ(moves.ask(ReaderMove::at(10, 20)), (Sent{3, ReaderMove::at(10, 20)}));
}

TEST(ReaderMovesTest, KeysBeforeTheContentsOrCloseAreDropped)
{
    ReaderMoves moves;
    ASSERT_TRUE(moves.ask(next));
    moves.ask(next);
    moves.ask(next);
    moves.dropKept();
    EXPECT_EQ(moves.answered(1), std::nullopt);
    EXPECT_EQ(moves.onItsWay(), std::nullopt);

    // The contents chosen after the keys: the choice is what is made.
    ASSERT_TRUE(moves.ask(next));
    moves.ask(previous);
    moves.dropKept();
    moves.ask(ReaderMove::toHref(QStringLiteral("c1.xhtml")));
    EXPECT_EQ(moves.answered(2), (Sent{3, ReaderMove::toHref(QStringLiteral("c1.xhtml"))}));
}

TEST(ReaderMovesTest, TheFirstScreenCountsAsAMoveAndAMoveGivenUpMakesTheKeptOne)
{
    ReaderMoves moves;
    moves.expectFirstScreen();
    EXPECT_EQ(moves.onItsWay(), ReaderMoves::firstScreen);
    EXPECT_EQ(moves.ask(previous), std::nullopt);
    EXPECT_EQ(moves.ask(next), std::nullopt);
    EXPECT_EQ(moves.answered(ReaderMoves::firstScreen), (Sent{1, next}));

    // A move on its way is not replaced by a first screen asked later.
    moves.expectFirstScreen();
    EXPECT_EQ(moves.onItsWay(), 1);

    // A move the page never answers: given up, the kept move goes; nothing kept, nothing goes.
    moves.ask(previous);
    EXPECT_EQ(moves.giveUp(), (Sent{2, previous}));
    EXPECT_EQ(moves.giveUp(), std::nullopt);
    EXPECT_EQ(moves.onItsWay(), std::nullopt);
}

// A relayout (a new size, a text size) is made before the kept move, so that the move starts
// from the page as it is laid out now; it neither replaces a kept move nor goes with one.
TEST(ReaderMovesTest, ARelayoutAskedMeanwhileGoesFirstAndKeepsTheKeptMove)
{
    const ReaderMove relayout{ReaderMove::Kind::relayout};
    ReaderMoves moves;
    EXPECT_EQ(moves.askRelayout(), (Sent{1, relayout})) << "nothing on its way: at once";
    EXPECT_FALSE(moves.relayoutWanted());

    // While it lays out: a key, three more size changes, then the contents.
    EXPECT_EQ(moves.ask(next), std::nullopt);
    EXPECT_EQ(moves.askRelayout(), std::nullopt);
    EXPECT_EQ(moves.askRelayout(), std::nullopt);
    EXPECT_EQ(moves.askRelayout(), std::nullopt);
    moves.dropKept();
    EXPECT_TRUE(moves.relayoutWanted()) << "the page still has a size to be laid out for";
    moves.ask(ReaderMove::toHref(QStringLiteral("c1.xhtml")));
    EXPECT_EQ(moves.answered(1), (Sent{2, relayout})) << "several asked make one, before the kept move";
    EXPECT_EQ(moves.kept(), ReaderMove::toHref(QStringLiteral("c1.xhtml")));
    EXPECT_EQ(moves.answered(2), (Sent{3, ReaderMove::toHref(QStringLiteral("c1.xhtml"))}));

    // Asked while the first screen is on its way, and given up like any move.
    ReaderMoves opening;
    opening.expectFirstScreen();
    EXPECT_EQ(opening.askRelayout(), std::nullopt);
    EXPECT_EQ(opening.ask(previous), std::nullopt);
    EXPECT_EQ(opening.giveUp(), (Sent{1, relayout}));
    EXPECT_EQ(opening.giveUp(), (Sent{2, previous}));
    EXPECT_EQ(opening.giveUp(), std::nullopt);
}

} // namespace
} // namespace tobrin
