// Two computers reading one book: two application graphs, each with its own work folders,
// preferences and outbox, signed in to one fake server on 127.0.0.1 that keeps positions to two
// decimals of a per cent, each opening the book in a real reader window as its user does. A book
// opened on one must open on the very screen or page where the other left it, opening it must
// never move the server's position, and when both read at once the further place is never lost.

#include "BookFixtures.h"
#include "ReaderComputer.h"

#include "kit/ReaderWindowView.h"
#include "kit/SheetQuestion.h"
#include "reader/ReaderEnvironment.h"
#include "reader/ReaderStateViews.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindowStore.h"
#include "reader/ReaderWindows.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderWebView.h"
#include "reader/pdf/PdfPageView.h"
#include "reader/pdf/PdfReaderModel.h"
#include "reader/pdf/PdfReaderView.h"
#include "store/CatalogEnvironment.h"
#include "store/CatalogStore.h"
#include "store/DisplayPreferences.h"
#include "sync/FileProgressOutbox.h"

#include "support/FakeBookBytes.h"
#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/ManualTimers.h"
#include "support/RunTask.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

constexpr qint64 kEpub = 1;
constexpr qint64 kPdf = 2;
constexpr qint64 kShore = 3; // chapters of several screens, each ending on a short screen
constexpr qint64 kAtlas = 4; // a long PDF
constexpr qint64 kCove = 5;  // as Shore, with another short screen before each chapter's last
constexpr int kPdfPages = 13;
constexpr int kAtlasPages = 240;

// Five chapters of several screens each, every sentence its own, so that the first words of a
// screen tell where it is. Each chapter's last paragraph starts a screen of its own and fills
// only a line or two of it; with `shortScreenBefore`, so does the paragraph before it.
QByteArray shoreEpub(bool shortScreenBefore = false)
{
    EpubFrame frame{shortScreenBefore ? u"urn:cove"_s : u"urn:shore"_s,
                    shortScreenBefore ? u"Cove"_s : u"Shore"_s,
                    {u"Ada Writer"_s},
                    {},
                    std::nullopt};
    for (int chapter = 1; chapter <= 5; ++chapter) {
        QString body;
        for (int paragraph = 1; paragraph <= 30; ++paragraph) {
            body += u"  <p>"_s;
            for (int sentence = 1; sentence <= 4; ++sentence)
                body += u"Sentence %1.%2.%3 walks along the shore. "_s.arg(chapter).arg(paragraph).arg(sentence);
            body += u"</p>\n"_s;
        }
        if (shortScreenBefore)
            body += u"  <p style=\"break-before: column\">The wind drops in chapter %1.</p>\n"_s.arg(chapter);
        body += u"  <p style=\"break-before: column\">The tide turns at the end of chapter %1.</p>\n"_s.arg(chapter);
        frame.chapters.append({u"chapter-%1.xhtml"_s.arg(chapter),
                               (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                                "<head><title>Chapter %1</title></head>\n<body>\n"
                                "  <h1>Chapter %1</h1>\n%2</body>\n</html>\n"_s)
                                   .arg(chapter)
                                   .arg(body)
                                   .toUtf8()});
    }
    return makeEpub(frame);
}

FakeLibrary library()
{
    FakeBook atlas = readableBook(kAtlas, u"Atlas"_s, u"pdf"_s, makePdf(u"Atlas"_s, kAtlasPages));
    atlas.pageCount = kAtlasPages;
    return homeLibrary({readableBook(kEpub, u"Tides"_s, u"epub"_s, makeEpub(u"urn:tides"_s, u"Tides"_s, {}, 6, 24)),
                        readableBook(kPdf, u"Maps"_s, u"pdf"_s, makePdf(u"Maps"_s, kPdfPages)),
                        readableBook(kShore, u"Shore"_s, u"epub"_s, shoreEpub()), atlas,
                        readableBook(kCove, u"Cove"_s, u"epub"_s, shoreEpub(true))});
}

