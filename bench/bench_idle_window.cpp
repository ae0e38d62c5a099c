// The CPU time an idle catalogue window costs. The application as it is assembled (a production
// store over its own folder, the catalogue window) is signed in to the fake Vellacor server, All
// Books shown with its covers, and left alone for a few seconds in each of three states: online
// with the list shown; working offline on All Books with one downloaded book; and with the server
// gone (the window has found it unreachable). For each, the process's CPU time (user and system,
// every thread) over those seconds is printed as a share of one core, with what the window did
// meanwhile: the network requests it made, the paints and the timer events its objects received.
// A window with nothing to load should do next to nothing; a loop shows here as tens of per cent.
//
// The budget of each state is its share of a core, at most kIdleLimit: CPU time against the wall
// time of the same seconds, so a busy machine (which slows the window but gives it no more to do)
// leaves it alone. The fake server runs on a thread of its own, in this process: a request loop
// costs the server's CPU time too, as it would cost a real one. Offscreen unless QT_QPA_PLATFORM
// says otherwise.

#include "BenchServerThread.h"
#include "kit/CatalogStyle.h"

#include "support/BackgroundWork.h"
#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"

#include "shell/CatalogWindow.h"
#include "shell/LaunchOptions.h"
#include "shell/TobrinApplication.h"
#include "store/CatalogEnvironment.h"
#include "store/CatalogStore.h"
#include "support/AppPaths.h"
#include "support/Clock.h"
#include "support/PreferenceStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

using namespace tobrin;
using namespace tobrin::test;

namespace {

constexpr double kIdleLimit = 0.02; // of one core
constexpr int kIdleMs = 5000;

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Counts the paints and timer events every object of the GUI thread receives.
class EventCounter : public QObject {
public:
    int paints = 0;
    int timers = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        else if (event->type() == QEvent::Timer)
            ++timers;
        return QObject::eventFilter(watched, event);
    }
};

struct Idle {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    int requests = 0;
    int paints = 0;
    int timers = 0;
};

// The event loop left to run for kIdleMs with nothing done to the window.
Idle idleFor(const int &requests, const EventCounter &events)
{
    Idle idle;
    const int requestsBefore = requests;
    const int paintsBefore = events.paints;
    const int timersBefore = events.timers;
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // A plain event loop, which sleeps until something happens (QTest::qWait wakes every 10 ms).
    QEventLoop loop;
    QTimer::singleShot(kIdleMs, &loop, &QEventLoop::quit);
    loop.exec();
    idle.cpuSeconds = processCpuSeconds() - cpuBefore;
    idle.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    idle.requests = requests - requestsBefore;
    idle.paints = events.paints - paintsBefore;
    idle.timers = events.timers - timersBefore;
    return idle;
}

// Until the window has had nothing to ask for a second (its covers come, its pages end).
bool settle(CatalogStore &store, const int &requests)
{
    int seen = -1;
    return QTest::qWaitFor(
        [&] {
            if (store.loadingInitial() || store.loadingMore())
                return false;
            const int now = requests;
            QTest::qWait(1000);
            return std::exchange(seen, now) == now && requests == now;
        },
        30000);
}

bool report(const char *name, const char *state, const Idle &idle)
{
    const double share = idle.cpuSeconds / idle.wallSeconds;
    std::printf("idle-window: %s: %.1f ms of CPU time in %.1f s (%.2f %% of a core); %d requests, %d paints, %d "
                "timer events (the end of the measurement among them)\n",
                state, idle.cpuSeconds * 1000, idle.wallSeconds, share * 100, idle.requests, idle.paints, idle.timers);
    const bool ok = share <= kIdleLimit;
    std::printf("budget %s: ratio %.4f (limit %.2f) %s\n", name, share, kIdleLimit, ok ? "ok" : "OVER");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    CatalogStyle::install();
    FakeLibraryOptions library;
    library.bookCount = 300;
    bench::ServerThread server(bench::ServerThread::libraryOf(library));

    QTemporaryDir folder;
    auto network = std::make_shared<QNetworkAccessManager>();
    const QPointer<QNetworkAccessManager> watched(network.get());
    int requests = 0;
    QObject::connect(network.get(), &QNetworkAccessManager::finished, [&requests] { ++requests; });
    std::unique_ptr<CatalogStore> made = CatalogStore::production(
        CatalogEnvironment{AppPaths::under(folder.path()), std::make_shared<MemoryPreferenceStore>(),
                           std::make_shared<FakeKeychain>(), network, Clock::system()});
    network.reset();
    runTask(made->signIn(server.origin().toString(), server.username(), server.password()));
    if (!made->account()) {
        std::printf("idle-window: could not sign in to the fake server\n");
        return 1;
    }
    runTask(made->start());

    auto app = std::make_unique<TobrinApplication>(std::move(made), LaunchOptions{});
    CatalogStore &store = app->store();
    CatalogWindow &window = app->catalogWindow();
    window.resize(1200, 800);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::printf("idle-window: the window was never shown\n");
        return 1;
    }
    EventCounter events;
    application.installEventFilter(&events);
    bool ok = true;

    // Online, All Books listed with its covers.
    if (!QTest::qWaitFor([&] { return !store.books().empty(); }, 10000) || !settle(store, requests)) {
        std::printf("idle-window: All Books did not settle online\n");
        return 1;
    }
    ok = report("idle-online", "online, All Books shown", idleFor(requests, events)) && ok;

    // Working offline on All Books, which lists the one book on this device.
    const qint64 downloaded = store.books().front().id;
    runTask(store.downloadBook(downloaded));
    store.setWorkOffline(true);
    runTask(store.selectSection(CatalogSection::dashboard));
    runTask(store.selectSection(CatalogSection::allBooks));
    if (!settle(store, requests) || store.books().size() != 1) {
        std::printf("idle-window: All Books did not settle offline on its downloaded book\n");
        return 1;
    }
    ok = report("idle-offline", "working offline, All Books with one downloaded book", idleFor(requests, events)) && ok;

    // Online again, the server gone: the window finds it unreachable and goes on waiting.
    store.setWorkOffline(false);
    if (!settle(store, requests)) {
        std::printf("idle-window: All Books did not settle online again\n");
        return 1;
    }
    server.stop();
    runTask(store.selectSection(CatalogSection::dashboard));
    runTask(store.selectSection(CatalogSection::allBooks));
    if (!QTest::qWaitFor([&] { return !store.isServerReachable(); }, 30000) || !settle(store, requests)) {
        std::printf("idle-window: the window did not find the server unreachable\n");
        return 1;
    }
    ok = report("idle-unreachable", "server unreachable, All Books shown", idleFor(requests, events)) && ok;

    // What the store still has in flight ends before it goes.
    application.removeEventFilter(&events);
    window.hide();
    letBackgroundWorkEnd(std::chrono::seconds(10), watched);
    app.reset();
    return ok ? 0 : 1;
}
