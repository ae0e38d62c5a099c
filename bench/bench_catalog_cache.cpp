// The catalogue cache as the repository uses it, against SQLite doing the same row work alone:
// reading a stored 50-book page (cachedBooks: the row read and decoded) against selecting the
// same row with a bare prepared statement, and writing a page fetched by books() against
// inserting the same bytes with a bare prepared statement into a database set up the same way.

#include "BenchBudget.h"

#include "library/CatalogRepository.h"
#include "server/MemoryRefreshTokenStore.h"
#include "server/VellacorCatalogMapping.h"
#include "support/FakeBookQuery.h"
#include "support/FakeLibrary.h"
#include "support/FakeVellacorService.h"
#include "support/FakeVellacorWire.h"
#include "support/Json.h"
#include "support/PreferenceStore.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace {

using namespace tobrin;
using test::FakeVellacorService;

constexpr int kPageSize = 50;
// fetch(), the resource key and the cached read all have to name this same page, or the two sides
// would measure different rows.
constexpr int kPage = 3;

// Page 3 of the readable books of a generated library as the server sends it (the repository
// asks for readable books only), every field of a row filled in. The rows name a readable type,
// so none of them needs its detail asked for.
PagedResult<BookSummary> serverPage()
{
    // The fixed seed keeps the rows alike from run to run. Enough of the 800 books must be
    // readable to fill the page, as fetch() throws on fewer than 50.
    const test::FakeLibrary library = test::FakeLibrary::generate({.seed = 11, .bookCount = 800});
    QList<const test::FakeBook *> readable;
    for (const test::FakeBook &book : library.books) {
        const test::FakeBookFile *primary = book.primaryFile();
        if (primary && (primary->bookType == u"EPUB" || primary->bookType == u"PDF"))
            readable.append(&book);
    }
    // The cut counts positions in the filtered list, not in the library, and its end is exclusive.
    const test::FakePageCut cut = test::FakePageCut::of(readable.size(), kPage, kPageSize);
    QJsonArray rows;
    for (qsizetype index = cut.from; index < cut.to; ++index)
        rows.append(test::FakeWire::bookRow(*readable.at(index), test::FakeProgressScale::percent));
    return VellacorCatalogMapping::bookPage(JsonReader::parse(compactJson(test::FakeWire::page(rows, cut))));
}

// Both parameters are taken by value so that they live in the coroutine's own frame, whatever
// becomes of the caller's objects.
QCoro::Task<std::any> answerPage(PagedResult<BookSummary> page, FakeVellacorService::Call call)
{
    if (call.operation != FakeVellacorService::Operation::books)
        throw std::logic_error("only book pages are asked for");
    co_return std::any(page);
}

// Passes the three result codes that mean success in SQLite. Callers give the SQL text as the
// message, so a failure names its statement.
void check(int result, const char *what)
{
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
        throw std::runtime_error(what);
}

// One SQLite connection with one statement prepared once.
class BareStatement {
public:
    BareStatement(const QString &path, const char *sql, const std::vector<const char *> &setup)
    {
        check(sqlite3_open(path.toUtf8().constData(), &m_db), "cannot open the database");
        // The setup runs in order and before the prepare, because SQLite resolves table names
        // while preparing: an INSERT into a table not yet created would fail there.
        for (const char *statement : setup)
            check(sqlite3_exec(m_db, statement, nullptr, nullptr, nullptr), statement);
        check(sqlite3_prepare_v2(m_db, sql, -1, &m_statement, nullptr), sql);
    }
    ~BareStatement()
    {
        // The statement goes first: sqlite3_close refuses with SQLITE_BUSY while a prepared
        // statement is left, and the connection would stay open.
        sqlite3_finalize(m_statement);
        sqlite3_close(m_db);
    }
    BareStatement(const BareStatement &) = delete;
    BareStatement &operator=(const BareStatement &) = delete;

    // Still owned by this object; callers bind, step and reset it but must not finalize it.
    sqlite3_stmt *get() const { return m_statement; }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};

