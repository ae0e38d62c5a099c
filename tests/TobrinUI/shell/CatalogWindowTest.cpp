// The catalogue window over the production store, signed in to a fake server on 127.0.0.1.

#include "CatalogShellFixture.h"
#include "support/FakeBookBytes.h"
#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include "book/SignInView.h"
#include "browse/CatalogBookGrid.h"
#include "browse/CatalogBookListModel.h"
#include "browse/CatalogCollectionView.h"
#include "browse/CatalogDashboardRail.h"
#include "browse/CatalogDashboardView.h"
#include "kit/CatalogWindowContext.h"
#include "kit/ScreenPlacement.h"
#include "reader/ReaderContainerView.h"
#include "reader/ReaderStateViews.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindows.h"
#include "reader/pdf/PdfPageView.h"
#include "reader/pdf/PdfReaderModel.h"
#include "reader/pdf/PdfReaderView.h"
#include "shell/CatalogCommandActions.h"
#include "shell/CatalogLibraryHome.h"
#include "shell/CatalogLibraryHomeModel.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogScreens.h"
#include "shell/CatalogSplitView.h"
#include "shell/CatalogWindow.h"
#include "shell/TobrinApplication.h"
#include "store/CatalogStore.h"
#include "support/WaitFor.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::FakeLibraryRecord;
using test::FakeVellacorServer;
using test::runTask;

// Shared setup for the window tests. Expectations inside its helpers do not stop the calling test:
// a failed ASSERT returns from the helper alone, so callers check the result themselves.
class CatalogWindowTest : public test::CatalogShellFixture {
protected:
    // The first library's name holds markup and an ampersand. If some view took server text for
    // rich text, the name shown would no longer equal this string and the title checks would fail.
    CatalogWindowTest() { server.library().libraries[0].name = u"<b>x</b> & y"_s; }

    // Gives null when no field has that object name, and the callers use the result unchecked, so
    // renaming a field in the form has to be followed here.
    static QLineEdit *field(QWidget &form, const QString &name) { return form.findChild<QLineEdit *>(name); }

    // Types into the form's fields as a user would and presses Return in the password field.
    void signInThroughForm(CatalogWindow &window, const QString &password)
    {
        SignInView *form = window.rootView().signInView();
        ASSERT_NE(form, nullptr);
        QLineEdit *host = field(*form, u"serverField"_s);
        QLineEdit *user = field(*form, u"usernameField"_s);
        QLineEdit *secret = field(*form, u"passwordField"_s);
        // Launch options may have filled the field already, and typed keys are added to what is
        // there, so it is emptied first.
        host->clear();
        QTest::keyClicks(host, server.origin().toString());
        // Return in the server field must move on to the user, and Return there to the password;
        // the focus checks pin that order.
        QTest::keyClick(host, Qt::Key_Return);
        EXPECT_TRUE(user->hasFocus());
        user->clear();
        QTest::keyClicks(user, server.options().username);
        QTest::keyClick(user, Qt::Key_Return);
        EXPECT_TRUE(secret->hasFocus());
        QTest::keyClicks(secret, password);
        // This Return submits the form. Sign-in finishes later in the event loop, so callers have
        // to wait for its outcome rather than read it straight after this helper.
        QTest::keyClick(secret, Qt::Key_Return);
    }

    // What the reader helper hands back. The window pointer clears itself when the window is
    // destroyed; the model is a plain pointer and must not be used after the reader closes. Test
    // the model, not the window, for success: the window can be set while the PDF view never came.
    struct OpenPdf {
        QPointer<ReaderWindow> window;
        PdfReaderModel *model = nullptr;
    };

    // Presses the book page's Read as a user does and waits until its reader window shows the
    // PDF's `pages` pages; no model (and a failure) when it does not.
    static OpenPdf readPdfFromBookPage(TobrinApplication &application, QWidget &page, qint64 bookID, int pages)
    {
        OpenPdf open;
        auto *read = page.findChild<QAbstractButton *>(u"readButton"_s);
        EXPECT_NE(read, nullptr);
        // The button may exist before the book's details have loaded, so the click waits until it
        // can be seen and pressed.
        if (!read || !tobrin::test::waitFor([&] { return read->isVisible() && read->isEnabled(); }, 10000))
            return open;
        QTest::mouseClick(read, Qt::LeftButton);
        const bool shown = tobrin::test::waitFor(
            [&] {
                // Looked up again on each poll, since the window may not exist yet and may first
                // hold another view than the PDF one. The cast gives null for those, which keeps
                // the wait going.
                open.window = qobject_cast<ReaderWindow *>(application.readerWindows().window(bookID));
                return open.window && qobject_cast<PdfReaderView *>(open.window->readerView());
            },
            20000);
        EXPECT_TRUE(shown) << "no PDF reader for " << bookID;
        if (!shown)
            return open;
        PdfReaderModel *model = qobject_cast<PdfReaderView *>(open.window->readerView())->model();
        // A wrong page count records a failure, yet the model is still handed back, so the
        // caller's null check covers only a reader that never appeared.
        EXPECT_TRUE(tobrin::test::waitFor([&] { return model->pageCount() == pages; }, 10000));
        open.model = model;
        return open;
    }