PdfReaderModel *shownPdf(ReaderWindow *window, int pages = kPdfPages)
{
    auto *pdf = qobject_cast<PdfReaderView *>(window ? window->readerView() : nullptr);
    EXPECT_NE(pdf, nullptr) << (window ? window->model().lastError().value_or(QString()).toStdString() : "");
    if (!pdf)
        return nullptr;
    EXPECT_TRUE(spinUntil([&] { return pdf->model()->pageCount() == pages; }, 30s));
    return pdf->model();
}

// Lets the computer's pauses pass, and the window's delayed send (when it has one) go, and waits
// until that send and every outbox write have ended: what the computer has not sent by then it
// does not send. The send's pause starts only once its position is written, so its timer is
// woken until the send has ended.
void letSendsEnd(Computer &computer, ReaderWindow *window)
{
    computer.letPausesPass();
    if (const std::optional<SharedTask<void>> send = window->model().progressReportTask()) {
        EXPECT_TRUE(spinUntil(
            [&] {
                for (const ManualTimers::Timer &timer : computer.timers->timers) {
                    if (!timer.token.isCancelled())
                        timer.wake->cancel();
                }
                return send->isFinished();
            },
            30s))
            << "the window's send never ended";
    }
    runTask(computer.store->progressWrites());
}

// The computer opens the book, reads on (a page turned in an EPUB; to `page` of a PDF of
// `pdfPages`) and closes it: its place is then the server's.
void readALittle(FakeVellacorServer &server, Computer &computer, qint64 bookID, int pdfPages, int page)
{
    ReaderWindow *window = computer.open(bookID);
    ASSERT_NE(window, nullptr);
    if (pdfPages == 0) {
        EpubReaderView *view = shownEpub(window);
        ASSERT_NE(view, nullptr);
        turnPage(view);
    } else {
        PdfReaderModel *model = shownPdf(window, pdfPages);
        ASSERT_NE(model, nullptr);
        model->goToPage(page);
    }
    ASSERT_TRUE(spinUntil([&] { return !computer.queued(bookID).empty(); }, 20s));
    computer.close(bookID);
    ASSERT_TRUE(spinUntil([&] { return serverFraction(server, bookID) > 0; }, 20s));
}

// Two computers signed in to one such server; B answers the progress check as `mode` says.
struct TwoComputers {
    explicit TwoComputers(ProgressSyncMode mode)
        : server(library(), roundingServer())
        , a(server)
        , b(server)
    {
        EXPECT_TRUE(a.store->account() && b.store->account());
        b.store->displayPreferences().setProgressSyncMode(mode);
    }

    FakeVellacorServer server;
    Computer a;
    Computer b;
};

// The window's progress question as it was seen shown; null (and a failure) when it does not ask.
SheetQuestion *questionWhenAsked(ReaderWindow *window)
{
    SheetQuestion *shown = nullptr;
    EXPECT_TRUE(spinUntil(
        [&] {
            SheetQuestion *box = window->progressAlert()->box();
            shown = box && box->isVisible() ? box : nullptr;
            return shown != nullptr;
        },
        30s))
        << "the reader asks before it moves";
    return shown;
}

// The question's "Continue from Vellacor" once it shows; null (and a failure) when it does not ask.
QPushButton *continueWhenAsked(ReaderWindow *window)
{
    SheetQuestion *question = questionWhenAsked(window);
    return question ? question->findChild<QPushButton *>(u"continueFromVellacor"_s) : nullptr;
}

enum class Answer { jump, askAtOnce, askLate };

