/*
 * Opens a PdfReaderView on files written to a temporary folder and checks its toolbar, failure
 * view, outline popover, jumps and edge arrows. The fixture wraps a file in a session, and open()
 * joins a reader to a toolbar and a fake window chrome. The reader's callbacks land in reports,
 * errors and jumpsHandled, which carry over when a test opens a second reader. Page moves and
 * outline reading finish while events are processed, so tests wait with settlesOn() or
 * outlineRead() before checking what depends on them.
 */
#include "PdfTestFiles.h"
#include "support/FakeBookBytes.h"
#include "support/FocusMarks.h"
#include "support/TempFolderTest.h"

#include "reader/ReaderToolbarFader.h"
#include "reader/ReaderTrailingToolbar.h"
#include "reader/pdf/PdfOutlinePopover.h"
#include "reader/pdf/PdfOutlineReader.h"
#include "reader/pdf/PdfPageView.h"
#include "reader/pdf/PdfReaderView.h"
#include "support/PreferenceStore.h"
#include "support/WaitFor.h"

#include <QActionGroup>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

// Lets the reader's view report pointer regions the way the window's fader would.
class FakeWindowChrome : public ReaderToolbarFader {
public:
    FakeWindowChrome()
        : ReaderToolbarFader(Scope::embedded)
    {
    }
    void report(ReaderPointerRegion region) { reportRegion(region); }
};

class PdfReaderViewTest : public test::TempFolderTest {
protected:
    QString pdfWithPages(int pageCount)
    {
        // The page count is part of the name, so a second call with the same count in one test
        // reuses the file instead of writing it again.
        const QString path = pathIn(u"pages-%1.pdf"_s.arg(pageCount));
        if (!QFile::exists(path))
            test::writePdf(path, pageCount);
        return path;
    }

    QString pdfWithOutline(const QList<test::PdfOutlineTree::Entry> &entries, int pageCount = 10)
    {
        // The name is fixed, so a later call in the same test overwrites the earlier file. In the
        // entries, the first number is the depth and the second the zero-based page index.
        const QString path = pathIn(u"outlined.pdf"_s);
        test::writeBytes(path, test::makePdf(u"Outlined"_s, pageCount, test::PdfOutlineTree::fromEntries(entries)));
        return path;
    }

    ReaderSession session(const QString &path, std::optional<int> startPage = {})
    {
        // The book ID is 7, which is what the jump test relies on: a ReaderJump with 7 is for this
        // book, one with 8 is not. The start page counts from 1.
        return ReaderSession{7, u"Book"_s, QUrl::fromLocalFile(path), ReaderFormat::pdf, {}, {}, startPage, {}};
    }

    // Makes and shows the reader with its toolbar, as a reader window does.
    PdfReaderView &open(const ReaderSession &readerSession, std::optional<ReaderJump> jump = {})
    {
        PdfReaderView::Callbacks callbacks{
            [this](PdfProgressPayload payload) { reports.push_back(payload); },
            [this] { ++jumpsHandled; },
            [this](const QString &message) { errors.append(message); },
        };
        // A second call destroys the earlier reader here, while the toolbar it was attached to
        // still exists. References returned by earlier calls are dead from then on.
        m_reader = std::make_unique<PdfReaderView>(readerSession, jump, callbacks, m_preferences);
        m_reader->model()->outlineReader().setHelperPath(QStringLiteral(TOBRIN_PDF_OUTLINE_HELPER));
        m_toolbar = std::make_unique<ReaderTrailingToolbar>();
        m_reader->attachToolbar(m_toolbar.get());
        m_reader->setWindowChrome(&m_chrome);
        m_reader->resize(800, 600);
        m_toolbar->show();
        m_reader->show();
        return *m_reader;
    }

