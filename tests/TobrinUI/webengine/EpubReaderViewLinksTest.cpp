#include "EpubReaderViewFixture.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

// A chapter in the middle of the book: a link to the next chapter on the first line, a mail
// link under it and plain text under that, each starting at the page's leading edge.
QByteArray linkedBook()
{
    QList<test::FixtureChapter> chapters;
    for (int i = 1; i <= 3; ++i) {
        QString body = u"<h1>Chapter %1</h1>\n"_s.arg(i);
        if (i == 2) {
            body += u"<p><a id=\"next\" href=\"chapter-3.xhtml\">Onwards to the third chapter</a></p>\n"
                    "<p><a id=\"mail\" href=\"mailto:author@example.org\">Write to the author</a></p>\n"
                    "<p id=\"plain\">Plain words at the start of a line.</p>\n"_s;
        }
        body += u"<p>Words of chapter %1.</p>\n"_s.arg(i).repeated(40);
        chapters.append({u"chapter-%1.xhtml"_s.arg(i), test::chapterDocument(u"Chapter %1"_s.arg(i), body)});
    }
    return test::makeZip(test::fixtureBookEntries(chapters));
}

TEST_F(EpubReaderViewTest, ALinkAtThePagesEdgeIsFollowedAndPlainTextThereTurnsThePage)
{
    auto view = makeView(sessionFor(linkedBook()));
    ASSERT_TRUE(waitUntilReady(*view));
    view->controller().goTo(u"chapter-2.xhtml"_s);
    ASSERT_TRUE(test::spinUntil(
        [&] { return view->controller().currentHref().value_or(QString()).contains(u"chapter-2"_s); }, 20s));
    QWidget *page = view->webView()->focusProxy();
    ASSERT_NE(page, nullptr);

    // The mail link does nothing: the chapter stays, whole.
    const QJsonObject mail = evaluateJson(*view, QString(boxProbe).replace(u"ID"_s, u"mail"_s));
    ASSERT_LT(mail.value(u"x"_s).toDouble(), mail.value(u"width"_s).toDouble() * 0.25);
    clickAt(page, leadingPointOf(mail));
    test::spinFor(800ms);
    EXPECT_TRUE(view->controller().currentHref().value_or(QString()).contains(u"chapter-2"_s));
    EXPECT_EQ(evaluateJson(*view, QString(boxProbe).replace(u"ID"_s, u"mail"_s)).value(u"text"_s),
              mail.value(u"text"_s));

    // The link in the leading quarter leads on, and the page does not turn back as well.
    const QJsonObject next = evaluateJson(*view, QString(boxProbe).replace(u"ID"_s, u"next"_s));
    ASSERT_LT(next.value(u"x"_s).toDouble(), next.value(u"width"_s).toDouble() * 0.25);
    clickAt(page, leadingPointOf(next));
    ASSERT_TRUE(test::spinUntil(
        [&] { return view->controller().currentHref().value_or(QString()).contains(u"chapter-3"_s); }, 20s));
    test::spinFor(800ms);
    EXPECT_TRUE(view->controller().currentHref().value_or(QString()).contains(u"chapter-3"_s));

    // Plain text in the leading quarter turns the page back.
    view->controller().goTo(u"chapter-2.xhtml"_s);
    ASSERT_TRUE(test::spinUntil(
        [&] { return view->controller().currentHref().value_or(QString()).contains(u"chapter-2"_s); }, 20s));
    const QJsonObject plain = evaluateJson(*view, QString(boxProbe).replace(u"ID"_s, u"plain"_s));
    // A click within a second of a followed link is taken as that link's; this one is not.
    test::spinFor(1200ms);
    clickAt(page, leadingPointOf(plain));
    EXPECT_TRUE(test::spinUntil(
        [&] { return view->controller().currentHref().value_or(QString()).contains(u"chapter-1"_s); }, 20s));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(EpubReaderViewTest, NestedContentsWithRepeatedIdsShowEveryEntryAtItsDepthAndSayWhichLeadNowhere)
{
    // As a real manual had it: nearly every entry nested under the first, all with one id.
    QList<test::FixtureChapter> chapters;
    QString points;
    QStringList expected;
    QList<int> depths;
    for (int i = 1; i <= 6; ++i) {
        chapters.append({u"part-%1.xhtml"_s.arg(i),
                         test::chapterDocument(u"Part %1"_s.arg(i), u"<p>Text of part %1.</p>"_s.arg(i))});
    }
    const auto point = [](int i, const QString &inner) {
        return u"<navPoint id=\"same\" playOrder=\"%1\"><navLabel><text>Part %1</text></navLabel>"
               "<content src=\"part-%1.xhtml\"/>%2</navPoint>\n"_s.arg(i)
                   .arg(inner);
    };
    // Part 1 holds parts 2 to 5, part 4 holds part 5 deeper still; part 6 stands alone, and
    // part 7 names a file the book does not have.
    points = point(1, point(2, {}) + point(3, {}) + point(4, point(5, {}))) + point(6, {}) + point(7, {});
    expected = {u"Part 1"_s, u"Part 2"_s, u"Part 3"_s, u"Part 4"_s, u"Part 5"_s, u"Part 6"_s, u"Part 7"_s};
    depths = {0, 1, 1, 1, 2, 0, 0};
    const QByteArray ncx = (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
                            "<head></head><docTitle><text>Manual</text></docTitle>\n<navMap>\n"_s +
                            points + u"</navMap>\n</ncx>\n"_s)
                               .toUtf8();
    auto view = makeView(sessionFor(test::makeZip(test::fixtureBookEntries(chapters, ncx))));
    ASSERT_TRUE(waitUntilReady(*view));
    QStringList labels;
    QList<int> shownDepths;
    ASSERT_TRUE(test::spinUntil(
        [&] {
            view->controller().loadTOC();
            test::spinFor(100ms);
            labels.clear();
            shownDepths.clear();
            for (const ReaderTOCEntry &entry : view->controller().toc()) {
                labels << entry.label;
                shownDepths << entry.depth;
            }
            return labels == expected;
        },
        20s))
        << labels.join(u", "_s).toStdString();
    EXPECT_EQ(shownDepths, depths);
    view->controller().goTo(view->controller().toc().at(4).href);
    EXPECT_TRUE(test::spinUntil(
        [&] { return view->controller().currentHref().value_or(QString()).contains(u"part-5"_s); }, 20s));

    // The entry that leads nowhere says so in the sheet, which stays open; the others go.
    QList<bool> nowhere;
    for (const ReaderTOCEntry &entry : view->controller().toc())
        nowhere << entry.leadsNowhere;
    EXPECT_EQ(nowhere, (QList<bool>{false, false, false, false, false, false, true}));
    view->showContents();
    ReaderTOCView *sheet = view->contentsSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QListView *list = sheet->listView();
    const QModelIndex missing = sheet->model()->index(6);
    EXPECT_FALSE(missing.flags().testFlag(Qt::ItemIsEnabled));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(missing).center());
    test::spinFor(300ms);
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(sheet->note());
    EXPECT_EQ(sheet->note()->text(), u"This entry leads nowhere in the book."_s);
    EXPECT_TRUE(view->controller().currentHref().value_or(QString()).contains(u"part-5"_s));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(sheet->model()->index(5)).center());
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(test::spinUntil(
        [&] { return view->controller().currentHref().value_or(QString()).contains(u"part-6"_s); }, 20s));
}