struct Case {
    const char *name;
    qint64 bookID;
    Answer answer;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class TwoComputersTest : public ::testing::TestWithParam<Case> { };

// B reads a little first, so that it has a position of its own; A then reads much further.
// B opens the book again: it must land where A stopped, ask first in "ask" mode, and leave
// A's position on the server until B's reader turns a page.
TEST_P(TwoComputersTest, aBookOpensWhereTheOtherComputerLeftItAndOpeningSendsNothing)
{
    const Case c = GetParam();
    const bool epub = c.bookID == kEpub;
    TwoComputers computers(c.answer == Answer::jump ? ProgressSyncMode::jump : ProgressSyncMode::ask);
    FakeVellacorServer &server = computers.server;
    Computer &a = computers.a;
    Computer &b = computers.b;

    // B: a page or two in.
    ASSERT_NO_FATAL_FAILURE(readALittle(server, b, c.bookID, epub ? 0 : kPdfPages, 2));
    const double bPosition = serverFraction(server, c.bookID);

    // A: opens where B left it, then reads on. Its opening sends nothing.
    const qsizetype reportsBeforeA = server.progressReports().size();
    ReaderWindow *window = a.open(c.bookID);
    ASSERT_NE(window, nullptr);
    double aPosition = 0;
    int aScreen = 0;
    if (epub) {
        EpubReaderView *view = shownEpub(window);
        ASSERT_NE(view, nullptr);
        EXPECT_NEAR(view->controller().percent(), bPosition, 0.05);
        view->controller().goFraction(0.2);
        ASSERT_TRUE(spinUntil([&] { return view->controller().percent() > 0.15; }, 20s));
        turnPage(view);
        ASSERT_TRUE(spinUntil([&] { return !a.queued(c.bookID).empty(); }, 20s));
        aPosition = a.queued(c.bookID).back().metadata.fraction;
        aScreen = view->controller().page();
        EXPECT_GT(aPosition, 0.2);
    } else {
        PdfReaderModel *model = shownPdf(window);
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(spinUntil([&] { return model->currentPage() == 2; }, 20s)) << model->currentPage();
        model->goToPage(8);
        ASSERT_TRUE(spinUntil([&] { return !a.queued(c.bookID).empty(); }, 20s));
        aPosition = 8.0 / kPdfPages;
    }
    a.close(c.bookID);
    ASSERT_TRUE(spinUntil([&] { return std::abs(serverFraction(server, c.bookID) - aPosition) < kKept; }, 20s));
    const qsizetype reportsAfterA = server.progressReports().size();
    EXPECT_EQ(reportsAfterA, reportsBeforeA + 1) << "A's opening sent a position of its own";

    // B opens again at its own place; the server knows a further one.
    window = b.open(c.bookID);
    ASSERT_NE(window, nullptr);
    EpubReaderView *view = epub ? shownEpub(window) : nullptr;
    PdfReaderModel *model = epub ? nullptr : shownPdf(window);
    ASSERT_TRUE(view || model);
    if (c.answer != Answer::jump) {
        QPushButton *proceed = continueWhenAsked(window);
        ASSERT_NE(proceed, nullptr);
        if (c.answer == Answer::askLate) {
            letSendsEnd(b, window);
            EXPECT_EQ(server.progressReports().size(), reportsAfterA) << "B's opening was sent while it asked";
        }
        QTest::mouseClick(proceed, Qt::LeftButton);
    }
    if (epub) {
        // The very screen A left, though the server's figure is a hair off A's.
        ASSERT_TRUE(spinUntil([&] { return view->controller().page() == aScreen; }, 30s))
            << view->controller().page() << " against " << aScreen;
    } else {
        ASSERT_TRUE(spinUntil([&] { return model->currentPage() == 8; }, 30s)) << model->currentPage();
    }
    letSendsEnd(b, window);
    EXPECT_EQ(server.progressReports().size(), reportsAfterA) << "B's opening moved the server's position";
    EXPECT_NEAR(serverFraction(server, c.bookID), aPosition, kKept);
    EXPECT_TRUE(b.queued(c.bookID).empty());

    // B's reader turns a page: now B's place is the book's.
    if (epub)
        turnPage(view);
    else
        model->goToPage(9);
    ASSERT_TRUE(spinUntil([&] { return !b.queued(c.bookID).empty(); }, 20s));
    b.close(c.bookID);
    ASSERT_TRUE(spinUntil([&] { return serverFraction(server, c.bookID) > aPosition + kKept; }, 20s))
        << serverFraction(server, c.bookID) << " after " << server.progressReports().size() << " reports, A at "
        << aPosition;
    if (!epub) {
        EXPECT_NEAR(serverFraction(server, c.bookID), 9.0 / kPdfPages, kKept);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, TwoComputersTest,
    ::testing::Values(Case{"epubJump", kEpub, Answer::jump}, Case{"epubAskAtOnce", kEpub, Answer::askAtOnce},
                      Case{"epubAskLate", kEpub, Answer::askLate}, Case{"pdfJump", kPdf, Answer::jump},
                      Case{"pdfAskAtOnce", kPdf, Answer::askAtOnce}, Case{"pdfAskLate", kPdf, Answer::askLate}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

struct EdgeCase {
    const char *name;
    qint64 bookID;
    ProgressSyncMode mode;
    bool bReadFirst;           // B has a place of its own, behind A's
    bool chapterStart = false; // A stops on the first screen of chapter 3 rather than the last of 2
};

void PrintTo(const EdgeCase &c, std::ostream *os)
{
    *os << c.name;
}

class HandOverEdgeTest : public ::testing::TestWithParam<EdgeCase> { };

// A stops where a hand-over is easiest to lose: on a chapter's short last screen, or one page on
// from B's own place in a long PDF. B opens on A's screen, told by the text at its start (at
// worst the one before it, never in the next chapter), or on A's page: at once in jump mode,
// after asking in ask mode.
TEST_P(HandOverEdgeTest, theOtherComputersScreenOrPageIsWhereTheBookOpens)
{
    const EdgeCase c = GetParam();
    const bool epub = c.bookID == kShore || c.bookID == kCove;
    TwoComputers computers(c.mode);
    FakeVellacorServer &server = computers.server;
    Computer &a = computers.a;
    Computer &b = computers.b;
    constexpr int kBPage = 120;

    if (c.bReadFirst) {
        ASSERT_NO_FATAL_FAILURE(readALittle(server, b, c.bookID, epub ? 0 : kAtlasPages, kBPage));
    }

    // A: to the last screen of chapter 2 (the start of chapter 3, then a page back), or one
    // page on from B.
    ReaderWindow *window = a.open(c.bookID);
    ASSERT_NE(window, nullptr);
    QString aScreen;
    QString aScreenBefore;
    std::optional<QString> aChapter;
    if (epub) {
        EpubReaderView *view = shownEpub(window);
        ASSERT_NE(view, nullptr);
        view->controller().goTo(u"chapter-3.xhtml"_s);
        ASSERT_TRUE(spinUntil(
            [&] { return view->controller().currentHref().value_or(QString()).contains(u"chapter-3"_s); }, 20s));
        if (!c.chapterStart)
            view->controller().previousPage();
        const QString chapter = c.chapterStart ? u"chapter-3"_s : u"chapter-2"_s;
        ASSERT_TRUE(spinUntil(
            [&] {
                const auto queued = a.queued(c.bookID);
                return view->controller().currentHref().value_or(QString()).contains(chapter) && !queued.empty() &&
                    queued.back().metadata.cfi == view->controller().currentCfi();
            },
            20s));
        aChapter = view->controller().currentHref();
        aScreen = screenStart(view);
        if (c.chapterStart) {
            // A location begins on this screen: B shows this very screen.
            ASSERT_TRUE(aScreen.startsWith(u"Chapter 3"_s)) << aScreen.toStdString();
            aScreenBefore = aScreen;
        } else {
            // The chapter's short last screen, its last paragraph alone: B shows it, or at worst
            // the screen before. In Cove that one is short too, its paragraph alone, and the
            // chapter's running text ends two screens back.
            ASSERT_TRUE(aScreen.startsWith(u"The tide turns at the end of chapter 2."_s)) << aScreen.toStdString();
            ASSERT_EQ(screenStart(view, 1), QString());
            aScreenBefore = screenStart(view, -1);
            if (c.bookID == kCove) {
                ASSERT_TRUE(aScreenBefore.startsWith(u"The wind drops in chapter 2."_s)) << aScreenBefore.toStdString();
                ASSERT_TRUE(screenStart(view, -2).startsWith(u"Sentence 2."_s)) << screenStart(view, -2).toStdString();
            } else {
                ASSERT_TRUE(aScreenBefore.startsWith(u"Sentence 2."_s)) << aScreenBefore.toStdString();
            }
        }
    } else {
        PdfReaderModel *model = shownPdf(window, kAtlasPages);
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(spinUntil([&] { return model->currentPage() == kBPage; }, 20s)) << model->currentPage();
        model->goToPage(kBPage + 1);
        ASSERT_TRUE(spinUntil([&] { return !a.queued(c.bookID).empty(); }, 20s));
    }
    const double aPosition = a.queued(c.bookID).back().metadata.fraction;
    a.close(c.bookID);
    ASSERT_TRUE(spinUntil([&] { return std::abs(serverFraction(server, c.bookID) - aPosition) < kKept; }, 20s));

    // B opens.
    window = b.open(c.bookID);
    ASSERT_NE(window, nullptr);
    if (c.mode == ProgressSyncMode::ask) {
        QPushButton *proceed = continueWhenAsked(window);
        ASSERT_NE(proceed, nullptr);
        QTest::mouseClick(proceed, Qt::LeftButton);
    }
    if (epub) {
        EpubReaderView *view = shownEpub(window);
        ASSERT_NE(view, nullptr);
        // The page tells where it is after it has drawn the screen: both are waited for.
        QString shown;
        const bool landed = spinUntil(
            [&] {
                shown = screenStart(view);
                return (shown == aScreen || shown == aScreenBefore) && view->controller().currentHref() == aChapter;
            },
            30s);
        EXPECT_TRUE(landed) << "B shows \"" << shown.toStdString() << "\" in "
                            << view->controller().currentHref().value_or(QString()).toStdString() << ", A left \""
                            << aScreen.toStdString() << "\" in " << aChapter.value_or(QString()).toStdString();
    } else {
        PdfReaderModel *model = shownPdf(window, kAtlasPages);
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(spinUntil([&] { return model->currentPage() == kBPage + 1; }, 30s)) << model->currentPage();
    }
    b.close(c.bookID);
    EXPECT_NEAR(serverFraction(server, c.bookID), aPosition, kKept) << "B's opening moved the server's position";
}

INSTANTIATE_TEST_SUITE_P(
    Positions, HandOverEdgeTest,
    ::testing::Values(EdgeCase{"epubLastScreenFirstOpening", kShore, ProgressSyncMode::jump, false},
                      EdgeCase{"epubLastScreenJump", kShore, ProgressSyncMode::jump, true},
                      EdgeCase{"epubLastScreenAfterAShortOneJump", kCove, ProgressSyncMode::jump, true},
                      EdgeCase{"epubChapterStartAsk", kShore, ProgressSyncMode::ask, true, true},
                      EdgeCase{"pdfOnePageOnJump", kAtlas, ProgressSyncMode::jump, true},
                      EdgeCase{"pdfOnePageOnAsk", kAtlas, ProgressSyncMode::ask, true}),
    [](const ::testing::TestParamInfo<EdgeCase> &info) { return std::string(info.param.name); });

struct RaceCase {
    const char *name;
    qint64 bookID;
    bool keepsThisDevice; // the answer to B's question
};

void PrintTo(const RaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReadingRaceTest : public ::testing::TestWithParam<RaceCase> { };

// A and B read at once. A reads a little and sends it; B, open all the while, reads further and
// its send meets A's position: B's window says so once, and its position waits on B. B's next
// opening asks with B's side first; the default keeps B's further place and sends it, and
// answering "Continue from Vellacor" instead takes B to A's place by choice. A figure further
// on than B's, read afterwards in the server's web reader, is asked about in its turn.
TEST_P(ReadingRaceTest, theFurtherPlaceIsNeverLostAndTheQuestionSaysWhoIsAhead)
{
    const RaceCase c = GetParam();
    const bool epub = c.bookID == kEpub;
    TwoComputers computers(ProgressSyncMode::ask);
    FakeVellacorServer &server = computers.server;
    Computer &a = computers.a;
    Computer &b = computers.b;

    ReaderWindow *aWindow = a.open(c.bookID);
    ReaderWindow *bWindow = b.open(c.bookID);
    ASSERT_TRUE(aWindow && bWindow);
    EpubReaderView *aView = epub ? shownEpub(aWindow) : nullptr;
    EpubReaderView *bView = epub ? shownEpub(bWindow) : nullptr;
    PdfReaderModel *aModel = epub ? nullptr : shownPdf(aWindow);
    PdfReaderModel *bModel = epub ? nullptr : shownPdf(bWindow);
    ASSERT_TRUE(epub ? aView && bView : aModel && bModel);
    // Where a reader reads to: a jump, then a page turned by the reader (a jump alone is not sent).
    const auto readTo = [&](Computer &computer, EpubReaderView *view, PdfReaderModel *model, double fraction,
                            int page) {
        const std::size_t before = computer.queued(c.bookID).size();
        const double last = before ? computer.queued(c.bookID).back().metadata.fraction : -1;
        if (view) {
            // A jump made before the book's locations are known lands by its chapter alone, and
            // a slow machine may still be counting them.
            ASSERT_TRUE(spinUntil([&] { return view->controller().locationsReady(); }, 60s));
            view->controller().goFraction(fraction);
            ASSERT_TRUE(spinUntil([&] { return std::abs(view->controller().percent() - fraction) < 0.05; }, 20s))
                << view->controller().percent() << " for " << fraction;
            turnPage(view);
        } else {
            model->goToPage(page);
        }
        ASSERT_TRUE(spinUntil(
            [&] {
                const auto queued = computer.queued(c.bookID);
                return !queued.empty() && (queued.size() != before || queued.back().metadata.fraction != last);
            },
            20s));
    };

    // A reads a little and sends it.
    ASSERT_NO_FATAL_FAILURE(readTo(a, aView, aModel, 0.12, 3));
    const double aPosition = a.queued(c.bookID).back().metadata.fraction;
    const int aPlace = epub ? aView->controller().page() : 3;
    a.close(c.bookID);
    ASSERT_TRUE(spinUntil([&] { return std::abs(serverFraction(server, c.bookID) - aPosition) < kKept; }, 20s));

    // B reads further; its send meets A's position and is held, and B's window says so.
    ASSERT_NO_FATAL_FAILURE(readTo(b, bView, bModel, 0.3, 6));
    ASSERT_TRUE(b.letTimePassUntil([&] { return bWindow->model().lastError().has_value(); }, 20s));
    const QString notice = *bWindow->model().lastError();
    EXPECT_TRUE(notice.startsWith(u"Vellacor has another position of this book ("_s)) << notice.toStdString();
    EXPECT_TRUE(bWindow->errorBar()->isVisible());
    EXPECT_NEAR(serverFraction(server, c.bookID), aPosition, kKept);

    // Said once: B reads on and sends again, and nothing more is said.
    QSignalSpy said(&bWindow->model(), &ReaderWindowStore::lastErrorChanged);
    ASSERT_NO_FATAL_FAILURE(readTo(b, bView, bModel, 0.4, 7));
    letSendsEnd(b, bWindow);
    EXPECT_EQ(said.count(), 0) << bWindow->model().lastError().value_or(QString()).toStdString();
    const double bPosition = b.queued(c.bookID).back().metadata.fraction;
    ASSERT_GT(bPosition, aPosition + 0.1);
    b.close(c.bookID);
    EXPECT_NEAR(serverFraction(server, c.bookID), aPosition, kKept) << "B's held position was sent";

    // B opens again at its own place and asks, its own further place first.
    bWindow = b.open(c.bookID);
    ASSERT_NE(bWindow, nullptr);
    bView = epub ? shownEpub(bWindow) : nullptr;
    bModel = epub ? nullptr : shownPdf(bWindow);
    ASSERT_TRUE(bView || bModel);
    const auto bStands = [&] { return bView ? bView->controller().page() : bModel->currentPage(); };
    SheetQuestion *question = questionWhenAsked(bWindow);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(),
              u"Vellacor is behind ("_s + ReaderWindowView::percent(aPosition) + u" vs "_s +
                  ReaderWindowView::percent(bPosition) + u")."_s);
    auto *keep = question->findChild<QPushButton *>(u"keepThisDevice"_s);
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(question->defaultButton(), keep);
    // At B's own place (its window had a message bar then, so a page may break a little
    // earlier now).
    const int opened = bStands();
    if (bView)
        EXPECT_NEAR(bView->controller().percent(), bPosition, 0.05);
    else
        EXPECT_EQ(opened, 7);

    if (c.keepsThisDevice) {
        // The default, as Return gives it: B's further place goes to the server.
        QTest::keyClick(question, Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] { return std::abs(serverFraction(server, c.bookID) - bPosition) < kKept; }, 20s))
            << serverFraction(server, c.bookID) << " against " << bPosition;
        EXPECT_EQ(bStands(), opened);
    } else {
        QTest::mouseClick(question->findChild<QPushButton *>(u"continueFromVellacor"_s), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return bStands() == aPlace; }, 30s)) << bStands() << " against " << aPlace;
        letSendsEnd(b, bWindow);
        EXPECT_NEAR(serverFraction(server, c.bookID), aPosition, kKept);
    }
    EXPECT_TRUE(spinUntil([&] { return b.queued(c.bookID).empty(); }, 20s));
    b.close(c.bookID);
    // Only a PDF's positions are copied to KOReader sync.
    if (!c.keepsThisDevice || epub)
        return;

