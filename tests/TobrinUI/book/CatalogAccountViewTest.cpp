// The account screen over the production store and a fake server on 127.0.0.1.

#include "BookScreenTesting.h"

#include "book/CatalogAccountView.h"
#include "kit/CatalogElidedLabel.h"
#include "kit/CatalogPane.h"
#include "kit/CatalogScreenHeader.h"
#include "support/WaitFor.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::FakeFault;

// Finds the screen's parts by object name, so a renamed widget fails its lookup here. A connection
// test on this screen posts to the token renewal path, which is where the tests below place their
// faults to delay it or make it fail.
class CatalogAccountViewTest : public test::BookScreenTest {
protected:
    QPushButton *testButton(const CatalogAccountView &view)
    {
        return child<QPushButton>(view, u"testConnectionButton"_s);
    }
    QString subtitle(const CatalogAccountView &view) { return view.pane().header()->subtitleLabel()->text(); }
    QColor rowDotColor(const CatalogAccountView &view)
    {
        // The dot is searched for inside the status label's parent, so the label and its dot have
        // to stay under one parent widget.
        QWidget *status = child<QLabel>(view, u"accountStatus"_s)->parentWidget();
        return status->findChild<CatalogStatusDot *>()->color();
    }
    // The result line of the test row, empty while none is shown.
    QString shownResult(const CatalogAccountView &view)
    {
        // A hidden label can still hold the text of an earlier test, so its text counts only while
        // it is visible. The view must be shown first, or the result is empty in any case.
        auto *result = child<QLabel>(view, u"connectionTestResult"_s);
        return result->isVisible() ? result->text() : QString();
    }
    // `status`, once the test lets `hold` go.
    static FakeFault heldAnswering(int status, std::shared_ptr<test::HeldReplies> hold)
    {
        // The caller keeps its own pointer to the same `hold`, to see when the request has arrived
        // and to release it later.
        FakeFault fault = FakeFault::answering(status);
        fault.hold = std::move(hold);
        return fault;
    }
};