// A book whose links and contents lead to numbered paragraphs. Chapter 1 links to the last and
// to a middle paragraph of chapter 2 (of `paragraphs`); chapter 3's first line holds a note mark
// leading to its last paragraph, the note. The contents lead to the same places.
QByteArray bookOfLinkedPlaces(int paragraphs, int markup = 0)
{
    const QString toLast = u"chapter-2.xhtml#p%1"_s.arg(paragraphs);
    const QString toMiddle = u"chapter-2.xhtml#p%1"_s.arg(paragraphs / 2);
    const QString chapterOne = u"<h1>Chapter 1</h1>\n<p><a id=\"to-last\" href=\"%1\">To the last words</a></p>\n"
                               "<p><a id=\"to-middle\" href=\"%2\">To the middle</a></p>\n"_s.arg(toLast, toMiddle) +
        u"<p>Chapter 1 is short.</p>\n"_s.repeated(10);
    const QString chapterTwo = u"<h1>Chapter 2</h1>\n"_s + numberedParagraphs(paragraphs, {}, markup);
    const QString chapterThree =
        u"<h1>Chapter 3</h1>\n"_s + numberedParagraphs(60, u"<a id=\"to-note\" href=\"#p60\">[1]</a> "_s);
    return bookWithContents(
        {
            {u"chapter-1.xhtml"_s, test::chapterDocument(u"Chapter 1"_s, chapterOne)},
            {u"chapter-2.xhtml"_s, test::chapterDocument(u"Chapter 2"_s, chapterTwo)},
            {u"chapter-3.xhtml"_s, test::chapterDocument(u"Chapter 3"_s, chapterThree)},
        },
        {
            {u"Chapter 1"_s, u"chapter-1.xhtml"_s},
            {u"Chapter 2"_s, u"chapter-2.xhtml"_s},
            {u"The last words"_s, toLast},
            {u"The middle"_s, toMiddle},
            {u"Chapter 3"_s, u"chapter-3.xhtml"_s},
            {u"The note"_s, u"chapter-3.xhtml#p60"_s},
        });
}

