/*
 * Drives the facts view inside a real window, with books that come from a fake server through the
 * store. Each test first loads a book's detail, then builds the view and inspects its child
 * widgets by object name. The wide form, the compact form and a long value inside a scroll area
 * are covered, along with what survives a change of book: the file information closes again, while
 * the user's choice for the compact details is kept.
 */
#include "support/CatalogScreenTesting.h"

#include "book/CatalogBookFactsView.h"
#include "kit/CatalogWindowContext.h"
#include "support/WaitFor.h"

#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tobrin::test {
namespace {

class CatalogBookFactsViewTest : public CatalogScreenTest {
protected:
    // A listed book with two or more ratings and a publisher, whose detail is loaded.
    qint64 loadBook()
    {
        for (const BookSummary &listed : store->books()) {
            if (listed.ratings.size() < 2)
                continue;
            // The publisher is changed on the server after the store listed the book, so the
            // detail has to be loaded for the store to learn of it.
            server->library().book(listed.id)->publisher = u"Harbour Press"_s;
            runTask(store->loadDetail(listed.id, true));
            return listed.id;
        }
        ADD_FAILURE() << "no listed book with two ratings";
        return 0;
    }

    // Call it once in a test, since a widget holds a single layout. The stretch takes the spare
    // height, so the view is not pulled taller than it asks to be.
    CatalogBookFactsView *show(qint64 id)
    {
        auto *column = new QVBoxLayout(&window);
        auto *view = new CatalogBookFactsView(*store, context, id, &window);
        column->addWidget(view);
        column->addStretch(1);
        window.resize(900, 900);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return view;
    }

    // Finds a child at any depth by its object name and reports the name if there is none. The
    // default type is enough where a test asks only for visibility.
    template<typename T = QWidget>
    static T *part(const QWidget *view, const QString &name)
    {
        T *found = view->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // Declared before the window, so it is destroyed after it and outlives the views that were
    // given it.
    CatalogWindowContext context;
    QWidget window;
};

TEST_F(CatalogBookFactsViewTest, WideFormShowsTheGridAndAClosedFileInformationBlock)
{
    CatalogBookFactsView unknown(*store, context, 987654321);
    EXPECT_TRUE(unknown.isHidden());

    const qint64 id = loadBook();
    CatalogBookFactsView *view = show(id);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(part(view, u"detailsHeading"_s)->isVisible());
    EXPECT_FALSE(part(view, u"detailsDisclosure"_s)->isVisible());
    auto *grid = part<CatalogFactsGrid>(view, u"detailsGrid"_s);
    EXPECT_TRUE(grid->isVisible());
    EXPECT_EQ(grid->columnCount(), 3);
    ASSERT_NE(grid->valueLabel(u"Publisher"_s), nullptr);
    EXPECT_EQ(grid->valueLabel(u"Publisher"_s)->text(), u"Harbour Press"_s);
    // Plain text keeps markup in a server's value from being interpreted by the label.
    EXPECT_EQ(grid->valueLabel(u"Publisher"_s)->textFormat(), Qt::PlainText);

    auto *toggle = part<QToolButton>(view, u"fileInformationToggle"_s);
    EXPECT_EQ(toggle->focusPolicy(), Qt::StrongFocus);
    EXPECT_FALSE(part(view, u"fileInformationGrid"_s)->isVisible());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(view->fileInfoExpanded());
    EXPECT_TRUE(part(view, u"ratings"_s)->isVisible());
    const QList<QLabel *> stars = view->findChildren<QLabel *>(u"ratingStars"_s);
    // The star labels share one object name, so their number must match the ratings. Each star is
    // a single UTF-16 unit, which lets size() count stars directly.
    EXPECT_EQ(std::size_t(stars.size()), store->bookDetail()->summary.ratings.size());
    for (const QLabel *label : stars)
        EXPECT_EQ(label->text().size(), 5) << label->text().toStdString();

    // Another book closes the file information.
    const qint64 other = store->books().front().id == id ? store->books().back().id : store->books().front().id;
    view->setBookID(other);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(view->fileInfoExpanded());
    EXPECT_FALSE(part(view, u"fileInformationGrid"_s)->isVisible());
}

TEST_F(CatalogBookFactsViewTest, AValueThatWrapsGetsTheHeightOfAllItsLinesInsideTheScrollingPage)
{
    const qint64 id = loadBook();
    server->library().book(id)->publisher = u"Éditions de la Grande Bibliothèque du Port"_s;
    runTask(store->loadDetail(id, true));

    // The page scrolls; its column is laid out from size hints, not by height for width.
    QScrollArea page;
    // The content follows the width of the viewport, so a long value has to wrap instead of making
    // the page wider.
    page.setWidgetResizable(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *view = new CatalogBookFactsView(*store, context, id, content);
    column->addWidget(view);
    column->addStretch(1);
    page.setWidget(content);
    page.resize(760, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    QLabel *value = part<CatalogFactsGrid>(view, u"detailsGrid"_s)->valueLabel(u"Publisher"_s);
    ASSERT_NE(value, nullptr);
    const int oneLine = value->fontMetrics().lineSpacing();
    // Shows first that the text needs at least two lines, since on a single line the height check
    // below would prove nothing. With a line spacing of 16 the limit is 24: one line stays under
    // it, two go over.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return value->heightForWidth(value->width()) > oneLine * 3 / 2; }))
        << "the value does not wrap at this width";
    EXPECT_TRUE(tobrin::test::waitFor([&] { return value->height() >= value->heightForWidth(value->width()); }))
        << value->height() << " < " << value->heightForWidth(value->width());
}

TEST_F(CatalogBookFactsViewTest, CompactFormStaysClosedUntilTheUserOpensItAndKeepsTheChoice)
{
    context.setCompactChrome(true);
    CatalogBookFactsView *view = show(loadBook());
    auto *disclosure = part<QToolButton>(view, u"detailsDisclosure"_s);
    EXPECT_TRUE(disclosure->isVisible());
    EXPECT_FALSE(part(view, u"detailsHeading"_s)->isVisible());
    EXPECT_FALSE(view->detailsOpen());
    EXPECT_FALSE(part(view, u"detailsGrid"_s)->isVisible());

    QTest::mouseClick(disclosure, Qt::LeftButton);
    // The choice is an optional, so an explicit "closed" is stored as false and not as the absence
    // of a choice.
    EXPECT_EQ(view->detailsExpanded(), std::optional<bool>(true));
    EXPECT_TRUE(part(view, u"detailsGrid"_s)->isVisible());

    QTest::mouseClick(disclosure, Qt::LeftButton);
    EXPECT_EQ(view->detailsExpanded(), std::optional<bool>(false));
    // Wide chrome ignores the choice; narrow again, it holds.
    context.setCompactChrome(false);
    EXPECT_TRUE(part(view, u"detailsGrid"_s)->isVisible());
    context.setCompactChrome(true);
    EXPECT_FALSE(part(view, u"detailsGrid"_s)->isVisible());
    view->setBookID(store->books().front().id);
    EXPECT_EQ(view->detailsExpanded(), std::optional<bool>(false));
}

} // namespace
} // namespace tobrin::test
