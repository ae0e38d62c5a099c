#include "reader/epub/EpubReaderView.h"
#include "reader/ReaderBottomBar.h"
#include "reader/ReaderSettings.h"
#include "reader/ReaderTOCModel.h"
#include "reader/ReaderTOCView.h"
#include "reader/epub/ReaderBookWork.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReaderWebView.h"
#include "reader/epub/ReaderWorkspace.h"
#include "support/OffThread.h"
#include "support/PreferenceStore.h"

#include "BookFixtures.h"
#include "EpubViewFixture.h"
#include "support/FakeBookBytes.h"
#include "support/RunTask.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::laidOutAgain;
using test::listed;
using test::paragraphOf;
using test::shownParagraphs;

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

// A reader view on one book in a fresh cache folder, recording what it tells its host.
class EpubReaderViewTest : public test::EpubViewFixture {
public:
    static QByteArray longBook() { return test::makeEpub(u"urn:test"_s, u"Long Book"_s, {}, 4, 24); }

    // Waits for the next position report after `count` reports and returns its CFI.
    QString nextCfiAfter(size_t count)
    {
        EXPECT_TRUE(test::spinUntil([&] { return reports.size() > count; }, 20s));
        return reports.size() > count ? reports.back().cfi : QString();
    }

    // Runs `script` in the view's page and returns its value.
    static QVariant evaluate(EpubReaderView &view, const QString &script)
    {
        return test::runInPage(*view.webView(), script);
    }

    // The same, for a script giving JSON text.
    static QJsonObject evaluateJson(EpubReaderView &view, const QString &script)
    {
        return QJsonDocument::fromJson(evaluate(view, script).toString().toUtf8()).object();
    }

    bool waitUntilReady(EpubReaderView &view)
    {
        const bool settled = test::spinUntil([&] { return view.controller().isReady() || !errors.isEmpty(); }, 60s);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        return settled && errors.isEmpty();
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

// Where an element of the chapter shown lies in the view: a point near its leading edge.
QPoint leadingPointOf(const QJsonObject &box)
{
    return QPoint(int(box.value(u"x"_s).toDouble()) + 4, int(box.value(u"y"_s).toDouble()));
}

// A click of the user's at `point` of the page.
void clickAt(QWidget *page, QPoint point)
{
    QTest::mouseMove(page, point);
    test::spinFor(std::chrono::milliseconds(50));
    QTest::mouseClick(page, Qt::LeftButton, {}, point);
}

const QString boxProbe = uR"((function (id) {
    var frame = document.querySelector("#viewer iframe");
    var outer = frame.getBoundingClientRect();
    var box = frame.contentDocument.getElementById(id).getBoundingClientRect();
    return JSON.stringify({ x: outer.left + box.left, y: outer.top + box.top + box.height / 2, width: window.innerWidth,
                            text: frame.contentDocument.body.textContent.length });
})("ID"))"_s;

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

