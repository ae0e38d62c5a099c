// Two computers reading an illustrated book: screens that hold pictures and little text (plates
// with a one-line caption each, a chapter whose last line stands alone after a full-page
// picture) are handed over as screens of text are. A place sent from such a screen opens on
// that screen, at worst on the one before it, and a turn onto the next such screen is a move the
// other computer follows or is asked about.

#include "BookFixtures.h"
#include "ReaderComputer.h"

#include "kit/ReaderWindowView.h"
#include "kit/SheetQuestion.h"
#include "reader/ReaderStateViews.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindowStore.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderController.h"
#include "store/CatalogStore.h"
#include "store/DisplayPreferenceTypes.h"
#include "store/DisplayPreferences.h"

#include "support/FakeBookBytes.h"
#include "support/FakeLibrary.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"

#include <QBuffer>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

constexpr qint64 kPlates = 1;

QByteArray pngPicture()
{
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor(90, 120, 150));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

QString prose(int chapter, int paragraphs)
{
    QString body;
    for (int paragraph = 1; paragraph <= paragraphs; ++paragraph) {
        body += u"<p>"_s;
        for (int sentence = 1; sentence <= 4; ++sentence)
            body += u"Sentence %1.%2.%3 walks along the harbour wall. "_s.arg(chapter).arg(paragraph).arg(sentence);
        body += u"</p>\n"_s;
    }
    return body;
}

// A plate's picture as a book may draw it.
const QString kImage = u"<img src=\"plate.png\" alt=\"\" style=\"display: block; height: 60vh\"/>"_s;
const QString kDrawnImage =
    u"<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 4 3\" "
    "style=\"display: block; height: 60vh\"><image xlink:href=\"plate.png\" width=\"4\" height=\"3\"/></svg>"_s;

// Chapter 2 holds ten plates, a picture (`picture`) over a one-line caption each, one to a
// screen; chapter 3 ends with a full-page picture and a last line alone on the screen after it;
// chapter 4 ends with three full-page pictures without a word.
QByteArray illustratedBook(const QString &picture = kImage)
{
    QString plates = u"<h1>Plates</h1>\n<p id=\"plates\">The plates follow.</p>\n"_s;
    for (int plate = 1; plate <= 10; ++plate)
        plates += u"<div id=\"plate-%1\">%2<p>Plate %1 shows the harbour.</p></div>\n"_s.arg(plate).arg(picture);
    const QString closing = u"<h1>Chapter 3</h1>\n"_s + prose(3, 12) +
        u"<div><img src=\"plate.png\" alt=\"\" style=\"display: block; height: 100vh\"/></div>\n"
        "<p id=\"closing\">The last line of chapter 3.</p>\n"_s;
    QString gallery;
    for (int shown = 1; shown <= 3; ++shown)
        gallery +=
            u"<div id=\"gallery-%1\"><img src=\"plate.png\" alt=\"\" style=\"display: block; height: 100vh\"/></div>\n"_s
                .arg(shown);
    QList<ZipPart> parts = fixtureBookEntries({
        {u"chapter-1.xhtml"_s, chapterDocument(u"Chapter 1"_s, u"<h1>Chapter 1</h1>\n"_s + prose(1, 12))},
        {u"chapter-2.xhtml"_s, chapterDocument(u"Plates"_s, plates)},
        {u"chapter-3.xhtml"_s, chapterDocument(u"Chapter 3"_s, closing)},
        {u"chapter-4.xhtml"_s, chapterDocument(u"Chapter 4"_s, u"<h1>Chapter 4</h1>\n"_s + prose(4, 6) + gallery)},
        {u"chapter-5.xhtml"_s, chapterDocument(u"Chapter 5"_s, u"<h1>Chapter 5</h1>\n"_s + prose(5, 6))},
    });
    for (ZipPart &part : parts) {
        if (part.name == u"OEBPS/content.opf"_s)
            part.data.replace("</manifest>",
                              "<item id=\"plate\" href=\"plate.png\" media-type=\"image/png\"/>\n"
                              "</manifest>");
    }
    parts.append({u"OEBPS/plate.png"_s, pngPicture()});
    return makeZip(parts);
}

struct TwoReaders {
    explicit TwoReaders(const QByteArray &book = illustratedBook())
        : server(homeLibrary({readableBook(kPlates, u"Plates"_s, u"epub"_s, book)}), roundingServer())
        , a(server)
        , b(server)
    {
        EXPECT_TRUE(a.store->account() && b.store->account());
    }

    FakeVellacorServer server;
    Computer a;
    Computer b;
};

