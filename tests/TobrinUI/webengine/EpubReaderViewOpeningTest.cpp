#include "EpubReaderViewFixture.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

// Counts the paint events of a widget and everything in it.
struct PaintCounter : QObject {
    int count = 0;

    explicit PaintCounter(QWidget &root)
    {
        root.installEventFilter(this);
        for (QWidget *child : root.findChildren<QWidget *>())
            child->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

TEST_F(EpubReaderViewTest, OpensBehindTheCoverAndTurnsPagesByKeyAndByMenu)
{
    auto view = makeView(sessionFor(longBook()));
    EXPECT_TRUE(view->cover()->isVisible());
    // The cover's wait indicator stands still: over the web view every repaint recomposes the
    // whole window, which a software renderer pays for with the page's own time.
    PaintCounter paints(*view->cover());
    QTest::qWait(20);
    paints.count = 0;
    QElapsedTimer watched;
    watched.start();
    test::spinUntil([&] { return !view->cover()->isVisible(); }, 300ms);
    if (view->cover()->isVisible() || watched.elapsed() >= 200) {
        EXPECT_EQ(paints.count, 0) << "the cover repainted while it waited";
    }

    ASSERT_TRUE(test::spinUntil([&] { return view->controller().locationsReady() || !errors.isEmpty(); }, 60s));
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(view->controller().isReady());
    EXPECT_FALSE(view->cover()->isVisible());
    EXPECT_FALSE(view->failure().has_value());
    // Where the book opened is shown, not reported: the reader has not gone anywhere yet.
    EXPECT_TRUE(reports.empty());
    const QString first = view->controller().currentCfi();
    EXPECT_TRUE(first.startsWith(u"epubcfi("_s)) << first.toStdString();
    // The bar shows the place once the page has drawn the screen it tells of.
    EXPECT_TRUE(test::spinUntil([&] { return view->bottomBar()->state().locationsReady; }, 20s));
    EXPECT_GT(view->bottomBar()->state().pages, 4);

    // The page keys reach the page through the web view; the menu's action turns it too.
    view->activateWindow();
    view->webView()->setFocus();
    QWidget *proxy = view->webView()->focusProxy();
    ASSERT_TRUE(test::spinUntil([&] { return proxy && proxy->hasFocus(); }));
    size_t count = reports.size();
    QTest::keyClick(proxy, Qt::Key_Right);
    const QString afterKey = nextCfiAfter(count);
    EXPECT_NE(afterKey, first);
    EXPECT_TRUE(afterKey.startsWith(u"epubcfi("_s)) << afterKey.toStdString();
    // The bottom bar tells the screen the turn went to, once the page has drawn it.
    ASSERT_TRUE(test::spinUntil([&] { return !view->controller().moves().onItsWay(); }));
    EXPECT_GT(view->controller().page(), 1);
    EXPECT_EQ(view->bottomBar()->state().page, view->controller().page());

    // Down and Backspace page as the PDF reader's keys do.
    count = reports.size();
    QTest::keyClick(proxy, Qt::Key_Down);
    const QString afterDown = nextCfiAfter(count);
    EXPECT_NE(afterDown, afterKey);
    count = reports.size();
    QTest::keyClick(proxy, Qt::Key_Backspace);
    EXPECT_EQ(nextCfiAfter(count), afterKey);

    count = reports.size();
    view->nextPageAction()->trigger();
    const QString afterAction = nextCfiAfter(count);
    EXPECT_NE(afterAction, afterKey);
    EXPECT_TRUE(afterAction.startsWith(u"epubcfi("_s)) << afterAction.toStdString();

    count = reports.size();
    view->previousPageAction()->trigger();
    EXPECT_EQ(nextCfiAfter(count), afterKey);

    QStringList menu;
    for (const QAction *action : view->menuActions())
        menu << action->text();
    EXPECT_EQ(menu, (QStringList{u"Contents"_s, u"Appearance…"_s, u"Previous Page"_s, u"Next Page"_s}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(EpubReaderViewTest, AppliesAJumpWaitingAtCreationOnceTheBookCanMove)
{
    const ReaderSession session = sessionFor(longBook(), 3);
    auto view = makeView(session, ReaderJump{3, 0.8});

    ASSERT_TRUE(test::spinUntil([&] { return view->controller().percent() > 0.5 || !errors.isEmpty(); }, 60s))
        << view->controller().percent();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(jumpsHandled, 1);
    // Neither where the book opened nor where the jump took it is reported: the jump's position
    // is already this computer's, and the reader went to neither.
    EXPECT_TRUE(reports.empty());

    // A jump for another book is neither applied nor acknowledged.
    view->setJump(ReaderJump{4, 0.0});
    test::spinFor(300ms);
    EXPECT_EQ(jumpsHandled, 1);
    EXPECT_GT(view->controller().percent(), 0.5);

    // The reader's own page turn from there is reported.
    view->nextPageAction()->trigger();
    ASSERT_TRUE(test::spinUntil([&] { return !reports.empty(); }, 20s));
    EXPECT_GT(reports.back().percentage, 0.5);
}

// A book with no saved place on this computer opens at the fraction it was read to elsewhere:
// the chapter holding it is only a first paint, and nothing below that fraction is reported.
TEST_F(EpubReaderViewTest, OpensAtTheStartFractionWithoutASavedPlace)
{
    ReaderSession session = sessionFor(test::makeEpub(u"urn:start"_s, u"Start"_s, {}, 2, 60));
    session.startPercent = 0.42;
    auto view = makeView(session);
    ASSERT_TRUE(test::spinUntil([&] { return view->controller().locationsReady() || !errors.isEmpty(); }, 60s));
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    const ReaderController &controller = view->controller();
    // The screen shown holds 0.42: it starts less than a screen of this book (about 0.03) before.
    ASSERT_TRUE(test::spinUntil([&] { return controller.percent() > 0.36; }, 20s)) << controller.percent();
    EXPECT_LE(controller.percent(), 0.42 + 0.01);
    test::spinFor(300ms);
    EXPECT_TRUE(reports.empty()) << reports.front().percentage;

    // Turning on from there reports a place past 0.40, never the chapter's start.
    view->nextPageAction()->trigger();
    ASSERT_TRUE(test::spinUntil([&] { return !reports.empty(); }, 20s));
    for (const EpubProgressPayload &report : reports)
        EXPECT_GE(report.percentage, 0.40);
}

// A reader that fails before it is ready shows why, as plain text, in the cover's place.
TEST_F(EpubReaderViewTest, FailureBeforeReadyReplacesTheCoverWithPlainText)
{
    struct Case {
        const char *name;
        std::function<ReaderSession(EpubReaderViewTest &)> session;
        std::function<void(EpubReaderView &)> poke;
        QString message; // empty: any text
    };
    const QString notAnEpub = u"The file couldn’t be opened as an EPUB book."_s;
    const Case cases[] = {
        {"the book's file is gone",
         [](EpubReaderViewTest &t) {
             ReaderSession session = t.sessionFor(longBook(), 6);
             QFile::remove(session.fileURL.toLocalFile());
             return session;
         },
         {},
         {}},
        // The book library never settles on these; the page must give up by itself.
        {"the file is not a zip at all",
         [](EpubReaderViewTest &t) {
             return t.sessionFor(QByteArray("This is plain text, not a book.\n").repeated(40), 8);
         },
         {},
         notAnEpub},
        {"a zip without a container",
         [](EpubReaderViewTest &t) {
             return t.sessionFor(test::makeStoredZip({{u"mimetype"_s, "application/epub+zip"},
                                                      {u"notes.txt"_s, "Nothing to read here."}}),
                                 9);
         },
         {},
         notAnEpub},
        {"a container naming a package that is missing",
         [](EpubReaderViewTest &t) {
             return t.sessionFor(
                 test::makeStoredZip({{u"mimetype"_s, "application/epub+zip"},
                                      {u"META-INF/container.xml"_s,
                                       "<?xml version=\"1.0\"?><container version=\"1.0\" "
                                       "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                                       "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                                       "</rootfiles></container>"}}),
                 10);
         },
         {},
         notAnEpub},
        {"a book whose reading order is empty",
         [](EpubReaderViewTest &t) { return t.sessionFor(test::makeZip(test::fixtureBookEntries({})), 11); },
         {},
         u"This book has nothing to read: it lists no chapters."_s},
        {"the page reports markup", [](EpubReaderViewTest &t) { return t.sessionFor(longBook(), 7); },
         [](EpubReaderView &view) {
             view.controller().receive(u"error"_s, QJsonObject{{u"message"_s, u"<b>Bad</b> &amp; broken"_s}});
         },
         u"<b>Bad</b> &amp; broken"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        reports.clear();
        auto view = makeView(c.session(*this));
        if (c.poke)
            c.poke(*view);
        ASSERT_TRUE(test::spinUntil([&] { return !errors.isEmpty(); }, 60s));
        ASSERT_TRUE(view->failure().has_value());
        EXPECT_EQ(*view->failure(), errors.first());
        EXPECT_FALSE(errors.first().isEmpty());
        EXPECT_TRUE(view->cover()->isVisible());
        EXPECT_TRUE(view->failureLabel()->isVisible());
        EXPECT_EQ(view->failureLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(view->failureLabel()->text(), errors.first());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(errors.first(), c.message);
        }
        EXPECT_FALSE(view->controller().isReady());
    }
}

// A page that never says it is ready (its script stands still, as one kept busy by a book's
// content would): the reader gives up on its own time limit, ends the page, and can try again.
TEST_F(EpubReaderViewTest, APageThatNeverGetsReadyFailsWithinTheReadersOwnTimeLimit)
{
    QTemporaryDir folders;
    const QString stalled = folders.filePath(u"stalled.js"_s);
    {
        QFile script(stalled);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("// Never ready.\n");
    }
    QList<ReaderWorkspace::Resource> resources = ReaderWorkspace::bundledResources();
    for (ReaderWorkspace::Resource &resource : resources) {
        if (resource.name == u"reader.js"_s)
            resource.source = stalled;
    }
    auto stalledWorkspace = std::make_shared<ReaderWorkspace>(AppPaths::under(folders.path()), resources);
    ReaderWebProfile stalledProfile(stalledWorkspace);

    EpubReaderView::Callbacks callbacks;
    callbacks.onError = [this](const QString &message) { errors << message; };
    auto view =
        std::make_unique<EpubReaderView>(sessionFor(longBook()), stalledProfile,
                                         std::make_shared<MemoryPreferenceStore>(), std::nullopt, std::move(callbacks));
    view->controller().setReadyTimeLimit(4s);
    view->resize(800, 600);
    view->show();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(test::spinUntil([&] { return !errors.isEmpty(); }, 30s));
    EXPECT_LT(clock.elapsed(), 20'000);
    EXPECT_EQ(errors.first(), u"The book took too long to open."_s);
    EXPECT_TRUE(view->failureLabel()->isVisible());
    EXPECT_TRUE(view->tryAgainButton()->isVisible());
    // The page is ended, so nothing more comes of it.
    test::spinFor(1s);
    EXPECT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
}

// A chapter whose zip entry claims a few bytes and inflates far past what any book holds is
// refused before the page may read any of the book.
TEST_F(EpubReaderViewTest, AnEntryThatInflatesWithoutEndIsRefusedBeforeThePageLoads)
{
    const QByteArray book =
        test::bookWithChapter(3, 2, test::ZipPart{{}, "<html>", true, 160LL * 1024 * 1024, 1'000, std::nullopt});
    ASSERT_LT(book.size(), 2 * 1024 * 1024);
    auto view = makeView(sessionFor(book));
    ASSERT_TRUE(test::spinUntil([&] { return !errors.isEmpty(); }, 30s));
    EXPECT_EQ(errors.first(),
              u"This book can’t be opened: its file “OEBPS/chapter-2.xhtml” unpacks to more than 128 MB."_s);
    EXPECT_TRUE(view->failureLabel()->isVisible());
    EXPECT_TRUE(view->webView()->url().isEmpty()) << "the page was never loaded";
}

// A book's check counts in the reader's time to ready and stops with its reader: nothing is left
// unpacking once the window has gone or the time has run out.
TEST_F(EpubReaderViewTest, TheChecksWorkEndsWithItsReaderAndItsTimeLimit)
{
    // With no budget to end it, the check of this book takes far longer than the test waits.
    QTemporaryDir folder;
    auto workspace = std::make_shared<ReaderWorkspace>(
        AppPaths::under(folder.path()), ReaderWorkspace::bundledResources(),
        EpubArchiveCheck::Limits{.totalInflatedBytes = std::numeric_limits<std::int64_t>::max()});
    ReaderWebProfile slowProfile(workspace);
    const ReaderSession session = sessionFor(test::makeZip(test::bookOfLongChapters(200, 127 * 1024 * 1024)), 40);

    struct Case {
        const char *name;
        std::chrono::milliseconds timeLimit;
        bool closeWindow;
    };
    for (const Case &c : {Case{"the window closes", 60s, true}, Case{"the time to ready runs out", 1s, false}}) {
        SCOPED_TRACE(c.name);
        errors.clear();
        EpubReaderView::Callbacks callbacks;
        callbacks.onError = [this](const QString &message) { errors << message; };
        auto view = std::make_unique<EpubReaderView>(session, slowProfile, std::make_shared<MemoryPreferenceStore>(),
                                                     std::nullopt, std::move(callbacks));
        view->controller().setReadyTimeLimit(c.timeLimit);
        view->show();
        // The check runs on the book's own threads, never on the catalogue's.
        const auto bookThreadsBusy = [&] {
            const std::shared_ptr<ReaderBookWork> work = workspace->openedBook(session.bookID);
            return work ? work->pool()->activeThreadCount() : 0;
        };
        ASSERT_TRUE(test::spinUntil([&] { return bookThreadsBusy() > 0; }));
        if (c.closeWindow) {
            test::spinFor(300ms);
            view.reset();
        } else {
            ASSERT_TRUE(test::spinUntil([&] { return !errors.isEmpty(); }, 10s));
            EXPECT_EQ(errors, QStringList{u"The book took too long to open."_s});
            EXPECT_TRUE(view->webView()->url().isEmpty()) << "the page was never loaded";
        }
        EXPECT_TRUE(test::spinUntil([&] { return bookThreadsBusy() == 0; }, 3s)) << "the check still runs";
        if (view) {
            EXPECT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
        }
    }
}

} // namespace
} // namespace tobrin
