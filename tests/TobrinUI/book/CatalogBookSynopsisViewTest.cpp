/*
 * Tests the synopsis of a book page: a description cut to four lines with a toggle, and a row of
 * category and tag chips that folds behind a count. The folding rule and the text measurement are
 * checked through static functions, with no store. The fixture then loads a book's detail from a
 * fake server and clicks through the real view. Measuring and the making of chips finish in the
 * event loop, so those tests poll with waitFor before they read heights or labels.
 */
#include "support/CatalogScreenTesting.h"

#include "book/CatalogBookSynopsisView.h"
#include "kit/CatalogWindowContext.h"
#include "support/WaitFor.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tobrin::test {
namespace {

// Numbers start at zero: names("c", 3) gives c0, c1 and c2. The prefix tells categories from tags
// in the expected labels.
QStringList names(const char *prefix, int count)
{
    QStringList result;
    for (int i = 0; i < count; ++i)
        result << QString::fromLatin1(prefix) + QString::number(i);
    return result;
}

// Flattens a row into the texts as they are read, with the toggle last if there is one.
QStringList labelsOf(const CatalogBookSynopsisView::ChipRow &row)
{
    QStringList result;
    for (const CatalogBookSynopsisView::Chip &chip : row.shown)
        result << chip.label;
    if (row.toggle)
        result << *row.toggle;
    return result;
}

TEST(CatalogBookChips, CollapseBehindACountThatNeverStandsForOneChip)
{
    struct Case {
        const char *name;
        int categories;
        int tags;
        bool compact;
        bool expanded;
        QStringList labels;
    };
    // Wide rows show up to five chips and compact rows up to four; beyond that, one chip fewer is
    // shown and the count takes the freed place. So six wide chips become four and "+2 more", and
    // the count is at least 2, because a lone hidden chip would fit where the count stands.
    // Categories come before tags, so tags are the first to be hidden. "Show less" appears only
    // when there is something to fold away.
    const QList<Case> cases = {
        {"5 wide: all", 3, 2, false, false, {u"c0"_s, u"c1"_s, u"c2"_s, u"t0"_s, u"t1"_s}},
        {"6 wide: 4 and +2 more", 4, 2, false, false, {u"c0"_s, u"c1"_s, u"c2"_s, u"c3"_s, u"+2 more"_s}},
        {"6 wide, opened: all and Show less",
         4,
         2,
         false,
         true,
         {u"c0"_s, u"c1"_s, u"c2"_s, u"c3"_s, u"t0"_s, u"t1"_s, u"Show less"_s}},
        {"4 compact: all", 2, 2, true, false, {u"c0"_s, u"c1"_s, u"t0"_s, u"t1"_s}},
        {"5 compact: 3 and +2 more", 0, 5, true, false, {u"t0"_s, u"t1"_s, u"t2"_s, u"+2 more"_s}},
        {"5 wide, opened: no Show less", 5, 0, false, true, {u"c0"_s, u"c1"_s, u"c2"_s, u"c3"_s, u"c4"_s}},
        {"none", 0, 0, false, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(labelsOf(CatalogBookSynopsisView::chipRow(names("c", c.categories), names("t", c.tags), c.compact,
                                                            c.expanded)),
                  c.labels);
    }

    // A category and a tag of one name are two chips of their own sections.
    const CatalogBookSynopsisView::ChipRow same =
        CatalogBookSynopsisView::chipRow({u"Sea"_s}, {u"Sea"_s}, false, false);
    // Must hold before the two chips are indexed. They share a label, so only the section and the
    // scope tell which collection each one opens.
    ASSERT_EQ(same.shown.size(), 2);
    EXPECT_EQ(same.shown[0].section, CatalogSection::categories);
    EXPECT_EQ(same.shown[0].scope, CatalogScope::category(u"Sea"_s));
    EXPECT_EQ(same.shown[1].section, CatalogSection::tags);
    EXPECT_EQ(same.shown[1].scope, CatalogScope::tag(u"Sea"_s));
}

TEST(CatalogBookChips, MeasuringCutsAfterTheGivenLine)
{
    const QFont font;
    const QString twelve = names("line ", 12).join(u'\n');
    const CatalogBookSynopsisView::Heights tall = CatalogBookSynopsisView::measure(twelve, font, 400, 4);
    const CatalogBookSynopsisView::Heights four =
        CatalogBookSynopsisView::measure(names("line ", 4).join(u'\n'), font, 400, 4);
    // Cutting twelve lines after four must give the height of a text that has just four. One pixel
    // of tolerance allows for fractional line heights.
    EXPECT_NEAR(tall.clamped, four.full, 1);
    // Twelve lines against four is a factor of about 3, so 2.5 leaves a margin and still fails if
    // the full height were cut too.
    EXPECT_GT(tall.full, 2.5 * tall.clamped);
    // A text shorter than the limit has equal heights, which means that nothing is hidden and no
    // toggle is needed.
    const CatalogBookSynopsisView::Heights two = CatalogBookSynopsisView::measure(u"a\nb"_s, font, 400, 4);
    EXPECT_EQ(two.clamped, two.full);
    // One long paragraph wraps into more lines at a narrower width.
    const QString paragraph = QString(u"word "_s).repeated(200);
    EXPECT_GT(CatalogBookSynopsisView::measure(paragraph, font, 200, 4).full,
              CatalogBookSynopsisView::measure(paragraph, font, 400, 4).full);
}

TEST(CatalogBookChips, AChipIsWideEnoughForItsWholeLabelAtFractionalAdvances)
{
    // Unhinted text at these sizes advances by fractions of a pixel; a width rounded down from
    // them would cut the last letters of the label off.
    QWidget parent;
    // The chip is created after the parent's font is set, so it picks that font up. It is also
    // destroyed before the parent at the end of each round.
    for (const qreal points : {8.5, 9.0, 9.7, 10.3, 11.0, 12.6}) {
        QFont font = parent.font();
        font.setHintingPreference(QFont::PreferNoHinting);
        font.setPointSizeF(points);
        parent.setFont(font);
        for (const QString &label : {u"Poetry"_s, u"Mystery"_s, u"favourite"_s, u"History"_s, u"award winner"_s,
                                     u"Science Fiction"_s, u"to-read"_s}) {
            CatalogChipButton chip(label, false, &parent);
            // The test counts 24 pixels of the hinted width as not available to the label. An
            // advance of 41.3, for example, needs a room of 42, since 41 would be too narrow.
            const qreal room = chip.sizeHint().width() - 24;
            EXPECT_GE(room, QFontMetricsF(chip.font()).horizontalAdvance(label))
                << points << " " << label.toStdString();
            // elidedText returns the label unchanged if it fits, so this compares what would be
            // drawn and not only the widths.
            EXPECT_EQ(chip.fontMetrics().elidedText(label, Qt::ElideRight, int(room)).toStdString(),
                      label.toStdString())
                << points << " " << label.toStdString();
        }
    }
}

class CatalogBookSynopsisViewTest : public CatalogScreenTest {
protected:
    // A book not listed yet, whose detail, with this description and these genres, is loaded:
    // the page shows it from its detail alone.
    qint64 loadBook(const std::optional<QString> &description, QStringList categories = {})
    {
        // A copy of the last book supplies every field that is not set here. Its id is one past
        // that book's, which presumes that no other book has the number.
        FakeBook added = server->library().books.last();
        added.id += 1;
        server->library().books.append(added);
        // Taken after the append, because growing the list may move its elements and leave an
        // earlier pointer dangling.
        FakeBook *book = &server->library().books.last();
        const qint64 id = book->id;
        book->description = description;
        book->categories = std::move(categories);
        runTask(store->loadDetail(id, true));
        return id;
    }

    // The view in a shown window `width` wide.
    CatalogBookSynopsisView *show(qint64 id, int width)
    {
        auto *column = new QVBoxLayout(&window);
        auto *view = new CatalogBookSynopsisView(*store, context, id, &window);
        column->addWidget(view);
        column->addStretch(1);
        // The width is the caller's choice since it decides where the description wraps, and so
        // how high it is.
        window.resize(width, 900);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return view;
    }

    CatalogWindowContext context;
    QWidget window;
};

TEST_F(CatalogBookSynopsisViewTest, TheToggleIsOfferedOnlyWhileFourLinesHideText)
{
    const QString twelve = names("Line ", 12).join(u'\n');
    const qint64 id = loadBook(twelve);
    CatalogBookSynopsisView *view = show(id, 500);
    auto *text = view->findChild<QLabel *>(u"synopsisText"_s);
    auto *toggle = view->findChild<QToolButton *>(u"synopsisToggle"_s);
    ASSERT_TRUE(text && toggle);
    // The height stays at zero until the view has been laid out and measured, so nothing below may
    // be read earlier.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return view->synopsisFullHeight() > 0; }));

    EXPECT_TRUE(view->showsDescriptionToggle());
    EXPECT_TRUE(toggle->isVisible());
    EXPECT_EQ(toggle->text(), u"Read more"_s);
    // The label holds the whole text even while folded; only its height is limited.
    EXPECT_EQ(text->text(), twelve);
    // Widget heights are whole pixels while the measured height may be fractional, so it is
    // rounded up first: 67.2 allows 68.
    EXPECT_LE(text->height(), qCeil(view->synopsisClampedHeight()));
    EXPECT_LT(text->height(), view->synopsisFullHeight() / 2);

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(toggle->text(), u"Read less"_s);
    // The toggle's text changes with the click, but the label gets its new height only when the
    // layout next runs, hence the wait.
    EXPECT_TRUE(tobrin::test::waitFor([&] { return text->height() >= view->synopsisFullHeight(); }));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(tobrin::test::waitFor([&] { return text->height() <= qCeil(view->synopsisClampedHeight()); }));

    // A width change of half a pixel or less is the same layout; a wider one measures again.
    const int generation = view->measureGeneration();
    window.resize(window.width() + 100, window.height());
    EXPECT_TRUE(tobrin::test::waitFor([&] { return view->measureGeneration() > generation; }));
}

TEST_F(CatalogBookSynopsisViewTest, AShortTextLosesItsToggleButKeepsItsSpaceAndMarkupStaysText)
{
    // The entities are decoded once, to a literal <b>, and the plain text format then shows the
    // tags as characters. The surrounding white space is trimmed.
    const qint64 id = loadBook(u"  a &lt;b&gt;bold&lt;/b&gt; claim\n"_s);
    CatalogBookSynopsisView *view = show(id, 500);
    auto *text = view->findChild<QLabel *>(u"synopsisText"_s);
    auto *toggle = view->findChild<QToolButton *>(u"synopsisToggle"_s);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return view->synopsisFullHeight() > 0; }));

    EXPECT_FALSE(view->showsDescriptionToggle());
    EXPECT_FALSE(toggle->isVisible());
    EXPECT_FALSE(toggle->isEnabled());
    // The hidden toggle still takes its place in the layout, and being disabled as well it cannot
    // be triggered.
    EXPECT_TRUE(toggle->sizePolicy().retainSizeWhenHidden());
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_TRUE(text->text().contains(u"<b>bold</b>"_s)) << text->text().toStdString();
    EXPECT_FALSE(text->text().startsWith(u' '));
}

