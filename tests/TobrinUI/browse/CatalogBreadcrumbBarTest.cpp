/*
 * Drives the breadcrumb bar against a store signed in to a fake server and checks its trail, its
 * clicks and its tooltips. SetUp() signs in, open() pushes a collection onto the store's path, and
 * the bar rebuilds its crumbs from that path. Clicking a crumb goes the other way: it shortens the
 * path, and the bar follows.
 */
#include "TobrinUI/store/ServerStoreTesting.h"
#include "support/ToolTipText.h"

#include "browse/CatalogBreadcrumbBar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tobrin::test {
namespace {

class CatalogBreadcrumbBarTest : public ServerStoreTest {
protected:
    CatalogBreadcrumbBarTest()
        : ServerStoreTest(20)
    {
    }

    void SetUp() override
    {
        store = makeStore();
        signIn(*store, *server);
    }

    void open(const QString &name)
    {
        runTask(store->openCollection(name, CatalogScope::tag(name), BookSort::title, SortDirection::ascending));
    }

    // isHidden() reads the widget's own flag, so it works though the bar never comes on screen.
    // Buttons the bar has hidden are dropped.
    template<typename T>
    static QList<T *> shown(const CatalogBreadcrumbBar &bar)
    {
        QList<T *> found = bar.widget()->findChildren<T *>();
        found.removeIf([](T *widget) { return widget->isHidden(); });
        return found;
    }

    std::unique_ptr<ListsStore> store;
};

TEST_F(CatalogBreadcrumbBarTest, ShowsTheTrailAndCutsThePathBack)
{
    CatalogBreadcrumbBar bar(*store);
    EXPECT_TRUE(bar.isHidden()) << "the section alone";

    open(u"Sea"_s);
    open(u"<b>Tom</b> & Jerry"_s);
    EXPECT_FALSE(bar.isHidden());
    const QList<QPushButton *> crumbs = shown<QPushButton>(bar);
    ASSERT_EQ(crumbs.size(), 3);
    EXPECT_EQ(shown<QLabel>(bar).size(), 2) << "a chevron between crumbs";
    QStringList names;
    QList<bool> enabled;
    for (QPushButton *crumb : crumbs) {
        names << crumb->accessibleName();
        enabled << crumb->isEnabled();
    }
    EXPECT_EQ(names, (QStringList{u"All Books"_s, u"Sea"_s, u"<b>Tom</b> & Jerry"_s}));
    EXPECT_EQ(enabled, (QList<bool>{true, true, false}));
    // Button text doubles the ampersand, since Qt takes a single one as a shortcut mark; the
    // accessible name keeps one.
    EXPECT_EQ(crumbs[2]->text(), u"<b>Tom</b> && Jerry"_s) << "an ampersand is no mnemonic";

    QTest::mouseClick(crumbs[1], Qt::LeftButton);
    ASSERT_EQ(store->path().size(), 1u);
    EXPECT_EQ(store->path().front().collection().title, u"Sea"_s);
    QTest::qWait(0); // the clicked button goes from the event loop
    EXPECT_FALSE(bar.isHidden());
    // The buttons are looked up afresh, as pointers in crumbs may be dangling by now.
    EXPECT_EQ(shown<QPushButton>(bar).size(), 2);
}

TEST_F(CatalogBreadcrumbBarTest, ACrumbsTooltipShowsItsNameAsItIs)
{
    CatalogBreadcrumbBar bar(*store);
    // The third name already holds an entity, so escaping it must keep "&lt;" readable as typed.
    for (const QString &name : {u"Rock & Roll"_s, u"<i>Sea</i>"_s, u"a &lt; b"_s})
        open(name);
    for (QPushButton *crumb : shown<QPushButton>(bar))
        EXPECT_EQ(shownToolTip(crumb->toolTip()).toStdString(), crumb->accessibleName().toStdString())
            << crumb->toolTip().toStdString();
}

} // namespace
} // namespace tobrin::test
