/*
 * Checks the bottom bar's labels, how contents entries are matched to the current place, and the
 * contents sheet itself. The label and matching rules are static functions run through tables of
 * cases, with no window needed. The sheet tests show a parent window, open a ReaderTOCView over it
 * and send mouse and key events to its widgets. The outcome is read from what the callback
 * recorded, the sheet's visibility and the list's current row. The sheet has to be shown and
 * exposed before any input, because clicks are aimed at positions taken from the laid-out list.
 */
#include "reader/ReaderBottomBar.h"
#include "reader/ReaderTOCModel.h"
#include "reader/ReaderTOCView.h"
#include "support/WaitFor.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

// The page text needs the state's last flag set and both numbers above zero: 12 of 0 and 0 of 340
// fall back to the chapter title. Without a title the fallback is an empty label.
TEST(ReaderBottomBarTest, LabelsShowPagesOnlyWhenKnownAndARoundedPercent)
{
    struct Case {
        ReaderBottomBar::State state;
        QString leading;
    };
    const Case cases[] = {
        {{0, 3, 200, u"Chapter 2"_s, false}, u"Chapter 2"_s},
        {{0, 3, 200, QString(), false}, QString()},
        {{0, 12, 340, u"Chapter 2"_s, true}, u"Page 12 of 340"_s},
        {{0, 12, 0, u"Chapter 2"_s, true}, u"Chapter 2"_s},
        {{0, 0, 340, u"Chapter 2"_s, true}, u"Chapter 2"_s},
        {{0, 1234, 5678, QString(), true}, u"Page 1234 of 5678"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leading.toStdString());
        EXPECT_EQ(ReaderBottomBar::leadingLabel(c.state), c.leading);
    }

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Halves round up, so 0.125 is 12.5 and reads 13%, while -0.004 reads 0% with no minus sign.
    // Progress above 1 is not cut off, hence 150%. 1e308 is finite but overflows once multiplied
    // by 100, so it has to end as 0% just like NaN and the infinities.
    const std::vector<std::pair<double, QString>> percents = {
        {0.004, u"0%"_s},    {0.125, u"13%"_s},    {0.999, u"100%"_s}, {1.0, u"100%"_s},
        {0.005, u"1%"_s},    {-0.004, u"0%"_s},    {1.5, u"150%"_s},   {nan, u"0%"_s},
        {infinity, u"0%"_s}, {-infinity, u"0%"_s}, {1e308, u"0%"_s},
    };
    for (const auto &[progress, text] : percents) {
        SCOPED_TRACE(progress);
        EXPECT_EQ(ReaderBottomBar::percentLabel(progress), text);
    }
}

TEST(ReaderBottomBarTest, ShowsItsStateAsPlainText)
{
    ReaderBottomBar bar;
    // QLabel detects rich text by default and would show this title as a bold word without its
    // tags, so the bar has to set the plain format itself.
    bar.setState({0.42, 1, 1, u"<b>Bold</b>"_s, false});
    EXPECT_EQ(bar.leading()->text(), u"<b>Bold</b>"_s);
    EXPECT_EQ(bar.leading()->textFormat(), Qt::PlainText);
    EXPECT_EQ(bar.percent()->text(), u"42%"_s);
}

// Builds a flat list with a new id for each href, so equal hrefs still make distinct entries.
// Tests that need a depth or a dead link change the entry afterwards.
QList<ReaderTOCEntry> entries(std::initializer_list<QString> hrefs)
{
    QList<ReaderTOCEntry> list;
    for (const QString &href : hrefs)
        list.append(ReaderTOCEntry{QUuid::createUuid(), u"Entry "_s + href, href, 0});
    return list;
}