    bool settlesOn(int page)
    {
        // Runs the event loop briefly first, so that a move still under way is not missed because
        // the old page happens to match.
        QTest::qWait(20);
        // The model counts pages from 1 and the page view from 0, and both must agree:
        // settlesOn(12) needs 12 and 11. When the page is never reached, this takes the full two
        // seconds.
        return tobrin::test::waitFor(
            [&] { return m_reader->model()->currentPage() == page && m_reader->pageView()->currentPage() == page - 1; },
            2000);
    }

    bool outlineRead()
    {
        // True means only that no reading is in progress, not that an outline was found; a PDF
        // without one passes too.
        return tobrin::test::waitFor([&] { return !m_reader->model()->outlineReader().isReading(); }, 20000);
    }

    std::shared_ptr<MemoryPreferenceStore> m_preferences = std::make_shared<MemoryPreferenceStore>();
    // Members are destroyed in reverse order, so the reader goes before the toolbar and the chrome
    // whose pointers it was given.
    FakeWindowChrome m_chrome;
    std::unique_ptr<ReaderTrailingToolbar> m_toolbar;
    std::unique_ptr<PdfReaderView> m_reader;
    std::vector<PdfProgressPayload> reports;
    int jumpsHandled = 0;
    QStringList errors;
};

TEST_F(PdfReaderViewTest, TheToolbarShowsContentsOnlyWithAnOutlineAndThePageLabelOnlyWithPages)
{
    PdfReaderView &reader = open(session(pdfWithPages(340), 12));
    ASSERT_TRUE(settlesOn(12));
    ASSERT_TRUE(outlineRead());
    EXPECT_FALSE(reader.contentsButton()->isVisible());
    EXPECT_FALSE(reader.contentsAction()->isEnabled());
    EXPECT_TRUE(reader.zoomOutButton()->isVisible());
    EXPECT_TRUE(reader.zoomInButton()->isVisible());
    EXPECT_TRUE(reader.viewOptionsButton()->isVisible());
    ASSERT_TRUE(reader.pageLabel()->isVisible());
    EXPECT_EQ(reader.pageLabel()->text(), u"12 of 340"_s);
    EXPECT_FALSE(reader.failureView()->isVisible());
    EXPECT_EQ(m_chrome.title(), u"Book"_s);

    // The window's View menu gets the zoom keys.
    EXPECT_EQ(reader.zoomInAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Plus));
    EXPECT_EQ(reader.zoomOutAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Minus));
    EXPECT_EQ(reader.actualSizeAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
    EXPECT_TRUE(reader.viewMenuActions().contains(reader.zoomToFitAction()));
    // Actual size and fitting exclude each other: choosing scale 1.0 must also uncheck the fit
    // action.
    reader.actualSizeAction()->trigger();
    EXPECT_FALSE(reader.zoomToFitAction()->isChecked());
    EXPECT_DOUBLE_EQ(reader.pageView()->scaleFactor(), 1.0);

    // This replaces the first reader, so the checks below go through m_reader and no longer
    // through the reference above.
    open(session(pdfWithOutline({{u"One"_s, 0, 0}, {u"Two"_s, 1, 3}})));
    ASSERT_TRUE(outlineRead());
    EXPECT_TRUE(m_reader->contentsButton()->isVisible());
    EXPECT_TRUE(m_reader->contentsAction()->isEnabled());
}

