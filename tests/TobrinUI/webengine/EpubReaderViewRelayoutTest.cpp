#include "EpubReaderViewFixture.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

// What the chapter shown computes for its first paragraph, and how many copies of the reader's
// typography it holds.
const QString typographyProbe = uR"((function () {
    var frame = document.querySelector("#viewer iframe");
    var doc = frame.contentDocument;
    var style = doc.defaultView.getComputedStyle(doc.querySelector("p"));
    var sheets = doc.querySelectorAll("#tobrin-typography");
    return JSON.stringify({ family: style.fontFamily, lineHeight: style.lineHeight, size: style.fontSize,
                            color: style.color, sheets: sheets.length,
                            rules: sheets.length ? sheets[0].sheet.cssRules.length : 0,
                            inserted: doc.querySelectorAll("style[id^='epubjs-inserted-css']").length });
})())"_s;

TEST_F(EpubReaderViewTest, TypographyTurnedBackRestoresThePageExactly)
{
    auto view = makeView(sessionFor(longBook()));
    ASSERT_TRUE(waitUntilReady(*view));
    const QJsonObject publisher = evaluateJson(*view, typographyProbe);
    ASSERT_EQ(publisher.value(u"sheets"_s).toInt(), 1) << QJsonDocument(publisher).toJson().toStdString();

    struct Change {
        const char *name;
        std::function<void(ReaderSettings &)> there;
        std::function<void(ReaderSettings &)> back;
        const char *changes; // the computed value that differs while changed
    };
    const Change changes[] = {
        {"typeface", [](ReaderSettings &s) { s.setTypeface(ReaderTypeface::sans); },
         [](ReaderSettings &s) { s.setTypeface(ReaderTypeface::publisher); }, "family"},
        {"line height", [](ReaderSettings &s) { s.setLineHeight(ReaderLineHeight::relaxed); },
         [](ReaderSettings &s) { s.setLineHeight(ReaderLineHeight::normal); }, "lineHeight"},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        change.there(view->settings());
        QJsonObject changed;
        // The chapter is laid out again with the change: it is probed once that is drawn.
        const ReaderMoves &moves = view->controller().moves();
        ASSERT_TRUE(test::spinUntil(
            [&] {
                if (moves.onItsWay() || moves.relayoutWanted())
                    return false;
                changed = evaluateJson(*view, typographyProbe);
                return changed.value(QLatin1String(change.changes)) != publisher.value(QLatin1String(change.changes));
            },
            10s));
        EXPECT_EQ(changed.value(u"sheets"_s).toInt(), 1);
        change.back(view->settings());
        QJsonObject restored;
        EXPECT_TRUE(test::spinUntil(
            [&] {
                if (moves.onItsWay() || moves.relayoutWanted())
                    return false;
                restored = evaluateJson(*view, typographyProbe);
                return restored == publisher;
            },
            10s))
            << QJsonDocument(restored).toJson().toStdString() << " instead of "
            << QJsonDocument(publisher).toJson().toStdString();
    }
}

