/*
 * Runs the EPUB reader in a real web engine, against a book written to a temporary folder. The
 * first test loads it through workspace, profile, controller and view, follows the controller's
 * callbacks through a page turn, then sends requests from inside the page to see which ones are
 * answered. The second needs no book: it destroys a view while a script started by a key press is
 * still running. Page work is asynchronous, so the tests poll for a result before they check it.
 */
#include "BookFixtures.h"
#include "reader/ReaderSettings.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReaderWebView.h"
#include "reader/epub/ReaderWorkspace.h"
#include "support/PreferenceStore.h"

#include "support/FakeBookBytes.h"
#include "support/LocalHttpServer.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace std::chrono_literals;

void writeBook(const QString &path, const QByteArray &bytes)
{
    // The file is closed, and so flushed, when the function returns, so a reader opened afterwards
    // finds all the bytes. A failed ASSERT leaves only this helper, not the test that called it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// One book in a real web engine, from opening to the first page turn, and what the page may
// and may not read: of the book, only the entries the check measured. A single test: starting the engine and the page
// is what costs time.
TEST(ReaderPageTest, ShowsTheBookTurnsPagesAndReadsNothingOutsideItsFolder)
{
    QTemporaryDir temporary;
    const AppPaths paths = AppPaths::under(temporary.path());
    auto workspace = std::make_shared<ReaderWorkspace>(paths);
    ReaderWebProfile profile(workspace);
    test::LocalHttpServer server;

    const QString bookPath = temporary.filePath(QStringLiteral("book.epub"));
    writeBook(bookPath, test::makeEpub(QStringLiteral("urn:test"), QStringLiteral("Long Book"), {}, 4, 24));
    ReaderSession session;
    session.bookID = 1;
    session.title = QStringLiteral("Long Book");
    session.fileURL = QUrl::fromLocalFile(bookPath);
    session.format = ReaderFormat::epub;

    // A second book's folder, a file beside the folders and a link out of the first folder.
    ReaderSession other = session;
    // Only the ID differs: both sessions share one EPUB file but have separate folders in the
    // workspace.
    other.bookID = 2;
    auto store = std::make_shared<MemoryPreferenceStore>();
    ReaderSettings settings(store, ReaderTheme::paper);
    // The second book is really prepared, so the "otherBook" request below names a book the
    // workspace knows, not one that was never made.
    test::runTask(workspace->prepare(other, settings, false));
    // The parent of the first book's folder, which is where "../outside.txt" leads from the page.
    const QString readerFolder = QFileInfo(workspace->stableRoot(1)).absolutePath();
    writeBook(readerFolder + QStringLiteral("/outside.txt"), "outside");
    // Nothing has been loaded yet, so the folder is made by hand for the link to be placed in it.
    QDir().mkpath(workspace->stableRoot(1));
    ASSERT_TRUE(QFile::link(readerFolder + QStringLiteral("/outside.txt"),
                            workspace->stableRoot(1) + QStringLiteral("/link.txt")));

    // The controller's callbacks hold these by reference, so they are declared before it and
    // outlive it.
    std::vector<EpubProgressPayload> reports;
    QStringList errors;
    ReaderController controller(
        workspace, [&](const EpubProgressPayload &p) { reports.push_back(p); }, [&](const QString &e) { errors << e; });
    // Declared after the profile and the controller, so it is destroyed before both; Qt WebEngine
    // requires a page to go before its profile.
    ReaderWebView view(profile);
    view.bind(controller);
    view.resize(800, 600);
    view.show();
    controller.load(session, settings, false, &view);

    // An error ends the wait as well, so a failed load shows its message at once instead of a bare
    // timeout after a minute.
    ASSERT_TRUE(test::spinUntil([&] { return controller.isReady() || !errors.isEmpty(); }, 60s));
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    ASSERT_TRUE(test::spinUntil([&] { return controller.locationsReady(); }, 60s))
        << "no position once the map was made";
    const QString first = controller.currentCfi();
    EXPECT_TRUE(first.startsWith(QStringLiteral("epubcfi("))) << first.toStdString();
    EXPECT_GE(controller.percent(), 0.0);
    EXPECT_LE(controller.percent(), 1.0);
    // The book has four chapters, so a count above four shows that pages are counted within
    // chapters, not one for each.
    EXPECT_GT(controller.pages(), 4);
    EXPECT_TRUE(controller.locationsReady());
    // The file may reach the disk later than the controller reports its locations ready, so its
    // existence is waited for.
    EXPECT_TRUE(test::spinUntil(
        [&] { return QFile::exists(QDir(workspace->stableRoot(1)).filePath(QStringLiteral("locations.json"))); }));

    controller.loadTOC();
    ASSERT_TRUE(test::spinUntil([&] { return !controller.toc().isEmpty(); }));
    QStringList labels;
    for (const ReaderTOCEntry &entry : controller.toc())
        labels << entry.label;
    EXPECT_EQ(labels,
              (QStringList{QStringLiteral("Chapter 1"), QStringLiteral("Chapter 2"), QStringLiteral("Chapter 3"),
                           QStringLiteral("Chapter 4")}));

    // A Right Arrow routed to the page turns it.
    view.activateWindow();
    view.setFocus();
    ASSERT_TRUE(test::spinUntil([&] { return view.focusProxy() && view.focusProxy()->hasFocus(); }));
    // Loading may already have produced reports, so only one that arrives after the key counts as
    // the page turn.
    const size_t before = reports.size();
    QTest::keyClick(view.focusProxy(), Qt::Key_Right);
    ASSERT_TRUE(test::spinUntil([&] { return reports.size() > before; }, 20s));
    EXPECT_NE(reports.back().cfi, first);
    EXPECT_TRUE(reports.back().cfi.startsWith(QStringLiteral("epubcfi(")));

    // From the page: only the book's own folder answers.
    const QString probe = QStringLiteral(R"((function () {
        window.__probe = {};
        function get(name, url) {
            try {
                var x = new XMLHttpRequest();
                x.open("GET", url);
                x.onload = function () { window.__probe[name] = "status " + x.status + " " + x.responseText.length; };
                x.onerror = function () { window.__probe[name] = "error"; };
                x.send();
            } catch (e) { window.__probe[name] = "refused"; }
        }
        get("own", "book/META-INF/container.xml");
        get("wholeBook", "book.epub");
        get("unmeasured", "book/mimetype");
        get("file", "file:///etc/hostname");
        get("dotdot", "../outside.txt");
        get("encodedDotdot", "%2e%2e/outside.txt");
        get("symlink", "link.txt");
        get("stamp", ".stamp");
        get("otherBook", "tobrin-reader://book-2/book/META-INF/container.xml");
        get("server", "SERVER/probe");
        return true;
    })())")
                              .replace(QStringLiteral("SERVER"), server.baseUrl().toString());
    // The script returns true as soon as the requests are started; their outcomes gather in
    // window.__probe. A request that loads leaves "status", its code and the length of its text,
    // one that fails leaves "error", and one that throws when opened or sent leaves "refused".
    EXPECT_EQ(test::runInPage(view, probe), QVariant(true));
    QJsonObject results;
    ASSERT_TRUE(test::spinUntil(
        [&] {
            results = QJsonDocument::fromJson(
                          test::runInPage(view, QStringLiteral("JSON.stringify(window.__probe)")).toString().toUtf8())
                          .object();
            // Ten requests are made and each records one outcome under its own name, so ten keys
            // mean that all have finished.
            return results.size() == 10;
        },
        20s))
        << QJsonDocument(results).toJson().toStdString();
    // The control case: it shows that the script can read at all, without which the failures below
    // would prove nothing.
    EXPECT_TRUE(results.value(QStringLiteral("own")).toString().startsWith(QStringLiteral("status 200")));
    for (const char *name :
         {"wholeBook", "unmeasured", "file", "dotdot", "encodedDotdot", "symlink", "stamp", "otherBook", "server"}) {
        // Any status counts as an answer, so even "status 404 0" would fail here.
        const QString outcome = results.value(QLatin1String(name)).toString();
        EXPECT_TRUE(outcome == u"error" || outcome == u"refused") << name << ": " << outcome.toStdString();
    }
    // A connection could still reach the server after the page has its error, so the event loop
    // runs a little longer before the request list is checked.
    test::spinFor(200ms);
    EXPECT_TRUE(server.requests().isEmpty()) << "the local server was reached";
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// A view that goes while its page still owes it the answer to a key hears nothing of it: the
// page answers as it goes with the view, which by then is half gone.
TEST(ReaderPageTest, AViewGoneWhileAKeysAnswerIsOutstandingHearsNothingOfIt)
{
    QTemporaryDir temporary;
    ReaderWebProfile profile(std::make_shared<ReaderWorkspace>(AppPaths::under(temporary.path())));
    auto view = std::make_unique<ReaderWebView>(profile);
    view->resize(400, 300);
    view->show();
    // The spy is in place before the load starts, so the signal cannot be missed.
    QSignalSpy loaded(view.get(), &QWebEngineView::loadFinished);
    view->loadPage(QUrl(QStringLiteral("data:text/html,<p>Page</p>")));
    ASSERT_TRUE(test::spinUntil([&] { return !loaded.isEmpty(); }, 20s));

    // The page takes its time over the key, as one laying out a long chapter does.
    QPointer<ReaderWebView> guard(view.get());
    int answers = 0;
    // Stays true when no answer comes; a single answer into a view that is gone or half destroyed
    // turns it false for good.
    bool answeredIntoAWholeView = true;
    bool asked = false;
    view->onPageKey = [&](const QString &, std::function<void(bool)> completion) {
        asked = true;
        // The loop keeps the page's script busy for 1500 ms, so the answer is still outstanding
        // when the view is destroyed below. Once the ReaderWebView destructor has run, the object
        // is only its base class and qobject_cast gives null, even if the QPointer is still set;
        // that is how a half-gone view is told from a whole one.
        guard->runScript(QStringLiteral("(function () { var end = Date.now() + 1500; while (Date.now() < end) {} "
                                        "return true; })()"),
                         [&, completion](const QVariant &value) {
                             ++answers;
                             answeredIntoAWholeView = answeredIntoAWholeView && guard &&
                                 qobject_cast<ReaderWebView *>(guard.data()) != nullptr;
                             completion(value.toBool());
                         });
    };
    view->activateWindow();
    view->setFocus();
    ASSERT_TRUE(test::spinUntil([&] { return view->focusProxy() && view->focusProxy()->hasFocus(); }));
    QTest::keyClick(view->focusProxy(), Qt::Key_Right);
    // Checked without waiting: the key must reach the handler within keyClick itself, so the
    // script is already under way when the view goes.
    ASSERT_TRUE(asked);

    // Destroys the view in the middle of the script; any callback made during the destruction has
    // been counted by the time this returns.
    view.reset();
    EXPECT_TRUE(answeredIntoAWholeView);
    EXPECT_EQ(answers, 0);
}

} // namespace
} // namespace tobrin
