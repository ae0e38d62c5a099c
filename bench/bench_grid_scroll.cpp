// The book grid scrolling through a 10,000-book library (the readable books, about nine in ten,
// are listed): a 16 ms timer scrolls a quarter of the viewport a tick down to the last book (the
// grid paging in as it goes) and back up, with covers loaded and decoded as they come on screen.
// A zero-delay heartbeat timer measures how long the GUI thread goes without turning its event
// loop. Against it, in the same run and the same way: a bare QListView of 10,000 text rows of the
// same size, scrolled down to its end and back. The budget compares the two longest stalls (a
// single wait for a CPU on a busy machine falls on either side); the 99th percentiles are printed
// beside them. The window's first frame (its backing store touched for the first time, the first
// glyphs and cells drawn) comes before the scrolling and is printed on its own; the start
// benchmark measures the way to it. The fake Vellacor server runs on a thread of its own, so only
// the client's work is on the GUI thread. Offscreen unless QT_QPA_PLATFORM says otherwise.
//
// Then a kept session: a second store over the first one's account, token and catalogue cache,
// started as the application starts it, its grid shown at once with the cached first page. The
// grid goes down to the end of that page at once and stays there until the start has ended:
// the start's own reload of the list leaves only the first page, with the end of the list in
// view, as when a user reads to the end of the first page while Tobrin is still starting. From
// there the grid must page on by itself, down to the last book and back. Its figures are
// printed; a run that cannot reach the last book fails.
//
// Last, covers in view after a fast scroll: a third store, in a folder of its own with no cover
// stored, its grid taken down a whole viewport every 16 ms (each row on the way asking for its
// cover, the grid paging in as it goes) past kFastScrollBooks books, then left there. The time
// from the stop until every cover on screen is shown is printed.
//
// TOBRIN_BENCH_STALL_MS=N prints every stall longer than N ms with its CLOCK_MONOTONIC times and
// the scroll position, to line them up with a profiler's samples (perf record -k CLOCK_MONOTONIC).

#include "BenchBudget.h"
#include "BenchServerThread.h"
#include "kit/CatalogStyle.h"

#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"

#include "browse/CatalogBookGrid.h"
#include "browse/CatalogBookListModel.h"
#include "browse/VisibleRangeDriver.h"
#include "kit/CatalogCoverImages.h"
#include "library/BookCache.h"
#include "library/CatalogCache.h"
#include "library/CatalogRepository.h"
#include "library/ReadingHistoryStore.h"
#include "server/MemoryRefreshTokenStore.h"
#include "server/URLSessionVellacorService.h"
#include "server/VellacorAccountStore.h"
#include "server/VellacorSession.h"
#include "store/CatalogStore.h"
#include "store/DisplayPreferences.h"
#include "support/AppPaths.h"
#include "support/PreferenceStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QNetworkAccessManager>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using namespace tobrin;
using namespace tobrin::test;

namespace {

constexpr int kBookCount = 10'000;
constexpr int kListRows = 10'000;
constexpr double kStallLimit = 2.0;
constexpr int kFastScrollBooks = 2'000;

FakeLibraryOptions benchLibrary()
{
    FakeLibraryOptions library;
    library.bookCount = kBookCount;
    library.authorCount = 400;
    return library;
}

// A "Vm…:" figure of /proc/self/status in MiB; nullopt when it cannot be read.
std::optional<double> statusMegabytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return std::nullopt;
}

// The gaps between turns of the GUI thread's event loop while `bar` is scrolled a quarter of
// `viewport` every 16 ms down to its end (once `moreToCome` says nothing more will be added)
// and back to the top. On the way down it waits wherever `mayGoOn` says no.
struct Stalls {
    double longest = 0;
    double p99 = 0;
    std::size_t turns = 0;
    double seconds = 0;
    bool reachedEnd = false;
};

