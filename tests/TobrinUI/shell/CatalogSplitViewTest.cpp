// The split view's detail column: going back, the activation of the routes it shows, and the
// alert that shows the store's failures.

#include "CatalogShellFixture.h"
#include "ScriptedMessageBoxes.h"

#include "kit/CatalogWindowContext.h"
#include "shell/CatalogLibraryHome.h"
#include "shell/CatalogSplitView.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::runTask;

// Drives a split view over a signed-in store and a fake server, and checks that the store and the
// screens follow each other both ways. A test changes the store's path or last error, or sends a
// click or key to the view, and then reads the result on the other side. Screens number one more
// than the path's routes, as the root lies beneath them. Effects that may need the event loop are
// awaited with waitFor; those asserted straight after a call have to be there when it returns.
class CatalogSplitViewTest : public test::CatalogShellFixture {
protected:
    CatalogScope libraryScope(int index) const
    {
        const auto &library = server.library().libraries.at(index);
        return CatalogScope::library(library.id, library.name);
    }

    // Goes through the store instead of a click, which leaves the library's route on the store's
    // path for a test to build on.
    void openLibrary(CatalogStore &store, int index)
    {
        runTask(store.openCollection(server.library().libraries.at(index).name, libraryScope(index), BookSort::title,
                                     SortDirection::ascending));
    }

    // A member of the fixture, so it outlives the split views, which are locals of the test
    // bodies.
    CatalogWindowContext context;
};

TEST_F(CatalogSplitViewTest, goingBackFromTheDetailColumnShortensThePath)
{
    auto store = makeSignedInStore();
    ASSERT_FALSE(store->books().empty());
    CatalogSplitView split(*store, context);
    split.resize(1000, 700);
    // isVisible() is false for a child of a hidden window, and the focus set below needs an active
    // one.
    showActive(split);
    QToolButton &back = split.backButton();
    EXPECT_FALSE(back.isVisible()) << "nothing to go back to at the root";

    // The lambdas ask for the current screen when they run, since each round puts new screens on
    // top.
    const struct {
        const char *how;
        std::function<void()> goBack;
    } ways[] = {
        {"button", [&] { QTest::mouseClick(&back, Qt::LeftButton); }},
        {"Alt+Left", [&] { QTest::keyClick(split.currentScreen(), Qt::Key_Left, Qt::AltModifier); }},
        {"Back key", [&] { QTest::keyClick(split.currentScreen(), Qt::Key_Back); }},
    };
    for (const auto &way : ways) {
        // Two books over the root make three screens. One step back must leave the first book,
        // with one route and two screens, which tells it from a jump to the root.
        store->openBook(store->books().front());
        store->openBook(store->books().back());
        ASSERT_EQ(split.screenCount(), 3);
        EXPECT_TRUE(back.isVisible()) << way.how;
        split.currentScreen()->setFocusPolicy(Qt::StrongFocus);
        split.currentScreen()->setFocus();
        // Held before going back, since currentScreen() then returns another widget; the pointer
        // turns null once the page is destroyed.
        QPointer<QWidget> top = split.currentScreen();
        way.goBack();
        ASSERT_EQ(store->path().size(), 1u) << way.how;
        EXPECT_EQ(store->path().front().id(), store->books().front().id) << way.how;
        EXPECT_EQ(split.screenCount(), 2) << way.how;
        EXPECT_TRUE(tobrin::test::waitFor([&] { return top.isNull(); })) << way.how << ": the page left is destroyed";
        store->goBack();
        EXPECT_FALSE(back.isVisible()) << way.how;
    }

    // Keys typed in the sidebar are the sidebar's.
    store->openBook(store->books().front());
    split.sidebar().setFocus();
    // Sent to whichever widget holds the focus, which may be one inside the sidebar. A step back
    // would have emptied the path.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(store->path().size(), 1u);
}

TEST_F(CatalogSplitViewTest, aCollectionUncoveredAgainIsActivatedAndItsLoadEndsWithItsScreen)
{
    auto store = makeSignedInStore();
    ASSERT_GE(server.library().libraries.size(), 2u);
    CatalogSplitView split(*store, context);
    const auto route = [&](int index) {
        return CatalogRoute::forCollection(CatalogCollectionRoute{
            server.library().libraries.at(index).name, libraryScope(index), BookSort::title, SortDirection::ascending});
    };
    // The server keeps every list of books waiting from now on.
    server.injectFault("GET", u"/api/v1/app/books"_s, test::FakeFault::stalling());
    // Both routes arrive in one call, so the first library's screen is covered before it can
    // settle on top.
    store->setPath({route(0), route(1)});
    ASSERT_EQ(split.screenCount(), 3);
    // Only the screen on top asks for its collection.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->collectionTitle() == server.library().libraries[1].name; }));
    EXPECT_TRUE(store->loadingInitial());

    // Uncovered, the first library's screen asks for its own list again.
    store->goBack();
    EXPECT_EQ(store->collectionTitle(), server.library().libraries[1].name) << "not before the stack settled";
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->collectionTitle() == server.library().libraries[0].name; }));
    EXPECT_TRUE(store->loadingInitial());

    // Leaving it ends that load at once, without a message.
    store->goBack();
    // The server still stalls, so no answer ends the load here: it is given up, and that must not
    // be reported as a failure.
    EXPECT_TRUE(tobrin::test::waitFor([&] { return !store->loadingInitial(); }, 3000));
    EXPECT_FALSE(store->lastError().has_value());
}