    // Closes the reader window as its user does and waits until it is gone.
    static void close(QPointer<ReaderWindow> &reader)
    {
        // Needs a live window: the pointer is used without a check.
        reader->closeWindowAction()->trigger();
        // Deferred deletions are delivered here directly, because a test body is not running
        // inside the event loop that would otherwise carry them out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(tobrin::test::waitFor([&] { return reader.isNull(); }));
    }
};

TEST_F(CatalogWindowTest, opensAtItsDefaultSizeAndNeverShrinksBelowTheMinimum)
{
    auto store = makeStore();
    // The store is declared before the window and so outlives it, which matters because the window
    // works on a reference to the store. The tests below keep the same order.
    CatalogWindow window(*store, {});
    // As much of 1100 × 740 as the screen has room for (the test's screen is 800 wide).
    EXPECT_EQ(window.size(), QSize(1100, 740).boundedTo(roomForWindow(window.screen()->availableGeometry())));
    // boundedTo takes the smaller value in each direction, so the narrow screen cuts the width
    // while the full height remains. The literal 740 catches a room calculation that would wrongly
    // cut the height too.
    EXPECT_EQ(window.height(), 740);
    EXPECT_EQ(window.minimumSize(), QSize(640, 480));
    // Qt holds a resize to the minimum size, so 300 × 200 ends as 640 × 480.
    window.resize(300, 200);
    EXPECT_EQ(window.size(), QSize(640, 480));
}

TEST_F(CatalogWindowTest, signingInThroughTheFormShowsTheCatalogueWithTheServersLibraries)
{
    auto store = makeStore();
    CatalogWindow window(*store, LaunchOptions{u"books.example.org"_s, u"someone"_s});
    SignInView *form = window.rootView().signInView();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(window.rootView().splitView(), nullptr);
    // The command line's server and user; never a password.
    EXPECT_EQ(field(*form, u"serverField"_s)->text(), u"books.example.org"_s);
    EXPECT_EQ(field(*form, u"usernameField"_s)->text(), u"someone"_s);
    EXPECT_TRUE(field(*form, u"passwordField"_s)->text().isEmpty());
    // With the server and user filled in, the empty password alone must be enough to keep the
    // button disabled.
    EXPECT_FALSE(form->findChild<QPushButton *>(u"signInButton"_s)->isEnabled());

    showActive(window);
    // Given the server and the user, the keyboard starts in the password.
    EXPECT_TRUE(field(*form, u"passwordField"_s)->hasFocus());
    // A guarded pointer, since a successful sign-in destroys the form. It turns null with the
    // field, which is how the test sees that the typed password does not linger in a hidden
    // widget.
    QPointer<QLineEdit> password = field(*form, u"passwordField"_s);
    signInThroughForm(window, server.options().password);

    ASSERT_TRUE(tobrin::test::waitFor([&] { return window.rootView().splitView() != nullptr; }, 10000));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return password.isNull(); })) << "the form and its password are destroyed";
    EXPECT_EQ(window.rootView().signInView(), nullptr);
    EXPECT_TRUE(store->isSignedIn());

    CatalogLibraryHomeModel &model = window.rootView().splitView()->sidebar().model();
    // Attached before the wait below, so that it also checks the row changes made when the
    // libraries arrive, not just the finished list.
    QAbstractItemModelTester tester(&model);
    // The split view appears before the lists are loaded; reading the titles without this wait
    // could find no libraries.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->libraries().empty(); }, 10000));
    QStringList titles;
    for (int i = 0; i < model.rowCount(); ++i)
        titles << model.index(i).data().toString();
    for (const FakeLibraryRecord &library : server.library().libraries)
        EXPECT_TRUE(titles.contains(library.name)) << library.name.toStdString();
    for (const QString &expected :
         {u"Home"_s, u"Dashboard"_s, u"All Books"_s, u"Libraries"_s, u"Shelves"_s, u"Unshelved"_s, u"Settings"_s})
        EXPECT_TRUE(titles.contains(expected)) << expected.toStdString();
    // The placeholder row must give way once real libraries are listed.
    EXPECT_FALSE(titles.contains(u"No libraries yet"_s));
}

