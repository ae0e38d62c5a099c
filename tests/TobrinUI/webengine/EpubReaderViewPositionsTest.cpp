#include "EpubReaderViewFixture.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace tobrin::test;

TEST_F(EpubReaderViewTest, MakesTheBookLibrarysOwnLocationMapInSlicesAndKeepsIt)
{
    auto view = makeView(sessionFor(longBook()));
    ASSERT_TRUE(test::spinUntil([&] { return view->controller().locationsReady() || !errors.isEmpty(); }, 60s));
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    const QString kept = QDir(workspace().stableRoot(1)).filePath(u"locations.json"_s);
    ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(kept); }));

    // The map the book library makes of the same book in one go: for a book that forces no
    // break, the places are the same.
    evaluate(*view,
             u"(function () { var other = ePub('book/', { openAs: 'directory', replacements: 'none' });"
             "other.ready.then(function () { return other.locations.generate(1024); })"
             ".then(function (map) { window.libraryMap = JSON.stringify(map); }); })(); true"_s);
    QString libraryMap;
    ASSERT_TRUE(test::spinUntil(
        [&] {
            libraryMap = evaluate(*view, u"window.libraryMap"_s).toString();
            return !libraryMap.isEmpty();
        },
        30s));
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject keptMap = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(keptMap.value(u"map"_s).toInt(), 3);
    const QJsonArray made = keptMap.value(u"locations"_s).toArray();
    EXPECT_GT(made.size(), 4);
    EXPECT_EQ(made, QJsonDocument::fromJson(libraryMap.toUtf8()).array());
}

// A fraction as a server keeps it: a per-cent figure with `decimals` decimals, read back.
double keptByServer(double fraction, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(fraction * 100.0 * scale) / scale / 100.0;
}

// A place handed to another computer comes back as the screen it was reported from: every
// screen of the book, its figure kept to two and to four decimals of a per cent, lands where it
// was, as a jump and as the start of a fresh opening. The page's rule alone, for maps of other
// sizes: location p of n, so reported, lands on location p.
TEST_F(EpubReaderViewTest, EveryReportedPlaceLandsOnItsOwnScreenFromTheServersFigure)
{
    auto view = makeView(sessionFor(longBook()));
    ASSERT_TRUE(test::spinUntil([&] { return view->controller().locationsReady() || !errors.isEmpty(); }, 60s));
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    ReaderController &controller = view->controller();

    struct Screen {
        int location; // counted from 1, as the page reports it
        double fraction;
    };
    // Every screen, turned to as a reader does, until a turn no longer moves.
    std::vector<Screen> screens{Screen{controller.page(), controller.percent()}};
    QString shown = controller.currentCfi();
    for (int turned = 0; turned < 500; ++turned) {
        const size_t count = reports.size();
        view->nextPageAction()->trigger();
        if (!test::spinUntil([&] { return reports.size() > count; }, 2s) || reports.back().cfi == shown)
            break;
        shown = reports.back().cfi;
        if (controller.page() != screens.back().location) // a short screen may begin no location
            screens.push_back(Screen{controller.page(), controller.percent()});
    }
    ASSERT_GT(screens.size(), 8u);

    for (const int decimals : {2, 4}) {
        for (const Screen &screen : screens) {
            controller.goFraction(keptByServer(screen.fraction, decimals));
            EXPECT_TRUE(test::spinUntil([&] { return controller.page() == screen.location; }, 3s))
                << "location " << screen.location << " of " << controller.pages() << " kept to " << decimals
                << " decimals landed on " << controller.page();
        }
    }

    // A fresh opening at a figure lands the same way, once the locations are known.
    const Screen middle = screens[screens.size() / 2];
    ReaderSession reopened = sessionFor(longBook(), 2);
    reopened.startPercent = keptByServer(middle.fraction, 2);
    auto second = makeView(reopened);
    EXPECT_TRUE(test::spinUntil(
        [&] { return second->controller().locationsReady() && second->controller().page() == middle.location; }, 60s))
        << "opened at " << second->controller().page() << " for " << middle.location;

    // The rule itself: 3 of 7, 8 of 13, 31 of 59 and every other location of maps of several
    // sizes.
    QJsonArray asked;
    std::vector<int> expected;
    for (const int total : {1, 2, 7, 13, 59, 400, 4000}) {
        for (int location = 0; location <= total; ++location) {
            for (const int decimals : {2, 4}) {
                asked.append(QJsonArray{keptByServer(double(location) / total, decimals), total});
                expected.push_back(location);
            }
        }
    }
    const QString script = u"JSON.stringify(%1.map(function (c) { return window.tobrin.locationForFraction(c[0], "
                           "c[1]); }))"_s.arg(QString::fromUtf8(QJsonDocument(asked).toJson(QJsonDocument::Compact)));
    const QJsonArray landed = QJsonDocument::fromJson(evaluate(*view, script).toString().toUtf8()).array();
    ASSERT_EQ(landed.size(), qsizetype(expected.size()));
    for (qsizetype i = 0; i < landed.size(); ++i) {
        EXPECT_EQ(landed[i].toInt(-1), expected[std::size_t(i)])
            << asked[i].toArray()[0].toDouble() << " of " << asked[i].toArray()[1].toInt();
    }
    const QJsonArray ends =
        QJsonDocument::fromJson(evaluate(*view,
                                         u"JSON.stringify([[0, 59], [1, 59], [-1, 59], [7, 59], [0.5, 0], "
                                         "[NaN, 59]].map(function (c) { return "
                                         "window.tobrin.locationForFraction(c[0], c[1]); }))"_s)
                                    .toString()
                                    .toUtf8())
            .array();
    EXPECT_EQ(ends, (QJsonArray{0, 59, 0, 59, 0, 0}));
}