// A size change of the window (a drag, a maximise, a restore) or a step of the text size lays
// the page out again where the reader is: the paragraph first on screen before stays on screen
// through every one of them, however many come in a row, and none sends or tells a place.
TEST_F(EpubReaderViewTest, ARelayoutKeepsTheReadersPlaceAndTellsNothing)
{
    auto view = makeView(sessionFor(test::bookWithNumberedParagraphs(400)));
    ASSERT_TRUE(test::spinUntil([&] { return view->controller().locationsReady() || !errors.isEmpty(); }, 60s));
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    const QSize normal(640, 480);
    view->resize(normal);
    ASSERT_TRUE(laidOutAgain(
        *view, [&] { return view->size() == normal; }, 30s));
    ReaderController &controller = view->controller();

    // Some screens into the long chapter, where a screen begins inside a paragraph and a text
    // size step moves the text by more than a screen.
    controller.goTo(u"chapter-2.xhtml"_s);
    ASSERT_TRUE(
        test::spinUntil([&] { return controller.currentHref().value_or(QString()).contains(u"chapter-2"_s); }, 20s));
    for (int turn = 0; turn < 14; ++turn) {
        const size_t count = reports.size();
        controller.nextPage();
        ASSERT_TRUE(test::spinUntil([&] { return reports.size() > count && !controller.moves().onItsWay(); }, 20s))
            << "turn " << turn;
    }
    const QList<int> before = shownParagraphs(*view);
    ASSERT_FALSE(before.isEmpty());
    const int first = before.first();
    ASSERT_GT(first, 20);

    const auto sized = [&](QSize size) { return [&, size] { return view->size() == size; }; };
    const auto textSized = [&] { return textSizeConfirmed(*view); };
    const auto resizedInARow = [&](std::vector<QSize> sizes) {
        return [&, sizes] {
            for (const QSize size : sizes) {
                view->resize(size);
                // Each size reaches the page while the one before may still be laid out.
                ASSERT_TRUE(
                    test::spinUntil([&] { return view->size() == size && !view->webView()->boundsSettling(); }, 10s));
            }
        };
    };
    struct Row {
        const char *name;
        std::function<void()> change;
        std::function<bool()> arrived;
    };
    const Row rows[] = {
        {"enlarged", [&] { view->resize(760, 560); }, sized(QSize(760, 560))},
        {"restored", [&] { view->resize(normal); }, sized(normal)},
        {"maximised", [&] { view->showMaximized(); }, [&] { return view->isMaximized() && view->size() != normal; }},
        {"restored from maximised", [&] { view->showNormal(); }, sized(normal)},
        {"three sizes in a row", resizedInARow({QSize(700, 520), QSize(600, 450), QSize(720, 540)}),
         sized(QSize(720, 540))},
        {"text a step larger", [&] { view->settings().increaseFontScale(); }, textSized},
        {"text a step smaller", [&] { view->settings().decreaseFontScale(); }, textSized},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const size_t count = reports.size();
        QSignalSpy told(&controller, &ReaderController::percentChanged);
        row.change();
        ASSERT_TRUE(laidOutAgain(*view, row.arrived, 30s));
        const QList<int> shown = shownParagraphs(*view);
        EXPECT_TRUE(shown.contains(first)) << "paragraph " << first << " left the screen: " << listed(shown);
        EXPECT_EQ(told.size(), 0) << "the relayout told a place";
        EXPECT_EQ(reports.size(), count) << "the relayout sent a place";
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// In a chapter of some MiB, a relayout from its last screen stays there: the next page back is
// in the chapter's last screens, not in its middle. A text size step there takes the page long
// enough to lay out that the reader says so.
TEST_F(EpubReaderViewTest, InALongChapterARelayoutStaysAtItsEndAndSaysItLaysOut)
{
    constexpr int paragraphs = 8000;
    auto view = makeView(sessionFor(test::bookWithNumberedParagraphs(paragraphs)));
    ASSERT_TRUE(waitUntilReady(*view));
    ReaderController &controller = view->controller();
    view->resize(640, 480);
    ASSERT_TRUE(laidOutAgain(
        *view, [&] { return view->size() == QSize(640, 480); }, 30s));

    // The chapter's last screen: one page back from the next chapter.
    controller.goTo(u"chapter-3.xhtml"_s);
    ASSERT_TRUE(
        test::spinUntil([&] { return controller.currentHref().value_or(QString()).contains(u"chapter-3"_s); }, 20s));
    controller.previousPage();
    ASSERT_TRUE(test::spinUntil(
        [&] {
            return !controller.moves().onItsWay() &&
                controller.currentHref().value_or(QString()).contains(u"chapter-2"_s);
        },
        120s));
    // The map of the book tells the place once it is made: made before the test goes on.
    ASSERT_TRUE(test::spinUntil([&] { return controller.locationsReady(); }, 120s));
    const QList<int> last = shownParagraphs(*view);
    ASSERT_TRUE(last.contains(paragraphs)) << listed(last);

    size_t count = reports.size();
    QSignalSpy told(&controller, &ReaderController::percentChanged);
    view->resize(760, 560);
    ASSERT_TRUE(laidOutAgain(
        *view, [&] { return view->size() == QSize(760, 560); }, 120s));
    EXPECT_EQ(told.size(), 0) << "the relayout told a place";
    EXPECT_EQ(reports.size(), count);
    const QList<int> resized = shownParagraphs(*view);
    EXPECT_TRUE(resized.contains(last.first())) << listed(resized);

    controller.previousPage();
    ASSERT_TRUE(test::spinUntil([&] { return reports.size() > count && !controller.moves().onItsWay(); }, 60s));
    const int reported = paragraphOf(reports.back().cfi);
    EXPECT_GT(reported, paragraphs - 100) << reports.back().cfi.toStdString();
    EXPECT_LE(reported, last.first());

    // A text size step: the words come while the page lays the long chapter out again, and go
    // once it is drawn, at the same place.
    const QList<int> before = shownParagraphs(*view);
    ASSERT_FALSE(before.isEmpty());
    count = reports.size();
    view->settings().increaseFontScale();
    EXPECT_TRUE(test::spinUntil([&] { return view->layingOutIndicator()->isVisible(); }, 60s))
        << "no words while the page laid out";
    ASSERT_TRUE(laidOutAgain(
        *view, [&] { return textSizeConfirmed(*view); }, 120s));
    EXPECT_FALSE(view->layingOutIndicator()->isVisible());
    const QList<int> after = shownParagraphs(*view);
    EXPECT_TRUE(after.contains(before.first())) << listed(after);
    EXPECT_EQ(reports.size(), count);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// In such a chapter a relayout (a window made smaller, a step of the text size) keeps the reader's
// place on screen, and tells nothing.
TEST_F(EpubReaderViewTest, ARelayoutOfAChapterThatChangesAfterItsFirstLayoutKeepsThePlaceOnScreen)
{
    constexpr int paragraphs = 600;
    auto view = makeView(sessionFor(bookOfGrowingChapter(paragraphs, 9)));
    ASSERT_TRUE(waitUntilReady(*view));
    ReaderController &controller = view->controller();
    const size_t count = reports.size();
    clickLink(*view, u"to-last"_s);
    ASSERT_TRUE(test::spinUntil(
        [&] { return shows(controller, u"chapter-2"_s) && reports.size() > count && !controller.moves().onItsWay(); },
        60s));
    const QString place = reports.back().cfi;
    ASSERT_TRUE(test::placeShown(*view, place)) << place.toStdString();
    struct Row {
        const char *name;
        std::function<void()> change;
        std::function<bool()> arrived;
    };
    const Row rows[] = {
        {"a smaller window", [&] { view->resize(640, 480); }, [&] { return view->size() == QSize(640, 480); }},
        {"text a step larger", [&] { view->settings().increaseFontScale(); }, [&] { return textSizeConfirmed(*view); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = reports.size();
        row.change();
        ASSERT_TRUE(laidOutAgain(*view, row.arrived, 60s));
        EXPECT_TRUE(test::placeShown(*view, place))
            << place.toStdString() << " not on " << listed(shownParagraphs(*view));
        EXPECT_EQ(reports.size(), before) << "the relayout sent a place";
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// A page turn and a change of the window's size within a frame of each other: the turn is made
// and sent, and the relayout for the new size keeps the screen it went to.
TEST_F(EpubReaderViewTest, APageTurnMadeAsTheWindowChangesSizeIsKept)
{
    auto view = makeView(sessionFor(test::bookWithNumberedParagraphs(400)));
    ASSERT_TRUE(test::spinUntil([&] { return view->controller().locationsReady() || !errors.isEmpty(); }, 60s));
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    ReaderController &controller = view->controller();
    controller.goTo(u"chapter-2.xhtml"_s);
    ASSERT_TRUE(
        test::spinUntil([&] { return shows(controller, u"chapter-2"_s) && !controller.moves().onItsWay(); }, 20s));

    const QSize sizes[] = {QSize(700, 520), QSize(640, 480)};
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const QList<int> before = shownParagraphs(*view);
        ASSERT_FALSE(before.isEmpty());
        const size_t count = reports.size();
        const QSize size = sizes[round % 2];
        controller.nextPage();
        view->resize(size);
        ASSERT_TRUE(laidOutAgain(
            *view, [&] { return view->size() == size; }, 30s));
        ASSERT_GT(reports.size(), count) << "the turn was not sent";
        const QString sent = reports.back().cfi;
        // The screen after the one shown, in whichever size the turn was made.
        EXPECT_GT(paragraphOf(sent), before.first()) << sent.toStdString() << " after " << listed(before);
        EXPECT_TRUE(test::placeShown(*view, sent))
            << sent.toStdString() << " not on " << listed(shownParagraphs(*view));
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

} // namespace
} // namespace tobrin
