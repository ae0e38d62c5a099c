// The EPUB reader against a bare web view showing the same reader page and book, both on a
// generated 50-chapter book whose location map is already in its working folder:
// - epub-open: from making the reader view to its first handled position, against a bare
//   QWebEngineView loading the page to its first "relocated";
// - epub-page-turn: a Right Arrow routed through the reader to the next handled position,
//   against the bare page's own next() to its next "relocated".

#include "BenchBudget.h"

#include "reader/ReaderSettings.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderBridge.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderScheme.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReaderWebView.h"
#include "reader/epub/ReaderWorkspace.h"
#include "support/PreferenceStore.h"

#include "support/FakeBookBytes.h"
#include "support/RunTask.h"

#include <QApplication>
#include <QFile>
#include <QJsonValue>
#include <QTemporaryDir>
#include <QTest>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <unistd.h>

#include <memory>
#include <stdexcept>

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
    QWebChannel channel;
    ReaderBridge bridge{[this](const QString &name, const QJsonValue &) {
        if (name == u"progress")
            ++positions;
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

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing --num-raster-threads=1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    registerReaderScheme();
    QApplication app(argc, argv);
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
    library().profile.reset();
    return status;
}