TEST_F(CatalogSplitViewTest, aRouteGoneBeforeItsActivationStartsAsksForNothing)
{
    auto store = makeSignedInStore();
    CatalogSplitView split(*store, context);
    openLibrary(*store, 0);
    // Counted once the first library is open, so the comparison below is about later requests
    // only.
    const qsizetype asked = server.requestsTo(u"/api/v1/app/books"_s).size();
    // Pushed and popped within one turn of the event loop: the screen never settled on top.
    std::vector<CatalogRoute> path = store->path();
    path.push_back(CatalogRoute::forCollection(CatalogCollectionRoute{
        server.library().libraries[1].name, libraryScope(1), BookSort::title, SortDirection::ascending}));
    store->setPath(path);
    store->goBack();
    // Gives an activation still queued for the popped route the chance to run; without this wait
    // the count would match even with one pending.
    QTest::qWait(50);
    EXPECT_EQ(server.requestsTo(u"/api/v1/app/books"_s).size(), asked);
    EXPECT_EQ(store->collectionTitle(), server.library().libraries[0].name);
}

TEST_F(CatalogSplitViewTest, theErrorAlertShowsTheLatestFailureAndAnyDismissalClearsIt)
{
    auto store = makeSignedInStore();
    auto boxes = std::make_shared<test::ScriptedMessageBoxes>();
    context.setMessageBoxes(boxes);
    auto split = std::make_unique<CatalogSplitView>(*store, context);
    EXPECT_TRUE(boxes->opened().empty());

    // Markup and an ampersand show that the text reaches the box unaltered.
    store->setLastError(u"<b>first</b> & more"_s);
    ASSERT_EQ(boxes->showing().size(), 1);
    test::ScriptedMessageBox *box = boxes->showing().front();
    EXPECT_EQ(box->request().title, u"Catalog Error"_s);
    EXPECT_EQ(box->text(), u"<b>first</b> & more"_s);
    ASSERT_EQ(box->request().buttons.size(), 1u);
    EXPECT_EQ(box->request().buttons[0].text, u"OK"_s);
    EXPECT_EQ(box->request().buttons[0].role, QMessageBox::RejectRole);

    // A new failure replaces the text of the alert on screen.
    store->setLastError(u"second"_s);
    // Still one box opened in all, so `box` is the alert on screen and can be read again.
    ASSERT_EQ(boxes->opened().size(), 1);
    EXPECT_EQ(box->text(), u"second"_s);

    const struct {
        const char *how;
        std::function<void(test::ScriptedMessageBox &)> end;
    } dismissals[] = {
        {"OK", [](test::ScriptedMessageBox &b) { b.choose(u"OK"_s); }},
        {"Escape or closing", [](test::ScriptedMessageBox &b) { b.dismiss(); }},
    };
    // The first round finds the alert saying "second" still open and reuses it; the next starts
    // with none and needs a new one.
    for (const auto &dismissal : dismissals) {
        store->setLastError(u"failure"_s);
        ASSERT_EQ(boxes->showing().size(), 1) << dismissal.how;
        dismissal.end(*boxes->showing().front());
        EXPECT_FALSE(store->lastError().has_value()) << dismissal.how;
        EXPECT_TRUE(boxes->showing().empty()) << dismissal.how << ": the alert does not come back";
    }

    // Cleared elsewhere, the alert goes; the catalogue going takes its alert but not the failure.
    store->setLastError(u"failure"_s);
    ASSERT_EQ(boxes->showing().size(), 1);
    store->setLastError(std::nullopt);
    EXPECT_TRUE(boxes->showing().empty());
    store->setLastError(u"kept"_s);
    ASSERT_EQ(boxes->showing().size(), 1);
    // Destroying the view must not count as a dismissal, which would clear the error.
    split.reset();
    EXPECT_TRUE(boxes->showing().empty());
    EXPECT_EQ(store->lastError(), u"kept"_s);
}

TEST_F(CatalogSplitViewTest, theRealAlertIsModalToItsWindowAndPlainText)
{
    auto store = makeSignedInStore();
    CatalogSplitView split(*store, context);
    split.resize(900, 600);
    showActive(split);
    store->setLastError(u"<b>failed</b>"_s);
    QMessageBox *box = nullptr;
    ASSERT_TRUE(tobrin::test::waitFor([&] { return (box = split.findChild<QMessageBox *>()) && box->isVisible(); }));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // Checked apart from the text, because text() returns the tags either way, while Qt's default
    // format would draw them as bold.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), u"<b>failed</b>"_s);
    EXPECT_EQ(box->windowTitle(), u"Catalog Error"_s);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().front()->text(), u"OK"_s);

    // Dismissal destroys the box, so the raw pointer must not be used once events have run.
    QPointer<QMessageBox> shown = box;
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_FALSE(store->lastError().has_value());
    EXPECT_TRUE(tobrin::test::waitFor([&] { return shown.isNull(); }));
}

} // namespace
} // namespace tobrin