// A slow server: at a sign-in the list the window opens on is asked for before the sidebar's
// lists and is shown while every answer of the sidebar is still on its way.
TEST_F(CatalogWindowTest, atASignInTheFirstPageGoesOutFirstAndShowsWhileTheSidebarWaits)
{
    // One gate shared by all the sidebar's paths: their answers are held together and go out
    // together on release.
    const auto sidebar = std::make_shared<test::HeldReplies>();
    const QString sidebarPaths[] = {u"/api/v1/app/filter-options"_s, u"/api/v1/libraries"_s,
                                    u"/api/v1/app/libraries"_s,      u"/api/v1/app/shelves"_s,
                                    u"/api/v1/app/shelves/magic"_s,  u"/api/v1/app/books?size=1"_s};
    for (const QString &path : sidebarPaths)
        server.injectFault("GET", path, test::FakeFault::held(sidebar));
    const auto isSidebars = [&](const test::RecordedRequest &request) {
        // The books path serves both the list and one of the sidebar's requests, so the path alone
        // cannot tell them apart. A size of 1 marks the sidebar's, while size 50 with page 0 marks
        // the list's first page.
        if (request.path.endsWith(u"/api/v1/app/books"_s))
            return request.query().queryItemValue(u"size"_s) == u"1"_s;
        return std::any_of(std::begin(sidebarPaths), std::end(sidebarPaths),
                           [&](const QString &path) { return request.path.endsWith(path); });
    };
    const auto isFirstPage = [](const test::RecordedRequest &request) {
        return request.path.endsWith(u"/api/v1/app/books"_s) && request.query().queryItemValue(u"size"_s) == u"50"_s &&
            request.query().queryItemValue(u"page"_s) == u"0"_s;
    };
    // Index of the first matching request at or after `since`, or -1 when there is none. The
    // server's log is in order of arrival, so comparing two indexes compares which request came
    // first.
    const auto firstRequest = [&](qsizetype since, const auto &matches) {
        for (qsizetype i = since; i < server.requests().size(); ++i) {
            if (matches(server.requests()[i]))
                return i;
        }
        return qsizetype(-1);
    };

    auto store = makeStore();
    CatalogWindow window(*store, {});
    showActive(window);
    // Taken after the window shows and before the form is used, so that requests made earlier do
    // not count towards the order.
    const qsizetype signedInFrom = server.requests().size();
    signInThroughForm(window, server.options().password);

    // True once the grid shows exactly one full page of 50 rows. It is asked again after the
    // release, so it looks the screen up afresh instead of keeping a pointer.
    const auto listShown = [&] {
        auto *collection = screenOn<CatalogCollectionView>(window);
        return collection && collection->content() == CatalogCollectionView::Content::grid &&
            collection->grid()->view()->model()->rowCount() == 50;
    };
    ASSERT_TRUE(tobrin::test::waitFor(listShown, 10000)) << "the first page waits behind the sidebar";
    // At least one held request together with an empty library list proves that the page appeared
    // while the sidebar was still unanswered.
    EXPECT_GE(sidebar->waiting(), 1) << "the sidebar has been answered";
    EXPECT_TRUE(store->libraries().empty());
    const qsizetype firstPage = firstRequest(signedInFrom, isFirstPage);
    const qsizetype firstOfSidebar = firstRequest(signedInFrom, isSidebars);
    // Both indexes must be found before they are compared: a missing first page would be -1, which
    // is less than any real index and would pass the order check.
    ASSERT_GE(firstPage, 0);
    ASSERT_GE(firstOfSidebar, 0) << "the sidebar was not asked beside the list";
    EXPECT_LT(firstPage, firstOfSidebar);

    // The sidebar's answers come: it lists the libraries, and the list stays as it was.
    sidebar->release();
    // Three conditions, because the lists arrive separately: every library is in, at least one
    // shelf is in, and the initial load has ended. The checks that follow then judge a settled
    // state.
    EXPECT_TRUE(tobrin::test::waitFor(
        [&] {
            return qsizetype(store->libraries().size()) == server.library().libraries.size() &&
                !store->shelves().empty() && !store->loadingInitial();
        },
        10000));
    // Late sidebar answers must not replace the list or send it back to loading.
    EXPECT_TRUE(listShown());
    EXPECT_EQ(store->connectionState(), ConnectionState::connected());
}