// A screen as the reader sees it: its chapter, its number in the chapter and the first words on
// it (empty for a screen without text, such as a full-page picture).
struct Screen {
    QString chapter;
    int number = -1;
    QString first;
};

Screen shownScreen(EpubReaderView *view)
{
    const QString number = u"(function () { var c = document.querySelector('.epub-container');"
                           " return c ? Math.round(c.scrollLeft / c.clientWidth) : -1; })()"_s;
    return {view->controller().currentHref().value_or(QString()), runInPage(*view->webView(), number).toInt(),
            screenStart(view)};
}

// Whether `shown` is the screen `left`, or the one before it.
bool leftOrBefore(const Screen &shown, const Screen &left)
{
    return shown.chapter == left.chapter && (shown.number == left.number || shown.number == left.number - 1);
}

std::string described(const Screen &screen)
{
    return (u"screen %1 of "_s.arg(screen.number) + screen.chapter + u" (\""_s + screen.first + u"\")"_s).toStdString();
}

// Whether the moves of `view` have all been drawn.
bool settled(EpubReaderView *view)
{
    return !view->controller().moves().onItsWay() && !view->controller().moves().kept();
}

// Moves `view` to `href` as a link does and waits until the move was drawn and the screen it
// shows begins with `first`.
void goAndSettle(EpubReaderView *view, const QString &href, const QString &first)
{
    view->controller().goTo(href);
    const QString chapter = href.section(u'#', 0, 0);
    ASSERT_TRUE(spinUntil(
        [&] {
            return settled(view) && view->controller().currentHref().value_or(QString()).contains(chapter) &&
                screenStart(view).startsWith(first);
        },
        20s))
        << screenStart(view).toStdString();
}

// Opens the book on `computer` in `window` and moves its reader's `view` to `href`, as goAndSettle
// does.
void openAndSettle(Computer &computer, const QString &href, const QString &first, ReaderWindow *&window,
                   EpubReaderView *&view)
{
    window = computer.open(kPlates);
    ASSERT_NE(window, nullptr);
    view = shownEpub(window);
    ASSERT_NE(view, nullptr);
    ASSERT_NO_FATAL_FAILURE(goAndSettle(view, href, first));
}

// Turns `view` a page on (or back) with the reader's own move and waits until the screen it
// shows was reported and queued.
void turnAndQueue(Computer &computer, EpubReaderView *view, bool forward)
{
    const auto queuedBefore = computer.queued(kPlates);
    const std::optional<ProgressOutboxEntry> last =
        queuedBefore.empty() ? std::nullopt : std::optional<ProgressOutboxEntry>(queuedBefore.back());
    forward ? view->controller().nextPage() : view->controller().previousPage();
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto queued = computer.queued(kPlates);
            return settled(view) && !queued.empty() && queued.back().metadata.cfi == view->controller().currentCfi() &&
                (queued.size() != queuedBefore.size() || queued.back().metadata.cfi != last->metadata.cfi ||
                 queued.back().metadata.fraction != last->metadata.fraction);
        },
        20s))
        << "the screen at " << view->controller().currentCfi().toStdString() << " was not queued; "
        << computer.queued(kPlates).size() << " queued, the last at "
        << (computer.queued(kPlates).empty()
                ? std::string()
                : computer.queued(kPlates).back().metadata.cfi.value_or(QString()).toStdString());
}

struct PictureCase {
    const char *name;
    QString picture;
};

void PrintTo(const PictureCase &c, std::ostream *os)
{
    *os << c.name;
}

class PlateScreensTest : public ::testing::TestWithParam<PictureCase> { };