// Whether the page has confirmed the text size the reader's settings now hold.
bool textSizeConfirmed(EpubReaderView &view)
{
    static const QRegularExpression scale(u"\"fontScale\":([0-9.eE+-]+)"_s);
    const QRegularExpressionMatch match = scale.match(view.controller().lastAppliedJSON().value_or(QString()));
    return match.hasMatch() && std::abs(match.captured(1).toDouble() - view.settings().fontScale()) < 1e-9;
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

// `count` numbered paragraphs ("p1", "p2", …) of lengths that vary, the first of them starting
// with `mark`, each with `markup` bytes of markup that shows nothing.
QString numberedParagraphs(int count, const QString &mark = {}, int markup = 0)
{
    const QString unseen = markup > 0 ? u" data-note=\"%1\""_s.arg(QString(markup, u'x')) : QString();
    QString text;
    text.reserve(qsizetype(count) * (200 + markup));
    for (int n = 1; n <= count; ++n) {
        text += u"<p id=\"p%1\"%3>%2Paragraph %1. "_s.arg(n).arg(n == 1 ? mark : QString(), unseen) +
            u"The story goes on a little further. "_s.repeated(1 + n % 7) + u"</p>\n"_s;
    }
    return text;
}

// A book of `chapters` whose contents (an NCX file) list `entries` (a label and an address each),
// with `pictures` (PNG entries) listed in its package besides.
QByteArray bookWithContents(const QList<test::FixtureChapter> &chapters,
                            const QList<std::pair<QString, QString>> &entries,
                            const QList<test::ZipPart> &pictures = {})
{
    QString points;
    int order = 0;
    for (const auto &[label, href] : entries) {
        ++order;
        points += u"<navPoint id=\"n%1\" playOrder=\"%1\"><navLabel><text>%2</text></navLabel>"
                  "<content src=\"%3\"/></navPoint>\n"_s.arg(order)
                      .arg(label, href);
    }
    const QByteArray ncx = (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
                            "<head></head><docTitle><text>Places</text></docTitle>\n<navMap>\n"_s +
                            points + u"</navMap>\n</ncx>\n"_s)
                               .toUtf8();
    QList<test::ZipPart> parts = test::fixtureBookEntries(chapters, ncx);
    QByteArray items;
    for (qsizetype n = 0; n < pictures.size(); ++n) {
        const QString href = pictures[n].name.mid(pictures[n].name.indexOf(u'/') + 1);
        items += u"<item id=\"picture-%1\" href=\"%2\" media-type=\"image/png\"/>\n"_s.arg(n + 1).arg(href).toUtf8();
    }
    for (test::ZipPart &part : parts) {
        part.deflate = part.name.endsWith(u".xhtml"_s);
        if (part.name == u"OEBPS/content.opf"_s)
            part.data.replace("</manifest>", items + "</manifest>");
    }
    parts += pictures;
    return test::makeZip(parts);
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

// A picture of `size` as PNG bytes: noise, so that it packs to about its pixels' size and takes
// its time to read and decode.
QByteArray pictureBytes(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 state = 2463534242u;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            line[x] = 0xff000000u | (state & 0xffffffu);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return bytes;
}

// A book whose chapter 2 changes its layout after its first one: its style lays each of its
// `paragraphs` numbered paragraphs out only once it nears the screen (until then it stands a pixel
// high), and `pictures` of the book's own stand between them, given no size (every third a large
// one). Chapter 1 links to the last paragraph ("to-last"), and the contents lead there ("The last
// words").
QByteArray bookOfGrowingChapter(int paragraphs, int pictures)
{
    const QString toLast = u"chapter-2.xhtml#p%1"_s.arg(paragraphs);
    const QString chapterOne =
        u"<h1>Chapter 1</h1>\n<p><a id=\"to-last\" href=\"%1\">To the last words</a></p>\n"_s.arg(toLast) +
        u"<p>Chapter 1 is short.</p>\n"_s.repeated(10);
    QString chapterTwo = u"<h1>Chapter 2</h1>\n"_s;
    QList<test::ZipPart> more;
    const QStringList numbered = numberedParagraphs(paragraphs).split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype n = 0; n < numbered.size(); ++n) {
        chapterTwo += numbered[n] + u'\n';
        if ((n + 1) * pictures / numbered.size() > n * pictures / numbered.size()) {
            const QString name = u"pictures/picture-%1.png"_s.arg(more.size() + 1);
            chapterTwo += u"<p><img src=\"%1\" alt=\"\"/></p>\n"_s.arg(name);
            more.append(test::ZipPart(u"OEBPS/"_s + name,
                                      pictureBytes(more.size() % 3 == 0 ? QSize(1600, 1200) : QSize(320, 240))));
        }
    }
    QByteArray chapterTwoDocument = test::chapterDocument(u"Chapter 2"_s, chapterTwo);
    chapterTwoDocument.replace(
        "</title>", "</title><style>p { content-visibility: auto; contain-intrinsic-size: auto 1px; }</style>");
    return bookWithContents(
        {
            {u"chapter-1.xhtml"_s, test::chapterDocument(u"Chapter 1"_s, chapterOne)},
            {u"chapter-2.xhtml"_s, chapterTwoDocument},
        },
        {
            {u"Chapter 1"_s, u"chapter-1.xhtml"_s},
            {u"Chapter 2"_s, u"chapter-2.xhtml"_s},
            {u"The last words"_s, toLast},
        },
        more);
}

bool shows(const ReaderController &controller, const QString &file)
{
    return controller.currentHref().value_or(QString()).contains(file);
}

// Clicks the link `id` of the chapter shown, as the user does.
void clickLink(EpubReaderView &view, const QString &id)
{
    const QJsonObject box =
        QJsonDocument::fromJson(
            test::runInPage(*view.webView(), QString(boxProbe).replace(u"ID"_s, id)).toString().toUtf8())
            .object();
    ASSERT_FALSE(box.isEmpty()) << id.toStdString();
    clickAt(view.webView()->focusProxy(), leadingPointOf(box));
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