Stalls scrollDownAndBack(
    QScrollBar *bar, QWidget *viewport, const std::function<bool()> &moreToCome,
    const std::function<bool()> &mayGoOn = [] { return true; })
{
    std::vector<double> gaps;
    gaps.reserve(1 << 20);
    QElapsedTimer beat;
    QTimer heartbeat;
    heartbeat.setInterval(0);
    const double reportedStall = qEnvironmentVariableIsSet("TOBRIN_BENCH_STALL_MS")
        ? qEnvironmentVariable("TOBRIN_BENCH_STALL_MS").toDouble()
        : std::numeric_limits<double>::infinity();
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double gap = double(beat.nsecsElapsed()) / 1e6;
        gaps.push_back(gap);
        if (gap > reportedStall) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const double end = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
            std::fprintf(stderr, "stall %.1f ms from %.6f to %.6f s, scrolled to %d\n", gap, end - gap / 1000, end,
                         bar->value());
        }
        beat.restart();
    });

    QEventLoop loop;
    bool down = true;
    QElapsedTimer total;
    QTimer scroller;
    scroller.setInterval(16);
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        const int step = std::max(viewport->height() / 4, 1);
        if (down) {
            if (bar->value() >= bar->maximum() && !moreToCome())
                down = false;
            else if (mayGoOn())
                bar->setValue(std::min(bar->value() + step, bar->maximum()));
        } else if (bar->value() <= 0) {
            loop.quit();
        } else {
            bar->setValue(std::max(bar->value() - step, 0));
        }
    });
    // A run that cannot reach the end (a page that never comes) still ends.
    QTimer::singleShot(180'000, &loop, &QEventLoop::quit);

    total.start();
    beat.start();
    heartbeat.start();
    scroller.start();
    loop.exec();
    scroller.stop();
    heartbeat.stop();

    Stalls stalls;
    stalls.seconds = double(total.elapsed()) / 1000;
    stalls.reachedEnd = !down;
    std::sort(gaps.begin(), gaps.end());
    stalls.turns = gaps.size();
    if (!gaps.empty()) {
        stalls.longest = gaps.back();
        stalls.p99 = gaps[std::min(gaps.size() - 1, std::size_t(double(gaps.size()) * 0.99))];
    }
    return stalls;
}

// The bare side: a list of `rows` text rows in a window of `size`, shown and scrolled.
Stalls scrollBareList(QSize size)
{
    QStringList rows;
    rows.reserve(kListRows);
    for (int row = 1; row <= kListRows; ++row)
        rows.append(QStringLiteral("Row %1 of the bare list").arg(row));
    QStringListModel model(rows);
    QListView list;
    list.setModel(&model);
    // By pixels, as the grid scrolls: the same distance a tick, and a run of comparable length.
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.resize(size);
    list.show();
    if (!QTest::qWaitForWindowExposed(&list))
        return {};
    QCoreApplication::processEvents();
    return scrollDownAndBack(list.verticalScrollBar(), list.viewport(), [] { return false; });
}

QCoro::Task<void> startAndTell(CatalogStore *store, bool *started)
{
    auto start = store->start();
    co_await std::move(start);
    *started = true;
}

// What a kept session's start needs of the first run: its folder, its saved account and token.
struct KeptFiles {
    QString folder;
    std::shared_ptr<PreferenceStore> defaults;
    std::shared_ptr<MemoryRefreshTokenStore> tokens;
};

struct KeptSessionRun {
    Stalls stalls;
    std::size_t listed = 0;
    qint64 total = 0;
    bool hasNext = true;
};

// The kept session (see the top of this file), in a window of `size`.
KeptSessionRun scrollAfterKeptSessionStart(QNetworkAccessManager &network, const KeptFiles &files, QSize size)
{
    const AppPaths paths = AppPaths::under(files.folder);
    auto service = std::make_shared<URLSessionVellacorService>(&network);
    auto accounts = std::make_shared<VellacorAccountStore>(files.defaults);
    const std::optional<VellacorAccount> account = accounts->load();
    auto bookCache = std::make_shared<BookCache>(QDir(files.folder).filePath(QStringLiteral("Books")), paths);
    auto history = std::make_shared<ReadingHistoryStore>(QDir(files.folder).filePath(QStringLiteral("history")), paths);
    auto preferences = std::make_shared<DisplayPreferences>(files.defaults);
    auto cache = std::make_shared<CatalogCache>(QDir(files.folder).filePath(QStringLiteral("Catalog")));
    auto session = std::make_shared<VellacorSession>(service, files.tokens, accounts, account);
    auto repository = std::make_shared<CatalogRepository>(service, session, cache, Clock::system(), bookCache);
    CatalogStore store(repository, bookCache, accounts, account, preferences, nullptr, history, Clock::system());

    CatalogBookListModel model(store);
    CatalogCoverImages images(store);
    CatalogBookGrid grid(store, model, images);
    grid.setCoverWidth(110);
    grid.resize(size);
    grid.show();
    KeptSessionRun run;
    if (!QTest::qWaitForWindowExposed(&grid))
        return run;
    bool started = false;
    auto starting = startAndTell(&store, &started);
    const auto endOfFirstPageInView = [&] {
        const QList<int> &rows = grid.visibleRange()->visibleRows();
        return !rows.isEmpty() && rows.last() >= CatalogStore::kPageSize - 1;
    };
    run.stalls = scrollDownAndBack(
        grid.view()->verticalScrollBar(), grid.view()->viewport(),
        [&] { return !started || store.hasNextPage() || store.loadingMore(); },
        [&] { return started || !endOfFirstPageInView(); });
    run.listed = store.books().size();
    run.total = store.totalBooks();
    run.hasNext = store.hasNextPage();
    // What the store still has in flight ends before it goes.
    if (!QTest::qWaitFor([&] { return started && !store.loadingMore(); }, 10000))
        std::printf("grid-scroll: the kept session's store was still busy when it went\n");
    return run;
}