// Each plate is a place of its own however its picture is drawn: a turn onto the next plate is
// one page on, and the place told for it is further on. (The first plate shares the chapter's
// first screen.)
TEST_P(PlateScreensTest, everyScreenOfPlatesIsAPlaceOfItsOwn)
{
    TwoReaders readers(illustratedBook(GetParam().picture));
    ReaderWindow *window = nullptr;
    EpubReaderView *view = nullptr;
    ASSERT_NO_FATAL_FAILURE(openAndSettle(readers.a, u"chapter-2.xhtml"_s, u"Plates"_s, window, view));
    int page = view->controller().page();
    double told = view->controller().percent();
    for (int plate = 2; plate <= 10; ++plate) {
        ASSERT_NO_FATAL_FAILURE(turnAndQueue(readers.a, view, true));
        ASSERT_TRUE(screenStart(view).startsWith(u"Plate %1 "_s.arg(plate))) << screenStart(view).toStdString();
        EXPECT_GT(view->controller().page(), page) << "plate " << plate;
        EXPECT_GT(view->controller().percent(), told) << "plate " << plate;
        page = view->controller().page();
        told = view->controller().percent();
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, PlateScreensTest,
                         ::testing::Values(PictureCase{"image", kImage}, PictureCase{"drawnImage", kDrawnImage}),
                         [](const ::testing::TestParamInfo<PictureCase> &info) {
                             return std::string(info.param.name);
                         });

struct HandOverCase {
    const char *name;
    const char *from;       // where A goes first
    const char *fromFirst;  // the first words of the screen it shows
    bool forward;           // then A turns a page on, else back
    const char *shownFirst; // the first words of A's screen then
    const char *nextFirst;  // and of the screen after it
};

void PrintTo(const HandOverCase &c, std::ostream *os)
{
    *os << c.name;
}

class IllustratedHandOverTest : public ::testing::TestWithParam<HandOverCase> { };

// A stops on a screen of pictures; B opens the book and shows that screen, or the one before.
TEST_P(IllustratedHandOverTest, aScreenOfPicturesOpensOnTheOtherComputer)
{
    const HandOverCase c = GetParam();
    TwoReaders readers;
    ReaderWindow *window = nullptr;
    EpubReaderView *view = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        openAndSettle(readers.a, QString::fromLatin1(c.from), QString::fromLatin1(c.fromFirst), window, view));
    ASSERT_NO_FATAL_FAILURE(turnAndQueue(readers.a, view, c.forward));
    const Screen left = shownScreen(view);
    ASSERT_TRUE(left.first.startsWith(QString::fromLatin1(c.shownFirst)) &&
                screenStart(view, 1).startsWith(QString::fromLatin1(c.nextFirst)))
        << described(left);
    const double aPosition = readers.a.queued(kPlates).back().metadata.fraction;
    readers.a.close(kPlates);
    ASSERT_TRUE(spinUntil([&] { return std::abs(serverFraction(readers.server, kPlates) - aPosition) < kKept; }, 20s));

    window = readers.b.open(kPlates);
    ASSERT_NE(window, nullptr);
    view = shownEpub(window);
    ASSERT_NE(view, nullptr);
    Screen shown;
    const bool landed = spinUntil(
        [&] {
            shown = shownScreen(view);
            return leftOrBefore(shown, left);
        },
        30s);
    EXPECT_TRUE(landed) << "B shows " << described(shown) << "; A left " << described(left);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, IllustratedHandOverTest,
    ::testing::Values(
        HandOverCase{"eighthPlate", "chapter-2.xhtml#plate-7", "Plate 7 ", true, "Plate 8 ", "Plate 9 "},
        HandOverCase{"lastLineAfterAFullPagePicture", "chapter-4.xhtml", "Chapter 4", false, "The last line", ""},
        HandOverCase{"fullPagePicture", "chapter-3.xhtml#closing", "The last line", false, "", "The last line"},
        HandOverCase{"lastOfAGalleryEndingAChapter", "chapter-4.xhtml#gallery-2", "", true, "", ""}),
    [](const ::testing::TestParamInfo<HandOverCase> &info) { return std::string(info.param.name); });

class PictureScreenRelayoutTest : public ::testing::TestWithParam<HandOverCase> { };

// A screen of pictures alone stays on screen through a window made wider and back: the book
// library names for it the text of another screen, which a relayout went to.
TEST_P(PictureScreenRelayoutTest, aScreenOfPicturesAloneSurvivesAResize)
{
    const HandOverCase c = GetParam();
    TwoReaders readers;
    ReaderWindow *window = nullptr;
    EpubReaderView *view = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        openAndSettle(readers.a, QString::fromLatin1(c.from), QString::fromLatin1(c.fromFirst), window, view));
    c.forward ? view->controller().nextPage() : view->controller().previousPage();
    ASSERT_TRUE(spinUntil(
        [&] {
            return settled(view) && screenStart(view).isEmpty() &&
                screenStart(view, 1).startsWith(QString::fromLatin1(c.nextFirst));
        },
        20s))
        << described(shownScreen(view));
    const Screen read = shownScreen(view);

    const QSize normal = window->size();
    for (const QSize size : {normal + QSize(80, 0), normal}) {
        window->resize(size);
        ASSERT_TRUE(laidOutAgain(
            *view, [&] { return window->size() == size; }, 30s));
    }
    const Screen shown = shownScreen(view);
    EXPECT_TRUE(shown.chapter == read.chapter && shown.number == read.number)
        << "shows " << described(shown) << ", read " << described(read);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureScreenRelayoutTest,
    ::testing::Values(HandOverCase{"fullPagePicture", "chapter-3.xhtml#closing", "The last line", false, "",
                                   "The last line"},
                      HandOverCase{"lastOfAGalleryEndingAChapter", "chapter-4.xhtml#gallery-2", "", true, "", ""}),
    [](const ::testing::TestParamInfo<HandOverCase> &info) { return std::string(info.param.name); });

