// tobrin-screenshots: shows every screen of Tobrin's windows in the light and the dark
// appearance against the demo library, served by the tests' fake server on 127.0.0.1 inside this
// process, and saves each window as NAME-light.png / NAME-dark.png in the folder it is given.
// scripts/screenshot.sh runs it on an X display of its own, with its own configuration folders.
//
//   tobrin-screenshots OUTPUT-FOLDER

#include "../demo-server/DemoLibrary.h"

#include "book/CatalogSettingsView.h"
#include "kit/ApplicationAppearance.h"
#include "kit/StoreTasks.h"
#include "kit/SymbolIcons.h"
#include "reader/ReaderTOCView.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindows.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderScheme.h"
#include "shell/CatalogRootView.h"
#include "shell/CatalogSplitView.h"
#include "shell/CatalogWindow.h"
#include "shell/SettingsWindow.h"
#include "shell/TobrinApplication.h"
#include "store/CatalogStore.h"
#include "store/DisplayPreferences.h"
#include "support/AppPaths.h"
#include "support/FakeVellacorServer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

using namespace tobrin;

const QSize kWindowSize(960, 640);

// Runs the event loop until `done` holds or `timeoutMs` has passed.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

QCoro::Task<void> flagged(QCoro::Task<void> task, std::shared_ptr<bool> done)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
    *done = true;
}

// Runs a store operation to its end.
void finish(QCoro::Task<void> task)
{
    auto done = std::make_shared<bool>(false);
    startDetached(flagged(std::move(task), done));
    waitFor([done] { return *done; });
}

// Until no busy indicator shows in `window` and the covers had time to fade in.
void settle(QWidget *window)
{
    waitFor([window] {
        const auto bars = window->findChildren<QProgressBar *>();
        return std::none_of(bars.begin(), bars.end(),
                            [](QProgressBar *bar) { return bar->isVisible() && bar->maximum() == 0; });
    });
    pause(900);
}

class Camera {
public:
    explicit Camera(QString folder)
        : m_folder(std::move(folder))
    {
    }

    // Saves what the display shows of `window`, with the popups in `over` drawn on top.
    void take(QWidget *window, const QString &name, const QList<QWidget *> &over = {})
    {
        window->raise();
        // Raised after their window, or the window would cover them on a display without a
        // window manager, and the grab would show the window where they stand.
        for (QWidget *popup : over) {
            if (popup)
                popup->raise();
        }
        settle(window);
        QScreen *screen = window->screen();
        QPixmap shot = screen->grabWindow(window->winId());
        QPainter painter(&shot);
        for (QWidget *popup : over) {
            if (popup && popup->isVisible())
                painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)),
                                   screen->grabWindow(popup->winId()));
        }
        painter.end();
        const QString path = m_folder + u'/' + name + u'-' + m_suffix + QStringLiteral(".png");
        if (!shot.save(path))
            std::fprintf(stderr, "tobrin-screenshots: could not save %s\n", qPrintable(path));
        else
            std::printf("Saved %s\n", qPrintable(path));
    }

    void setSuffix(QString suffix) { m_suffix = std::move(suffix); }

private:
    QString m_folder;
    QString m_suffix;
};

void place(QWidget *window)
{
    window->resize(kWindowSize);
    window->move(0, 0);
    window->show();
    window->raise();
    window->activateWindow();
}