// Paths are compared first, with the fragment cut off; bare file names count when no path matches.
// With OEBPS/ch2.xhtml current, ch2.xhtml is marked by its name, but Other/ch2.xhtml is not once
// another entry has the full path.
TEST(ReaderTOCModelTest, MarksEveryEntryOfTheCurrentFile)
{
    struct Case {
        const char *name;
        QList<ReaderTOCEntry> items;
        // No value and an empty string both mark nothing.
        std::optional<QString> current;
        // One flag for each item, in the order of the items.
        QList<bool> marked;
    };
    const Case cases[] = {
        {"same file, any fragment",
         entries({u"Text/ch1.xhtml#s1"_s, u"Text/ch1.xhtml#s2"_s, u"Text/ch2.xhtml"_s}),
         u"Text/ch1.xhtml#s2"_s,
         {true, true, false}},
        {"file names decide without an exact path",
         entries({u"ch1.xhtml"_s, u"ch2.xhtml"_s}),
         u"OEBPS/ch2.xhtml"_s,
         {false, true}},
        {"an exact path wins over file names",
         entries({u"OEBPS/ch2.xhtml"_s, u"Other/ch2.xhtml"_s}),
         u"OEBPS/ch2.xhtml#top"_s,
         {true, false}},
        {"paths are case-sensitive", entries({u"Text/CH1.xhtml"_s}), u"Text/ch1.xhtml"_s, {false}},
        {"no current href", entries({u"ch1.xhtml"_s}), std::nullopt, {false}},
        {"empty current href", entries({u"ch1.xhtml"_s}), QString(), {false}},
        {"a fragment-only href is its fragment", entries({u"note"_s, u"ch1.xhtml"_s}), u"#note"_s, {true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReaderTOCModel::currentEntries(c.items, c.current), c.marked);
    }
    // filePath cuts the fragment, fileName the folders as well, and an empty href gives an empty
    // name.
    EXPECT_EQ(ReaderTOCModel::filePath(u"Text/ch1.xhtml#s2"_s), u"Text/ch1.xhtml"_s);
    EXPECT_EQ(ReaderTOCModel::fileName(u"OEBPS/Text/ch1.xhtml#s2"_s), u"ch1.xhtml"_s);
    EXPECT_EQ(ReaderTOCModel::fileName(QString()), QString());
}

class ReaderTOCViewTest : public testing::Test {
protected:
    // Parent of the sheets. It outlives the test body, so a sheet on the test's stack is destroyed
    // first, and one made with new is deleted along with this window.
    QWidget m_window;
};

TEST_F(ReaderTOCViewTest, ChoosingARowCallsBackThenCloses)
{
    QList<ReaderTOCEntry> items = entries({u"Text/ch1.xhtml"_s, u"Text/ch2.xhtml"_s});
    // Puts the row clicked below at a deeper level, so the click is tried on an indented entry.
    items[1].depth = 2;
    std::vector<QString> chosen;
    bool visibleWhenCalled = false;
    // Declared ahead of the sheet because the callback captures it by reference and reads it when
    // a row is chosen, by which time it has been assigned.
    ReaderTOCView *view = nullptr;
    m_window.resize(500, 600);
    m_window.show();
    view = new ReaderTOCView(
        items, u"Text/ch2.xhtml"_s,
        [&](const ReaderTOCEntry &entry) {
            chosen.push_back(entry.href);
            visibleWhenCalled = view->isVisible();
        },
        &m_window);
    // In this mode the tester logs a broken model rule as a warning; the Fatal mode would abort
    // the whole test program.
    QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(view->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_EQ(view->model()->index(1).data(ReaderTOCModel::IsCurrentRole), true);
    EXPECT_EQ(view->model()->index(0).data(ReaderTOCModel::IsCurrentRole), false);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));

    QListView *list = view->listView();
    // visualRect answers in viewport coordinates, so the click has to be sent to the viewport and
    // not to the list widget.
    const QRect row = list->visualRect(view->model()->index(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    // Comparing the whole vector also catches a second callback for the same click.
    EXPECT_EQ(chosen, std::vector<QString>{u"Text/ch2.xhtml"_s});
    EXPECT_TRUE(visibleWhenCalled) << "the callback runs before the sheet closes";
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(view->result(), QDialog::Accepted);
}

// A long and deep list stays whole on the reader's screen and is worked by keys alone.
TEST_F(ReaderTOCViewTest, ALongDeepListFitsTheScreenAndWorksByKeys)
{
    QList<ReaderTOCEntry> items;
    for (int index = 0; index < 2000; ++index) {
        ReaderTOCEntry entry;
        entry.label = u"Section %1"_s.arg(index);
        entry.href = u"Text/s%1.xhtml"_s.arg(index);
        // Depth grows by one a row and stops at 64, so row 1200, where the sheet opens, is one of
        // the deepest.
        entry.depth = std::min(index, 64);
        items.append(entry);
    }
    // The one label that does not begin with "Section", so typing it can lead to no other row.
    items[1500].label = u"Appendix"_s;
    m_window.resize(500, 400);
    m_window.move(700, 500); // partly off the bottom right of the screen
    m_window.show();
    std::vector<QString> chosen;
    ReaderTOCView view(
        items, u"Text/s1200.xhtml"_s, [&](const ReaderTOCEntry &entry) { chosen.push_back(entry.href); }, &m_window);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // frameGeometry takes in the window frame, so a title bar off the screen would fail too.
    EXPECT_TRUE(m_window.screen()->availableGeometry().contains(view.frameGeometry()))
        << view.frameGeometry().x() << "," << view.frameGeometry().y();
    QListView *list = view.listView();
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(list->currentIndex().row(), 1200) << "the keys start at the place read";
    // The deepest rows keep half the row for their label.
    EXPECT_EQ(ReaderTOCView::indent(64, 300), 150);
    // Two levels take 28, which is 14 each. At that rate 64 levels would take 896 in a row 300
    // wide, so the indent has to stop at half the width.
    EXPECT_EQ(ReaderTOCView::indent(2, 300), 28);

    // The view's type-ahead search moves the current row as the letters arrive, and Return then
    // chooses that row.
    QTest::keyClicks(list, u"Appendix"_s);
    EXPECT_EQ(list->currentIndex().row(), 1500);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(chosen, std::vector<QString>{u"Text/s1500.xhtml"_s});
    EXPECT_FALSE(view.isVisible());

    // The same sheet is shown a second time, so closing it must leave it usable. Escape closes
    // without a choice, and the count stays at 1.
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(chosen.size(), 1u);
}

// Whatever a label's length and depth, and however wide the sheet, every row stays inside the
// list and the checkmark of each current entry inside the sheet.
TEST_F(ReaderTOCViewTest, EveryCheckmarkStaysInsideTheSheetWhateverTheLabel)
{
    // The trailing space gives the repeated text places to wrap, while the run of 300 W has none.
    const QString word = u"Contents "_s;
    const struct {
        const char *name;
        QString label;
    } labels[] = {
        {"one word", u"Preface"_s},
        {"one line", u"Chapter One: Where It Begins"_s},
        {"just past one line", word.repeated(6)},
        {"two lines and more", word.repeated(40)},
        {"one unbroken word", QString(300, u'W')},
    };
    // Five labels at three depths make 15 rows. They name one file and differ in the fragment at
    // most, so all of them are current.
    QList<ReaderTOCEntry> items;
    for (const auto &label : labels) {
        for (int depth : {0, 3, 64})
            items.append(ReaderTOCEntry{QUuid::createUuid(), label.label,
                                        u"Text/ch1.xhtml#"_s + QString::fromLatin1(label.name), depth});
    }
    m_window.resize(800, 700);
    m_window.show();
    ReaderTOCView view(items, u"Text/ch1.xhtml"_s, {}, &m_window);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QListView *list = view.listView();
    // The width goes down and then up, so the rows have to both shrink and grow from an earlier
    // layout.
    for (int width : {400, 340, 700}) {
        SCOPED_TRACE(width);
        view.resize(width, 520);
        // The list lays its rows out again a moment after a change of width.
        const auto rowsFit = [&] {
            for (int row = 0; row < view.model()->rowCount(); ++row) {
                const QRect rect = list->visualRect(view.model()->index(row));
                // QRect's right() is the last pixel inside, so a value equal to the viewport's
                // width is already one pixel out.
                if (rect.left() < 0 || rect.right() >= list->viewport()->width())
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(test::waitFor(rowsFit, 2000));
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
        for (int row = 0; row < view.model()->rowCount(); ++row) {
            const QModelIndex index = view.model()->index(row);
            // Rows come in threes for each label: row 7 is label 2 at depth 3.
            SCOPED_TRACE(labels[row / 3].name);
            // checkmarkRect gets just a rectangle and knows nothing of the entry, so its result
            // means something here only if the row is marked.
            ASSERT_TRUE(index.data(ReaderTOCModel::IsCurrentRole).toBool());
            const QRect mark = ReaderTOCView::checkmarkRect(list->visualRect(index));
            // The check covers height as well as width, so all 15 rows have to be in view without
            // scrolling.
            EXPECT_TRUE(list->viewport()->rect().contains(mark))
                << "depth " << items[row].depth << ": " << mark.x() << "+" << mark.width() << " in "
                << list->viewport()->width();
        }
    }
}

// An entry that leads nowhere is shown disabled, and choosing it says so in the sheet instead of
// closing it; the other entries still go.
TEST_F(ReaderTOCViewTest, AnEntryThatLeadsNowhereSaysSoAndKeepsTheSheetOpen)
{
    QList<ReaderTOCEntry> items = entries({u"Text/ch1.xhtml"_s, u"Text/gone.xhtml"_s});
    items[1].leadsNowhere = true;
    std::vector<QString> chosen;
    m_window.resize(500, 600);
    m_window.show();
    ReaderTOCView view(
        items, u"Text/ch1.xhtml"_s, [&](const ReaderTOCEntry &entry) { chosen.push_back(entry.href); }, &m_window);
    QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QListView *list = view.listView();
    const QModelIndex gone = view.model()->index(1);
    EXPECT_FALSE(gone.flags().testFlag(Qt::ItemIsEnabled));
    EXPECT_EQ(gone.data(Qt::ToolTipRole).toString(), u"This entry leads nowhere in the book."_s);
    // There is no note until a dead entry is chosen.
    EXPECT_FALSE(view.note());

    // Although the row is disabled, the click has to be answered: the note appears, the callback
    // stays silent and the sheet stays open.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(gone).center());
    EXPECT_TRUE(view.isVisible());
    ASSERT_TRUE(view.note());
    EXPECT_EQ(view.note()->text(), u"This entry leads nowhere in the book."_s);
    EXPECT_TRUE(chosen.empty());
    // The keys pass it by.
    list->setCurrentIndex(view.model()->index(0));
    // The dead entry is the last row, so Down finds nothing enabled below and the current row
    // stays 0.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), 0);

    // The note left by the earlier click must not block a valid choice.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(view.model()->index(0)).center());
    EXPECT_EQ(chosen, std::vector<QString>{u"Text/ch1.xhtml"_s});
    EXPECT_FALSE(view.isVisible());
}

// With no entries the sheet can still be left by its button, and that must not count as a choice.
TEST_F(ReaderTOCViewTest, AnEmptyListShowsItsStateAndStillOffersDone)
{
    bool called = false;
    ReaderTOCView view(
        {}, std::nullopt, [&](const ReaderTOCEntry &) { called = true; }, &m_window);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.showsEmptyState());
    EXPECT_EQ(view.doneButton()->text(), u"Done"_s);
    QTest::mouseClick(view.doneButton(), Qt::LeftButton);
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(called);
}

} // namespace
} // namespace tobrin
