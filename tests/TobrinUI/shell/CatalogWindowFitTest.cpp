// Every window and popup whole on its screen, and no text wider than its page: long server names
// at the window's narrowest, the connection popover wherever its window stands, and the size a
// window opens at on a screen smaller than it, with every control of its forms in reach.
//
// Each test runs at the desktop's usual font size and at 1.6 times it. CMake runs them on the
// test platform's one 800 × 800 screen, and again on a 1024 × 600 screen at display scale 2 and
// on two screens side by side (tests/TobrinUI/shell/screens/).

#include "CatalogShellFixture.h"

#include "book/CatalogBookDetailView.h"
#include "book/CatalogSettingsView.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindows.h"
#include "shell/CatalogLibraryHome.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogSplitView.h"
#include "shell/CatalogWindow.h"
#include "shell/SettingsWindow.h"
#include "shell/TobrinApplication.h"
#include "store/CatalogStore.h"
#include "support/TextContrast.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QWidgetItem>

#include <functional>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::runTask;

QRect areaIn(const QWidget *widget, const QWidget *window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// What shows of `widget` in its window: its area, less what its window and the widgets around it
// (a scroll area's view) cut off.
QRect shownPart(const QWidget *widget)
{
    const QWidget *window = widget->window();
    QRect shown = areaIn(widget, window);
    for (const QWidget *around = widget->parentWidget(); around && around != window; around = around->parentWidget())
        shown &= areaIn(around, window);
    return shown & window->rect();
}

// The parameter is the font scale: the application's font, and every font made from it, that
// many times the platform's.
class CatalogWindowFitTest : public test::CatalogShellFixture, public ::testing::WithParamInterface<double> {
protected:
    void SetUp() override
    {
        m_font = QApplication::font();
        QFont scaled = m_font;
        if (scaled.pointSizeF() > 0)
            scaled.setPointSizeF(scaled.pointSizeF() * GetParam());
        else
            scaled.setPixelSize(qRound(scaled.pixelSize() * GetParam()));
        QApplication::setFont(scaled);
    }
    void TearDown() override { QApplication::setFont(m_font); }

    // Every control `window` shows can be brought whole into view: it shows whole, or the scroll
    // area around it scrolls to it.
    static void expectEveryControlInReach(QWidget *window)
    {
        for (QWidget *control : window->findChildren<QWidget *>()) {
            if (!control->isVisible() || !(control->focusPolicy() & Qt::TabFocus) ||
                qobject_cast<QAbstractScrollArea *>(control))
                continue;
            for (QWidget *around = control->parentWidget(); around && around != window; around = around->parentWidget())
                if (auto *scroll = qobject_cast<QScrollArea *>(around);
                    scroll && scroll->widget()->isAncestorOf(control)) {
                    const QRect inside(control->mapTo(scroll->widget(), QPoint(0, 0)), control->size());
                    scroll->ensureVisible(inside.center().x(), inside.center().y(), inside.width() / 2 + 1,
                                          inside.height() / 2 + 1);
                }
            EXPECT_EQ(shownPart(control), areaIn(control, window))
                << control->metaObject()->className() << " " << control->objectName().toStdString() << " "
                << control->accessibleName().toStdString();
        }
    }

    // The popup window shown at the moment, if any.
    static QWidget *shownPopup()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowType() == Qt::Popup)
                return widget;
        return nullptr;
    }

private:
    QFont m_font;
};

INSTANTIATE_TEST_SUITE_P(FontScales, CatalogWindowFitTest, ::testing::Values(1.0, 1.6),
                         [](const ::testing::TestParamInfo<double> &info) {
                             return info.param == 1.0 ? std::string("usualFont") : std::string("fontScaled1_6");
                         });