    // Then B reads on from its kept place, its send copied to KOReader sync (the server now
    // knows the file by its digest), and the server's web reader reads further still, its place
    // carried into that record by the server's bridge: B's next opening asks about it.
    ASSERT_TRUE(spinUntil([&] { return std::abs(serverFraction(server, c.bookID) - bPosition) < kKept; }, 20s));
    FakeBookFile &file = server.library().book(c.bookID)->files.front();
    file.digest = QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Md5).toHex());
    bWindow = b.open(c.bookID);
    ASSERT_NE(bWindow, nullptr);
    bModel = shownPdf(bWindow);
    ASSERT_NE(bModel, nullptr);
    // The window's check has read the book again, digest and all.
    ASSERT_TRUE(spinUntil(
        [&] {
            const std::optional<BookDetail> &shown = bWindow->model().detail();
            const std::optional<BookFile> read = shown ? shown->preferredReadableFile() : std::nullopt;
            return read && read->documentDigest == file.digest;
        },
        20s));
    ASSERT_NO_FATAL_FAILURE(readTo(b, nullptr, bModel, 0, 8));
    const double readOn = b.queued(c.bookID).back().metadata.fraction;
    b.close(c.bookID);
    ASSERT_TRUE(spinUntil([&] { return server.koreaderPositions().count(*file.digest) == 1; }, 20s));
    EXPECT_DOUBLE_EQ(server.koreaderPositions().at(*file.digest).percentage, readOn);

    const double web = readOn + 0.2;
    server.readInWebReader(c.bookID, web * 100);
    bWindow = b.open(c.bookID);
    ASSERT_NE(bWindow, nullptr);
    question = questionWhenAsked(bWindow);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(),
              u"Vellacor is ahead ("_s + ReaderWindowView::percent(web) + u" on "_s +
                  FakeVellacorServer::webReaderDevice() + u" vs "_s + ReaderWindowView::percent(readOn) + u")."_s);
    EXPECT_EQ(question->defaultButton(), question->findChild<QPushButton *>(u"continueFromVellacor"_s));
    b.close(c.bookID);
}

INSTANTIATE_TEST_SUITE_P(Positions, ReadingRaceTest,
                         ::testing::Values(RaceCase{"epubKeep", kEpub, true}, RaceCase{"epubContinue", kEpub, false},
                                           RaceCase{"pdfKeep", kPdf, true}, RaceCase{"pdfContinue", kPdf, false}),
                         [](const ::testing::TestParamInfo<RaceCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace tobrin
