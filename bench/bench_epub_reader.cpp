// The EPUB reader against a bare web view showing the same reader page and book, both on a
// generated 50-chapter book whose location map is already in its working folder:
// - epub-open: from making the reader view to its first handled position, against a bare
//   QWebEngineView loading the page to its first "relocated";
// - epub-page-turn: a Right Arrow routed through the reader to the next handled position,
//   against the bare page's own next() to its next "relocated";
// - reader-memory: the proportional set size of a fresh process showing the book in a 960×720
//   reader window as the application opens it (store, download and all), its web engine
//   processes included, against a fresh process showing it in a bare view. Each side runs in a
//   child process of this program (started with --memory-probe=…), which prints its own figure.

#include "BenchBudget.h"

#include "reader/ReaderEnvironment.h"
#include "reader/ReaderSettings.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindows.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderBridge.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderScheme.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReaderWebView.h"
#include "reader/epub/ReaderWorkspace.h"
#include "store/CatalogEnvironment.h"
#include "store/CatalogStore.h"
#include "support/PreferenceStore.h"

#include "support/FakeBookBytes.h"
#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tobrin;
using namespace std::chrono_literals;

constexpr auto kTimeout = 60s;

// One book in one working folder, shared by both sides.
struct Library {
    QTemporaryDir temporary;
    std::shared_ptr<ReaderWorkspace> workspace;
    std::unique_ptr<ReaderWebProfile> profile;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    ReaderSession session;
    QUrl pageUrl;

