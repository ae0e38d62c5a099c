// The EPUB reader against bare web views (the reader page alone, holding the book open), on
// generated books whose location maps are already in their working folder:
// - epub-open: a click on the book, as the catalogue makes it (the reader window opened through
//   the window registry over a signed-in store and a fake server on 127.0.0.1), to the first
//   frame of that window that shows the book's text, against a fresh bare QWebEngineView window
//   of the same size loading the book's first chapter to its first frame with text. A band of the
//   page where the first lines stand is read back from the window system every few
//   milliseconds on both sides. The CPU time of this
//   process and the web engine's processes during each open is printed beside its time;
// - epub-open-many-sheets: the same click on a book whose one chapter links five thousand small
//   style sheets of the book, against the click on the 50-chapter book (epub-open/reader): a
//   chapter's sheets must not cost a request of the engine each;
// - epub-page-turn: in a book of 300 chapters of several screens each, a Right Arrow routed
//   through the reader window as the application opens it (store, positions and all) from a
//   chapter's first screen to its second, drawn and told, against the bare reader page's own
//   next() from the same screen to its next screen drawn and told, on a page of the same size;
// - epub-page-turn-next-chapter: the same from a chapter's last screen into the next chapter;
// - epub-idle: the CPU time of this process and the web engine's processes over some seconds
//   in which nothing happens, with the 50-chapter book's first chapter shown in a 960×720 reader
//   view (ready, its location map made, its chrome hidden), against a bare view showing the same
//   chapter: a reader at rest, its watch over the page's renderer included, costs what the page
//   costs;
// - reader-memory: the proportional set size of a fresh process showing the 50-chapter book in a 960×720
//   reader window as the application opens it (store, download and all), its web engine
//   processes included, against a fresh process showing it in a bare view. Each side runs in a
//   child process of this program (started with --memory-probe=…), which prints its own figure.
// Offscreen unless QT_QPA_PLATFORM says otherwise; scripts/bench.sh runs it under an X display
// of its own (software GL, as on a machine without a GPU), where the window's composition counts.

#include "BenchBudget.h"

#include "reader/ReaderEnvironment.h"
#include "reader/ReaderSettings.h"
#include "reader/ReaderWindow.h"
#include "reader/ReaderWindows.h"
#include "reader/epub/EpubReaderView.h"
#include "reader/epub/ReaderBookWork.h"
#include "reader/epub/ReaderBridge.h"
#include "reader/epub/ReaderController.h"
#include "reader/epub/ReaderScheme.h"
#include "reader/epub/ReaderWebProfile.h"
#include "reader/epub/ReaderWebView.h"
#include "reader/epub/ReaderWorkspace.h"
#include "reader/epub/WebEngineGlContext.h"
#include "store/CatalogEnvironment.h"
#include "store/CatalogStore.h"
#include "support/PreferenceStore.h"

#include "support/EpubFixtures.h"
#include "support/FakeBookBytes.h"
#include "support/FakeKeychain.h"
#include "support/FakeVellacorServer.h"
#include "support/RunTask.h"
#include "support/ZipTesting.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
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

// A book in the working folder, shared by both sides.
struct BookOnDisk {
    ReaderSession session;
    QUrl pageUrl;
};

// The books in one working folder: fifty short chapters for the opens and the memory, and three
// hundred chapters of several screens each for the page turns, as long books have.
struct Library {
    QTemporaryDir temporary;
    std::shared_ptr<ReaderWorkspace> workspace;
    std::unique_ptr<ReaderWebProfile> profile;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    BookOnDisk fifty;
    BookOnDisk turns;

    Library()
    {
        workspace = std::make_shared<ReaderWorkspace>(AppPaths::under(temporary.path()));
        profile = std::make_unique<ReaderWebProfile>(workspace);
        // The first is the book the fake server of the reader's side holds.
        fifty = add(1, QStringLiteral("urn:bench"), QStringLiteral("Fifty Chapters"), 50, 12);
        turns = add(3, QStringLiteral("urn:bench:turns"), QStringLiteral("Three Hundred Chapters"), kTurnChapters, 40);
    }