TEST_F(CatalogAccountViewTest, showsTheAccountAndItsStatusAsPlainText)
{
    // Set before the sign-in, which uses this name. As rich text it would show a bold "ann"
    // without its tags. QLabel::text() returns the markup either way, so the text format is
    // checked as well.
    server.options().username = u"<b>ann</b> & co"_s;
    auto store = makeStore();
    signIn(*store);
    CatalogAccountView view(*store, nullptr);
    showExposed(view);

    EXPECT_EQ(view.windowTitle(), u"Account"_s);
    EXPECT_EQ(subtitle(view), store->connectionState().label());
    for (const QString &name : {u"accountUsername"_s, u"accountUsernameValue"_s}) {
        auto *label = child<QLabel>(view, name);
        EXPECT_EQ(label->text(), u"<b>ann</b> & co"_s);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    // The address may be shortened to fit the width, so the full text is compared and not what is
    // painted.
    auto *address = child<CatalogElidedLabel>(view, u"accountServer"_s);
    EXPECT_EQ(address->fullText(), server.origin().toString());
    EXPECT_EQ(address->textFormat(), Qt::PlainText);
    EXPECT_EQ(child<QLabel>(view, u"accountStatus"_s)->text(), store->connectionState().label());
    EXPECT_FALSE(child<QProgressBar>(view, u"connectionTestSpinner"_s)->isVisible());
    EXPECT_TRUE(shownResult(view).isEmpty()) << "no result before the first test";

    // Every control can be reached with Tab and is named.
    for (QAbstractButton *button : view.findChildren<QAbstractButton *>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_FALSE(button->accessibleName().isEmpty());
        // Tests one bit: Qt::StrongFocus contains Qt::TabFocus and passes, while Qt::ClickFocus
        // and Qt::NoFocus do not contain it and fail.
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    }
}

TEST_F(CatalogAccountViewTest, theStatusColourFollowsTheConnectionState)
{
    const QColor green(0x34, 0xc7, 0x59), orange(0xff, 0x95, 0x00), yellow(0xff, 0xcc, 0x00), red(0xff, 0x3b, 0x30);
    // Connected, checking and offline have a colour of their own; the five other states here share
    // red. The mapping is a static function, so no store or view is needed.
    const std::pair<ConnectionState, QColor> cases[] = {
        {ConnectionState::connected(), green},
        {ConnectionState::checking(), orange},
        {ConnectionState::offline(u"lost"_s), yellow},
        {ConnectionState::signedOut(), red},
        {ConnectionState::serverError(503), red},
        {ConnectionState::invalidResponse(), red},
        {ConnectionState::authenticationRequired(), red},
        {ConnectionState::forbidden(), red},
    };
    for (const auto &[state, colour] : cases) {
        SCOPED_TRACE(state.label().toStdString());
        EXPECT_EQ(CatalogAccountView::statusColor(state), colour);
    }
}

TEST_F(CatalogAccountViewTest, aTestAgainstAServerAnswering503ShowsUnreachableAndTheRedStatus)
{
    auto store = makeStore();
    signIn(*store);
    CatalogAccountView view(*store, nullptr);
    showExposed(view);
    // Holds the reply until release(). Once waiting() is 1 the request has reached the server and
    // has no answer yet, so the checks in between see a running test without depending on timing.
    const auto unavailable = std::make_shared<test::HeldReplies>();
    server.injectFault("POST", u"/api/v1/auth/refresh"_s, heldAnswering(503, unavailable));

    click(testButton(view));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return unavailable->waiting() == 1; }));
    // The spinner stands in for the result while the test runs, and a second test cannot start.
    EXPECT_TRUE(view.testingConnection());
    EXPECT_TRUE(child<QProgressBar>(view, u"connectionTestSpinner"_s)->isVisible());
    EXPECT_FALSE(testButton(view)->isEnabled());

    unavailable->release();
    // release() only lets the reply go. The view learns of it through the event loop, so the
    // result is read after the running flag has cleared.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !view.testingConnection(); }, 10000));
    // The result is optional: comparing with false demands a failed test, since an empty optional
    // is not equal to false.
    EXPECT_EQ(view.connectionTestResult(), false);
    EXPECT_EQ(shownResult(view), u"Unreachable"_s);
    EXPECT_TRUE(child<QLabel>(view, u"connectionTestIcon"_s)->isVisible());
    EXPECT_FALSE(child<QProgressBar>(view, u"connectionTestSpinner"_s)->isVisible());
    // The failure also reaches the store, and the header and the dot below take their text and
    // colour from that state.
    EXPECT_EQ(store->connectionState(), ConnectionState::serverError(503));
    EXPECT_EQ(subtitle(view), u"Server unavailable"_s);
    EXPECT_EQ(rowDotColor(view), QColor(0xff, 0x3b, 0x30));
    EXPECT_TRUE(testButton(view)->isEnabled());

    // The next test hides the old result only while it runs, then shows its own.
    server.clearFaults();
    // This fault only delays: after the release the server gives its usual answer, and the test
    // ends as connected.
    const auto connected = std::make_shared<test::HeldReplies>();
    server.injectFault("POST", u"/api/v1/auth/refresh"_s, FakeFault::held(connected));
    click(testButton(view));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return connected->waiting() == 1; }));
    // The two checks belong together: the line is hidden during the run although the view still
    // holds the old false.
    EXPECT_TRUE(shownResult(view).isEmpty());
    EXPECT_EQ(view.connectionTestResult(), false) << "the old result is kept until the new one";
    connected->release();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !view.testingConnection(); }, 10000));
    EXPECT_EQ(shownResult(view), u"Connected"_s);
    EXPECT_EQ(subtitle(view), u"Connected"_s);
    EXPECT_EQ(rowDotColor(view), QColor(0x34, 0xc7, 0x59));
}