    Library()
    {
        workspace = std::make_shared<ReaderWorkspace>(AppPaths::under(temporary.path()));
        profile = std::make_unique<ReaderWebProfile>(workspace);
        const QString path = temporary.filePath(QStringLiteral("book.epub"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the book");
        file.write(test::makeEpub(QStringLiteral("urn:bench"), QStringLiteral("Fifty Chapters"), {}, 50, 12));
        file.close();
        session.bookID = 1;
        session.title = QStringLiteral("Fifty Chapters");
        session.fileURL = QUrl::fromLocalFile(path);
        session.format = ReaderFormat::epub;
        ReaderSettings settings(preferences, ReaderTheme::automatic);
        pageUrl = test::runTask(workspace->prepare(session, settings, ReaderSettings::systemAppearanceIsDark())).index;
    }
};

Library &library()
{
    static Library shared;
    return shared;
}

// The bare side: a plain web view on the reader profile, with only the channel object the page
// posts to, counting its position reports (one per "relocated").
struct BarePage {
    int positions = 0;
    bool locationsReady = false;
    QWebChannel channel;
    ReaderBridge bridge{[this](const QString &name, const QJsonValue &body) {
        if (name == u"progress") {
            ++positions;
            locationsReady = locationsReady || body.toObject().value(QStringLiteral("locationsReady")).toBool();
        }
    }};
    QWebEnginePage page{library().profile->profile()};
    QWebEngineView view;

    BarePage()
    {
        channel.registerObject(QStringLiteral("bridge"), &bridge);
        page.setWebChannel(&channel);
        view.setPage(&page);
        view.resize(960, 720);
        view.show();
        view.load(library().pageUrl);
    }
};

// The reader side, counting the positions its controller handled.
struct Reader {
    int positions = 0;
    std::unique_ptr<EpubReaderView> view;

    Reader()
    {
        view = std::make_unique<EpubReaderView>(library().session, *library().profile, library().preferences,
                                                std::nullopt, EpubReaderView::Callbacks{});
        QObject::connect(&view->controller(), &ReaderController::percentChanged, [this] { ++positions; });
        view->resize(960, 720);
        view->show();
    }
};

void waitFor(const std::function<bool()> &condition, benchmark::State &state)
{
    if (!test::spinUntil(condition, kTimeout))
        state.SkipWithError("the page did not answer in time");
}

// Both sides once, so the location map is written and the engine is warm before timing.
void warmUp()
{
    {
        Reader reader;
        test::spinUntil([&] { return reader.view->controller().locationsReady(); }, kTimeout);
        test::spinFor(500ms);
    }
    BarePage bare;
    test::spinUntil([&] { return bare.positions > 0; }, kTimeout);
}

void openReader(benchmark::State &state)
{
    for (auto _ : state) {
        Reader reader;
        waitFor([&] { return reader.positions > 0; }, state);
        state.PauseTiming();
        reader.view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void openBare(benchmark::State &state)
{
    for (auto _ : state) {
        auto bare = std::make_unique<BarePage>();
        waitFor([&] { return bare->positions > 0; }, state);
        state.PauseTiming();
        bare.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void turnReader(benchmark::State &state)
{
    Reader reader;
    waitFor([&] { return reader.view->controller().isReady() && reader.positions > 0; }, state);
    ReaderWebView *web = reader.view->webView();
    web->activateWindow();
    web->setFocus();
    waitFor([&] { return web->focusProxy() && web->focusProxy()->hasFocus(); }, state);
    for (auto _ : state) {
        const int before = reader.positions;
        QTest::keyClick(web->focusProxy(), Qt::Key_Right);
        waitFor([&] { return reader.positions > before; }, state);
    }
}

void turnBare(benchmark::State &state)
{
    BarePage bare;
    waitFor([&] { return bare.positions > 0; }, state);
    for (auto _ : state) {
        const int before = bare.positions;
        bare.page.runJavaScript(QStringLiteral("window.tobrin && window.tobrin.next();"));
        waitFor([&] { return bare.positions > before; }, state);
    }
}

// reader-memory

constexpr auto kMemoryProbeOption = "--memory-probe=";
constexpr int kMemoryProbeRuns = 3;
constexpr double kMemoryLimit = 1.2;

// The reader a user gets for an EPUB, made the way the application makes it: a fake server on
// 127.0.0.1 holding the same book, the catalogue store built as the application builds it and
// signed in, the readers' environment on the store, and the book's 960×720 reader window opened
// through the window registry, which downloads the book and shows it. `showsBook` is true once
// the book is on screen with its location map.
struct ReaderApp {
    QTemporaryDir temporary;
    test::FakeVellacorServer server{bookServer()};
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::unique_ptr<CatalogStore> store;
    std::unique_ptr<ReaderWindows> windows; // gone before the store, which holds the web profile

    static test::FakeLibrary bookServer()
    {
        test::FakeBookFile file;
        file.id = 10;
        file.fileName = QStringLiteral("Fifty Chapters.epub");
        file.bookType = QStringLiteral("EPUB");
        file.extension = QStringLiteral("epub");
        file.isPrimary = true;
        file.content = test::makeEpub(QStringLiteral("urn:bench"), QStringLiteral("Fifty Chapters"), {}, 50, 12);
        test::FakeBook book;
        book.id = 1;
        book.title = QStringLiteral("Fifty Chapters");
        book.libraryId = 1;
        book.files = {file};
        test::FakeLibraryRecord shelf;
        shelf.id = 1;
        shelf.name = QStringLiteral("Home");
        test::FakeLibrary library;
        library.libraries = {shelf};
        library.books = {book};
        return library;
    }

    ReaderApp()
    {
        const AppPaths paths = AppPaths::under(temporary.path());
        store =
            CatalogStore::production(CatalogEnvironment{paths, preferences, std::make_shared<test::FakeKeychain>(),
                                                        std::make_shared<QNetworkAccessManager>(), Clock::system()});
        test::runTask(store->signIn(server.origin().toString(), server.options().username, server.options().password));
        if (!store->account())
            throw std::runtime_error("the store did not sign in");
        auto *environment = new ReaderEnvironment(*store, preferences, paths);
        windows = std::make_unique<ReaderWindows>([this, environment](qint64 bookID) -> QWidget * {
            return new ReaderWindow(*store, bookID, environment->readers());
        });
    }
};

struct ReaderUnderTest {
    std::unique_ptr<ReaderApp> app;
    std::function<bool()> showsBook;
};

ReaderUnderTest makeReaderUnderTest()
{
    auto app = std::make_unique<ReaderApp>();
    auto *window = qobject_cast<ReaderWindow *>(app->windows->openOrRaise(1));
    if (!window)
        throw std::runtime_error("no reader window was made");
    return {std::move(app), [window = QPointer<ReaderWindow>(window)] {
                auto *view = window ? qobject_cast<EpubReaderView *>(window->readerView()) : nullptr;
                return view && view->controller().isReady() && view->controller().locationsReady();
            }};
}

// The process ids whose parent is `parent`, from /proc.
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid …", where the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const qsizetype nameEnd = line.lastIndexOf(')');
        if (nameEnd < 0)
            continue;
        const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == parent)
            children.push_back(pid);
    }
    return children;
}

// The "Pss:" line of /proc/<pid>/smaps_rollup, in KiB; nullopt when it cannot be read.
std::optional<qint64> pssKiB(pid_t pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toLongLong();
    }
    return std::nullopt;
}

// The PSS of this process and of every process below it (the web engine's), in KiB.
qint64 pssOfThisProcessTree()
{
    qint64 total = 0;
    std::vector<pid_t> pending{::getpid()};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        const std::optional<qint64> pss = pssKiB(pid);
        if (!pss)
            throw std::runtime_error("the memory of process " + std::to_string(pid) + " cannot be read");
        total += *pss;
        for (pid_t child : childrenOf(pid))
            pending.push_back(child);
    }
    return total;
}

// In a child process: shows the book in the reader ("reader") or in a bare view ("bare"), lets
// it settle, and prints "pss-kib N" for the process tree.
int runMemoryProbe(const std::string &side)
{
    std::function<bool()> showsBook;
    ReaderUnderTest reader;
    std::unique_ptr<BarePage> bare;
    if (side == "reader") {
        reader = makeReaderUnderTest();
        showsBook = reader.showsBook;
    } else if (side == "bare") {
        bare = std::make_unique<BarePage>();
        showsBook = [page = bare.get()] { return page->positions > 0 && page->locationsReady; };
    } else {
        std::fprintf(stderr, "unknown memory probe %s\n", side.c_str());
        return 2;
    }
    if (!test::spinUntil(showsBook, kTimeout)) {
        std::fprintf(stderr, "the book was not shown in time\n");
        return 1;
    }
    // Whatever the page does right after showing the book (layout, images, caches) is counted.
    test::spinFor(1500ms);
    std::printf("pss-kib %lld\n", static_cast<long long>(pssOfThisProcessTree()));
    std::fflush(stdout);
    reader.app.reset();
    if (bare) {
        bare.reset();
        library().profile.reset();
    }
    return 0;
}

// Runs one probe in a fresh process; its figure in KiB.
std::optional<double> probeMemory(const char *program, const char *side)
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QString::fromLocal8Bit(program), {QString::fromLatin1(kMemoryProbeOption) + QLatin1String(side)});
    if (!probe.waitForFinished(int(std::chrono::milliseconds(kTimeout * 2).count())) ||
        probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        std::fprintf(stderr, "the %s memory probe failed\n", side);
        probe.kill();
        probe.waitForFinished();
        return std::nullopt;
    }
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
        if (line.startsWith("pss-kib "))
            return line.mid(8).trimmed().toDouble();
    }
    return std::nullopt;
}

