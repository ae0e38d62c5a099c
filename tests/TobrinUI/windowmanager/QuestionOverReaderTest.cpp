// The reading-progress question over an open PDF reader, as a desktop shows it. The question is
// drawn in the reader's own window: the reader's X window, grabbed where the question stands over
// the page (as `xwd -id` grabs a window), shows the question's words and colours, under a window
// manager without a compositor and with one, where each window is drawn into a buffer of its own.
// While it shows, the keys of the reader do not turn the page beneath; its answers are given by
// the keyboard, and the focus then goes back to the page.

#include "TobrinUI/shell/CatalogShellFixture.h"
#include "support/FakeBookBytes.h"
#include "support/main/OwnDisplay.h"

#include "kit/CatalogTheme.h"
#include "kit/SheetQuestion.h"
#include "reader/ReaderStateViews.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindowStore.h"
#include "reader/ReaderWindows.h"
#include "reader/pdf/PdfPageView.h"
#include "reader/pdf/PdfReaderModel.h"
#include "reader/pdf/PdfReaderView.h"
#include "store/DisplayPreferences.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <map>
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

// The pixels of `window`'s own X window (its client area, without the window manager's frame),
// read from that window itself as `xwd -id` reads them. (QScreen::grabWindow reads the screen's
// root window over the window's rectangle instead: what shows there, whichever window it is.)
// With a compositor each window keeps its own pixels, so another window over it is not among
// them; without one, X gives the screen's pixels where other windows overlap it.
QImage ownWindowGrab(QWidget &window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    const QSize size = window.size() * window.devicePixelRatio();
    if (!connection || size.isEmpty())
        return {};
    xcb_get_image_reply_t *reply =
        xcb_get_image_reply(connection,
                            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_drawable_t(window.winId()), 0, 0,
                                          quint16(size.width()), quint16(size.height()), ~0u),
                            nullptr);
    if (!reply)
        return {};
    QImage image;
    // Depth 24 and 32 both come as 32 bits a pixel, blue first.
    if ((reply->depth == 24 || reply->depth == 32) &&
        xcb_get_image_data_length(reply) >= size.width() * size.height() * 4) {
        image = QImage(xcb_get_image_data(reply), size.width(), size.height(), size.width() * 4, QImage::Format_RGB32)
                    .copy();
    }
    std::free(reply);
    return image;
}

// The colour most pixels of `image` have.
QRgb commonest(const QImage &image)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            ++counts[line[x] | 0xff000000];
    }
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto &a, const auto &b) { return a.second < b.second; });
    return most == counts.end() ? 0 : most->first;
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

// This computer read to page 3 of the library's PDF of twelve pages (25 %) and closed it;
// the server's web reader then read to 75 %. In Ask mode the reader opens on page 3 and asks.
class QuestionOverReaderFixture : public test::CatalogShellFixture {
protected:
    static constexpr int kOwnPage = 3;

    // The application, launched here, with the asking reader open; its question shows.
    ReaderWindow *askingReader()
    {
        for (FakeBook &book : server.library().books) {
            for (FakeBookFile &file : book.files) {
                if (file.extension == u"pdf"_s)
                    file.content = makePdf(book.title, 12);
            }
        }
        TobrinApplication &application = launch(makeSignedInStore());
        application.store().displayPreferences().setProgressSyncMode(ProgressSyncMode::ask);
        m_launched = &application;

        ReaderWindow *reader = openPdfReader(application);
        if (!reader)
            return nullptr;
        const qint64 bookID = reader->model().bookID();
        PdfReaderModel *model = pdfOf(reader);
        if (!test::waitFor([&] { return model->pageCount() == 12; }, 20000)) {
            ADD_FAILURE() << "the PDF did not open";
            return nullptr;
        }
        model->goToPage(kOwnPage);
        reader->closeWindowAction()->trigger();
        if (!test::waitFor([&] { return server.library().book(bookID)->readProgress.value_or(0) > 0; }, 20000)) {
            ADD_FAILURE() << "the page read was not sent";
            return nullptr;
        }
        // This computer's page also went to KOReader sync, where the server's web reader then
        // writes its own: the check weighs that record, so it must be this computer's first.
        const QString digest = server.library().book(bookID)->primaryFile()->digest.value_or(QString());
        if (!test::waitFor([&] { return server.koreaderPositions().count(digest) == 1; }, 20000)) {
            ADD_FAILURE() << "the page read was not sent to KOReader sync";
            return nullptr;
        }
        server.readInWebReader(bookID, 75.0);

        reader = openPdfReader(application);
        if (!reader || !QTest::qWaitForWindowExposed(reader))
            return nullptr;
        if (!test::waitFor(
                [&] {
                    SheetQuestion *box = reader->progressAlert()->box();
                    return box && box->isVisible();
                },
                20000)) {
            ADD_FAILURE() << "the question was not shown";
            return nullptr;
        }
        return reader;
    }

    static PdfReaderModel *pdfOf(ReaderWindow *reader)
    {
        return qobject_cast<PdfReaderView *>(reader->readerView())->model();
    }

    // Shows the application in the light or the dark appearance.
    void setDark(bool dark)
    {
        m_launched->store().displayPreferences().setAppearance(dark ? CatalogAppearance::dark
                                                                    : CatalogAppearance::light);
        ASSERT_TRUE(test::waitFor([&] { return CatalogTheme::isDark(QApplication::palette()) == dark; }));
    }

    TobrinApplication *m_launched = nullptr;
};

class QuestionOverReaderTest : public QuestionOverReaderFixture, public ::testing::WithParamInterface<Desktop> { };

