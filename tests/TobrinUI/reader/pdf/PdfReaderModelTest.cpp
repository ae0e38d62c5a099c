#include "PdfTestFiles.h"
#include "support/FakeBookBytes.h"
#include "support/TempFolderTest.h"

#include "reader/pdf/PdfOutlineReader.h"
#include "reader/pdf/PdfPageView.h"
#include "reader/pdf/PdfReaderModel.h"
#include "support/PreferenceStore.h"
#include "support/WaitFor.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tobrin {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Stands in for the reader chrome's fader: reports regions on demand.
class FakeRegionSource : public ReaderChrome {
public:
    void report(ReaderPointerRegion region) { reportRegion(region); }
    bool hasCallback() const { return hasRegionCallback(); }
};

class PdfReaderModelTest : public test::TempFolderTest {
protected:
    PdfReaderModelTest()
    {
        m_model.outlineReader().setHelperPath(QStringLiteral(TOBRIN_PDF_OUTLINE_HELPER));
        m_view.resize(800, 600);
        m_view.show();
    }

    QString pdfWithPages(int pageCount)
    {
        const QString path = pathIn(QStringLiteral("pages-%1.pdf").arg(pageCount));
        if (!QFile::exists(path))
            test::writePdf(path, pageCount);
        return path;
    }

    ReaderSession session(const QString &path, std::optional<int> startPage = {},
                          std::optional<double> startPercent = {}, std::optional<qint64> startPageCount = {})
    {
        return ReaderSession{7,
                             QStringLiteral("Book"),
                             QUrl::fromLocalFile(path),
                             ReaderFormat::pdf,
                             {},
                             {},
                             startPage,
                             startPercent,
                             startPageCount};
    }

    void attach(const ReaderSession &readerSession)
    {
        m_model.attach(&m_view, readerSession, [this](PdfProgressPayload payload) { m_reports.push_back(payload); });
    }

    // Lets the queued moves run; true when the view then shows `page` (counted from 1).
    bool settlesOn(int page)
    {
        QTest::qWait(20);
        return tobrin::test::waitFor([&] { return m_view.currentPage() == page - 1 && m_model.currentPage() == page; },
                                     2000);
    }

    std::shared_ptr<MemoryPreferenceStore> m_preferences = std::make_shared<MemoryPreferenceStore>();
    PdfReaderModel m_model{m_preferences};
    PdfPageView m_view;
    std::vector<PdfProgressPayload> m_reports;
};

TEST_F(PdfReaderModelTest, OpensATenPageBookAtItsStartPosition)
{
    struct Case {
        std::optional<int> startPage;
        std::optional<double> startPercent;
        int opens;
        std::optional<qint64> startPageCount = {}; // the count kept with the page
    };
    const std::vector<Case> cases{
        {4, {}, 4},
        // A page past the end was read in another file: without a fraction, nothing says where.
        {25, {}, 1},
        {0, {}, 1},
        {-3, {}, 1},
        {{}, 0.5, 5},    // page 5 of 10 is reported as 0.5, so 0.5 shows page 5 again
        {{}, 0.5001, 5}, // a figure a hair high (50.01 %): still page 5
        {{}, 0.51, 5},
        {{}, 0.56, 6},
        {{}, 0.04, 1},
        {{}, 0.95, 10},
        {{}, 1.0, 10},
        {{}, nan, 1},
        {{}, infinity, 1},
        {{}, -0.5, 1},
        {{}, 1e300, 10},
        {std::numeric_limits<int>::min(), {}, 1},
        {2, 0.9, 2}, // the page wins over the fraction
        {3, 0.3, 3}, // page 3 of this file's 10
        // A page kept as p ÷ n of a file of another count n (the server's file was replaced):
        // the fraction decides, never the old page held to the new end.
        {11, 11.0 / 12, 9}, // 9.17 pages: page 9
        {20, 20.0 / 24, 8},
        {6, 0.5, 5}, // a page within the new file is still another file's page
        {27, 0.9, 9},
        // The count kept with the page tells the file it was read in even when the fraction is
        // the server's, rounded, which no longer tells it.
        {6, 0.5455, 5, 11}, // page 6 of 11 (54.55 %) in a file of 10 pages
        {7, 0.6999, 7, 10},
    };
    const QString path = pdfWithPages(10);
    for (const Case &c : cases) {
        attach(session(path, c.startPage, c.startPercent, c.startPageCount));
        EXPECT_EQ(m_model.pageCount(), 10);
        EXPECT_TRUE(settlesOn(c.opens)) << "page " << c.startPage.value_or(-99) << " percent "
                                        << c.startPercent.value_or(-99) << " shows " << m_model.currentPage();
    }
}