TEST_F(CatalogWindowTest, aWrongPasswordKeepsTheFormWithTheErrorAsPlainText)
{
    auto store = makeStore();
    CatalogWindow window(*store, {});
    showActive(window);
    signInThroughForm(window, u"wrong"_s);

    // Waits for the error and for the end of the attempt, so that the button's label is read when
    // the form is at rest again.
    ASSERT_TRUE(
        tobrin::test::waitFor([&] { return store->lastError().has_value() && !store->loadingInitial(); }, 10000));
    SignInView *form = window.rootView().signInView();
    ASSERT_NE(form, nullptr);
    auto *error = form->findChild<QLabel *>(u"signInError"_s);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), *store->lastError());
    // An error can carry text from outside the program; plain format keeps any markup in it from
    // being rendered.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    // The password stays in its field after a refusal, so a typing mistake can be corrected
    // without starting over.
    EXPECT_EQ(field(*form, u"passwordField"_s)->text(), u"wrong"_s);
    EXPECT_EQ(form->findChild<QPushButton *>(u"signInButton"_s)->text(), u"Sign In"_s);
}

TEST_F(CatalogWindowTest, sidebarRowsOpenSectionsAndLibrariesAndTheDetailFollowsThePath)
{
    auto store = makeStore();
    // Signed in before the window is built, so it opens on the catalogue and the split view is
    // there at once.
    runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
    // Started before the window shows, so that the launch's own first load does not race the
    // clicks below.
    runTask(store->start());
    CatalogWindow window(*store, {});
    showActive(window);
    CatalogSplitView *split = window.rootView().splitView();
    ASSERT_NE(split, nullptr);
    CatalogLibraryHome &sidebar = split->sidebar();
    CatalogLibraryHomeModel &model = sidebar.model();
    QAbstractItemModelTester tester(&model);
    // Finds the first row with exactly this title, or gives an invalid index. An invalid index
    // reads as false for the highlight, so an EXPECT_FALSE on a missing row would pass; the
    // positive checks are what prove that a row exists.
    const auto rowNamed = [&](const QString &title) {
        for (int i = 0; i < model.rowCount(); ++i) {
            if (model.index(i).data().toString() == title)
                return model.index(i);
        }
        return QModelIndex();
    };
    const auto click = [&](const QModelIndex &index) {
        // A row's rectangle is given in viewport coordinates. Without scrolling, a row further
        // down would have its centre outside the viewport and the click would miss it.
        sidebar.list().scrollTo(index);
        QTest::mouseClick(sidebar.list().viewport(), Qt::LeftButton, {}, sidebar.list().visualRect(index).center());
    };
    // Every screen names itself in its window title.
    const auto screenTitle = [&] { return split->currentScreen() ? split->currentScreen()->windowTitle() : QString(); };
    EXPECT_TRUE(rowNamed(u"All Books"_s).data(CatalogLibraryHomeModel::HighlightedRole).toBool());

    click(rowNamed(u"Authors"_s));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->section() == CatalogSection::authors; }));
    EXPECT_EQ(screenTitle(), u"Authors"_s);
    EXPECT_TRUE(rowNamed(u"Authors"_s).data(CatalogLibraryHomeModel::HighlightedRole).toBool());

    // Server text stays plain wherever it shows.
    const QString name = u"<b>x</b> & y"_s;
    const QModelIndex library = rowNamed(name);
    ASSERT_TRUE(library.isValid());
    // Qt tooltips switch to rich text when the text looks like markup, so the model escapes the
    // name and wraps it in a qt tag. The reader then sees the literal characters.
    EXPECT_EQ(library.data(Qt::ToolTipRole).toString(), u"<qt>&lt;b&gt;x&lt;/b&gt; &amp; y</qt>"_s);
    click(library);
    const qint64 libraryID = server.library().libraries[0].id;
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->selectedLibraryID() == libraryID; }, 10000));
    EXPECT_EQ(store->collectionTitle(), name);
    EXPECT_TRUE(rowNamed(name).data(CatalogLibraryHomeModel::HighlightedRole).toBool());
    EXPECT_FALSE(rowNamed(u"All Books"_s).data(CatalogLibraryHomeModel::HighlightedRole).toBool());
    // A library is listed in All Books, at the root of the path.
    EXPECT_TRUE(store->path().empty());
    EXPECT_EQ(store->section(), CatalogSection::allBooks);
    // With an empty path the root screen is the only one, so choosing a library changes that
    // screen instead of pushing another.
    EXPECT_EQ(split->screenCount(), 1);
    EXPECT_EQ(screenTitle(), name);

    // A collection pushed onto the path gets a screen of its own, its title plain text.
    runTask(
        store->openCollection(name, CatalogScope::library(libraryID, name), BookSort::title, SortDirection::ascending));
    // The root plus one path entry makes two screens.
    ASSERT_EQ(split->screenCount(), 2);
    auto *title = split->currentScreen()->findChild<QLabel *>(u"screenTitle"_s);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), name);

    // A book pushed onto the path gets a screen of its own; going back destroys it.
    const int depth = split->screenCount();
    ASSERT_FALSE(store->books().empty());
    // The path and its screens change within the call itself, so the count is read without
    // waiting: from 2 to 3 here, and back to 2 after goBack.
    store->openBook(store->books().front());
    EXPECT_EQ(split->screenCount(), depth + 1);
    // At the top of its page the book keeps its title out of the toolbar.
    EXPECT_EQ(screenTitle(), QString(QChar(0x200B)));
    // Watches for destruction. The screen leaves the count at once but may be deleted a little
    // later, hence the wait on the pointer.
    QPointer<QWidget> bookScreen = split->currentScreen();
    store->goBack();
    EXPECT_EQ(split->screenCount(), depth);
    EXPECT_TRUE(tobrin::test::waitFor([&] { return bookScreen.isNull(); }));
    EXPECT_EQ(screenTitle(), name);

    // Leaving the library for a section that loads no books moves the highlight with it.
    for (const QString &row : {u"Account"_s, u"Genres"_s, u"Settings"_s}) {
        // Each round starts from the library again, so every row is tested as a move away from a
        // highlighted library and not from the previous section.
        click(library);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return store->selectedLibraryID() == libraryID; }, 10000));
        click(rowNamed(row));
        // All three rows lead out of All Books, the section a library is listed in, so any other
        // section means that the click has taken effect.
        ASSERT_TRUE(tobrin::test::waitFor([&] { return store->section() != CatalogSection::allBooks; }));
        EXPECT_TRUE(rowNamed(row).data(CatalogLibraryHomeModel::HighlightedRole).toBool()) << row.toStdString();
        // Two rows highlighted at once would mean that the library's selection outlived the move
        // to the section.
        EXPECT_FALSE(rowNamed(name).data(CatalogLibraryHomeModel::HighlightedRole).toBool()) << row.toStdString();
    }
}