    static constexpr int kTurnChapters = 300;

    BookOnDisk add(qint64 bookID, const QString &identifier, const QString &title, int chapters, int paragraphs)
    {
        const QString path = temporary.filePath(QStringLiteral("book-%1.epub").arg(bookID));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the book");
        file.write(test::makeEpub(identifier, title, {}, chapters, paragraphs));
        file.close();
        BookOnDisk book;
        book.session.bookID = bookID;
        book.session.title = title;
        book.session.fileURL = QUrl::fromLocalFile(path);
        book.session.format = ReaderFormat::epub;
        ReaderSettings settings(preferences, ReaderTheme::automatic);
        book.pageUrl =
            test::runTask(workspace->prepare(book.session, settings, ReaderSettings::systemAppearanceIsDark())).index;
        return book;
    }
};

Library &library()
{
    static Library shared;
    return shared;
}

// The bare side: a plain web view on the reader profile, with only the channel object the page
// posts to, counting its position reports (one per "relocated") and keeping the last move it
// drew. It holds the book open, as a reader does: the book's entries are served only then.
struct BarePage {
    int positions = 0;
    bool locationsReady = false;
    qint64 drawn = -1;
    QString cfi;
    QString href;
    QWebChannel channel;
    ReaderBridge bridge{[this](const QString &name, const QJsonValue &body) {
        if (name == u"progress") {
            ++positions;
            cfi = body.toObject().value(QStringLiteral("cfi")).toString();
            href = body.toObject().value(QStringLiteral("href")).toString();
            locationsReady = locationsReady || body.toObject().value(QStringLiteral("locationsReady")).toBool();
        } else if (name == u"drawn") {
            drawn = qint64(body.toObject().value(QStringLiteral("move")).toDouble(-1));
        }
    }};
    std::shared_ptr<ReaderBookWork> work;
    QWebEnginePage page{library().profile->profile()};
    QWebEngineView view;
    qint64 lastMove = 1000;

    explicit BarePage(const BookOnDisk &book, QSize size = QSize(960, 720))
        : work(library().workspace->openBook(book.session.bookID))
    {
        channel.registerObject(QStringLiteral("bridge"), &bridge);
        page.setWebChannel(&channel);
        view.setPage(&page);
        view.resize(size);
        view.show();
        view.load(book.pageUrl);
    }

    // Asks the page for a move ("next", "prev", or "go" to `href`) as the reader does; its
    // number, which the page answers once it has drawn where it went.
    qint64 move(const char *kind, const QString &href = {})
    {
        const qint64 id = ++lastMove;
        const QString target = href.isEmpty() ? QString() : QStringLiteral(", \"%1\"").arg(href);
        page.runJavaScript(QStringLiteral("window.tobrin && window.tobrin.move(%1, \"%2\"%3);")
                               .arg(id)
                               .arg(QLatin1String(kind), target));
        return id;
    }

    // Whether the page shows a screen of `chapter` (and has told it), and has drawn move `id`.
    bool standsIn(const QString &chapter, qint64 id) const { return drawn == id && href.endsWith(chapter); }
};

// A reader view of a book of the bare side's folder, which makes and keeps the book's location
// map there.
struct Reader {
    std::unique_ptr<EpubReaderView> view;

    explicit Reader(const BookOnDisk &book)
    {
        view = std::make_unique<EpubReaderView>(book.session, *library().profile, library().preferences, std::nullopt,
                                                EpubReaderView::Callbacks{});
        view->resize(960, 720);
        view->show();
    }

    ReaderController &controller() { return view->controller(); }
};

void waitFor(const std::function<bool()> &condition, benchmark::State &state)
{
    if (!test::spinUntil(condition, kTimeout))
        state.SkipWithError("the page did not answer in time");
}