// A signed-in repository over a fake service that answers every book page with `page`, and a
// cache in a temporary folder.
struct Catalog {
    // Declared first and so destroyed last: the folder is removed after the members below have let
    // go of the cache.
    QTemporaryDir folder;
    PagedResult<BookSummary> page = serverPage();
    std::shared_ptr<FakeVellacorService> service = std::make_shared<FakeVellacorService>();
    std::shared_ptr<MemoryRefreshTokenStore> tokens = std::make_shared<MemoryRefreshTokenStore>();
    std::shared_ptr<VellacorAccountStore> accounts =
        std::make_shared<VellacorAccountStore>(std::make_shared<MemoryPreferenceStore>());
    VellacorAccount account{QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("reader")};
    std::shared_ptr<CatalogCache> cache;
    std::shared_ptr<VellacorSession> session;
    std::unique_ptr<CatalogRepository> repository;
    BookQuery query = CatalogRepository::listingQuery(CatalogScope::all(), kPageSize);
    QString resourceKey;

    Catalog()
    {
        // The handler holds its own copy of the page and copies it again for each call, a cost
        // that is part of what the write benchmark times.
        service->setHandler(
            [page = page](FakeVellacorService::Call call) { return answerPage(page, std::move(call)); });
        service->answerEveryRefresh(
            FakeVellacorService::TokenReply::success({QStringLiteral("access"), QStringLiteral("refresh"), 3600, {}}));
        test::runTask(tokens->save(QStringLiteral("refresh"), account));
        cache = std::make_shared<CatalogCache>(folder.filePath(QStringLiteral("Catalog")));
        session = std::make_shared<VellacorSession>(service, tokens, accounts, account);
        repository = std::make_unique<CatalogRepository>(service, session, cache);
        resourceKey = CatalogResourceKey::readableBooks(query, kPage);
        fetch();
        // Proves that resourceKey is the key the repository stored the page under. The bare
        // statements rely on it to find and copy the same row.
        if (!cache->payload(resourceKey, account))
            throw std::logic_error("the page was not stored");
    }

    void fetch()
    {
        const PagedResult<BookSummary> fetched = test::runTask(repository->books(query, kPage));
        if (fetched.content.size() != size_t(kPageSize))
            throw std::logic_error("the page lost books");
        // A detail request would add work that a plain insert has no counterpart for. answerPage
        // throws on one, but this count shows it even if that exception was handled on the way.
        if (service->count(FakeVellacorService::Operation::bookDetail) != 0)
            throw std::logic_error("a row of the page was not readable");
        // Forgets the recorded calls, so they don't pile up over the iterations and the count
        // above covers one fetch only.
        service->clearCalls();
    }
};

Catalog &catalog()
{
    // Built by whichever benchmark asks first, before its timed loop, and then shared. The stored
    // row is therefore there in whatever order the benchmarks run or are selected.
    static Catalog instance;
    return instance;
}

void readWithCachedBooks(benchmark::State &state)
{
    Catalog &fixture = catalog();
    for (auto _ : state) {
        const CatalogRepository::SharedBookPage page = fixture.repository->cachedBooks(fixture.query, kPage);
        if (!page || page->content.size() != size_t(kPageSize))
            throw std::logic_error("the stored page did not come back");
        benchmark::DoNotOptimize(page);
    }
}

void readWithBareSelect(benchmark::State &state)
{
    Catalog &fixture = catalog();
    // A second connection to the cache's own database file; the setup is empty because the table
    // and row already exist.
    const BareStatement select(fixture.cache->databasePath(),
                               "SELECT payload FROM catalog_resources WHERE account_key = ? AND resource_key = ?", {});
    const QByteArray accountKey = fixture.account.id().toUtf8();
    const QByteArray resourceKey = fixture.resourceKey.toUtf8();
    for (auto _ : state) {
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so the key buffers are
        // declared outside the loop and must stay unchanged. Parameters count from 1, result
        // columns from 0.
        sqlite3_bind_text(select.get(), 1, accountKey.constData(), int(accountKey.size()), SQLITE_STATIC);
        sqlite3_bind_text(select.get(), 2, resourceKey.constData(), int(resourceKey.size()), SQLITE_STATIC);
        if (sqlite3_step(select.get()) != SQLITE_ROW)
            throw std::logic_error("the stored row is missing");
        // Copies the bytes, since SQLite's pointer is good only until the statement is stepped or
        // reset.
        QByteArray payload(static_cast<const char *>(sqlite3_column_blob(select.get(), 0)),
                           sqlite3_column_bytes(select.get(), 0));
        // Ends the read and makes the statement ready to step again; the bindings survive a reset.
        sqlite3_reset(select.get());
        if (payload.isEmpty())
            throw std::logic_error("the stored row is empty");
        benchmark::DoNotOptimize(payload);
    }
}