// A name longer than the page is wide, wherever it shows, at the window's narrowest: the page
// keeps the window's width (the cover, the title and the details stay in view) and the name is
// shortened or wrapped inside it, whole for assistive technology. A title under a cover stays
// off the cover.
TEST_P(CatalogWindowFitTest, longNamesStayWithinTheWindowAtItsNarrowest)
{
    const QString series = u"The Extraordinarily Protracted and Thoroughly Unabridged Chronicles of the "
                           u"Northern Marches"_s;
    const QString author = u"Maximiliana Ottoline Wolfeschlegelsteinhausenbergerdorff"_s;
    const QString oneWord = u"Supercalifragilisticexpialidociousantidisestablishmentarianism"_s;
    const QString ninetyNineLetters = QString(99, u'w');
    const QString twoLines = u"The Sea Around Us and Beyond"_s;
    QList<test::FakeBook> &books = server.library().books;
    ASSERT_GE(books.size(), 5);
    for (int i : {0, 1, 2}) {
        books[i].seriesName = series;
        books[i].seriesNumber = i + 1;
    }
    books[1].title = ninetyNineLetters;
    books[2].title = twoLines;
    books[3].authors = QStringList{author};
    books[4].authors = QStringList{author};
    books[4].title = oneWord;
    const qint64 inSeries = books[0].id;
    const qint64 longInRail = books[1].id;
    const qint64 twoLinesInRail = books[2].id;
    const qint64 byAuthor = books[3].id;
    const qint64 titled = books[4].id;

    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    const QSize narrowest = application.catalogWindow().minimumSize();
    CatalogWindow &window = showCatalogue(application, narrowest);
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
    const auto railEntry = [](qint64 id) { return u"railEntry%1"_s.arg(id); };

    const struct {
        const char *what;
        std::function<QWidget *()> open;
        QString holder; // the widget is the one of this name inside it
        QString name;
        QString text;
        QString picture; // a picture in the holder the widget must stay off, if any
    } rows[] = {
        {"a series rail's title", bookPage(inSeries), u"bookRail_series"_s, u"railTitle"_s, series, {}},
        {"an author rail's title",
         bookPage(byAuthor),
         u"bookRail_author"_s,
         u"railTitle"_s,
         u"More by "_s + author,
         {}},
        {"a title of one word", bookPage(titled), u"bookHero"_s, u"bookTitle"_s, oneWord, u"bookCover"_s},
        {"an author's name", bookPage(byAuthor), u"authorsRow"_s, u"authorButton"_s, author, {}},
        {"a rail book's title of 99 letters", bookPage(inSeries), railEntry(longInRail), u"railEntryTitle"_s,
         ninetyNineLetters, u"railEntryCover"_s},
        {"a rail book's title of two lines", bookPage(inSeries), railEntry(twoLinesInRail), u"railEntryTitle"_s,
         twoLines, u"railEntryCover"_s},
        {"a collection's title",
         [&]() -> QWidget * {
             runTask(store.openCollection(series, CatalogScope::series(series), BookSort::seriesNumber,
                                          SortDirection::ascending));
             return current();
         },
         u"catalogScreenHeader"_s,
         u"screenTitle"_s,
         series,
         {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QWidget *page = row.open();
        ASSERT_NE(page, nullptr);
        QWidget *holder = nullptr;
        QWidget *shown = nullptr;
        ASSERT_TRUE(tobrin::test::waitFor(
            [&] {
                holder = page->findChild<QWidget *>(row.holder);
                shown = holder ? holder->findChild<QWidget *>(row.name) : nullptr;
                return shown && shown->isVisible();
            },
            10000));
        settle(window);

        EXPECT_EQ(window.width(), narrowest.width()) << "the window grew";
        EXPECT_LE(areaIn(page, &window).right(), window.rect().right()) << "the page is wider than its window";
        if (auto *scroll = qobject_cast<QScrollArea *>(page)) {
            EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << "the page's content is cut";
        }
        EXPECT_LE(areaIn(shown, &window).right(), areaIn(page, &window).right()) << "it runs past the page";
        EXPECT_LE(areaIn(shown, &window).right(), areaIn(holder, &window).right()) << "it runs past what holds it";
        EXPECT_EQ(shown->accessibleName(), row.text);
        if (!row.picture.isEmpty()) {
            const QWidget *picture = holder->findChild<QWidget *>(row.picture);
            ASSERT_NE(picture, nullptr);
            EXPECT_FALSE(areaIn(shown, &window).intersects(areaIn(picture, &window))) << "it covers its picture";
        }
        auto *label = qobject_cast<QLabel *>(shown);
        if (!label)
            continue;
        // What the label shows fits it: shortened, or broken over lines, as wide as it is.
        const QRect inside = label->contentsRect();
        const int wrap = label->wordWrap() ? int(Qt::TextWordWrap) : 0;
        const QRect drawn =
            QFontMetrics(label->font())
                .boundingRect(QRect(0, 0, inside.width(), 100000), int(Qt::AlignLeading) | wrap, label->text());
        EXPECT_LE(drawn.width(), inside.width()) << label->text().toStdString();
        // A wrapped text shows all of its lines once the page's layout has taken the height the
        // label asks for at its width (a resize breaks the text anew, and the page lays out again
        // after it).
        if (label->wordWrap()) {
            EXPECT_TRUE(tobrin::test::waitFor([&] { return label->height() >= label->heightForWidth(label->width()); }))
                << "the wrapped text is cut: " << label->height() << " of " << label->heightForWidth(label->width());
        }
    }
}

// Beside the sidebar, in windows of ordinary width, the controls of a screen's rows keep their
// words whole and their places apart: a downloaded book's actions between 720 and 870 px (the
// window is not narrow, the page is), the collection's search field and menus at 640 px, and
// the sidebar's footer in every connection state, taking no more of the column from the entries
// above it when the server goes away. In Light and in Dark, at the desktop's usual font size.
class CatalogRowFitTest : public test::CatalogShellFixture { };

TEST_F(CatalogRowFitTest, rowsBesideTheSidebarShowEveryControlWholeAndApart)
{
    QList<test::FakeBook> &books = server.library().books;
    ASSERT_FALSE(books.empty());
    books[0].readProgress = 42; // "Continue Reading", the longest title of Read
    const qint64 read = books[0].id;

    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    CatalogWindow &window = showCatalogue(application);
    CatalogSplitView &split = *window.rootView().splitView();
    runTask(store.downloadBook(read));
    ASSERT_TRUE(store.onDeviceBookIDs().contains(read));
    const auto current = [&] { return split.currentScreen(); };
    const auto showAt = [&](int width) {
        window.resize(width, 640);
        // A window narrower than 720 px hides the sidebar once; the user shows it again.
        EXPECT_TRUE(tobrin::test::waitFor([&] { return window.width() == width; }));
        split.setSidebarVisible(true);
    };
    const auto bookPageAt = [&](int width) {
        return [&, width]() -> QWidget * {
            showAt(width);
            runTask(store.selectSection(CatalogSection::allBooks));
            store.openBook(*store.summary(read));
            return current();
        };
    };
    const auto collectionAt = [&](int width) {
        return [&, width]() -> QWidget * {
            showAt(width);
            runTask(store.selectSection(CatalogSection::allBooks));
            return current();
        };
    };
    // At its narrowest the sidebar breaks the longer caption of a server away over two lines.
    const auto sidebarWhile = [&](std::function<void()> state) {
        return [&, state]() -> QWidget * {
            showAt(960);
            split.setSizes({CatalogSplitView::kSidebarMinimumWidth, 960 - CatalogSplitView::kSidebarMinimumWidth});
            state();
            return &split.sidebar();
        };
    };
    std::optional<QSize> connectedSidebar; // the footer's and the list's heights while connected
    const auto serverAway = [&] {
        server.injectFault({}, u"/api/*"_s, test::FakeFault::unreachable());
        runTask(store.refresh());
        EXPECT_TRUE(tobrin::test::waitFor([&] { return !store.isServerReachable(); }, 10000));
    };
    const auto serverBack = [&] {
        server.clearFaults();
        store.setWorkOffline(false);
        runTask(store.refresh());
        EXPECT_TRUE(tobrin::test::waitFor([&] { return store.isServerReachable(); }, 10000));
    };

    const struct {
        std::string what;
        std::function<QWidget *()> open;
        QStringList rows; // the rows of the screen whose controls show whole and apart
    } screens[] = {
        {"a downloaded book's page at 720 px", bookPageAt(720), {u"bookActions"_s}},
        {"a downloaded book's page at 800 px", bookPageAt(800), {u"bookActions"_s}},
        {"a downloaded book's page at 870 px", bookPageAt(870), {u"bookActions"_s}},
        {"the collection at 640 px", collectionAt(640), {u"catalogScreenHeader"_s, u"collectionToolbar"_s}},
        {"the sidebar, connected", sidebarWhile(serverBack), {u"catalogLibraryHome"_s}},
        {"the sidebar, working offline", sidebarWhile([&] { store.setWorkOffline(true); }), {u"catalogLibraryHome"_s}},
        {"the sidebar, the server away", sidebarWhile(serverAway), {u"catalogLibraryHome"_s}},
        {"the sidebar, the server back", sidebarWhile(serverBack), {u"catalogLibraryHome"_s}},
    };
    for (const CatalogAppearance appearance : {CatalogAppearance::light, CatalogAppearance::dark}) {
        store.displayPreferences().setAppearance(appearance);
        connectedSidebar.reset();
        for (const auto &screen : screens) {
            SCOPED_TRACE(screen.what + ", " + rawValue(appearance).toStdString());
            QWidget *page = screen.open();
            ASSERT_NE(page, nullptr);
            ASSERT_TRUE(tobrin::test::waitFor(
                [&] {
                    return std::all_of(screen.rows.begin(), screen.rows.end(), [&](const QString &name) {
                        const QWidget *row = window.findChild<QWidget *>(name);
                        return row && row->isVisible();
                    });
                },
                10000));
            settle(window);
            for (const QString &name : screen.rows) {
                SCOPED_TRACE(name.toStdString());
                auto *row = window.findChild<QWidget *>(name);
                EXPECT_EQ(shownPart(row), areaIn(row, &window)) << "the row is cut";
                QList<QWidget *> controls;
                for (QWidget *child : row->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                    if (child->isVisible())
                        controls.append(child);
                for (qsizetype i = 0; i < controls.size(); ++i) {
                    QWidget *control = controls.at(i);
                    const std::string label =
                        control->metaObject()->className() + std::string(" ") + control->objectName().toStdString();
                    // Every control at least as large as its words need, inside its row.
                    const QSize least = QWidgetItem(control).minimumSize();
                    EXPECT_GE(control->width(), least.width()) << label << " is cut";
                    EXPECT_GE(control->height(), least.height()) << label << " is cut";
                    if (control->hasHeightForWidth()) {
                        EXPECT_GE(control->height(), control->heightForWidth(control->width()))
                            << label << " shows only part of its lines";
                    }
                    EXPECT_TRUE(row->rect().contains(control->geometry())) << label << " runs out of its row";
                    for (qsizetype j = i + 1; j < controls.size(); ++j)
                        EXPECT_FALSE(control->geometry().intersects(controls.at(j)->geometry()))
                            << label << " and " << controls.at(j)->objectName().toStdString() << " overlap";
                }
                for (const test::UnreadableText &text : test::unreadableTexts(*row, window.grab().toImage()))
                    ADD_FAILURE() << text.what << ": " << text.ratio << ":1, needs " << text.required << ":1";
            }
            // The footer takes as much of the column in every connection state, so the entries
            // above it that showed while connected (Settings at the end) still show.
            if (page == &split.sidebar()) {
                const QWidget *footer = page->findChild<QWidget *>(u"onDeviceFooter"_s);
                ASSERT_NE(footer, nullptr);
                const QSize shown(footer->height(), split.sidebar().list().viewport()->height());
                if (!connectedSidebar)
                    connectedSidebar = shown;
                EXPECT_EQ(shown, *connectedSidebar) << "footer and list heights";
            }
        }
    }
}

// The connection popover opens whole on the screen showing its button, whatever the place of its
// window: shifted from the screen's edge, above the button where there is no room below it, and
// on the screen of the button where the window stands across two screens.
TEST_P(CatalogWindowFitTest, theConnectionPopoverOpensWholeOnTheScreenOfItsButton)
{
    TobrinApplication &application = launch(makeSignedInStore());
    CatalogStore &store = application.store();
    CatalogWindow &window = showCatalogue(application, application.catalogWindow().minimumSize());
    runTask(store.selectSection(CatalogSection::allBooks));
    const QRect area = window.screen()->availableGeometry();
    const auto button = [&]() -> QToolButton * {
        QWidget *screen = window.rootView().splitView()->currentScreen();
        return screen ? screen->findChild<QToolButton *>(u"connectionButton"_s) : nullptr;
    };

    struct Row {
        std::string what;
        std::function<void()> place;
        bool above;
    };
    std::vector<Row> rows = {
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
    // Across the seam to each screen on the right of the window's: the window's middle stays
    // on its screen, its button shows on the next.
    for (QScreen *next : QGuiApplication::screens()) {
        if (next->geometry().left() != area.right() + 1)
            continue;
        rows.push_back({"across the seam to " + next->name().toStdString(),
                        [&, next] {
                            window.showNormal();
                            const QPoint inWindow = button()->mapTo(&window, button()->rect().center());
                            const QPoint frameOffset = window.geometry().topLeft() - window.frameGeometry().topLeft();
                            window.move(next->geometry().left() + 8 - inWindow.x() - frameOffset.x(),
                                        next->availableGeometry().top() + 40);
                        },
                        false});
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return button() && button()->isVisible(); }));
        row.place();
        QToolButton *shown = nullptr;
        QRect shownOn;
        ASSERT_TRUE(tobrin::test::waitFor([&] {
            shown = button();
            const QScreen *screen =
                shown ? QGuiApplication::screenAt(shown->mapToGlobal(shown->rect().center())) : nullptr;
            shownOn = screen ? screen->availableGeometry() : QRect();
            return shown && shown->isVisible() && window.frameGeometry().intersects(shownOn);
        }));
        QTest::mouseClick(shown, Qt::LeftButton);
        QWidget *popover = nullptr;
        ASSERT_TRUE(tobrin::test::waitFor([&] { return (popover = shownPopup()) != nullptr; }));
        EXPECT_TRUE(shownOn.contains(popover->frameGeometry()))
            << popover->frameGeometry().x() << "," << popover->frameGeometry().y() << " "
            << popover->frameGeometry().width() << "x" << popover->frameGeometry().height() << " on " << shownOn.x()
            << "," << shownOn.y() << " " << shownOn.width() << "x" << shownOn.height();
        // Off its button where the screen has room for it there (a short screen has it on
        // neither side).
        const QRect buttonArea(shown->mapToGlobal(QPoint(0, 0)), shown->size());
        const int height = popover->frameGeometry().height();
        if (row.above && height <= buttonArea.top() - shownOn.top()) {
            EXPECT_LE(popover->frameGeometry().bottom(), buttonArea.top()) << "not above its button";
        } else if (!row.above && height <= shownOn.bottom() - buttonArea.bottom()) {
            EXPECT_GE(popover->frameGeometry().top(), buttonArea.bottom()) << "not below its button";
        }
        QPointer<QWidget> closing(popover);
        popover->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(tobrin::test::waitFor([&] { return closing.isNull() && shownPopup() == nullptr; }));
    }
}

// On a screen smaller than a window's default size (800 × 800, much as a laptop's at a display
// scale of 1.6 is, or 1024 × 600 at a display scale of 2), the window opens inside the screen's
// free area, with what of its default size fits. A form that is then taller or wider than its
// window scrolls: the sign-in form to the field the keyboard starts in, and every control of the
// sign-in and settings forms can be scrolled to.
TEST_P(CatalogWindowFitTest, windowsOpenNoLargerThanTheScreensFreeArea)
{
    LaunchOptions given;
    given.server = server.origin().toString();
    given.user = server.options().username;
    TobrinApplication &application = launch(makeStore(), given);
    CatalogStore &store = application.store();
    CatalogWindow &catalogue = application.catalogWindow();
    const QRect area = catalogue.screen()->availableGeometry();
    ASSERT_LT(area.width(), CatalogWindow::kDefaultSize.width()) << "the test wants a screen smaller than the window";

    const auto pdf = std::find_if(server.library().books.cbegin(), server.library().books.cend(), [](const auto &book) {
        return book.primaryFile() && book.primaryFile()->extension == u"pdf"_s;
    });
    ASSERT_NE(pdf, server.library().books.cend());
    const auto settingsTab = [&](CatalogSettingsTab tab) {
        return [&, tab] {
            auto *view = qobject_cast<CatalogSettingsView *>(application.settingsWindow()->content());
            ASSERT_NE(view, nullptr);
            view->selectTab(tab);
        };
    };
    const struct {
        const char *what;
        std::function<QWidget *()> open;
        QSize wanted;
        std::vector<std::function<void()>> places; // each shows another part of a form
    } rows[] = {
        {"the catalogue window with the sign-in form",
         [&]() -> QWidget * {
             showActive(catalogue);
             return &catalogue;
         },
         CatalogWindow::kDefaultSize,
         {[] {}}},
        {"the catalogue window",
         [&]() -> QWidget * {
             runTask(store.signIn(server.origin().toString(), server.options().username, server.options().password));
             return &catalogue;
         },
         CatalogWindow::kDefaultSize,
         {}},
        {"the settings window",
         [&]() -> QWidget * {
             application.showSettings();
             return application.settingsWindow();
         },
         SettingsWindow::kSize,
         {settingsTab(CatalogSettingsTab::general), settingsTab(CatalogSettingsTab::library),
          settingsTab(CatalogSettingsTab::device), settingsTab(CatalogSettingsTab::account)}},
        {"a reader window",
         [&] { return application.readerWindows().openOrRaise(pdf->id); },
         ReaderWindow::kDefaultSize,
         {}},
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
        // What fits of the default size is kept: each side is the default's, or nearly the screen's.
        EXPECT_TRUE(window->width() == row.wanted.width() || frame.width() >= area.width() * 9 / 10) << window->width();
        EXPECT_TRUE(window->height() == row.wanted.height() || frame.height() >= area.height() * 8 / 10)
            << window->height();
        for (const auto &place : row.places) {
            place();
            // The keyboard's control shows without a scroll by the user, once the form has
            // settled at the window's size.
            QWidget *focused = nullptr;
            EXPECT_TRUE(tobrin::test::waitFor([&] {
                focused = window->focusWidget();
                return focused && focused->isVisible() && shownPart(focused) == areaIn(focused, window);
            })) << (focused ? focused->objectName().toStdString() : std::string("no focus"));
            expectEveryControlInReach(window);
        }
    }
}

} // namespace
} // namespace tobrin