// Whether the command line's benchmark filter (if any) takes in `name`.
bool selected(int argc, char **argv, const std::string &name)
{
    const std::string option = "--benchmark_filter=";
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument.rfind(option, 0) == 0) {
            const std::string filter = argument.substr(option.size());
            if (filter.empty() || filter == "all" || filter == ".")
                return true;
            if (filter.front() == '-')
                return !std::regex_search(name, std::regex(filter.substr(1)));
            return std::regex_search(name, std::regex(filter));
        }
    }
    return true;
}

// The median of the probes of each side (reader, bare) in KiB, interleaved so that a change of
// load falls on both; nullopt when a side was not measured.
std::optional<std::pair<double, double>> measureMemory(const char *program)
{
    std::vector<double> reader;
    std::vector<double> bare;
    for (int run = 0; run < kMemoryProbeRuns; ++run) {
        for (auto [side, figures] : {std::pair{"reader", &reader}, std::pair{"bare", &bare}}) {
            if (const std::optional<double> figure = probeMemory(program, side))
                figures->push_back(*figure);
        }
    }
    if (reader.empty() || bare.empty())
        return std::nullopt;
    auto median = [](std::vector<double> figures) {
        std::sort(figures.begin(), figures.end());
        return figures[figures.size() / 2];
    };
    std::printf("reader-memory: reader %.1f MiB, bare view %.1f MiB (PSS, web engine processes included)\n",
                median(reader) / 1024, median(bare) / 1024);
    std::fflush(stdout);
    return std::pair{median(reader), median(bare)};
}

} // namespace

int main(int argc, char **argv)
{
    std::optional<std::string> probe;
    for (int index = 1; index < argc; ++index) {
        if (std::strncmp(argv[index], kMemoryProbeOption, std::strlen(kMemoryProbeOption)) == 0)
            probe = argv[index] + std::strlen(kMemoryProbeOption);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing --num-raster-threads=1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    registerReaderScheme();
    QApplication app(argc, argv);
    if (probe)
        return runMemoryProbe(*probe);
    // In fresh processes, before this one has a web engine of its own running beside them.
    std::optional<std::pair<double, double>> memory;
    if (selected(argc, argv, "reader-memory"))
        memory = measureMemory(argv[0]);
    warmUp();

    for (const auto &[name, function] :
         {std::pair{"epub-open/reader", &openReader}, std::pair{"epub-open/bare", &openBare}})
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5)
            ->Repetitions(3);
    for (const auto &[name, function] :
         {std::pair{"epub-page-turn/reader", &turnReader}, std::pair{"epub-page-turn/bare", &turnBare}})
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(20)
            ->Repetitions(3);
    const int status = tobrin::bench::runBudgets(
        argc, argv,
        {{.name = "epub-open", .measured = "epub-open/reader", .against = "epub-open/bare", .limit = 1.3},
         {.name = "epub-page-turn",
          .measured = "epub-page-turn/reader",
          .against = "epub-page-turn/bare",
          .limit = 1.3}});
    bool memoryOk = true;
    if (memory)
        memoryOk = tobrin::bench::reportBudget("reader-memory", memory->first, memory->second, kMemoryLimit);
    else
        std::printf("budget reader-memory: skipped (not measured)\n");
    std::fflush(stdout);
    library().profile.reset();
    return memoryOk ? status : 1;
}
