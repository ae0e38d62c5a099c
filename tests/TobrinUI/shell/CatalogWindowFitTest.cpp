// Every window and popup whole on its screen, and no text wider than its page: long server names
// at the window's narrowest, the connection popover wherever its window stands, and the size a
// window opens at on a screen smaller than it.

#include "CatalogShellFixture.h"

#include "book/CatalogBookDetailView.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindows.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogSplitView.h"
#include "shell/CatalogWindow.h"
#include "shell/TobrinApplication.h"
#include "store/CatalogStore.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>

#include <functional>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::runTask;

class CatalogWindowFitTest : public test::CatalogShellFixture {
protected:
    static QRect areaIn(const QWidget *widget, const QWidget *window)
    {
        return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    }

    // The popup window shown at the moment, if any.
    static QWidget *shownPopup()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowType() == Qt::Popup)
                return widget;
        return nullptr;
    }
};

// A name longer than the page is wide, wherever it shows, at the window's narrowest: the page
// keeps the window's width (the cover, the title and the details stay in view) and the name is
// shortened or wrapped inside it, whole for assistive technology.
TEST_F(CatalogWindowFitTest, longNamesStayWithinTheWindowAtItsNarrowest)
{
    const QString series = u"The Extraordinarily Protracted and Thoroughly Unabridged Chronicles of the "
                           u"Northern Marches"_s;
    const QString author = u"Maximiliana Ottoline Wolfeschlegelsteinhausenbergerdorff"_s;
    const QString oneWord = u"Supercalifragilisticexpialidociousantidisestablishmentarianism"_s;
    QList<test::FakeBook> &books = server.library().books;
    ASSERT_GE(books.size(), 5);
    for (int i : {0, 1}) {
        books[i].seriesName = series;
        books[i].seriesNumber = i + 1;
    }
    for (int i : {2, 3})
        books[i].authors = QStringList{author};
    books[4].title = oneWord;
    const qint64 inSeries = books[0].id;
    const qint64 byAuthor = books[2].id;
    const qint64 titled = books[4].id;

    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    CatalogWindow &window = showCatalogue(application, CatalogWindow::kMinimumSize);
    ASSERT_NE(window.rootView().splitView(), nullptr);
    const auto current = [&] { return window.rootView().splitView()->currentScreen(); };
    const auto bookPage = [&](qint64 id) {
        return [&, id]() -> QWidget * {
            runTask(store.selectSection(CatalogSection::allBooks));
            std::vector<CatalogRoute> path = store.path();
            path.push_back(CatalogRoute::book(id, server.library().book(id)->title));
            store.setPath(std::move(path));
            return current();
        };
    };

    const struct {
        const char *what;
        std::function<QWidget *()> open;
        const char *holder; // the label is the one of this name inside it
        const char *label;
        QString text;
    } rows[] = {
        {"a series rail's title", bookPage(inSeries), "bookRail_series", "railTitle", series},
        {"an author rail's title", bookPage(byAuthor), "bookRail_author", "railTitle", u"More by "_s + author},
        {"a title of one word", bookPage(titled), "bookIdentity", "bookTitle", oneWord},
        {"a collection's title",
         [&]() -> QWidget * {
             runTask(store.openCollection(series, CatalogScope::series(series), BookSort::seriesNumber,
                                          SortDirection::ascending));
             return current();
         },
         "catalogScreenHeader", "screenTitle", series},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QWidget *page = row.open();
        ASSERT_NE(page, nullptr);
        QLabel *label = nullptr;
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] {
                QWidget *holder = page->findChild<QWidget *>(QString::fromLatin1(row.holder));
                label = holder ? holder->findChild<QLabel *>(QString::fromLatin1(row.label)) : nullptr;
                return label && label->isVisible();
            },
            10000));
        settle(window);

        EXPECT_EQ(window.width(), CatalogWindow::kMinimumSize.width()) << "the window grew";
        EXPECT_LE(areaIn(page, &window).right(), window.rect().right()) << "the page is wider than its window";
        if (auto *scroll = qobject_cast<QScrollArea *>(page)) {
            EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << "the page's content is cut";
        }
        EXPECT_LE(areaIn(label, &window).right(), areaIn(page, &window).right()) << "the label runs past the page";
        // What the label shows fits it: shortened on one line, or wrapped over several.
        const QRect inside = label->contentsRect();
        const int wrap = label->wordWrap() ? int(Qt::TextWordWrap) : 0;
        const QRect drawn =
            QFontMetrics(label->font())
                .boundingRect(QRect(0, 0, inside.width(), 100000), int(Qt::AlignLeading) | wrap, label->text());
        EXPECT_LE(drawn.width(), inside.width()) << label->text().toStdString();
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the wrapped text is cut";
        }
        EXPECT_EQ(label->accessibleName(), row.text);
    }
}