class PlatesReadOnTest : public ::testing::TestWithParam<ProgressSyncMode> { };

// A reads to the third plate and closes; B opens there and reads on two plates, each turn sent
// as a place further on. A, opening again at its own place, follows B (jump) or asks (ask).
TEST_P(PlatesReadOnTest, twoPlatesReadOnAreAMoveTheOtherComputerSees)
{
    const ProgressSyncMode mode = GetParam();
    TwoReaders readers;
    readers.a.store->displayPreferences().setProgressSyncMode(mode);
    ReaderWindow *window = nullptr;
    EpubReaderView *view = nullptr;
    ASSERT_NO_FATAL_FAILURE(openAndSettle(readers.a, u"chapter-2.xhtml#plate-2"_s, u"Plate 2 "_s, window, view));
    ASSERT_NO_FATAL_FAILURE(turnAndQueue(readers.a, view, true));
    ASSERT_TRUE(screenStart(view).startsWith(u"Plate 3 "_s)) << screenStart(view).toStdString();
    const double aPosition = readers.a.queued(kPlates).back().metadata.fraction;
    readers.a.close(kPlates);
    ASSERT_TRUE(spinUntil([&] { return std::abs(serverFraction(readers.server, kPlates) - aPosition) < kKept; }, 20s));

    // B opens on A's plate (or the one before) and reads on two plates: each turn is a place
    // further on.
    window = readers.b.open(kPlates);
    ASSERT_NE(window, nullptr);
    view = shownEpub(window);
    ASSERT_NE(view, nullptr);
    int plate = 0;
    ASSERT_TRUE(spinUntil(
        [&] {
            const QString first = screenStart(view);
            plate = first.startsWith(u"Plate 3 "_s) ? 3 : first.startsWith(u"Plate 2 "_s) ? 2 : 0;
            return plate > 0;
        },
        30s))
        << screenStart(view).toStdString();
    double last = aPosition;
    for (int turn = 1; turn <= 2; ++turn) {
        ASSERT_NO_FATAL_FAILURE(turnAndQueue(readers.b, view, true));
        const QString onto = u"Plate %1 "_s.arg(plate + turn);
        ASSERT_TRUE(screenStart(view).startsWith(onto)) << screenStart(view).toStdString();
        const double sent = readers.b.queued(kPlates).back().metadata.fraction;
        EXPECT_GT(sent, last) << "the turn onto " << onto.toStdString() << "was told as no move on";
        last = sent;
    }
    const Screen bLeft = shownScreen(view);
    readers.b.close(kPlates);
    ASSERT_TRUE(spinUntil([&] { return std::abs(serverFraction(readers.server, kPlates) - last) < kKept; }, 20s))
        << serverFraction(readers.server, kPlates) << " against " << last;

    // A opens again at its own place, behind the server's.
    window = readers.a.open(kPlates);
    ASSERT_NE(window, nullptr);
    view = shownEpub(window);
    ASSERT_NE(view, nullptr);
    if (mode == ProgressSyncMode::ask) {
        SheetQuestion *question = nullptr;
        ASSERT_TRUE(spinUntil(
            [&] {
                SheetQuestion *box = window->progressAlert()->box();
                question = box && box->isVisible() ? box : nullptr;
                return question != nullptr;
            },
            30s))
            << "A was not asked about B's further place";
        EXPECT_TRUE(question->text().startsWith(u"Vellacor is ahead"_s)) << question->text().toStdString();
        QTest::mouseClick(question->findChild<QPushButton *>(u"continueFromVellacor"_s), Qt::LeftButton);
    }
    Screen shown;
    EXPECT_TRUE(spinUntil(
        [&] {
            shown = shownScreen(view);
            return leftOrBefore(shown, bLeft);
        },
        30s))
        << "A shows " << described(shown) << "; B left " << described(bLeft);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PlatesReadOnTest, ::testing::Values(ProgressSyncMode::jump, ProgressSyncMode::ask),
                         [](const ::testing::TestParamInfo<ProgressSyncMode> &info) {
                             return std::string(info.param == ProgressSyncMode::jump ? "follows" : "asks");
                         });

} // namespace
} // namespace tobrin