// The first book whose primary file has `extension`.
qint64 bookWith(const test::FakeLibrary &library, const QString &extension)
{
    for (const test::FakeBook &book : library.books) {
        if (book.primaryFile() && book.primaryFile()->extension == extension)
            return book.id;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    registerReaderScheme();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tobrin"));
    QApplication::setOrganizationDomain(QStringLiteral("morvex.com"));
    QApplication::setWindowIcon(SymbolIcons::applicationIcon());
    if (QApplication::arguments().size() != 2) {
        std::fprintf(stderr, "usage: tobrin-screenshots OUTPUT-FOLDER\n");
        return 2;
    }
    const QString folder = QApplication::arguments().at(1);
    QDir().mkpath(folder);

    test::FakeServerOptions serverOptions;
    serverOptions.recordRequests = false;
    serverOptions.drawCover = &demo::drawDemoCover;
    test::FakeVellacorServer server(demo::makeDemoLibrary(1, 240), serverOptions);

    AppPaths::standard().createOwnFolders();
    const QPalette platform = QApplication::palette();
    TobrinApplication tobrin(CatalogStore::production(CatalogEnvironment::standard()), {});
    CatalogStore &store = tobrin.store();
    CatalogWindow &window = tobrin.catalogWindow();
    Camera camera(folder);

    // The catalogue windows take the user's choice; reader windows follow the platform's
    // appearance, here made dark with the dark palette.
    const auto look = [&](bool dark) {
        QApplication::setPalette(dark ? ApplicationAppearance::darkPalette() : platform);
        store.displayPreferences().setAppearance(dark ? CatalogAppearance::dark : CatalogAppearance::light);
        camera.setSuffix(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        pause(300);
    };

    place(&window);
    for (const bool dark : {false, true}) {
        look(dark);
        camera.take(&window, QStringLiteral("sign-in"));
    }
    finish(store.signIn(server.origin().toString(), server.options().username, server.options().password));
    waitFor([&] { return window.rootView().splitView() && !store.loadingInitial(); });

    const qint64 epub = bookWith(server.library(), QStringLiteral("epub"));
    const qint64 pdf = bookWith(server.library(), QStringLiteral("pdf"));
    for (const bool dark : {false, true}) {
        look(dark);
        const auto section = [&](CatalogSection section, const QString &name) {
            finish(store.selectSection(section));
            camera.take(&window, name);
        };
        section(CatalogSection::dashboard, QStringLiteral("dashboard"));
        store.displayPreferences().setViewMode(CatalogViewMode::grid);
        section(CatalogSection::allBooks, QStringLiteral("collection-grid"));
        store.displayPreferences().setViewMode(CatalogViewMode::list);
        section(CatalogSection::allBooks, QStringLiteral("collection-list"));
        store.displayPreferences().setViewMode(CatalogViewMode::grid);
        section(CatalogSection::categories, QStringLiteral("genres"));
        section(CatalogSection::tags, QStringLiteral("tags"));
        // A tag's books, pushed over the tags with the breadcrumbs above them.
        if (!store.filterOptions().tags.empty()) {
            const QString tag = store.filterOptions().tags.front().name;
            finish(store.openCollection(tag, CatalogScope::tag(tag), BookSort::title, SortDirection::ascending));
            camera.take(&window, QStringLiteral("tag-collection"));
        }
        section(CatalogSection::series, QStringLiteral("series"));
        section(CatalogSection::authors, QStringLiteral("authors"));
        section(CatalogSection::shelves, QStringLiteral("shelves"));
        finish(store.selectSection(CatalogSection::allBooks));
        if (!store.books().empty())
            store.openBook(store.books().front());
        camera.take(&window, QStringLiteral("book"));
        // A book kept on this computer: its pin and its badge.
        finish(store.selectSection(CatalogSection::allBooks));
        if (store.books().size() > 1) {
            const BookSummary kept = store.books().at(1);
            finish(store.downloadBook(kept.id));
            finish(store.pinBook(kept.id));
            store.openBook(kept);
        }
        camera.take(&window, QStringLiteral("book-on-device"));
        section(CatalogSection::account, QStringLiteral("account"));

        tobrin.showSettings();
        SettingsWindow *settings = tobrin.settingsWindow();
        settings->move(0, 0);
        auto *view = settings->findChild<CatalogSettingsView *>();
        for (const auto &[tab, raw] : RawValueCases<CatalogSettingsTab>::cases) {
            view->selectTab(tab);
            camera.take(settings, QStringLiteral("settings-") + QLatin1String(raw));
        }
        settings->close();

        if (auto *reader = qobject_cast<ReaderWindow *>(tobrin.readerWindows().openOrRaise(epub))) {
            place(reader);
            waitFor([reader] { return qobject_cast<EpubReaderView *>(reader->readerView()) != nullptr; });
            pause(3000);
            camera.take(reader, QStringLiteral("reader-epub"));
            auto *view = qobject_cast<EpubReaderView *>(reader->readerView());
            view->showContents();
            camera.take(reader, QStringLiteral("reader-epub-contents"), {view->contentsSheet()});
            view->contentsSheet()->close();
            view->showAppearance();
            camera.take(reader, QStringLiteral("reader-epub-appearance"), {view->appearancePopup()});
            view->appearancePopup()->close();
            reader->close();
        }
        if (auto *reader = qobject_cast<ReaderWindow *>(tobrin.readerWindows().openOrRaise(pdf))) {
            place(reader);
            waitFor([reader] { return reader->readerView() != nullptr; });
            pause(1500);
            camera.take(reader, QStringLiteral("reader-pdf"));
            reader->close();
        }
        place(&window);
    }
    waitForProgressWrites(store, std::chrono::seconds(2));
    return 0;
}