TEST_F(PdfReaderViewTest, AFileThatIsNoPdfShowsTheFailureAndKeepsTheMenu)
{
    const QString path = pathIn(u"not.pdf"_s);
    test::writeBytes(path, "This is plain text, not a PDF.\n");
    PdfReaderView &reader = open(session(path));
    // No wait is needed: the failure must already show when open() returns.
    EXPECT_TRUE(reader.failureView()->isVisible());
    const auto *title = reader.failureView()->findChild<QLabel *>(u"pdfFailureTitle"_s);
    const auto *description = reader.failureView()->findChild<QLabel *>(u"pdfFailureDescription"_s);
    ASSERT_TRUE(title && description);
    EXPECT_EQ(title->text(), u"Can\u2019t Open PDF"_s);
    EXPECT_EQ(description->text(), u"The file couldn\u2019t be loaded as a PDF."_s);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    // Comparing the whole list also proves that the error was reported exactly once, in the words
    // shown to the user.
    EXPECT_EQ(errors, QStringList{description->text()});

    EXPECT_FALSE(reader.contentsButton()->isVisible());
    EXPECT_FALSE(reader.pageLabel()->isVisible());
    EXPECT_TRUE(reader.zoomInButton()->isVisible());
    EXPECT_TRUE(reader.viewOptionsButton()->isVisible());
    // Choosing a layout must still store the preference although no document is loaded.
    reader.pageLayoutGroup()->actions().at(1)->trigger();
    EXPECT_EQ(m_preferences->stringValue(PdfDisplayModePreference::key), u"singlePage"_s);
    EXPECT_TRUE(reports.empty());
}

TEST_F(PdfReaderViewTest, TheOutlinePopoverMarksTheEntryOfThePageAndMovesToAChosenOne)
{
    // Page indexes 0, 4, none, 4, 9.
    PdfReaderView &reader = open(session(pdfWithOutline({{u"One"_s, 0, 0},
                                                         {u"Five"_s, 0, 4},
                                                         {u"Nowhere"_s, 1, std::nullopt},
                                                         {u"Five again"_s, 0, 4},
                                                         {u"Ten"_s, 0, 9}}),
                                         5));
    ASSERT_TRUE(settlesOn(5));
    ASSERT_TRUE(outlineRead());
    PdfOutlinePopover *popover = reader.outlinePopover();
    PdfOutlineListModel *rows = popover->listModel();
    ASSERT_EQ(rows->rowCount(), 5);
    // Rows 1 and 3 both lead to page index 4, the page shown; the later one is marked.
    EXPECT_EQ(rows->activeRow(), 3);

    // The row without a destination is disabled, faded, has no page number and is never active.
    const QModelIndex nowhere = rows->index(2);
    EXPECT_FALSE(nowhere.flags().testFlag(Qt::ItemIsEnabled));
    EXPECT_DOUBLE_EQ(PdfOutlineDelegate::opacity(nowhere), 0.45);
    EXPECT_FALSE(nowhere.data(PdfOutlineListModel::PageNumberRole).isValid());
    // The destination is the zero-based index 9, while the row shows the page number 10.
    EXPECT_EQ(rows->index(4).data(PdfOutlineListModel::PageNumberRole).toInt(), 10);
    // The row has depth 1, which gives an indent of 14 at a width of 300.
    EXPECT_EQ(PdfOutlineDelegate::indent(nowhere.data(PdfOutlineListModel::DepthRole).toInt(), 300), 14);

    reader.contentsButton()->click();
    ASSERT_TRUE(popover->isVisible());
    EXPECT_TRUE(reader.model()->showOutline());

    // Clicking the disabled row does nothing; choosing "Ten" moves there and closes the popover.
    QListView *list = popover->listView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(nowhere).center());
    EXPECT_TRUE(popover->isVisible());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(rows->index(4)).center());
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(reader.model()->showOutline());
    // The popover closes at once, but the move has to be waited for before the active row is
    // compared.
    ASSERT_TRUE(settlesOn(10));
    EXPECT_EQ(rows->activeRow(), 4);

    // By keys: the popover opens on the entry of the page shown, whole on the reader's screen;
    // typing finds an entry by its label, Return goes there, Escape closes.
    reader.contentsAction()->trigger();
    ASSERT_TRUE(popover->isVisible());
    EXPECT_TRUE(reader.screen()->availableGeometry().contains(popover->geometry()));
    EXPECT_EQ(list->currentIndex().row(), 4);
    QTest::keyClicks(list, u"One"_s);
    EXPECT_EQ(list->currentIndex().row(), 0);
    // The row the keys are on is marked, 3:1 or more along its edge.
    const QImage marked = list->grab().toImage();
    // Taking the focus away gives a second picture of the same list without its focus mark, so the
    // pixels that differ are the mark. The focus is put back before the next keys.
    list->clearFocus();
    const QImage unmarked = list->grab().toImage();
    list->setFocus(Qt::PopupFocusReason);
    EXPECT_GE(test::markedPixels(marked, unmarked, list->palette().color(QPalette::Base)), test::neededMark(list));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(popover->isVisible());
    ASSERT_TRUE(settlesOn(1));
    reader.contentsAction()->trigger();
    ASSERT_TRUE(popover->isVisible());
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(reader.model()->showOutline());
}