// A store over its own folder, as the application builds one, that asks for no cover on its own
// and sends no position: the benchmark's runs measure the grid alone.
struct BenchStore {
    BenchStore(const QTemporaryDir &folder, QNetworkAccessManager &network)
        : paths(AppPaths::under(folder.path()))
        , service(std::make_shared<URLSessionVellacorService>(&network))
        , defaults(std::make_shared<MemoryPreferenceStore>())
        , accounts(std::make_shared<VellacorAccountStore>(defaults))
        , tokens(std::make_shared<MemoryRefreshTokenStore>())
        , bookCache(std::make_shared<BookCache>(folder.filePath(QStringLiteral("Books")), paths))
        , history(std::make_shared<ReadingHistoryStore>(folder.filePath(QStringLiteral("history")), paths))
        , preferences(quietPreferences(defaults))
        , cache(std::make_shared<CatalogCache>(folder.filePath(QStringLiteral("Catalog"))))
        , session(std::make_shared<VellacorSession>(service, tokens, accounts, std::nullopt))
        , repository(std::make_shared<CatalogRepository>(service, session, cache, Clock::system(), bookCache))
        , store(repository, bookCache, accounts, std::nullopt, preferences, nullptr, history, Clock::system())
    {
    }

    static std::shared_ptr<DisplayPreferences> quietPreferences(std::shared_ptr<MemoryPreferenceStore> defaults)
    {
        auto preferences = std::make_shared<DisplayPreferences>(std::move(defaults));
        preferences->setPrefetchCovers(false);
        preferences->setProgressSyncMode(ProgressSyncMode::off);
        return preferences;
    }

    const AppPaths paths;
    const std::shared_ptr<URLSessionVellacorService> service;
    const std::shared_ptr<MemoryPreferenceStore> defaults;
    const std::shared_ptr<VellacorAccountStore> accounts;
    const std::shared_ptr<MemoryRefreshTokenStore> tokens;
    const std::shared_ptr<BookCache> bookCache;
    const std::shared_ptr<ReadingHistoryStore> history;
    const std::shared_ptr<DisplayPreferences> preferences;
    const std::shared_ptr<CatalogCache> cache;
    const std::shared_ptr<VellacorSession> session;
    const std::shared_ptr<CatalogRepository> repository;
    CatalogStore store;
};

struct FastScrollRun {
    std::optional<double> coversShownMs; // none: they were not all shown within a minute
    std::size_t listed = 0;
    int inView = 0;
};