TEST_F(CatalogWindowTest, menuItemsFollowTheStateAndShortcutsReachTheirOwnActions)
{
    auto store = makeStore();
    CatalogWindow window(*store, {});
    showActive(window);
    CatalogCommandActions &actions = window.commandActions();
    // The enabled state expected of each action, first with nobody signed in and then while
    // browsing with an empty path. Back is false in both columns because there is nothing to go
    // back to in either.
    const struct {
        QAction *action;
        bool signedOut;
        bool browsing;
    } table[] = {
        {actions.connect, true, false},   {actions.account, false, true},  {actions.signOut, false, true},
        {actions.refresh, false, true},   {actions.search, false, true},   {actions.filters, false, true},
        {actions.back, false, false},     {actions.dashboard, true, true}, {actions.sections.front(), true, true},
        {actions.settings, false, false}, {actions.quit, true, true},      {actions.about, true, true},
    };
    for (const auto &row : table)
        EXPECT_EQ(row.action->isEnabled(), row.signedOut) << row.action->text().toStdString() << " signed out";

    // The window is already on screen, so the actions must follow the store's change by
    // themselves.
    runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
    for (const auto &row : table)
        EXPECT_EQ(row.action->isEnabled(), row.browsing) << row.action->text().toStdString() << " browsing";
    EXPECT_EQ(actions.connect->text(), u"Connect…"_s);
    EXPECT_EQ(actions.account->text(), u"Account…"_s);

    // The two shortcuts differ only in Alt. Spying on both actions shows that each key press
    // reaches its own action and leaves the other's count alone.
    QSignalSpy searches(actions.search, &QAction::triggered);
    QSignalSpy filters(actions.filters, &QAction::triggered);
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(searches.size(), 1);
    EXPECT_EQ(filters.size(), 0);
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(searches.size(), 1);
    EXPECT_EQ(filters.size(), 1);
    // Checks the effect in the store as well, since a spy proves just that the action fired.
    EXPECT_TRUE(store->showingArrange());

    ASSERT_FALSE(store->books().empty());
    // A pushed book is what enables Back; Ctrl+[ then pops it, which empties the path and disables
    // Back again.
    store->openBook(store->books().front());
    EXPECT_TRUE(actions.back->isEnabled());
    QTest::keyClick(&window, Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_TRUE(store->path().empty());
    EXPECT_FALSE(actions.back->isEnabled());

    actions.toggleSidebar->trigger();
    EXPECT_FALSE(window.rootView().splitView()->isSidebarVisible());
    // The label names what the next click does, so it changes when the sidebar is hidden.
    EXPECT_EQ(actions.toggleSidebar->text(), u"Show Sidebar"_s);

    // Signing out from the menu replaces the catalogue, and the menus with it, from inside the
    // action's own handler.
    actions.signOut->trigger();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return window.rootView().signInView() != nullptr; }, 10000));
    // The same reference is read after the catalogue has gone, so the window has to keep one set
    // of command actions through a sign-out and not build a new one.
    EXPECT_TRUE(actions.connect->isEnabled());
    EXPECT_FALSE(actions.signOut->isEnabled());
    EXPECT_FALSE(actions.toggleSidebar->isEnabled());
}