TEST_F(PdfReaderModelTest, AViewOneUnitWideDefersTheStartUntilItIsLaidOut)
{
    m_view.resize(1, 600);
    attach(session(pdfWithPages(10), 5));
    QTest::qWait(50);
    EXPECT_EQ(m_model.currentPage(), 1);
    m_view.resize(800, 600);
    EXPECT_TRUE(settlesOn(5));
    // Once only: later layouts leave the page alone.
    m_model.goToPage(2);
    m_view.resize(700, 600);
    EXPECT_TRUE(settlesOn(2));
}

TEST_F(PdfReaderModelTest, ReportsThePagesTheReaderGoesToButNotThePlacesItIsPutAt)
{
    attach(session(pdfWithPages(10), 4));
    ASSERT_TRUE(settlesOn(4));
    // Where the book opened, and where a jump took it, are shown but not reported: the reader
    // went to neither, and sending them would move the position other computers left.
    m_model.jump(0.2);
    ASSERT_TRUE(settlesOn(2));
    struct Case {
        double percent;
        int page;
    };
    for (const Case c : {Case{0.999, 10}, Case{1.0, 10}, Case{1e300, 10}, Case{0.0, 1}, Case{-4, 1}}) {
        m_model.jump(c.percent);
        EXPECT_TRUE(settlesOn(c.page)) << c.percent;
    }
    EXPECT_TRUE(m_reports.empty());

    // A page the reader goes to is reported as its own fraction.
    m_model.goToPage(3);
    ASSERT_TRUE(settlesOn(3));
    ASSERT_FALSE(m_reports.empty());
    EXPECT_EQ(m_reports.back(), (PdfProgressPayload{3, 0.3}));
    m_model.goToPage(1);
    ASSERT_TRUE(settlesOn(1));
    EXPECT_EQ(m_reports.back(), (PdfProgressPayload{1, 0.1}));

    // The page shown already, and fractions that are no number, move nothing and report nothing.
    const size_t reports = m_reports.size();
    m_model.jump(0.05);
    m_model.jump(nan);
    m_model.jump(-infinity);
    QTest::qWait(30);
    EXPECT_EQ(m_reports.size(), reports);
    EXPECT_EQ(m_model.currentPage(), 1);

    m_model.stepForward();
    EXPECT_TRUE(settlesOn(2));
    EXPECT_EQ(m_reports.back(), (PdfProgressPayload{2, 0.2}));
    EXPECT_TRUE(m_model.canStepBack());
    m_model.stepBack();
    EXPECT_TRUE(settlesOn(1));
    EXPECT_FALSE(m_model.canStepBack());
    EXPECT_TRUE(m_model.canStepForward());
}