void writeWithBooks(benchmark::State &state)
{
    Catalog &fixture = catalog();
    // Times the whole of fetch(): the fake service's answer, the repository's work and the checks
    // on the result.
    for (auto _ : state)
        fixture.fetch();
}

// The same bytes into a table of the same shape, in a database set up as the cache sets up its
// own (write-ahead log), replacing one row each time as the cache does.
void writeWithBareInsert(benchmark::State &state)
{
    Catalog &fixture = catalog();
    // Catalog's constructor refuses to finish without this row, which is why the optional is
    // dereferenced below without a test.
    const std::optional<QByteArray> payload = fixture.cache->payload(fixture.resourceKey, fixture.account);
    // Declared before the statement, so the connection is closed before the folder is removed.
    QTemporaryDir folder;
    const BareStatement insert(
        folder.filePath(QStringLiteral("bare.sqlite3")),
        "INSERT OR REPLACE INTO catalog_resources (account_key, resource_key, payload, updated_at) VALUES (?, ?, ?, ?)",
        {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
         "CREATE TABLE catalog_resources (account_key TEXT NOT NULL, resource_key TEXT NOT NULL, payload BLOB NOT "
         "NULL, "
         "updated_at REAL NOT NULL, PRIMARY KEY (account_key, resource_key))"});
    const QByteArray accountKey = fixture.account.id().toUtf8();
    const QByteArray resourceKey = fixture.resourceKey.toUtf8();
    double now = 1.9e9;
    for (auto _ : state) {
        sqlite3_bind_text(insert.get(), 1, accountKey.constData(), int(accountKey.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert.get(), 2, resourceKey.constData(), int(resourceKey.size()), SQLITE_STATIC);
        sqlite3_bind_blob(insert.get(), 3, payload->constData(), int(payload->size()), SQLITE_STATIC);
        // Each row gets a new time, the first 1900000001, so no replacement is identical to the
        // row before it.
        sqlite3_bind_double(insert.get(), 4, now += 1);
        // No transaction is open, so each step commits on its own.
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            throw std::runtime_error("the insert failed");
        sqlite3_reset(insert.get());
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const auto add = [](const char *name, void (*function)(benchmark::State &)) {
        // These settings add suffixes to the full benchmark name, but FigureReporter files its
        // figures under the bare function name, so the budgets below can use the names as given
        // here. With five repetitions the median is the third fastest.
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->MinTime(0.2)
            ->Repetitions(5);
    };
    // The names must match the budgets letter for letter: a budget whose name finds no figure is
    // printed as skipped and does not fail the run.
    add("cache-read/cachedBooks", &readWithCachedBooks);
    add("cache-read/bareSelect", &readWithBareSelect);
    add("cache-write/books", &writeWithBooks);
    add("cache-write/bareInsert", &writeWithBareInsert);
    // With a bare select at 10 µs, cachedBooks passes up to a median of 30 µs; at 31 the ratio is
    // 3.1, the line says OVER and the exit status is 1.
    return tobrin::bench::runBudgets(
        argc, argv,
        {{.name = "cache-read", .measured = "cache-read/cachedBooks", .against = "cache-read/bareSelect", .limit = 3.0},
         {.name = "cache-write", .measured = "cache-write/books", .against = "cache-write/bareInsert", .limit = 3.0}});
}