// Covers in view after a fast scroll (see the top of this file), in a window of `size`; the
// books of `library` without a cover on the server are not waited for.
FastScrollRun coversInViewAfterAFastScroll(const bench::ServerThread &server, const FakeLibrary &library, QSize size)
{
    FastScrollRun run;
    QTemporaryDir folder;
    QNetworkAccessManager network;
    BenchStore bench(folder, network);
    CatalogStore &store = bench.store;
    runTask(store.signIn(server.origin().toString(), server.username(), server.password()));
    if (!store.account())
        return run;

    CatalogBookListModel model(store);
    CatalogCoverImages images(store);
    CatalogBookGrid grid(store, model, images);
    grid.setCoverWidth(110);
    grid.resize(size);
    grid.show();
    if (!QTest::qWaitForWindowExposed(&grid))
        return run;
    QScrollBar *bar = grid.view()->verticalScrollBar();
    QWidget *viewport = grid.view()->viewport();

    QEventLoop loop;
    QTimer scroller;
    scroller.setInterval(16);
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        if (store.books().size() >= std::size_t(kFastScrollBooks) || (!store.hasNextPage() && !store.loadingMore()))
            loop.quit();
        else
            bar->setValue(std::min(bar->value() + std::max(viewport->height(), 1), bar->maximum()));
    });
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
    scroller.start();
    loop.exec();
    scroller.stop();
    run.listed = store.books().size();

    QElapsedTimer stopped;
    stopped.start();
    const auto coversShown = [&] {
        grid.visibleRange()->updateNow();
        const QList<int> &rows = grid.visibleRange()->visibleRows();
        run.inView = int(rows.size());
        return !rows.isEmpty() && std::all_of(rows.begin(), rows.end(), [&](int row) {
            const qint64 id = model.index(row, 0).data(CatalogBookListModel::BookIDRole).toLongLong();
            const FakeBook *book = library.book(id);
            return (book && book->cover == FakeCover::none) || store.covers().contains(id);
        });
    };
    if (QTest::qWaitFor(coversShown, 60'000))
        run.coversShownMs = double(stopped.nsecsElapsed()) / 1e6;
    // The covers of the rows that passed are left to download; the network goes with this run.
    grid.hide();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Widgets are measured as the application shows them, in its style.
    CatalogStyle::install();
    bench::ServerThread server(bench::ServerThread::libraryOf(benchLibrary()));

    QTemporaryDir folder;
    QNetworkAccessManager network;
    BenchStore bench(folder, network);
    CatalogStore &store = bench.store;
    const KeptFiles keptFiles{folder.path(), bench.defaults, bench.tokens};
    runTask(store.signIn(server.origin().toString(), server.username(), server.password()));
    if (!store.account()) {
        std::printf("grid-scroll: could not sign in to the fake server\n");
        return 1;
    }

    CatalogBookListModel model(store);
    CatalogCoverImages images(store);
    int coversDrawn = 0;
    QObject::connect(&images, &CatalogCoverImages::imageReady, [&] { ++coversDrawn; });
    CatalogBookGrid grid(store, model, images);
    grid.setCoverWidth(110);
    grid.resize(1600, 1000);
    QElapsedTimer shown;
    shown.start();
    grid.show();
    if (!QTest::qWaitForWindowExposed(&grid)) {
        std::printf("grid-scroll: the window was never shown\n");
        return 1;
    }
    QCoreApplication::processEvents();
    const double firstFrame = double(shown.nsecsElapsed()) / 1e6;
    QScrollBar *bar = grid.view()->verticalScrollBar();

    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (reset.open(QIODevice::WriteOnly))
        reset.write("5");
    reset.close();

    const Stalls scrolled =
        scrollDownAndBack(bar, grid.view()->viewport(), [&] { return store.hasNextPage() || store.loadingMore(); });
    const Stalls bare = scrollBareList(grid.size());

    const std::optional<double> peak = statusMegabytes("VmHWM");
    std::printf(
        "grid-scroll: first frame %.1f ms; %zu of %lld readable books paged in, down and back in %.1f s; longest "
        "GUI-thread stall %.1f ms, 99th percentile %.2f ms over %zu turns; covers drawn %d; peak resident memory %s\n",
        firstFrame, store.books().size(), static_cast<long long>(store.totalBooks()), scrolled.seconds,
        scrolled.longest, scrolled.p99, scrolled.turns, coversDrawn,
        peak ? qPrintable(QStringLiteral("%1 MB").arg(*peak, 0, 'f', 1)) : "not measured");
    std::printf("grid-scroll: bare %d-row list down and back in %.1f s; longest stall %.1f ms, 99th percentile %.2f ms "
                "over %zu turns\n",
                kListRows, bare.seconds, bare.longest, bare.p99, bare.turns);
    // The list holds the readable books only (an EPUB or PDF file), as the server counts them.
    const bool reachedEnd = scrolled.reachedEnd && store.totalBooks() > 0 && !store.hasNextPage() &&
        store.books().size() == std::size_t(store.totalBooks());
    if (!reachedEnd)
        std::printf("grid-scroll: the run did not reach the last book\n");
    if (!bare.reachedEnd || bare.longest <= 0) {
        std::printf("grid-scroll: the bare list was not scrolled\n");
        return 1;
    }

    grid.hide();
    const KeptSessionRun kept = scrollAfterKeptSessionStart(network, keptFiles, grid.size());
    const bool keptReachedEnd =
        kept.stalls.reachedEnd && kept.total > 0 && !kept.hasNext && kept.listed == std::size_t(kept.total);
    std::printf("grid-scroll: kept session, scrolled from the start (held at the end of the first page until the start "
                "had ended): %zu of %lld readable books paged in, down and back in %.1f s; longest GUI-thread stall "
                "%.1f ms, 99th percentile %.2f ms over %zu turns\n",
                kept.listed, static_cast<long long>(kept.total), kept.stalls.seconds, kept.stalls.longest,
                kept.stalls.p99, kept.stalls.turns);
    if (!keptReachedEnd)
        std::printf("grid-scroll: the kept session's run did not reach the last book\n");

    const FastScrollRun fast = coversInViewAfterAFastScroll(server, FakeLibrary::generate(benchLibrary()), grid.size());
    if (fast.coversShownMs)
        std::printf("grid-scroll: covers in view after a fast scroll past %zu books: all %d shown %.1f ms after the "
                    "scroll stopped\n",
                    fast.listed, fast.inView, *fast.coversShownMs);
    else
        std::printf("grid-scroll: covers in view after a fast scroll past %zu books: not all shown within a minute\n",
                    fast.listed);

    const bool ok = tobrin::bench::reportBudget("grid-scroll", scrolled.longest, bare.longest, kStallLimit);
    return ok && reachedEnd && keptReachedEnd && fast.coversShownMs ? 0 : 1;
}