TEST_F(CatalogWindowTest, ctrlQReachesQuitFromAnyWindowOfTheApplication)
{
    auto store = makeStore();
    CatalogWindow window(*store, {});
    showActive(window);
    QAction *quit = window.commandActions().quit;
    // Counted only: a real quit would end every event loop of the test process.
    QObject::disconnect(quit, &QAction::triggered, nullptr, nullptr);
    // Created after the disconnect, which drops every receiver of the signal; a spy set up earlier
    // would be cut off too and count nothing.
    QSignalSpy quits(quit, &QAction::triggered);

    QMainWindow reader; // another window of the application, as a reader window is
    reader.show();
    reader.activateWindow();
    // Shortcuts are matched against the active window, so the key press has to wait until this one
    // is active. The action belongs to the other window, and a shortcut limited to its own window
    // would not fire here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&reader));
    QTest::keyClick(&reader, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits.size(), 1);
}

TEST_F(CatalogWindowTest, theReaderRouteOfAnUnknownBookEndsInALabelledFailure)
{
    auto store = makeStore();
    runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
    CatalogWindowContext context;
    // The split view is used by itself, without a catalogue window. The store and the context are
    // declared first so that both outlive it.
    CatalogSplitView split(*store, context);
    split.show();
    // An id the fake library is not expected to hold, so opening the reader must fail. The reader
    // screen is pushed at once and shows the outcome later.
    store->presentReader(BookSummary{.id = 987654, .title = u"Unknown"_s});
    ASSERT_NE(split.currentScreen(), nullptr);
    auto *reader = qobject_cast<ReaderContainerView *>(split.currentScreen());
    ASSERT_NE(reader, nullptr);
    // Waits until opening has ended and the failure view is the one shown, so a passing state on
    // the way does not count.
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] { return !store->openingReader() && reader->currentContent() == reader->unavailableView(); }, 10000));
    EXPECT_EQ(reader->unavailableView()->title(), u"Can’t open this book yet"_s);
    EXPECT_TRUE(store->lastError().has_value());
    // The window names the screen on top and goes back with it.
    store->setPath({});
    // After the path is emptied the root screen is on top, and the split view's title must be that
    // screen's and no longer the reader's.
    EXPECT_EQ(split.windowTitle(), split.currentScreen()->windowTitle());
}

// The book page stays open behind a reader window; what the reader reads is on the page when
// the reader closes, without a refresh.
TEST_F(CatalogWindowTest, theOpenBookPageShowsWhereItsReaderLeftTheBook)
{
    test::FakeBook maps;
    maps.id = 990'001;
    maps.title = u"Maps"_s;
    maps.authors = {u"Ada Writer"_s};
    maps.libraryId = server.library().libraries[0].id;
    maps.addedOn = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    maps.readStatus = u"UNREAD"_s;
    // Must agree with the 13 pages generated for the file below, as the helper waits for that
    // count and the label shows it.
    maps.pageCount = 13;
    test::FakeBookFile file;
    file.id = 990'002;
    file.fileName = u"Maps.pdf"_s;
    file.bookType = u"PDF"_s;
    file.extension = u"pdf"_s;
    file.isPrimary = true;
    file.content = test::makePdf(u"Maps"_s, 13);
    maps.files = {file};
    // The server keeps a copy, so the record has to be complete by now; later changes to `maps`
    // would not reach it.
    server.library().books.push_back(maps);

    TobrinApplication &application = launch(makeStore());
    CatalogStore &store = application.store();
    runTask(store.signIn(server.origin().toString(), server.options().username, server.options().password));
    ASSERT_TRUE(store.account());
    showActive(application.catalogWindow());
    // Only the id and title are given. The page fetches the rest, including whether the book can
    // be read.
    store.openBook(BookSummary{.id = maps.id, .title = maps.title});
    QWidget *page = application.catalogWindow().findChild<CatalogSplitView *>()->currentScreen();
    ASSERT_NE(page, nullptr);
    // The button and the progress widget are kept across the whole reading session. Using the same
    // pointers afterwards shows that the page was updated in place and not rebuilt.
    auto *read = page->findChild<QAbstractButton *>(u"readButton"_s);
    ASSERT_NE(read, nullptr);
    auto *progress = page->findChild<QWidget *>(u"readingProgress"_s);
    ASSERT_NE(progress, nullptr);
    // An unread book shows no progress, so the later visible state must come from this reading.
    EXPECT_FALSE(progress->isVisible());
    OpenPdf reader = readPdfFromBookPage(application, *page, maps.id, 13);
    ASSERT_TRUE(reader.model);
    // Pages count from 1, as the label shows. Page 5 of 13 is 38.46 %, shown as 38%.
    reader.model->goToPage(5);
    // Closes only after the store lists the book as open in a reader, so that the test covers an
    // established reader being closed.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store.openReaderBookIDs().contains(maps.id); }));
    close(reader.window);

    auto *pageLabel = page->findChild<QLabel *>(u"readingProgressPage"_s);
    ASSERT_NE(pageLabel, nullptr);
    EXPECT_TRUE(tobrin::test::waitFor([&] { return pageLabel->text() == u"Page 5 of 13"_s; }, 10000))
        << pageLabel->text().toStdString();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(page->findChild<QLabel *>(u"readingProgressPercent"_s)->text(), u"38%"_s);
    EXPECT_EQ(read->text(), u"Continue Reading"_s);
    EXPECT_TRUE(application.finish());
}

