// The application's start: a fresh `tobrin` process, signed in from its own stores to an account
// whose first page of books is cached and whose covers are stored as thumbnail files, with the
// server stopped, until its book grid has painted every cell on screen with its cover (the
// program says so on stdout when TOBRIN_REPORT_COVERS_PAINTED is "1"). Against it: a bare Qt
// Widgets program, this one started again with --baseline-window, that shows a window of the
// same size holding a 50-row QListView until that list has painted. Both run on the same display
// (offscreen unless QT_QPA_PLATFORM says otherwise: scripts/bench.sh gives them an X display of
// their own with software GL, where what the start brings up for the window system counts); each
// is started several times, the two in turn, and the medians of their starts are compared. Also printed: the catalogue
// window's peak resident memory when its grid was painted.

#include "BenchBudget.h"
#include "BenchServerThread.h"

#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"

#include "reader/epub/WebEngineGlContext.h"
#include "store/CatalogEnvironment.h"
#include "store/CatalogStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

using namespace tobrin;
using namespace tobrin::test;

namespace {

constexpr int kRuns = 5;
constexpr int kBookCount = 200;
constexpr int kListRows = 50;
constexpr int kStartLimitMs = 60'000;
const QByteArray kAppLine = "tobrin: grid painted with covers; window ";
const QByteArray kBaselineLine = "baseline: list painted";

// The bare program: a window of `size` holding a 50-row list, until it has painted.
class BaselineList : public QListView {
public:
    using QListView::QListView;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QListView::paintEvent(event);
        if (m_reported)
            return;
        m_reported = true;
        std::printf("%s\n", kBaselineLine.constData());
        std::fflush(stdout);
    }

private:
    bool m_reported = false;
};

int runBaselineWindow(int argc, char **argv, QSize size)
{
    // This program links the web engine, which would bring up GL with the application object;
    // a bare Qt Widgets program has none, as Tobrin has none before its first book.
    deferWebEngineGlContext();
    QApplication application(argc, argv);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *list = new BaselineList(&window);
    QStringList rows;
    for (int i = 1; i <= kListRows; ++i)
        rows.append(QStringLiteral("Row %1").arg(i));
    list->setModel(new QStringListModel(rows, list));
    layout->addWidget(list);
    window.resize(size);
    window.show();
    return QApplication::exec();
}

// Signs in to the server through the store the application builds, which caches the first
// page of books and the account, then stores the covers of that page as thumbnail files.
bool prepareAccount(const bench::ServerThread &server)
{
    // The environment the application itself builds its store over.
    const std::unique_ptr<CatalogStore> store = CatalogStore::production(CatalogEnvironment::standard());
    // Left on, an unreachable server would switch the started window to the books on this
    // device (none here) instead of the cached page this measures.
    store->displayPreferences().setAutoSwitchToOnDevice(false);
    runTask(store->signIn(server.origin().toString(), server.username(), server.password()), std::chrono::seconds(30));
    if (!store->account() || store->books().empty())
        return false;
    const std::vector<BookSummary> firstPage = store->books();
    for (const BookSummary &book : firstPage)
        runTask(store->loadCover(book.id, book.coverRevision()), std::chrono::seconds(30));
    return std::all_of(firstPage.begin(), firstPage.end(),
                       [&](const BookSummary &book) { return store->covers().contains(book.id); });
}

// The peak resident memory of a running process in MiB; nullopt when it cannot be read.
std::optional<double> peakMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return std::nullopt;
}

struct Start {
    double milliseconds = 0;
    QByteArray line;               // the line that ended the wait
    std::optional<double> peakMiB; // when the line came
};