// A link followed in the page and an entry of the contents land on their target, wherever it
// lies in its chapter: the paragraph is on screen, and the place sent is that screen's (a place
// among a chapter's last screens was held to where the chapter's first measure ended).
TEST_F(EpubReaderViewTest, LinksAndContentsLandOnTheirTargetAndSendItsScreen)
{
    constexpr int paragraphs = 60;
    auto view = makeView(sessionFor(bookOfLinkedPlaces(paragraphs)));
    ASSERT_TRUE(waitUntilReady(*view));
    ReaderController &controller = view->controller();
    // A reader's larger text: the chapter first measured without it is shorter than half its
    // width, so a place in its middle is among the places held short too.
    for (int step = 0; step < 5; ++step)
        view->settings().increaseFontScale();
    ASSERT_TRUE(laidOutAgain(
        *view, [&] { return textSizeConfirmed(*view); }, 30s));
    struct Row {
        const char *name;
        QString from; // the chapter the reader is in
        std::function<void()> go;
        QString chapter;
        int paragraph;
    };
    const auto link = [&](QString id) { return [&, id] { clickLink(*view, id); }; };
    const auto entry = [&](QString label) {
        return [&, label] { test::pickInContents(view->menuActions(), *view, label); };
    };
    const Row rows[] = {
        {"a link to another chapter's last paragraph", u"chapter-1"_s, link(u"to-last"_s), u"chapter-2"_s, paragraphs},
        {"a link to another chapter's middle", u"chapter-1"_s, link(u"to-middle"_s), u"chapter-2"_s, paragraphs / 2},
        {"a note mark to its note at the chapter's end", u"chapter-3"_s, link(u"to-note"_s), u"chapter-3"_s, 60},
        {"the contents to a chapter's last paragraph", u"chapter-1"_s, entry(u"The last words"_s), u"chapter-2"_s,
         paragraphs},
        {"the contents to a chapter's middle", u"chapter-1"_s, entry(u"The middle"_s), u"chapter-2"_s, paragraphs / 2},
        {"the contents to the note of the chapter shown", u"chapter-3"_s, entry(u"The note"_s), u"chapter-3"_s, 60},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        controller.goTo(row.from + u".xhtml"_s);
        ASSERT_TRUE(
            test::spinUntil([&] { return shows(controller, row.from) && !controller.moves().onItsWay(); }, 20s));
        // The reader reads from the chapter's start a moment, as one does before a link.
        test::spinFor(300ms);
        const size_t count = reports.size();
        row.go();
        ASSERT_TRUE(test::spinUntil(
            [&] { return shows(controller, row.chapter) && reports.size() > count && !controller.moves().onItsWay(); },
            20s));
        const QList<int> shown = shownParagraphs(*view);
        EXPECT_TRUE(shown.contains(row.paragraph))
            << "paragraph " << row.paragraph << " not on screen: " << listed(shown);
        EXPECT_TRUE(test::placeShown(*view, reports.back().cfi))
            << "sent " << reports.back().cfi.toStdString() << " for a screen showing " << listed(shown);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// A link into a chapter of some MiB: the reader says it lays the chapter out, lands on the target
// once it is laid out, and the chapter the link was in is left as it was.
TEST_F(EpubReaderViewTest, ALinkIntoALongChapterSaysItLaysOutAndLandsOnItsTarget)
{
    // Some 3 MiB, half of it markup: the page lays out more than its text.
    constexpr int paragraphs = 9000;
    auto view = makeView(sessionFor(bookOfLinkedPlaces(paragraphs, 200)));
    ASSERT_TRUE(waitUntilReady(*view));
    ReaderController &controller = view->controller();
    ASSERT_TRUE(test::spinUntil([&] { return controller.hasPosition() && !controller.moves().onItsWay(); }, 20s));
    ASSERT_TRUE(shows(controller, u"chapter-1"_s));

    bool wordsShown = false;
    const QMetaObject::Connection watching =
        QObject::connect(&controller, &ReaderController::pageBusyChanged, view.get(),
                         [&] { wordsShown = wordsShown || controller.pageBusy(); });
    const size_t count = reports.size();
    clickLink(*view, u"to-last"_s);
    ASSERT_TRUE(test::spinUntil(
        [&] {
            wordsShown = wordsShown || view->layingOutIndicator()->isVisible();
            return shows(controller, u"chapter-2"_s) && reports.size() > count && !controller.moves().onItsWay();
        },
        180s));
    QObject::disconnect(watching);
    EXPECT_TRUE(wordsShown) << "no words while the page laid the chapter out";
    EXPECT_FALSE(view->layingOutIndicator()->isVisible());
    const QList<int> shown = shownParagraphs(*view);
    EXPECT_TRUE(shown.contains(paragraphs)) << listed(shown);
    EXPECT_TRUE(test::placeShown(*view, reports.back().cfi)) << reports.back().cfi.toStdString();
    EXPECT_TRUE(controller.partsLeftOut().isEmpty()) << controller.partsLeftOut().join(u' ').toStdString();

    // The chapter the link was in reads as before.
    controller.goTo(u"chapter-1.xhtml"_s);
    ASSERT_TRUE(
        test::spinUntil([&] { return shows(controller, u"chapter-1"_s) && !controller.moves().onItsWay(); }, 20s));
    EXPECT_TRUE(evaluate(*view, u"document.querySelector('#viewer iframe').contentDocument.body.textContent"_s)
                    .toString()
                    .contains(u"Chapter 1 is short."_s));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// A link and an entry of the contents into a chapter whose layout changes after its first one
// (its paragraphs laid out only as they near the screen, pictures of no given size between them)
// land on their target once the chapter has stopped changing: the paragraph is on screen, and the
// place sent is that screen's. Placed on the chapter's first layout, the target was pushed off the
// screen by the paragraphs laid out around it.
TEST_F(EpubReaderViewTest, LinksAndContentsIntoAChapterThatChangesAfterItsFirstLayoutLandOnTheTarget)
{
    constexpr int paragraphs = 600;
    auto view = makeView(sessionFor(bookOfGrowingChapter(paragraphs, 9)));
    ASSERT_TRUE(waitUntilReady(*view));
    ReaderController &controller = view->controller();
    struct Row {
        const char *name;
        std::function<void()> go;
    };
    const Row rows[] = {
        {"a link", [&] { clickLink(*view, u"to-last"_s); }},
        {"the contents", [&] { test::pickInContents(view->menuActions(), *view, u"The last words"_s); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        controller.goTo(u"chapter-1.xhtml"_s);
        ASSERT_TRUE(
            test::spinUntil([&] { return shows(controller, u"chapter-1"_s) && !controller.moves().onItsWay(); }, 20s));
        const size_t count = reports.size();
        row.go();
        ASSERT_TRUE(test::spinUntil(
            [&] {
                return shows(controller, u"chapter-2"_s) && reports.size() > count && !controller.moves().onItsWay();
            },
            60s));
        const QList<int> shown = shownParagraphs(*view);
        EXPECT_TRUE(shown.contains(paragraphs)) << "paragraph " << paragraphs << " not on screen: " << listed(shown);
        EXPECT_TRUE(test::placeShown(*view, reports.back().cfi))
            << "sent " << reports.back().cfi.toStdString() << " for a screen showing " << listed(shown);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

} // namespace
} // namespace tobrin