// Both sides once for each book, so the location maps are written and the engine is warm
// before timing.
void warmUp()
{
    for (const BookOnDisk *book : {&library().fifty, &library().turns}) {
        {
            Reader reader(*book);
            test::spinUntil([&] { return reader.controller().locationsReady(); }, kTimeout * 2);
            test::spinFor(500ms);
        }
        BarePage bare(*book);
        test::spinUntil([&] { return bare.positions > 0; }, kTimeout);
    }
}

// A page turn from a chapter's first screen to its second, or from a chapter's last screen into
// the next chapter. Each turn is made in a chapter the page has not shown before, and a turn into
// the next chapter goes to one it has not read yet, as a reader's next chapter is.
enum class Turn { withinChapter, intoNextChapter };

QString chapterHref(int chapter)
{
    return QStringLiteral("chapter-%1.xhtml").arg(chapter);
}

// A place in the last paragraph of the chapter whose places begin as `cfi` does, near the
// paragraph's end: on the chapter's last screen. The book's chapters hold a heading and forty
// paragraphs of some three hundred characters.
QString lastScreenOf(const QString &cfi)
{
    return cfi.left(cfi.indexOf(u'!')) + QStringLiteral("!/4/82/1:300)");
}

// A screen is read before it is turned: the page has this long to itself before each turn.
constexpr auto kReadingPause = 300ms;

// The chapter the next iteration turns in: 2, 3, … and round again before the book's end.
int nextChapter(int chapter)
{
    return chapter + 1 < Library::kTurnChapters ? chapter + 1 : 2;
}

// The page both sides turn on.
constexpr QSize kPageSize(960, 720);

// The 300-chapter book's reader window, opened through the registry as a click on it opens it,
// and the reader view in a reader window once it holds one (defined with the application below).
QWidget *openTurnsWindow();
EpubReaderView *epubViewIn(QWidget *window);

// A Right Arrow routed through the reader window to its next screen drawn and told.
void turnReader(benchmark::State &state, Turn turn)
{
    QPointer<QWidget> window(openTurnsWindow());
    EpubReaderView *view = nullptr;
    waitFor([&] { return (view = epubViewIn(window)) && view->controller().isReady(); }, state);
    if (!view)
        return;
    ReaderController &controller = view->controller();
    ReaderWebView *web = view->webView();
    // The page as large as the bare page, whatever the window's bars take.
    window->resize(window->size() + (kPageSize - web->size()));
    waitFor([&] { return web->size() == kPageSize && controller.hasPosition() && controller.locationsReady(); }, state);
    web->activateWindow();
    web->setFocus();
    waitFor([&] { return web->focusProxy() && web->focusProxy()->hasFocus(); }, state);
    // Whether the page shows a screen of `href` and has drawn every move asked of it.
    auto settledIn = [&](const QString &href) {
        return controller.hasPosition() && !controller.moves().onItsWay() &&
            controller.currentHref().value_or(QString()).endsWith(href);
    };
    int chapter = 2;
    for (auto _ : state) {
        state.PauseTiming();
        const QString from = chapterHref(chapter);
        const QString to = chapterHref(turn == Turn::withinChapter ? chapter : chapter + 1);
        controller.goTo(from);
        waitFor([&] { return settledIn(from); }, state);
        if (turn == Turn::intoNextChapter) {
            const QString before = controller.currentCfi();
            controller.goTo(lastScreenOf(before));
            waitFor([&] { return controller.currentCfi() != before && settledIn(from); }, state);
        }
        const QString before = controller.currentCfi();
        test::spinFor(kReadingPause);
        state.ResumeTiming();
        QTest::keyClick(web->focusProxy(), Qt::Key_Right);
        waitFor([&] { return controller.currentCfi() != before && settledIn(to); }, state);
        chapter = nextChapter(chapter);
    }
    // Closed as its user would, and gone before the next one.
    if (window) {
        window->close();
        delete window.data();
    }
    test::spinFor(200ms);
}

