// Building the readable-book index of a whole library from the fake server on 127.0.0.1 (100
// books a page, every page decoded and stored in the catalogue cache) against fetching the same
// pages with bare HTTP GETs, for 1,000 and 10,000 books; and the peak resident memory of one
// build of 10,000 books.

#include "BenchBudget.h"

#include "library/CatalogRepository.h"
#include "server/MemoryRefreshTokenStore.h"
#include "server/URLSessionVellacorService.h"
#include "support/FakeVellacorServer.h"
#include "support/PreferenceStore.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

using namespace tobrin;

bool isReadableType(const QString &type)
{
    return type == u"EPUB" || type == u"PDF";
}

// A generated library in which the primary file of every book is an EPUB or PDF, so that the
// index holds them all, takes 100 pages for 10,000 books and needs no book's detail.
test::FakeLibrary readableLibrary(int bookCount)
{
    test::FakeLibrary library = test::FakeLibrary::generate({.seed = 5, .bookCount = bookCount});
    qint64 nextFileId = 0;
    for (const test::FakeBook &book : library.books) {
        for (const test::FakeBookFile &file : book.files)
            nextFileId = std::max(nextFileId, file.id + 1);
    }
    for (test::FakeBook &book : library.books) {
        if (book.files.isEmpty()) {
            test::FakeBookFile file;
            file.id = nextFileId++;
            file.isPrimary = true;
            file.content = QByteArrayLiteral("PK");
            book.files.append(file);
        }
        auto primary = std::find_if(book.files.begin(), book.files.end(),
                                    [](const test::FakeBookFile &file) { return file.isPrimary; });
        if (primary == book.files.end())
            primary = book.files.begin();
        primary->isPrimary = true;
        if (isReadableType(primary->bookType))
            continue;
        primary->bookType = QStringLiteral("EPUB");
        primary->extension = QStringLiteral("epub");
        primary->fileName = QStringLiteral("book-%1.epub").arg(book.id);
        primary->mimeType = QByteArrayLiteral("application/epub+zip");
    }
    return library;
}

// The library does not change, so the server sorts each list once rather than on every page
// request: the figures grow with the client's work, not with the fake server's sorting.
test::FakeServerOptions serverOptions()
{
    test::FakeServerOptions options;
    options.keepBookLists = true;
    return options;
}

// A signed-in repository over the real HTTP service, against a fake server with `bookCount`
// books, its cache in a temporary folder. The repository's clock moves on before every build,
// so that no build answers the previous one's index.
struct Library {
    explicit Library(int bookCount)
        : bookCount(bookCount)
        , server(readableLibrary(bookCount), serverOptions())
    {
        for (const test::FakeBook &book : server.library().books) {
            if (!book.primaryFile() || !isReadableType(book.primaryFile()->bookType))
                throw std::logic_error("a book without a readable primary file");
        }
        service = std::make_shared<URLSessionVellacorService>(&network);
        session = std::make_shared<VellacorSession>(
            service, std::make_shared<MemoryRefreshTokenStore>(),
            std::make_shared<VellacorAccountStore>(std::make_shared<MemoryPreferenceStore>()));
        cache = std::make_shared<CatalogCache>(folder.filePath(QStringLiteral("Catalog")));
        repository = std::make_unique<CatalogRepository>(service, session, cache, clock);
        test::runTask(
            repository->login(server.origin().toString(), server.options().username, server.options().password));

        // The pages a build asks for, as the server received them.
        const qsizetype before = server.requests().size();
        build();
        for (qsizetype i = before; i < server.requests().size(); ++i) {
            const test::RecordedRequest &request = server.requests().at(i);
            pageURLs.push_back(
                server.http().url(request.path + QLatin1Char('?') + QString::fromLatin1(request.rawQuery)));
        }
        if (pageURLs.size() != size_t((bookCount + 99) / 100))
            throw std::logic_error("the build asked for other pages than the list's");
    }