TEST_F(CatalogBookSynopsisViewTest, NothingToShowHidesTheViewAndAChipOpensItsCollection)
{
    // A book the store does not know: no detail, no summary, nothing to show.
    CatalogBookSynopsisView unknown(*store, context, 987654321);
    EXPECT_TRUE(unknown.isHidden());

    const qint64 id = loadBook(u"   \n  "_s, {u"Sea Stories"_s, u"Tidal"_s});
    CatalogBookSynopsisView *view = show(id, 600);
    // A description of white space counts as none. isVisibleTo asks about the label's own state
    // within the view, whatever the state of the window.
    EXPECT_FALSE(view->findChild<QWidget *>(u"synopsisText"_s)->isVisibleTo(view));
    QList<CatalogChipButton *> chips;
    ASSERT_TRUE(tobrin::test::waitFor([&] {
        // Searched again on each poll, because the chips are made from the event loop. The size is
        // tested before the first one is touched.
        chips = view->findChildren<CatalogChipButton *>(u"bookChip"_s);
        return chips.size() == 2 && chips[0]->isVisible();
    }));
    EXPECT_EQ(chips[0]->text(), u"Sea Stories"_s);
    EXPECT_EQ(chips[0]->focusPolicy(), Qt::StrongFocus);

    QTest::mouseClick(chips[0], Qt::LeftButton);
    ASSERT_TRUE(tobrin::test::waitFor([&] {
        return store->section() == CatalogSection::categories && !store->path().empty() &&
            store->path().back().kind() == CatalogRoute::Kind::collection;
    }));
    const CatalogCollectionRoute &route = store->path().back().collection();
    EXPECT_EQ(route.title, u"Sea Stories"_s);
    EXPECT_EQ(route.scope, CatalogScope::category(u"Sea Stories"_s));
    EXPECT_EQ(route.defaultSort, BookSort::title);
    EXPECT_TRUE(waitForIdle());
}