// Starts `program` and waits for a line of its output that begins with `awaited`; nullopt when
// it ends or stays silent too long. The process is ended either way.
std::optional<Start> timeStart(const QString &program, const QStringList &arguments, const QByteArray &awaited)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    std::optional<Start> result;
    QElapsedTimer clock;
    QByteArray pending;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        pending += process.readAllStandardOutput();
        qsizetype end = 0;
        while (!result && (end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.first(end);
            pending.remove(0, end + 1);
            if (line.startsWith(awaited)) {
                result = Start{double(clock.nsecsElapsed()) / 1e6, line, peakMegabytes(process.processId())};
                loop.quit();
            }
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(kStartLimitMs, &loop, &QEventLoop::quit);
    clock.start();
    process.start();
    loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(10'000)) {
            process.kill();
            process.waitForFinished(5'000);
        }
    }
    return result;
}

// "1200x800" after the app's line, as a size; invalid when it does not parse.
QSize windowSizeOf(const QByteArray &line)
{
    const QList<QByteArray> parts = line.mid(kAppLine.size()).trimmed().split('x');
    if (parts.size() != 2)
        return {};
    return {parts[0].toInt(), parts[1].toInt()};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strcmp(argv[1], "--baseline-window") == 0) {
        const QList<QByteArray> size = QByteArray(argv[2]).split('x');
        return runBaselineWindow(argc, argv, QSize(size.value(0).toInt(), size.value(1).toInt()));
    }

    // Every folder the application uses, for this process and the ones it starts.
    QTemporaryDir home;
    if (qEnvironmentVariableIsSet("TOBRIN_BENCH_KEEP_FOLDER")) {
        home.setAutoRemove(false);
        std::printf("app-start: folders in %s\n", qPrintable(home.path()));
    }
    for (const auto &[variable, folder] :
         {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
          std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
        const QString path = home.filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(variable, path.toLocal8Bit());
    }
    qputenv("HOME", home.path().toLocal8Bit());
    // No update checks, and the report of the painted grid.
    qputenv("TOBRIN_CATALOG_UI_TEST", "1");
    qputenv("TOBRIN_REPORT_COVERS_PAINTED", "1");

    QApplication application(argc, argv);
    {
        bench::ServerThread server([] {
            FakeLibraryOptions options;
            options.bookCount = kBookCount;
            FakeLibrary library = FakeLibrary::generate(options);
            // Every book has a cover.
            for (FakeBook &book : library.books)
                book.cover = FakeCover::full;
            return std::make_unique<FakeVellacorServer>(std::move(library));
        });
        if (!prepareAccount(server)) {
            std::printf("app-start: could not sign in and store the first page's covers\n");
            return 1;
        }
        server.stop();
    }

    const QString app = QStringLiteral(TOBRIN_APP_PATH);
    const QString self = QApplication::applicationFilePath();
    std::vector<double> appStarts;
    std::vector<double> baselineStarts;
    double peak = 0;
    QSize window;
    for (int run = 0; run < kRuns; ++run) {
        const std::optional<Start> started = timeStart(app, {}, kAppLine);
        if (!started) {
            std::printf("app-start: tobrin never painted its grid with covers\n");
            return 1;
        }
        window = windowSizeOf(started->line);
        if (!window.isValid()) {
            std::printf("app-start: tobrin reported no window size\n");
            return 1;
        }
        peak = std::max(peak, started->peakMiB.value_or(0));
        const std::optional<Start> baseline = timeStart(
            self,
            {QStringLiteral("--baseline-window"), QStringLiteral("%1x%2").arg(window.width()).arg(window.height())},
            kBaselineLine);
        if (!baseline) {
            std::printf("app-start: the bare window never painted\n");
            return 1;
        }
        appStarts.push_back(started->milliseconds);
        baselineStarts.push_back(baseline->milliseconds);
    }
    const tobrin::bench::Figure appStart = tobrin::bench::figureOf(appStarts);
    const tobrin::bench::Figure baselineStart = tobrin::bench::figureOf(baselineStarts);

    std::printf("app-start: grid painted with covers %.1f ms after the start (median of %d, fastest %.1f ms); bare "
                "%dx%d window with a %d-row list %.1f ms (fastest %.1f ms); catalogue window peak resident memory %s "
                "(platform %s)\n",
                appStart.median, kRuns, appStart.fastest, window.width(), window.height(), kListRows,
                baselineStart.median, baselineStart.fastest,
                peak > 0 ? qPrintable(QStringLiteral("%1 MB").arg(peak, 0, 'f', 1)) : "not measured",
                qPrintable(QGuiApplication::platformName()));
    return tobrin::bench::reportBudget("app-start", appStart, baselineStart, 2.0) ? 0 : 1;
}