// Another computer left the book at 16 % an hour ago; this one reads it to 32 % and its
// position cannot reach the server yet. Wherever the book shows, this computer's own place
// stands over the server's older figure: the book page after its Refresh, On This Device after
// Library › Refresh, the dashboard's "Continue Reading", and all of them again offline.
TEST_F(CatalogWindowTest, thisComputersOwnPositionStandsOverTheServersOlderFigureOnEveryScreen)
{
    // The numbers are chosen to come out whole: 16 % of 25 pages is page 4, where the reader must
    // open, and page 8 of 25 is exactly 32 %.
    test::FakeBook atlas = test::readableBook(990'101, u"Atlas"_s, u"pdf"_s, test::makePdf(u"Atlas"_s, 25));
    atlas.libraryId = server.library().libraries[0].id;
    atlas.pageCount = 25;
    atlas.readProgress = 16;
    atlas.readStatus = u"READING"_s;
    // An hour in the past, so the position read during the test is the newer of the two.
    atlas.lastReadTime = QDateTime::currentDateTimeUtc().addSecs(-3600);
    server.library().books.push_back(atlas);
    // Each attempt to send the position gets a 503 until the faults are cleared at the end, which
    // keeps the server's 16 % in place throughout.
    server.injectFault("POST", u"/api/v1/books/progress"_s, test::FakeFault::answering(503));

    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    CatalogWindow &window = application.catalogWindow();
    showActive(window);
    // Triggers an action by its object name, as its menu item would. A missing one records a
    // failure here, and the wait that depends on it then runs out.
    const auto action = [&](const QString &name) {
        QAction *found = window.findChild<QAction *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        if (found)
            found->trigger();
    };
    // Asked again at each use, because navigation and sign-in replace the screens and a stored
    // pointer could dangle.
    const auto screen = [&] { return window.findChild<CatalogSplitView *>()->currentScreen(); };

    store.openBook(BookSummary{.id = atlas.id, .title = atlas.title});
    OpenPdf reader = readPdfFromBookPage(application, *screen(), atlas.id, 25);
    ASSERT_TRUE(reader.model);
    // It opens where the other computer left it.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return reader.model->currentPage() == 4; }, 10000))
        << reader.model->currentPage();
    reader.model->goToPage(8);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store.openReaderBookIDs().contains(atlas.id); }));
    close(reader.window);
    // Waits for the pending position writes to end. Otherwise the 16 % checked next might just
    // mean that the write had not been tried yet.
    runTask(store.progressWrites());
    ASSERT_EQ(server.library().book(atlas.id)->readProgress, 16.0);

    // Only the page text is a parameter; the percentage is fixed at 32%. Missing labels count as
    // not yet, since the page may still be loading.
    const auto bookPageSays = [&](const QString &pageText) {
        QWidget *shown = screen();
        auto *pageLabel = shown ? shown->findChild<QLabel *>(u"readingProgressPage"_s) : nullptr;
        auto *percent = shown ? shown->findChild<QLabel *>(u"readingProgressPercent"_s) : nullptr;
        return pageLabel && percent && pageLabel->isVisible() && pageLabel->text() == pageText &&
            percent->text() == u"32%"_s;
    };
    // Goes to On This Device and refreshes it before looking. A book that is absent or still shows
    // the older figure keeps the wait running, and the result is false after ten seconds.
    const auto onThisDeviceShows = [&](double progress) {
        action(u"sectionAction_onThisDevice"_s);
        action(u"refreshAction"_s);
        return tobrin::test::waitFor(
            [&] {
                auto *collection = qobject_cast<CatalogCollectionView *>(screen());
                // The collection can be on screen before its grid exists, so a missing model
                // simply means another poll.
                QAbstractItemModel *rows =
                    collection && collection->grid() ? collection->grid()->view()->model() : nullptr;
                for (int row = 0; rows && row < rows->rowCount(); ++row) {
                    const QModelIndex index = rows->index(row, 0);
                    if (index.data(CatalogBookListModel::BookIDRole).toLongLong() == atlas.id)
                        return index.data(CatalogBookListModel::ReadProgressRole).toDouble() == progress;
                }
                return false;
            },
            10000);
    };
    const auto continueReadingShows = [&](double progress) {
        action(u"dashboardAction"_s);
        return tobrin::test::waitFor(
            [&] {
                auto *dashboard = qobject_cast<CatalogDashboardView *>(screen());
                if (!dashboard)
                    return false;
                for (const CatalogDashboardCell *cell : dashboard->continueRail()->cells()) {
                    // The figure compared is the store's answer for the cell's book, which is
                    // where this computer's place takes precedence over the server's, and not the
                    // text drawn in the cell.
                    if (cell->book().id == atlas.id)
                        return store.shownProgress(cell->book()).percent == progress;
                }
                return false;
            },
            10000);
    };

    EXPECT_TRUE(tobrin::test::waitFor([&] { return bookPageSays(u"Page 8 of 25"_s); }, 10000));
    // Refresh asks for the book's detail again; what the page says is judged once it has.
    const QString detailPath = u"/api/v1/app/books/%1"_s.arg(atlas.id);
    // Counted before the refresh. The page already says page 8, so without proof of a new request
    // the check could pass on the old content.
    const qsizetype detailsAsked = server.requestsTo(detailPath).size();
    action(u"refreshAction"_s);
    EXPECT_TRUE(tobrin::test::waitFor([&] { return server.requestsTo(detailPath).size() > detailsAsked; }, 10000));
    // The request having arrived is not enough: the server's 16 % has to be loaded as well before
    // the page can show that it did not win.
    EXPECT_TRUE(
        tobrin::test::waitFor([&] { return !store.loadingDetail() && bookPageSays(u"Page 8 of 25"_s); }, 10000));
    EXPECT_TRUE(onThisDeviceShows(32));
    EXPECT_TRUE(continueReadingShows(32));

    // Offline, the same screens have to be filled from what this computer holds, and its own place
    // must still win.
    store.setWorkOffline(true);
    EXPECT_TRUE(onThisDeviceShows(32));
    EXPECT_TRUE(continueReadingShows(32));
    store.openBook(BookSummary{.id = atlas.id, .title = atlas.title});
    EXPECT_TRUE(tobrin::test::waitFor([&] { return bookPageSays(u"Page 8 of 25"_s); }, 10000));
    // The fault stayed in force until here, so no check above could pass because the position had
    // been sent after all.
    server.clearFaults();
}

TEST_F(CatalogWindowTest, quittingEndsAtOnceWithNothingToWrite)
{
    TobrinApplication &application = launch(makeStore());
    // With no reader opened and nobody signed in, finish has nothing pending and must report
    // success. The window is still there afterwards for the size check.
    EXPECT_TRUE(application.finish());
    EXPECT_EQ(application.catalogWindow().size(),
              QSize(1100, 740).boundedTo(roomForWindow(application.catalogWindow().screen()->availableGeometry())));
}

TEST(SignInViewAddress, namesPlainHttpToAnotherMachine)
{
    const struct {
        QString host;
        bool plain;
    } cases[] = {
        {u"http://books.example.org"_s, true},   {u"HTTP://books.example.org"_s, true},
        {u"https://books.example.org"_s, false}, {u"books.example.org"_s, false},
        {u"http://localhost:8080"_s, false},     {u"http://127.0.0.1:9000/vellacor"_s, false},
        {u"http://[::1]:9000"_s, false},         {u"http://127.0.0.2"_s, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SignInView::isPlainHttpRemote(c.host), c.plain) << c.host.toStdString();
}

} // namespace
} // namespace tobrin