TEST_F(CatalogBookSynopsisViewTest, TheCountingChipOpensAndCloses)
{
    const qint64 id = loadBook(std::nullopt, names("g", 6));
    CatalogBookSynopsisView *view = show(id, 600);
    // Chips made while the row is shown appear from the event loop.
    const auto shown = [&] {
        QStringList labels;
        for (CatalogChipButton *chip : view->findChildren<CatalogChipButton *>())
            if (chip->isVisible())
                labels << chip->text();
        return labels;
    };
    // Returns the expected labels once they appear and otherwise those really shown, so that a
    // timeout prints the actual row in the failure message.
    const auto becomes = [&](const QStringList &labels) {
        return tobrin::test::waitFor([&] { return shown() == labels; }) ? labels : shown();
    };
    const QStringList collapsed{u"g0"_s, u"g1"_s, u"g2"_s, u"g3"_s, u"+2 more"_s};
    const QStringList expanded{u"g0"_s, u"g1"_s, u"g2"_s, u"g3"_s, u"g4"_s, u"g5"_s, u"Show less"_s};
    EXPECT_EQ(becomes(collapsed), collapsed);
    // The toggle is a chip button of the same class under a name of its own, which is why shown()
    // lists its label with the others.
    QTest::mouseClick(view->findChild<CatalogChipButton *>(u"bookChipsToggle"_s), Qt::LeftButton);
    EXPECT_TRUE(view->chipsExpanded());
    EXPECT_EQ(becomes(expanded), expanded);

    // Compact chrome keeps the choice; another book closes the chips again.
    context.setCompactChrome(true);
    EXPECT_EQ(becomes(expanded), expanded);
    // The fold state belongs to one book, so it is dropped at once here, with no wait for the new
    // chips.
    view->setBookID(store->books().front().id);
    EXPECT_FALSE(view->chipsExpanded());
}

} // namespace
} // namespace tobrin::test