// The bare page's own next() to its next screen drawn.
void turnBare(benchmark::State &state, Turn turn)
{
    BarePage bare(library().turns, kPageSize);
    // Its first screen drawn (move 0), as the reader's moves wait for it.
    waitFor([&] { return bare.drawn == 0 && bare.positions > 0 && bare.locationsReady; }, state);
    int chapter = 2;
    for (auto _ : state) {
        state.PauseTiming();
        const QString from = chapterHref(chapter);
        const QString to = chapterHref(turn == Turn::withinChapter ? chapter : chapter + 1);
        const qint64 there = bare.move("go", from);
        waitFor([&] { return bare.standsIn(from, there); }, state);
        if (turn == Turn::intoNextChapter) {
            const QString before = bare.cfi;
            const qint64 last = bare.move("go", lastScreenOf(before));
            waitFor([&] { return bare.cfi != before && bare.standsIn(from, last); }, state);
        }
        const QString before = bare.cfi;
        test::spinFor(kReadingPause);
        state.ResumeTiming();
        const qint64 next = bare.move("next");
        waitFor([&] { return bare.cfi != before && bare.standsIn(to, next); }, state);
        chapter = nextChapter(chapter);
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
        test::FakeBook sheets = book;
        sheets.id = kManySheetsBook;
        sheets.title = QStringLiteral("Many Style Sheets");
        sheets.files.first().id = 20;
        sheets.files.first().fileName = QStringLiteral("Many Style Sheets.epub");
        sheets.files.first().content = manySheetsBook();
        test::FakeBook turns = book;
        turns.id = kTurnsBook;
        turns.title = QStringLiteral("Three Hundred Chapters");
        turns.files.first().id = 30;
        turns.files.first().fileName = QStringLiteral("Three Hundred Chapters.epub");
        turns.files.first().content =
            test::makeEpub(QStringLiteral("urn:bench:turns"), turns.title, {}, Library::kTurnChapters, 40);
        test::FakeLibraryRecord shelf;
        shelf.id = 1;
        shelf.name = QStringLiteral("Home");
        test::FakeLibrary library;
        library.libraries = {shelf};
        library.books = {book, sheets, turns};
        return library;
    }

    static constexpr qint64 kManySheetsBook = 2;
    // The book the page turns are made in, as the bare side's Library::turns.
    static constexpr qint64 kTurnsBook = 3;

    // One chapter of text that links five thousand style sheets of the book, each deflated.
    static QByteArray manySheetsBook()
    {
        constexpr int kSheets = 5000;
        QByteArray links;
        QByteArray items;
        QList<test::ZipPart> sheets;
        for (int i = 0; i < kSheets; ++i) {
            const QByteArray name = "s" + QByteArray::number(i) + ".css";
            links += "<link rel=\"stylesheet\" href=\"" + name + "\"/>";
            items += "<item id=\"s" + QByteArray::number(i) + "\" href=\"" + name + "\" media-type=\"text/css\"/>\n";
            sheets.append(test::ZipPart(QStringLiteral("OEBPS/") + QString::fromLatin1(name),
                                        "p { margin: 0 0 1em; } .s" + QByteArray::number(i) + " { color: #222; }\n",
                                        true));
        }
        QByteArray chapter = test::chapterDocument(
            QStringLiteral("One"),
            QStringLiteral("<p>%1</p>").arg(QStringLiteral("A chapter dressed in many style sheets. ").repeated(60)));
        chapter.replace("</title>", "</title>" + links);
        QList<test::ZipPart> entries = test::fixtureBookEntries({{QStringLiteral("chapter-1.xhtml"), chapter}});
        for (test::ZipPart &entry : entries) {
            if (entry.name == u"OEBPS/content.opf")
                entry.data.replace("</manifest>", items + "</manifest>");
        }
        return test::makeZip(entries + sheets);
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

// The fields of /proc/<pid>/stat after the process's name, from its state on (the state is
// field 0 here, the parent 1, the user and system CPU times 11 and 12); empty when unreadable.
QList<QByteArray> statFields(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    // "pid (name) state ppid …", where the name may hold spaces and parentheses.
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    return line.mid(nameEnd + 2).split(' ');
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
        const QList<QByteArray> fields = statFields(pid);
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

// The process ids of this process and every process below it (the web engine's).
std::vector<pid_t> processTree()
{
    std::vector<pid_t> tree;
    std::vector<pid_t> pending{::getpid()};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        tree.push_back(pid);
        for (pid_t child : childrenOf(pid))
            pending.push_back(child);
    }
    return tree;
}

// The PSS of this process and of every process below it (the web engine's), in KiB.
qint64 pssOfThisProcessTree()
{
    qint64 total = 0;
    for (pid_t pid : processTree()) {
        const std::optional<qint64> pss = pssKiB(pid);
        if (!pss)
            throw std::runtime_error("the memory of process " + std::to_string(pid) + " cannot be read");
        total += *pss;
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
        bare = std::make_unique<BarePage>(library().fifty);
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

// epub-open

constexpr QSize kWindowSize(960, 720);
constexpr auto kFramePoll = 4ms;
// A pixel this dark is ink: the book's text, never the page, the cover or its wait indicator.
constexpr int kInkGray = 90;
constexpr int kInkPixels = 200;

// The CPU time (user and system) each process of this tree has used so far, in clock ticks.
std::map<pid_t, long long> cpuTicks()
{
    std::map<pid_t, long long> ticks;
    for (pid_t pid : processTree()) {
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 12)
            ticks[pid] = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    }
    return ticks;
}

// The CPU milliseconds the tree used between two readings (a process new since `before` counts whole).
double cpuMillisecondsBetween(const std::map<pid_t, long long> &before, const std::map<pid_t, long long> &after)
{
    long long ticks = 0;
    for (const auto &[pid, used] : after) {
        const auto earlier = before.find(pid);
        ticks += used - (earlier == before.end() ? 0 : earlier->second);
    }
    return double(ticks) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// Whether the part `area` of `widget`'s window, as the window system shows it now, holds text.
bool showsText(QWidget *widget, QRect area)
{
    QWidget *window = widget->window();
    QScreen *screen = window->screen();
    if (!screen || !window->windowHandle() || !window->windowHandle()->isExposed())
        return false;
    const QPoint origin = widget->mapTo(window, area.topLeft());
    const QImage frame =
        screen->grabWindow(window->winId(), origin.x(), origin.y(), area.width(), area.height()).toImage();
    if (frame.isNull())
        return false;
    const QImage gray = frame.convertToFormat(QImage::Format_Grayscale8);
    int ink = 0;
    for (int y = 0; y < gray.height(); ++y) {
        const uchar *line = gray.constScanLine(y);
        for (int x = 0; x < gray.width(); ++x)
            ink += line[x] < kInkGray;
        if (ink >= kInkPixels)
            return true;
    }
    return false;
}

// The band of a page read back for text: the first paragraph's lines on both sides (the bare view
// shows the chapter from its top; the reader below its margin), clear of the window's bars and of
// the wait indicator in the middle. A band, not the page: a read-back holds the event loop, which
// also serves the reader page's requests, and a whole page took it some 5 ms of every 4.
QRect textBand(const QWidget *widget)
{
    return QRect(0, 100, widget->width(), 120) & widget->rect();
}

// Runs the event loop until `widget()` shows text (read back every few milliseconds); the
// seconds that took and the CPU time the tree used meanwhile. Nullopt after the time limit.
struct Open {
    double seconds = 0;
    double cpuMilliseconds = 0;
};

std::optional<Open> openUntilText(const std::function<QWidget *()> &open)
{
    const std::map<pid_t, long long> before = cpuTicks();
    QElapsedTimer clock;
    clock.start();
    QWidget *widget = open();
    QEventLoop loop;
    bool shown = false;
    QTimer poll;
    poll.setInterval(kFramePoll);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!widget)
            widget = open();
        if (widget && widget->isVisible() && showsText(widget, textBand(widget))) {
            shown = true;
            loop.quit();
        }
    });
    QTimer::singleShot(kTimeout, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    if (!shown)
        return std::nullopt;
    Open result;
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.cpuMilliseconds = cpuMillisecondsBetween(before, cpuTicks());
    return result;
}

// The CPU time of each side's opens, for the line printed beside the times.
std::map<std::string, std::vector<double>> &openCpu()
{
    static std::map<std::string, std::vector<double>> figures;
    return figures;
}

// One signed-in application for all the opens (gone before the application object).
std::unique_ptr<ReaderApp> &openAppSlot()
{
    static std::unique_ptr<ReaderApp> app;
    return app;
}

ReaderApp &openApp()
{
    if (!openAppSlot())
        openAppSlot() = std::make_unique<ReaderApp>();
    return *openAppSlot();
}

// What a click on the book does: its reader window opened (or raised) through the registry.
QWidget *openBookWindow(ReaderApp &app, qint64 bookID = 1)
{
    return app.windows->openOrRaise(bookID);
}

EpubReaderView *epubViewIn(QWidget *window)
{
    auto *reader = qobject_cast<ReaderWindow *>(window);
    return reader ? qobject_cast<EpubReaderView *>(reader->readerView()) : nullptr;
}

// The book's web view in its reader window, once the window holds one.
QWidget *bookViewIn(QWidget *window)
{
    EpubReaderView *view = epubViewIn(window);
    return view ? view->webView() : nullptr;
}

QWidget *openTurnsWindow()
{
    return openBookWindow(openApp(), ReaderApp::kTurnsBook);
}

// The 300-chapter book opened once in the application, so that its location map is made and
// kept before the turns are timed, as it is for a book read before.
void warmUpTurns()
{
    QPointer<QWidget> window(openTurnsWindow());
    test::spinUntil(
        [&] {
            EpubReaderView *view = epubViewIn(window);
            return view && view->controller().locationsReady();
        },
        kTimeout * 2);
    test::spinFor(500ms);
    if (window) {
        window->close();
        delete window.data();
    }
    test::spinFor(200ms);
}

void openReaderWindowOf(benchmark::State &state, qint64 bookID, const char *side)
{
    ReaderApp &app = openApp();
    for (auto _ : state) {
        QPointer<QWidget> window;
        const std::optional<Open> open = openUntilText([&]() -> QWidget * {
            if (!window)
                window = openBookWindow(app, bookID);
            return bookViewIn(window);
        });
        if (!open) {
            state.SkipWithError("the book's text was never shown");
            delete window.data();
            break;
        }
        state.SetIterationTime(open->seconds);
        openCpu()[side].push_back(open->cpuMilliseconds);
        // Closed as its user would, and gone before the next open.
        window->close();
        delete window.data();
        test::spinFor(200ms);
    }
}

void openReaderWindow(benchmark::State &state)
{
    openReaderWindowOf(state, 1, "reader");
}

void openManySheetsWindow(benchmark::State &state)
{
    openReaderWindowOf(state, ReaderApp::kManySheetsBook, "many sheets");
}

// The book's first chapter as a file of its own, beside the book.
QUrl firstChapterFile()
{
    static const QUrl url = [] {
        QFile file(library().fifty.session.fileURL.toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the book");
        // The generated book is stored, not deflated: its chapters stand in it as written.
        const QByteArray bytes = file.readAll();
        const qsizetype title = bytes.indexOf("<title>Chapter 1</title>");
        const qsizetype begin = bytes.lastIndexOf("<?xml", title);
        const qsizetype end = bytes.indexOf("</html>", title);
        if (title < 0 || begin < 0 || end < 0)
            throw std::runtime_error("the first chapter is not in the book");
        const QString path = library().temporary.filePath(QStringLiteral("chapter-1.xhtml"));
        QFile chapter(path);
        if (!chapter.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the first chapter");
        chapter.write(bytes.mid(begin, end + 7 - begin));
        return QUrl::fromLocalFile(path);
    }();
    return url;
}

void openBareWindow(benchmark::State &state)
{
    const QUrl chapter = firstChapterFile();
    for (auto _ : state) {
        std::unique_ptr<QWebEngineView> view;
        const std::optional<Open> open = openUntilText([&]() -> QWidget * {
            if (!view) {
                view = std::make_unique<QWebEngineView>();
                view->resize(kWindowSize);
                view->show();
                view->load(chapter);
            }
            return view.get();
        });
        if (!open) {
            state.SkipWithError("the chapter's text was never shown");
            break;
        }
        state.SetIterationTime(open->seconds);
        openCpu()["bare"].push_back(open->cpuMilliseconds);
        view.reset();
        test::spinFor(200ms);
    }
}

// Both sides once: the reader's first open downloads the book and keeps its location map, as a
// user's first open does, and each side's engine processes are started; the book of many sheets
// too when its open is measured.
void warmUpOpens(bool manySheets)
{
    ReaderApp &app = openApp();
    QPointer<QWidget> window = openBookWindow(app);
    test::spinUntil(
        [&] {
            auto *reader = qobject_cast<ReaderWindow *>(window.data());
            auto *view = reader ? qobject_cast<EpubReaderView *>(reader->readerView()) : nullptr;
            return view && view->controller().locationsReady();
        },
        kTimeout);
    test::spinFor(500ms);
    if (window)
        window->close();
    delete window.data();
    if (manySheets) {
        // Downloaded and checked once, as after a user's first open.
        window = openBookWindow(app, ReaderApp::kManySheetsBook);
        test::spinUntil([&] { return bookViewIn(window) && showsText(bookViewIn(window), bookViewIn(window)->rect()); },
                        kTimeout);
        if (window)
            window->close();
        delete window.data();
        test::spinFor(200ms);
    }
    QWebEngineView bare;
    bare.resize(kWindowSize);
    bare.show();
    bare.load(firstChapterFile());
    test::spinUntil([&] { return showsText(&bare, bare.rect()); }, kTimeout);
}

// The median CPU time of each side's opens, beside the times.
void printOpenCpu()
{
    auto median = [](std::vector<double> figures) {
        std::sort(figures.begin(), figures.end());
        return figures.empty() ? 0.0 : figures[figures.size() / 2];
    };
    std::map<std::string, std::vector<double>> &figures = openCpu();
    if (figures["reader"].empty() || figures["bare"].empty())
        return;
    std::printf("epub-open: CPU time of the process tree per open (median): reader %.0f ms, bare view %.0f ms "
                "(platform %s)\n",
                median(figures["reader"]), median(figures["bare"]), qPrintable(QGuiApplication::platformName()));
    if (!figures["many sheets"].empty())
        std::printf("epub-open-many-sheets: CPU time of the process tree per open (median): %.0f ms\n",
                    median(figures["many sheets"]));
    std::fflush(stdout);
}

// epub-idle

// How long each side rests while its CPU time is counted, and how long it settles before (the
// reader's chrome hides after its delay).
constexpr auto kIdleWindow = 6s;
constexpr auto kIdleSettle = 5s;

// The CPU seconds the process tree uses over the idle window, as the iteration's time.
void countIdle(benchmark::State &state)
{
    for (auto _ : state) {
        const std::map<pid_t, long long> before = cpuTicks();
        test::spinFor(kIdleWindow);
        state.SetIterationTime(cpuMillisecondsBetween(before, cpuTicks()) / 1000.0);
    }
}

void idleReader(benchmark::State &state)
{
    Reader reader(library().fifty);
    ReaderController &controller = reader.controller();
    waitFor([&] { return controller.locationsReady() && controller.hasPosition() && !controller.moves().onItsWay(); },
            state);
    test::spinFor(kIdleSettle);
    countIdle(state);
}

void idleBare(benchmark::State &state)
{
    BarePage bare(library().fifty);
    waitFor([&] { return bare.drawn == 0 && bare.positions > 0 && bare.locationsReady; }, state);
    test::spinFor(kIdleSettle);
    countIdle(state);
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Offscreen there is no GL to composite with; on a display the web engine runs as it does
    // for a user.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing --num-raster-threads=1");
    // As the application starts: the web engine's GL context comes with the first book.
    deferWebEngineGlContext();
    registerReaderScheme();
    QApplication app(argc, argv);
    if (probe)
        return runMemoryProbe(*probe);
    // In fresh processes, before this one has a web engine of its own running beside them.
    std::optional<std::pair<double, double>> memory;
    if (selected(argc, argv, "reader-memory"))
        memory = measureMemory(argv[0]);
    warmUp();
    if (selected(argc, argv, "epub-open/reader") || selected(argc, argv, "epub-open/bare") ||
        selected(argc, argv, "epub-open-many-sheets/reader"))
        warmUpOpens(selected(argc, argv, "epub-open-many-sheets/reader"));
    if (selected(argc, argv, "epub-page-turn/reader") || selected(argc, argv, "epub-page-turn-next-chapter/reader"))
        warmUpTurns();

    for (const auto &[name, function] :
         {std::pair{"epub-open/reader", &openReaderWindow}, std::pair{"epub-open/bare", &openBareWindow},
          std::pair{"epub-open-many-sheets/reader", &openManySheetsWindow}})
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3)
            ->Repetitions(3);
    for (const auto &[name, function] :
         {std::pair{"epub-idle/reader", &idleReader}, std::pair{"epub-idle/bare", &idleBare}})
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(3);
    for (const auto &[name, turn] : {std::pair{"epub-page-turn", Turn::withinChapter},
                                     std::pair{"epub-page-turn-next-chapter", Turn::intoNextChapter}}) {
        for (const auto &[side, function] : {std::pair{"/reader", &turnReader}, std::pair{"/bare", &turnBare}})
            benchmark::RegisterBenchmark((std::string(name) + side).c_str(), function, turn)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(6)
                ->Repetitions(3);
    }
    const int status = tobrin::bench::runBudgets(
        argc, argv,
        {{.name = "epub-open", .measured = "epub-open/reader", .against = "epub-open/bare", .limit = 1.3},
         {.name = "epub-open-many-sheets",
          .measured = "epub-open-many-sheets/reader",
          .against = "epub-open/reader",
          .limit = 3.0},
         {.name = "epub-idle", .measured = "epub-idle/reader", .against = "epub-idle/bare", .limit = 1.2},
         {.name = "epub-page-turn",
          .measured = "epub-page-turn/reader",
          .against = "epub-page-turn/bare",
          .limit = 1.3},
         {.name = "epub-page-turn-next-chapter",
          .measured = "epub-page-turn-next-chapter/reader",
          .against = "epub-page-turn-next-chapter/bare",
          .limit = 1.3}});
    printOpenCpu();
    bool memoryOk = true;
    if (memory)
        memoryOk = tobrin::bench::reportBudget("reader-memory", memory->first, memory->second, kMemoryLimit);
    else if (selected(argc, argv, "reader-memory"))
        memoryOk = tobrin::bench::reportUnmeasured("reader-memory");
    else
        std::printf("budget reader-memory: skipped (not selected)\n");
    std::fflush(stdout);
    openAppSlot().reset();
    library().profile.reset();
    return memoryOk ? status : 1;
}