TEST_F(CatalogAccountViewTest, workingOfflineDisablesTheTestAndGoingOnlineEnablesIt)
{
    auto store = makeStore();
    signIn(*store);
    CatalogAccountView view(*store, nullptr);
    showExposed(view);
    EXPECT_TRUE(testButton(view)->isEnabled());

    store->setWorkOffline(true);
    EXPECT_FALSE(testButton(view)->isEnabled());
    // Called directly because a disabled button cannot be clicked: this checks the view's own
    // refusal, apart from the button's state.
    view.testConnection();
    EXPECT_FALSE(view.testingConnection()) << "no test runs while working offline";

    store->setWorkOffline(false);
    EXPECT_TRUE(testButton(view)->isEnabled());
    // The refused call left no result behind, neither success nor failure.
    EXPECT_FALSE(view.connectionTestResult().has_value());
}

TEST_F(CatalogAccountViewTest, leavingTheScreenWhileATestRunsIsSafe)
{
    auto store = makeStore();
    signIn(*store);
    // Held by pointer so that the test can destroy the view while its request is still open.
    auto view = std::make_unique<CatalogAccountView>(*store, nullptr);
    showExposed(*view);
    const auto unavailable = std::make_shared<test::HeldReplies>();
    server.injectFault("POST", u"/api/v1/auth/refresh"_s, heldAnswering(503, unavailable));
    click(testButton(*view));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return unavailable->waiting() == 1; }));
    // The view goes before the release, so the answer is certain to arrive without it.
    view.reset();
    unavailable->release();
    // The store outlives the view and still takes in the answer; its state shows that the request
    // ran to its end.
    ASSERT_TRUE(
        tobrin::test::waitFor([&] { return store->connectionState() == ConnectionState::serverError(503); }, 10000));
    // Gives callbacks queued behind the answer a chance to run while the view is gone.
    QTest::qWait(20);
}

TEST_F(CatalogAccountViewTest, signingOutLeavesOnlyTheTitleTheStatusAndTheToolbarRefresh)
{
    auto store = makeStore();
    signIn(*store);
    CatalogAccountView view(*store, nullptr);
    showExposed(view);
    // Proves that the name finds the content while signed in; otherwise a misspelt name would
    // satisfy the null check below.
    ASSERT_NE(view.findChild<QWidget *>(u"accountContent"_s), nullptr);

    click(child<QPushButton>(view, u"signOutButton"_s));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->account().has_value(); }, 10000));
    // One turn of the event loop for queued work, such as a deferred deletion, before the content
    // is looked for.
    QTest::qWait(0);
    // Uses findChild() directly, since child() reports a missing widget as a failure and here it
    // has to be missing.
    EXPECT_EQ(view.findChild<QWidget *>(u"accountContent"_s), nullptr);
    EXPECT_EQ(view.pane().title(), u"Account"_s);
    EXPECT_EQ(subtitle(view), u"Signed out"_s);
    EXPECT_TRUE(child<QToolButton>(view, u"refreshToolButton"_s)->isVisible());
}

TEST_F(CatalogAccountViewTest, refreshFromTheToolbarAndTheButtonAsksTheServerAgain)
{
    auto store = makeStore();
    signIn(*store);
    CatalogAccountView view(*store, nullptr);
    showExposed(view);
    for (const QString &name : {u"refreshToolButton"_s, u"refreshConnectionButton"_s}) {
        SCOPED_TRACE(name.toStdString());
        // The connected state may still stand from before the click, so it proves nothing alone.
        // The grown request count shows that the server was asked again.
        const qsizetype before = server.requests().size();
        click(child<QAbstractButton>(view, name));
        ASSERT_TRUE(tobrin::test::waitFor([&] { return server.requests().size() > before; }, 10000));
        ASSERT_TRUE(
            tobrin::test::waitFor([&] { return store->connectionState() == ConnectionState::connected(); }, 10000));
    }
}

} // namespace
} // namespace tobrin