TEST_P(QuestionOverReaderTest, theQuestionOverThePdfReaderIsDrawnWhereItStandsInBothAppearances)
{
    const Desktop desktop = GetParam();
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
    std::optional<test::DisplayProgram> compositor;
    if (desktop.compositor) {
        compositor.emplace(qgetenv("TOBRIN_TEST_DISPLAY").toStdString(), "xcompmgr");
        ASSERT_TRUE(test::waitFor([] { return composited(); }, 20000)) << "xcompmgr did not start";
    }
    ReaderWindow *reader = askingReader();
    ASSERT_NE(reader, nullptr);
    SheetQuestion *box = reader->progressAlert()->box();
    EXPECT_EQ(box->text(),
              u"Vellacor is ahead (75% on "_s + test::FakeVellacorServer::webReaderDevice() + u" vs 25%)."_s);

    // Its card stands over the page.
    QWidget *card = box->card();
    PdfPageView *pages = qobject_cast<PdfReaderView *>(reader->readerView())->pageView();
    const QRect page(pages->viewport()->mapTo(reader, QPoint(0, 0)), pages->viewport()->size());
    // Within its rounded corners, where nothing of the scrim shows.
    const QRect inside = card->rect().adjusted(10, 10, -10, -10);
    const QRect there(card->mapTo(reader, inside.topLeft()), inside.size());
    ASSERT_TRUE(page.contains(there)) << "the question is off the page";

    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(setDark(dark));
        // The reader's own window shows the card there as the card draws itself: its ground in
        // the window colour of the reader's palette, which follows the appearance, and its words
        // in the text colour.
        ASSERT_TRUE(test::waitFor([&] { return CatalogTheme::isDark(card->palette()) == dark; }))
            << "the card's palette does not follow the appearance";
        const QRgb ground = card->palette().color(QPalette::Window).rgb();
        const QRgb ink = card->palette().color(QPalette::WindowText).rgb();
        int drawn = 0;
        QRgb drawnGround = 0;
        ASSERT_TRUE(test::waitFor([&] {
            const QImage image = card->grab(inside).toImage().convertToFormat(QImage::Format_RGB32);
            drawn = inked(image, ink);
            drawnGround = commonest(image);
            return drawnGround == (ground | 0xff000000);
        })) << "the card is drawn on "
            << QColor(drawnGround).name().toStdString() << ", not on " << QColor(ground).name().toStdString();
        ASSERT_GT(drawn, 20);
        int shown = 0;
        QRgb shownGround = 0;
        EXPECT_TRUE(test::waitFor(
            [&] {
                const QImage image = ownWindowGrab(*reader).copy(there);
                shown = inked(image, ink);
                shownGround = commonest(image);
                return shown >= drawn * 9 / 10 && shownGround == (ground | 0xff000000);
            },
            20000))
            << "the reader's window shows " << shown << " pixels of the question's text of " << drawn << " on "
            << QColor(shownGround).name().toStdString() << " where the card's ground is "
            << QColor(ground).name().toStdString();
    }
    reader->closeWindowAction()->trigger();
}

INSTANTIATE_TEST_SUITE_P(Desktops, QuestionOverReaderTest,
                         ::testing::Values(Desktop{"windowManager", false}, Desktop{"compositor", true}),
                         [](const ::testing::TestParamInfo<Desktop> &info) { return std::string(info.param.name); });

struct KeyAnswer {
    const char *name;
    Qt::Key key;
    int page; // where the reader stands after the answer
};

void PrintTo(const KeyAnswer &answer, std::ostream *os)
{
    *os << answer.name;
}

class QuestionKeysOverReaderTest : public QuestionOverReaderFixture,
                                   public ::testing::WithParamInterface<KeyAnswer> { };

// The page's keys do not reach the page under the question; the answer's key does what its button
// does, and the page has the keys again.
TEST_P(QuestionKeysOverReaderTest, thePageBeneathKeepsStillUntilTheKeyboardAnswers)
{
    const KeyAnswer answer = GetParam();
    ReaderWindow *reader = askingReader();
    ASSERT_NE(reader, nullptr);
    reader->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(reader));
    PdfReaderModel *model = pdfOf(reader);
    PdfPageView *pages = qobject_cast<PdfReaderView *>(reader->readerView())->pageView();
    QPointer<SheetQuestion> box = reader->progressAlert()->box();
    ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == box->defaultButton(); }))
        << "the question does not hold the focus";
    ASSERT_EQ(model->currentPage(), kOwnPage);

    QWindow *window = reader->windowHandle();
    for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Space, Qt::Key_PageDown, Qt::Key_Left})
        QTest::keyClick(window, key);
    EXPECT_EQ(model->currentPage(), kOwnPage) << "the page turned under the question";
    ASSERT_TRUE(box && box->isVisible()) << "a page key answered the question";

    QTest::keyClick(window, answer.key);
    EXPECT_TRUE(test::waitFor([&] { return !box || !box->isVisible(); }));
    EXPECT_TRUE(test::waitFor([&] { return model->currentPage() == answer.page; }, 20000)) << model->currentPage();
    // The page has the focus again, and its keys turn it.
    EXPECT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == pages; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(model->currentPage(), answer.page + 1);
    reader->closeWindowAction()->trigger();
}

INSTANTIATE_TEST_SUITE_P(Answers, QuestionKeysOverReaderTest,
                         ::testing::Values(KeyAnswer{"escapeKeepsThisDevice", Qt::Key_Escape, 3},
                                           KeyAnswer{"returnContinuesFromVellacor", Qt::Key_Return, 9}),
                         [](const ::testing::TestParamInfo<KeyAnswer> &info) { return std::string(info.param.name); });

} // namespace
} // namespace tobrin