// The connection popover opens whole on the screen showing its button, whatever the place of its
// window: shifted from the screen's edge, or above the button where there is no room below it.
TEST_F(CatalogWindowFitTest, theConnectionPopoverOpensWholeOnTheScreen)
{
    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    CatalogWindow &window = showCatalogue(application, CatalogWindow::kMinimumSize);
    runTask(store.selectSection(CatalogSection::allBooks));
    const QRect area = window.screen()->availableGeometry();

    const struct {
        const char *what;
        std::function<void()> place;
        bool above;
    } rows[] = {
        {"at the screen's right edge",
         [&] { window.move(area.right() + 1 - window.frameGeometry().width(), area.top() + 40); }, false},
        {"maximised", [&] { window.showMaximized(); }, false},
        {"with its top low on the screen",
         [&] {
             window.showNormal();
             window.move(area.right() + 1 - window.frameGeometry().width(), area.bottom() - 120);
         },
         true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        row.place();
        QToolButton *button = nullptr;
        ASSERT_TRUE(tobrin::test::waitFor([&] {
            QWidget *screen = window.rootView().splitView()->currentScreen();
            button = screen ? screen->findChild<QToolButton *>(u"connectionButton"_s) : nullptr;
            return button && button->isVisible() && window.frameGeometry().intersects(area);
        }));
        QTest::mouseClick(button, Qt::LeftButton);
        QWidget *popover = nullptr;
        ASSERT_TRUE(tobrin::test::waitFor([&] { return (popover = shownPopup()) != nullptr; }));
        EXPECT_TRUE(area.contains(popover->frameGeometry()))
            << popover->frameGeometry().x() << "," << popover->frameGeometry().y() << " "
            << popover->frameGeometry().width() << "x" << popover->frameGeometry().height();
        const QRect buttonArea(button->mapToGlobal(QPoint(0, 0)), button->size());
        if (row.above) {
            EXPECT_LE(popover->frameGeometry().bottom(), buttonArea.top()) << "not above its button";
        } else {
            EXPECT_GE(popover->frameGeometry().top(), buttonArea.bottom()) << "not below its button";
        }
        QPointer<QWidget> closing(popover);
        popover->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return closing.isNull() && shownPopup() == nullptr; }));
    }
}

// On a screen smaller than a window's default size (the test platform's screen is 800 × 800,
// much as a laptop's at a display scale of 1.6 is), the window opens inside the screen's free
// area, with what of its default size fits.
TEST_F(CatalogWindowFitTest, windowsOpenNoLargerThanTheScreensFreeArea)
{
    TobrinApplication &application = launch(makeSignedInStore());
    CatalogWindow &catalogue = application.catalogWindow();
    const QRect area = catalogue.screen()->availableGeometry();
    ASSERT_LT(area.width(), CatalogWindow::kDefaultSize.width()) << "the test wants a screen smaller than the window";

    const auto pdf = std::find_if(server.library().books.cbegin(), server.library().books.cend(), [](const auto &book) {
        return book.primaryFile() && book.primaryFile()->extension == u"pdf"_s;
    });
    ASSERT_NE(pdf, server.library().books.cend());
    const struct {
        const char *what;
        std::function<QWidget *()> open;
        QSize wanted;
    } rows[] = {
        {"the catalogue window",
         [&]() -> QWidget * {
             showActive(catalogue);
             return &catalogue;
         },
         CatalogWindow::kDefaultSize},
        {"a reader window", [&] { return application.readerWindows().openOrRaise(pdf->id); },
         ReaderWindow::kDefaultSize},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QWidget *window = row.open();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        const QSize frame = window->frameGeometry().size();
        EXPECT_LE(frame.width(), area.width());
        EXPECT_LE(frame.height(), area.height());
        EXPECT_LE(window->minimumWidth(), area.width());
        EXPECT_LE(window->minimumHeight(), area.height());
        // What fits of the default size is kept: its height here, and the screen's width.
        EXPECT_EQ(window->height(), row.wanted.height());
        EXPECT_GE(window->width(), area.width() * 9 / 10);
    }
}

} // namespace
} // namespace tobrin