// The start is shown a moment after the view is laid out. A page the reader goes to, or a
// jump, in that moment stays where it went: the start comes too late to take the view back,
// and is never reported as a page the reader read.
TEST_F(PdfReaderModelTest, AMoveMadeBeforeTheStartIsShownStays)
{
    struct Case {
        const char *name;
        std::function<void(PdfReaderModel &)> move;
        int page;
        std::vector<PdfProgressPayload> reports;
    };
    const Case cases[] = {
        {"a page gone to", [](PdfReaderModel &model) { model.goToPage(3); }, 3, {PdfProgressPayload{3, 0.3}}},
        {"a step forward", [](PdfReaderModel &model) { model.stepForward(); }, 2, {PdfProgressPayload{2, 0.2}}},
        {"a jump", [](PdfReaderModel &model) { model.jump(0.5); }, 5, {}},
        {"a page key",
         [](PdfReaderModel &model) { QTest::keyClick(model.pdfView(), Qt::Key_Right); },
         2,
         {PdfProgressPayload{2, 0.2}}},
        {"a scroll to the third page",
         [](PdfReaderModel &model) {
             QScrollBar *bar = model.pdfView()->verticalScrollBar();
             bar->setValue(bar->value() + model.pdfView()->pageRectInViewport(2).top());
         },
         3,
         {PdfProgressPayload{3, 0.3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_reports.clear();
        attach(session(pdfWithPages(10), 8));
        ASSERT_EQ(m_model.currentPage(), 1) << "the start is shown only after the event loop runs";
        c.move(m_model);
        EXPECT_TRUE(settlesOn(c.page));
        QTest::qWait(30);
        EXPECT_EQ(m_model.currentPage(), c.page);
        EXPECT_EQ(m_reports, c.reports);
    }
}

TEST_F(PdfReaderModelTest, AJumpBeforeAttachIsAppliedThereAndSkipsTheStart)
{
    m_model.jump(0.55);
    attach(session(pdfWithPages(10), 2));
    EXPECT_TRUE(settlesOn(6));
    QTest::qWait(30);
    EXPECT_EQ(m_model.currentPage(), 6);
    EXPECT_TRUE(m_reports.empty()); // the jump's page is shown, not reported
}

TEST_F(PdfReaderModelTest, AFileThatIsNoPdfFailsWithoutPagesOutlineOrReports)
{
    const QString path = pathIn(QStringLiteral("not.pdf"));
    test::writeBytes(path, "plain text, not a PDF");
    attach(session(path, 3));
    EXPECT_TRUE(m_model.documentFailed());
    EXPECT_EQ(m_model.pageCount(), 0);
    m_model.jump(0.5);
    m_model.stepForward();
    m_model.zoomIn();
    QTest::qWait(50);
    EXPECT_TRUE(m_model.outline().empty());
    EXPECT_TRUE(m_reports.empty());
    // The layout menu still works.
    m_model.setDisplayMode(PdfDisplayModeOption::singlePage);
    EXPECT_EQ(m_view.displayMode(), PdfDisplayModeOption::singlePage);

    // A good file afterwards opens, at the jump kept meanwhile rather than at its start.
    attach(session(pdfWithPages(10), 3));
    EXPECT_FALSE(m_model.documentFailed());
    EXPECT_TRUE(settlesOn(5)); // 0.5 is page 5's own fraction
    EXPECT_TRUE(m_reports.empty());
}

// A PDF that a password keeps shut: its encryption dictionary's check value matches no
// password, the empty one included.
QByteArray lockedPdf()
{
    const QByteArray check = QByteArray(32, '\x5a').toHex();
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Filter /Standard /V 1 /R 2 /O <" + check + "> /U <" + check + "> /P -4 >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
        " /Root 1 0 R /Encrypt 4 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>] "
        ">>\nstartxref\n" +
        QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// A document a password keeps shut fails as one, loaded ahead or not; any other failure is no
// such case.
TEST_F(PdfReaderModelTest, APasswordProtectedPdfFailsAsSuch)
{
    const QString locked = pathIn(QStringLiteral("locked.pdf"));
    test::writeBytes(locked, lockedPdf());
    const QString notPdf = pathIn(QStringLiteral("not.pdf"));
    test::writeBytes(notPdf, "plain text, not a PDF");
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "loaded ahead" : "loaded on attaching");
        for (const QString &file : {locked, notPdf}) {
            PdfReaderModel model(m_preferences);
            model.outlineReader().setHelperPath(QStringLiteral(TOBRIN_PDF_OUTLINE_HELPER));
            if (ahead)
                model.preload(QUrl::fromLocalFile(file));
            model.attach(&m_view, session(file), {});
            EXPECT_TRUE(model.documentFailed());
            EXPECT_EQ(model.documentLocked(), file == locked) << file.toStdString();
        }
    }
}

TEST_F(PdfReaderModelTest, AttachOpensItsOwnFileWhateverWasLoadedAhead)
{
    const QString notPdf = pathIn(QStringLiteral("ahead-not.pdf"));
    test::writeBytes(notPdf, "plain text, not a PDF");
    const QString missing = pathIn(QStringLiteral("missing.pdf"));
    struct Case {
        const char *name;
        QString preloaded;
        QString attached;
        int pages; // 0: the document fails
    };
    const Case cases[] = {
        {"the same file", pdfWithPages(12), pdfWithPages(12), 12},
        {"another file", pdfWithPages(12), pdfWithPages(5), 5},
        {"a file that is no PDF, then a PDF", notPdf, pdfWithPages(5), 5},
        {"a PDF, then a file that is no PDF", pdfWithPages(12), notPdf, 0},
        {"a missing file", missing, missing, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PdfReaderModel model(m_preferences);
        model.outlineReader().setHelperPath(QStringLiteral(TOBRIN_PDF_OUTLINE_HELPER));
        model.preload(QUrl::fromLocalFile(c.preloaded));
        model.attach(&m_view, session(c.attached), {});
        EXPECT_EQ(model.documentFailed(), c.pages == 0);
        EXPECT_EQ(model.pageCount(), c.pages);
        EXPECT_EQ(m_view.pageCount(), c.pages);
        if (c.pages > 0) {
            // The document handed over from the loading thread is used and owned here.
            ASSERT_NE(m_view.document(), nullptr);
            EXPECT_EQ(m_view.document()->thread(), model.thread());
            EXPECT_EQ(m_view.document()->parent(), &model);
        }
    }

    // A load started for a reader that is closed before it opens the book is let go with it.
    {
        PdfReaderModel model(m_preferences);
        model.preload(QUrl::fromLocalFile(pdfWithPages(12)));
    }
}

TEST_F(PdfReaderModelTest, ReadsTheOutlineAndHasNoneForALoopingOne)
{
    const QString good = pathIn(QStringLiteral("outlined.pdf"));
    test::writeBytes(good,
                     test::makePdf(QStringLiteral("B"), 4,
                                   test::PdfOutlineTree::fromEntries(
                                       {{QStringLiteral("One"), 0, 0}, {QStringLiteral("Two"), 1, 3}})));
    QSignalSpy outlineChanged(&m_model, &PdfReaderModel::outlineChanged);
    attach(session(good));
    ASSERT_TRUE(outlineChanged.wait(20000));
    ASSERT_EQ(m_model.outline().size(), 2u);
    EXPECT_EQ(m_model.outline()[1].pageIndex, 3);

    test::PdfOutlineTree loop;
    loop.items = {{QStringLiteral("A"), 0, -1, -1, -1, 1}, {QStringLiteral("B"), 1, -1, -1, -1, 0}};
    loop.first = 0;
    loop.last = 1;
    const QString looping = pathIn(QStringLiteral("looping.pdf"));
    test::writeBytes(looping, test::makePdf(QStringLiteral("L"), 4, loop));
    m_model.outlineReader().setTimeLimit(std::chrono::milliseconds(1500));
    attach(session(looping, 2));
    EXPECT_TRUE(m_model.outline().empty());
    EXPECT_FALSE(m_model.documentFailed());
    EXPECT_TRUE(settlesOn(2));
    EXPECT_TRUE(tobrin::test::waitFor([&] { return !m_model.outlineReader().isReading(); }, 20000));
    EXPECT_TRUE(m_model.outline().empty());
}

TEST_F(PdfReaderModelTest, ALayoutChangeKeepsThePageAndFits)
{
    attach(session(pdfWithPages(60), 42));
    ASSERT_TRUE(settlesOn(42));
    for (const PdfDisplayModeOption option :
         {PdfDisplayModeOption::singlePage, PdfDisplayModeOption::twoUpContinuous, PdfDisplayModeOption::continuous}) {
        m_model.zoomIn();
        EXPECT_FALSE(m_model.autoScalesOn());
        m_model.setDisplayMode(option);
        EXPECT_EQ(m_view.displayMode(), option);
        EXPECT_TRUE(settlesOn(42)) << rawValue(option).toStdString() << " shows " << m_model.currentPage();
        EXPECT_TRUE(m_model.autoScalesOn());
        EXPECT_DOUBLE_EQ(m_view.scaleFactor(), m_view.scaleFactorForSizeToFit());
        EXPECT_EQ(m_preferences->stringValue(PdfDisplayModePreference::key), rawValue(option));
    }
}

TEST_F(PdfReaderModelTest, ZoomsInStepsWithinItsLimitsAndShowsActualSize)
{
    attach(session(pdfWithPages(3)));
    m_model.actualSize();
    EXPECT_DOUBLE_EQ(m_view.scaleFactor(), 1.0);
    EXPECT_FALSE(m_model.autoScalesOn());

    m_model.zoomIn();
    EXPECT_DOUBLE_EQ(m_view.scaleFactor(), 1.25);
    for (int i = 0; i < 20; ++i)
        m_model.zoomIn();
    EXPECT_DOUBLE_EQ(m_view.scaleFactor(), PdfPageView::maximumScale);
    EXPECT_FALSE(m_model.canZoomIn());
    EXPECT_TRUE(m_model.canZoomOut());
    for (int i = 0; i < 40; ++i)
        m_model.zoomOut();
    EXPECT_DOUBLE_EQ(m_view.scaleFactor(), PdfPageView::minimumScale);
    EXPECT_FALSE(m_model.canZoomOut());

    m_model.setZoomToFit(true);
    EXPECT_TRUE(m_model.autoScalesOn());
    EXPECT_DOUBLE_EQ(m_view.scaleFactor(), m_view.scaleFactorForSizeToFit());
    m_view.resize(500, 600);
    EXPECT_DOUBLE_EQ(m_view.scaleFactor(), m_view.scaleFactorForSizeToFit());
    m_model.setZoomToFit(false);
    EXPECT_FALSE(m_model.autoScalesOn());
    m_view.resize(900, 600);
    EXPECT_NE(m_view.scaleFactor(), m_view.scaleFactorForSizeToFit());
}

TEST_F(PdfReaderModelTest, TheStoredLayoutIsReadExactlyAndWrittenOnlyByAChoice)
{
    struct Case {
        std::optional<PreferenceValue> stored;
        PdfDisplayModeOption opens;
    };
    const std::vector<Case> cases{
        {std::nullopt, PdfDisplayModeOption::continuous},
        {QStringLiteral("singlePage"), PdfDisplayModeOption::singlePage},
        {QStringLiteral("twoUpContinuous"), PdfDisplayModeOption::twoUpContinuous},
        {QStringLiteral("SinglePage"), PdfDisplayModeOption::continuous},
        {QStringLiteral(" singlePage"), PdfDisplayModeOption::continuous},
        {true, PdfDisplayModeOption::continuous},
        {qint64(1), PdfDisplayModeOption::continuous},
    };
    for (const Case &c : cases) {
        auto preferences = std::make_shared<MemoryPreferenceStore>();
        if (c.stored)
            preferences->setValue(PdfDisplayModePreference::key, *c.stored);
        PdfReaderModel model(preferences);
        EXPECT_EQ(model.displayMode(), c.opens);
        // Choosing the layout already shown stores nothing: an unreadable value stays.
        QSignalSpy changed(&model, &PdfReaderModel::displayModeChanged);
        model.setDisplayMode(c.opens);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(preferences->value(PdfDisplayModePreference::key), c.stored);
    }

    auto preferences = std::make_shared<MemoryPreferenceStore>();
    PdfReaderModel model(preferences);
    model.setDisplayMode(PdfDisplayModeOption::twoUpContinuous);
    EXPECT_EQ(preferences->stringValue(PdfDisplayModePreference::key), QStringLiteral("twoUpContinuous"));
    EXPECT_EQ(PdfReaderModel(preferences).displayMode(), PdfDisplayModeOption::twoUpContinuous);
}

TEST_F(PdfReaderModelTest, EdgeHoverFollowsTheFaderInUse)
{
    FakeRegionSource own;
    FakeRegionSource window;
    m_model.setToolbarFader(&own);
    EXPECT_FALSE(own.hasCallback()); // only attach installs it
    attach(session(pdfWithPages(3)));
    EXPECT_TRUE(own.hasCallback());

    QSignalSpy hoverChanged(&m_model, &PdfReaderModel::edgeHoverChanged);
    struct Step {
        ReaderPointerRegion region;
        std::optional<ReaderPointerRegion> hover;
        int changes;
    };
    const std::vector<Step> steps{
        {ReaderPointerRegion::leading, ReaderPointerRegion::leading, 1},
        {ReaderPointerRegion::leading, ReaderPointerRegion::leading, 1},
        {ReaderPointerRegion::trailing, ReaderPointerRegion::trailing, 2},
        {ReaderPointerRegion::top, std::nullopt, 3},
        {ReaderPointerRegion::leading, ReaderPointerRegion::leading, 4},
        {ReaderPointerRegion::bottom, std::nullopt, 5},
        {ReaderPointerRegion::inside, std::nullopt, 5},
    };
    for (const Step &step : steps) {
        own.report(step.region);
        EXPECT_EQ(m_model.edgeHover(), step.hover);
        EXPECT_EQ(hoverChanged.count(), step.changes);
    }

    // The reader window's fader takes the callback over, and gives it back when it goes.
    own.report(ReaderPointerRegion::leading);
    window.report(ReaderPointerRegion::trailing);
    m_model.setChromeOverride(&window);
    EXPECT_FALSE(own.hasCallback());
    EXPECT_EQ(m_model.edgeHover(), ReaderPointerRegion::trailing);
    own.report(ReaderPointerRegion::top);
    EXPECT_EQ(m_model.edgeHover(), ReaderPointerRegion::trailing);
    m_model.setChromeOverride(nullptr);
    EXPECT_TRUE(own.hasCallback());
    EXPECT_EQ(m_model.edgeHover(), std::nullopt);
}

} // namespace
} // namespace tobrin