    void build()
    {
        clock->advance(CatalogRepository::kReadableIndexLifetime + 1);
        const CatalogRepository::ReadableRows rows =
            test::runTask(repository->readableIndex(CatalogScope::all()), std::chrono::minutes(5));
        if (rows->size() != size_t(bookCount))
            throw std::logic_error("the index lost books");
    }

    void fetchBare()
    {
        for (const QUrl &url : pageURLs) {
            QNetworkRequest request(url);
            request.setRawHeader("Authorization", "Bearer " + server.accessToken().toUtf8());
            std::unique_ptr<QNetworkReply> reply(network.get(request));
            QEventLoop loop;
            QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            if (!reply->isFinished())
                loop.exec();
            const QByteArray body = reply->readAll();
            if (reply->error() != QNetworkReply::NoError || body.isEmpty())
                throw std::runtime_error("a bare page request failed");
            benchmark::DoNotOptimize(body);
        }
    }

    int bookCount;
    QTemporaryDir folder;
    test::FakeVellacorServer server;
    QNetworkAccessManager network;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
    std::shared_ptr<URLSessionVellacorService> service;
    std::shared_ptr<VellacorSession> session;
    std::shared_ptr<CatalogCache> cache;
    std::unique_ptr<CatalogRepository> repository;
    std::vector<QUrl> pageURLs;
};

Library &library(int bookCount)
{
    static std::map<int, std::unique_ptr<Library>> libraries;
    std::unique_ptr<Library> &slot = libraries[bookCount];
    if (!slot)
        slot = std::make_unique<Library>(bookCount);
    return *slot;
}

void buildIndex(benchmark::State &state, int bookCount)
{
    Library &fixture = library(bookCount);
    for (auto _ : state)
        fixture.build();
    state.counters["books"] = bookCount;
}

void fetchBare(benchmark::State &state, int bookCount)
{
    Library &fixture = library(bookCount);
    for (auto _ : state)
        fixture.fetchBare();
    state.counters["pages"] = double(fixture.pageURLs.size());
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

// The peak resident memory of one build of 10,000 books: the high-water mark is reset first
// (where the kernel allows it), so it shows the build and what the process already held.
void reportPeakMemory()
{
    Library &fixture = library(10'000);
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    const bool wasReset = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
    reset.close();
    const std::optional<double> before = statusMegabytes("VmRSS");
    fixture.build();
    const std::optional<double> peak = statusMegabytes("VmHWM");
    if (!before || !peak) {
        std::printf("memory index-build (10,000 books): not measured\n");
        return;
    }
    std::printf("memory index-build (10,000 books): peak resident %.1f MB, %.1f MB above the %.1f MB held before%s\n",
                *peak, *peak - *before, *before, wasReset ? "" : " (peak of the whole run)");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Every repetition asks for 100 pages whatever the size of the library (ten builds of the
    // small one), so that the figures of both sizes rest on as many requests.
    const auto add = [](const char *name, void (*function)(benchmark::State &, int), int bookCount) {
        benchmark::RegisterBenchmark(name, function, bookCount)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(10'000 / bookCount)
            ->Repetitions(10);
    };
    add("index-build/readableIndex/1000", &buildIndex, 1'000);
    add("index-build/bareGets/1000", &fetchBare, 1'000);
    add("index-build/readableIndex/10000", &buildIndex, 10'000);
    add("index-build/bareGets/10000", &fetchBare, 10'000);
    reportPeakMemory();
    return tobrin::bench::runBudgets(argc, argv,
                                     {{.name = "index-build",
                                       .measured = "index-build/readableIndex/10000",
                                       .against = "index-build/bareGets/10000",
                                       .limit = 1.5}},
                                     {{.name = "index-build",
                                       .small = "index-build/readableIndex/1000",
                                       .large = "index-build/readableIndex/10000",
                                       .limit = tobrin::bench::kLinearGrowthFrom1000To10000}});
}