TEST_F(PdfReaderViewTest, JumpsForThisBookAreAppliedAndAcknowledgedOthersIgnored)
{
    // A jump waiting when the reader is made replaces the start position.
    PdfReaderView &reader = open(session(pdfWithPages(10), 2), ReaderJump{7, 0.55});
    // The waiting jump is acknowledged during open(), before the page has settled. Position 0.55
    // of 10 pages is page 6, not the start page 2.
    EXPECT_EQ(jumpsHandled, 1);
    ASSERT_TRUE(settlesOn(6));

    reader.setJump(ReaderJump{8, 0.0});
    reader.setJump(std::nullopt);
    EXPECT_EQ(jumpsHandled, 1);
    // Position 0.0 would have been page 1. The wait runs its full time, so a move that came late
    // would be noticed as well.
    EXPECT_FALSE(settlesOn(1));

    reader.setJump(ReaderJump{7, 0.999});
    EXPECT_EQ(jumpsHandled, 2);
    EXPECT_TRUE(settlesOn(10));
    // Shown, not reported: the jump's position is already this computer's.
    EXPECT_TRUE(reports.empty());

    // A jump for another book at creation is neither applied nor acknowledged.
    open(session(pdfWithPages(10), 3), ReaderJump{8, 0.9});
    // The counter belongs to the fixture and keeps the 2 from the first reader, so an unchanged
    // value means the new reader acknowledged nothing.
    EXPECT_EQ(jumpsHandled, 2);
    EXPECT_TRUE(settlesOn(3));
}

TEST_F(PdfReaderViewTest, EdgeArrowsShowWithTheirRegionAndTakeClicksOnlyThen)
{
    PdfReaderView &reader = open(session(pdfWithPages(10)));
    ASSERT_TRUE(settlesOn(1));
    QToolButton *previous = reader.previousPageArrow();
    QToolButton *next = reader.nextPageArrow();
    EXPECT_FALSE(previous->isVisible());
    // A hidden arrow must let the mouse through to what lies under it.
    EXPECT_TRUE(previous->testAttribute(Qt::WA_TransparentForMouseEvents));

    // On page 1 the leading arrow shows, disabled.
    m_chrome.report(ReaderPointerRegion::leading);
    EXPECT_TRUE(previous->isVisible());
    EXPECT_FALSE(previous->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(previous->isEnabled());
    EXPECT_EQ(previous->accessibleName(), u"Previous Page"_s);
    EXPECT_FALSE(next->isVisible());

    m_chrome.report(ReaderPointerRegion::trailing);
    // The arrow stops taking clicks at once, whereas its disappearance may take a while and is
    // waited for.
    EXPECT_TRUE(previous->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(tobrin::test::waitFor([&] { return !previous->isVisible(); }, 2000));
    ASSERT_TRUE(next->isVisible());
    EXPECT_TRUE(next->isEnabled());
    next->click();
    EXPECT_TRUE(settlesOn(2));

    // The middle of the page: no arrow takes a click.
    m_chrome.report(ReaderPointerRegion::inside);
    EXPECT_TRUE(next->testAttribute(Qt::WA_TransparentForMouseEvents));
}

} // namespace
} // namespace tobrin