// Books the location map cannot read as a whole still report where the reader is, and the
// page turns while the map is made.
TEST_F(EpubReaderViewTest, PositionsAndPageTurnsDoNotWaitForTheWholeBook)
{
    struct Case {
        const char *name;
        QByteArray book;
    };
    const Case cases[] = {
        {"a chapter of 50 MB",
         test::bookWithChapter(
             3, 2,
             test::ZipPart{{},
                           test::chapterDocument(
                               u"Big"_s, u"<p>A very long chapter indeed.</p>\n"_s.repeated(50 * 1024 * 1024 / 36)),
                           true})},
        {"a chapter whose data is damaged",
         test::bookWithChapter(3, 2, test::ZipPart{{}, "<html>", true, 0, std::nullopt, QByteArray(64, '\xff')})},
        {"three hundred short chapters", test::bookWithChapter(300, 0, std::nullopt)},
    };
    qint64 bookID = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        errors.clear();
        auto view = makeView(sessionFor(c.book, ++bookID));
        // The first position comes before the whole book is mapped, with a fraction from the spine
        // (shown, not reported: the reader has not gone anywhere yet): it counts no pages. Told as
        // it arrives, whatever comes after it before the test looks.
        const ReaderController &controller = view->controller();
        std::optional<int> pagesAtFirstPosition;
        QObject::connect(&controller, &ReaderController::pagesChanged, view.get(), [&] {
            if (!pagesAtFirstPosition)
                pagesAtFirstPosition = controller.pages();
        });
        ASSERT_TRUE(waitUntilReady(*view));
        ASSERT_TRUE(test::spinUntil([&] { return !controller.currentCfi().isEmpty(); }, 20s));
        ASSERT_TRUE(pagesAtFirstPosition.has_value());
        EXPECT_EQ(*pagesAtFirstPosition, 0) << "positions waited for the whole book";
        EXPECT_TRUE(controller.currentCfi().startsWith(u"epubcfi("_s)) << controller.currentCfi().toStdString();

        // Page turns inside the first chapter go on while the map is made.
        view->activateWindow();
        view->webView()->setFocus();
        QWidget *page = view->webView()->focusProxy();
        ASSERT_TRUE(test::spinUntil([&] { return page && page->hasFocus(); }));
        for (int turn = 0; turn < 3; ++turn) {
            const size_t before = reports.size();
            QTest::keyClick(page, Qt::Key_Right);
            ASSERT_TRUE(test::spinUntil([&] { return reports.size() > before; }, 10s)) << "turn " << turn;
        }

        // The map ends, leaving out what it cannot read, and positions are then the map's.
        ASSERT_TRUE(test::spinUntil([&] { return view->controller().locationsReady(); }, 60s));
        const size_t before = reports.size();
        QTest::keyClick(page, Qt::Key_Left);
        ASSERT_TRUE(test::spinUntil([&] { return reports.size() > before; }, 10s));
        EXPECT_GT(view->controller().pages(), 0);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    }
}

} // namespace
} // namespace tobrin
