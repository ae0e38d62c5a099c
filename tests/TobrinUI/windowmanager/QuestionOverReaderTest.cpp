// The reading-progress question over an open PDF reader, as a desktop shows it: a window manager
// stacks the question over the reader and the page, and the question's own window, grabbed
// where it stands over the page (as `xwd -id` grabs a window), shows the question: without a
// compositor, where what the screen shows there is the window's, and with one, where each
// window is drawn into a buffer of its own.

#include "TobrinUI/shell/CatalogShellFixture.h"
#include "support/FakeBookBytes.h"
#include "support/main/OwnDisplay.h"

#include "reader/ReaderStateViews.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindowStore.h"
#include "reader/ReaderWindows.h"
#include "reader/pdf/PdfPageView.h"
#include "reader/pdf/PdfReaderModel.h"
#include "reader/pdf/PdfReaderView.h"
#include "store/DisplayPreferences.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::FakeBook;
using test::FakeBookFile;
using test::makePdf;

struct Desktop {
    const char *name;
    bool compositor;
};

void PrintTo(const Desktop &desktop, std::ostream *os)
{
    *os << desktop.name;
}

// Whether a compositing manager holds the display's first screen (it owns "_NET_WM_CM_S0").
bool composited()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const QByteArray name = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return owned;
}

// The pixels of `window`'s own X window (its client area, without the window manager's frame).
QImage ownWindowGrab(QWidget &window)
{
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// How many pixels of `image` are `ink`.
int inked(const QImage &image, QRgb ink)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += (line[x] & 0xffffff) == (ink & 0xffffff);
    }
    return count;
}

class QuestionOverReaderTest : public test::CatalogShellFixture, public ::testing::WithParamInterface<Desktop> { };

// This computer read to page 3 of the PDF and closed it; another computer then read to 75 %. In
// Ask mode the reader opens on page 3 and asks, the question standing over the page.
TEST_P(QuestionOverReaderTest, theQuestionOverThePdfReaderIsDrawnWhereItStands)
{
    const Desktop desktop = GetParam();
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
    std::optional<test::DisplayProgram> compositor;
    if (desktop.compositor) {
        compositor.emplace(qgetenv("TOBRIN_TEST_DISPLAY").toStdString(), "xcompmgr");
        ASSERT_TRUE(test::waitFor([] { return composited(); }, 20000)) << "xcompmgr did not start";
    }
    // The library's PDF, of twelve pages: this computer's page 3 is 25 %.
    for (FakeBook &book : server.library().books) {
        for (FakeBookFile &file : book.files) {
            if (file.extension == u"pdf"_s)
                file.content = makePdf(book.title, 12);
        }
    }
    TobrinApplication &application = launch(makeSignedInStore());
    application.store().displayPreferences().setProgressSyncMode(ProgressSyncMode::ask);

    ReaderWindow *reader = openPdfReader(application);
    ASSERT_NE(reader, nullptr);
    const qint64 bookID = reader->model().bookID();
    PdfReaderModel *model = qobject_cast<PdfReaderView *>(reader->readerView())->model();
    ASSERT_TRUE(test::waitFor([&] { return model->pageCount() == 12; }, 20000));
    model->goToPage(3);
    reader->closeWindowAction()->trigger();
    ASSERT_TRUE(test::waitFor([&] { return server.library().book(bookID)->readProgress.value_or(0) > 0; }, 20000));
    server.library().book(bookID)->readProgress = 75.0;

    reader = openPdfReader(application);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(reader));
    QMessageBox *box = nullptr;
    ASSERT_TRUE(test::waitFor(
        [&] {
            box = reader->progressAlert()->box();
            return box && box->isVisible() && QTest::qWaitForWindowExposed(box, 10);
        },
        20000))
        << "the question was not shown";
    EXPECT_EQ(box->text(), u"Vellacor is ahead (75% vs 25%)."_s);

    // It stands over the page.
    PdfPageView *pages = qobject_cast<PdfReaderView *>(reader->readerView())->pageView();
    const QRect page(pages->viewport()->mapToGlobal(QPoint(0, 0)), pages->viewport()->size());
    const QRect question(box->mapToGlobal(QPoint(0, 0)), box->size());
    ASSERT_TRUE(page.intersected(question).size().width() > question.width() / 2) << "the question is off the page";

    // Its own window shows its words, in the text's colour, as the box draws them.
    const QRgb ink = box->palette().color(QPalette::WindowText).rgb();
    const int drawn = inked(box->grab().toImage().convertToFormat(QImage::Format_RGB32), ink);
    ASSERT_GT(drawn, 20);
    int shown = 0;
    EXPECT_TRUE(test::waitFor(
        [&] {
            shown = inked(ownWindowGrab(*box), ink);
            return shown >= drawn * 9 / 10;
        },
        20000))
        << "the question's window shows " << shown << " pixels of its text of " << drawn << "; its window colour "
        << box->palette().color(QPalette::Window).name(QColor::HexArgb).toStdString() << ", alpha buffer "
        << box->windowHandle()->format().alphaBufferSize();
    reader->closeWindowAction()->trigger();
}

INSTANTIATE_TEST_SUITE_P(Desktops, QuestionOverReaderTest,
                         ::testing::Values(Desktop{"windowManager", false}, Desktop{"compositor", true}),
                         [](const ::testing::TestParamInfo<Desktop> &info) { return std::string(info.param.name); });

} // namespace
} // namespace tobrin
