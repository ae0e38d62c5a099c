/*
 * Drives CatalogRepository against a scripted service, with a manual clock and a cache in a
 * temporary folder. A test fills the shared Script, starts calls on the repository, and a handler
 * coroutine answers them from the Script once no hold stops them, so the test decides when answers
 * arrive. The session supplies the bearer token, from which the handler tells whose pages to give.
 * Results are then compared with what the cache stored and which calls the service recorded.
 * Static helpers for paging, facets and merged details are tested without the fixture.
 */
#include "library/CatalogRepository.h"

#include "RepositoryTesting.h"

#include "model/VellacorError.h"
#include "server/MemoryRefreshTokenStore.h"
#include "support/FakeVellacorService.h"
#include "support/PreferenceStore.h"
#include "support/RunTask.h"
#include "support/SharedValue.h"
#include "support/Sleep.h"
#include "support/TempFolderTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <optional>

namespace tobrin {
namespace {

using test::FakeVellacorService;
using test::runTask;
using test::spinFor;
using test::spinUntil;
using Operation = FakeVellacorService::Operation;
using Hold = FakeVellacorService::Hold;
using BookPage = PagedResult<BookSummary>;

using test::account;
using test::s;

// The default type makes a row readable, so it needs no detail request. Passing CBZ or nullopt
// makes the repository ask for the book's detail. The title follows from the id, so two rows built
// from the same arguments compare equal.
BookSummary row(qint64 id, std::optional<QString> primaryType = s("EPUB"))
{
    BookSummary book;
    book.id = id;
    book.title = s("Book ") + QString::number(id);
    book.primaryFileType = std::move(primaryType);
    return book;
}

BookPage pageOf(std::vector<BookSummary> rows, int page = 0, bool hasNext = false)
{
    BookPage result;
    result.content = std::move(rows);
    result.page = page;
    result.size = 50;
    // Fixed whatever the rows are, so a test can tell totals passed through from the server from
    // totals counted out of the rows.
    result.totalElements = 500;
    // The totals agree with the walk: a page that has a next one counts at least one more.
    result.totalPages = hasNext ? page + 2 : page + 1;
    result.hasNext = hasNext;
    result.hasPrevious = page > 0;
    return result;
}

// The remaining fields keep their defaults. A test that needs a file which is not a book format
// clears isBookFormat itself.
BookFile file(qint64 id, const char *extension)
{
    BookFile f;
    f.id = id;
    f.fileExtension = s(extension);
    return f;
}

// The summary carries neither a primary type nor available types, so types reported for a fetched
// detail must have been worked out from its files.
BookDetail detailOf(qint64 id, std::vector<BookFile> files)
{
    BookDetail detail;
    detail.summary = row(id, std::nullopt);
    detail.files = std::move(files);
    return detail;
}

std::vector<qint64> idsOf(const std::vector<BookSummary> &rows)
{
    std::vector<qint64> ids;
    for (const BookSummary &book : rows)
        ids.push_back(book.id);
    return ids;
}

// The index hands out its rows behind a pointer, which must not be null here.
std::vector<qint64> idsOf(const CatalogRepository::ReadableRows &rows)
{
    return idsOf(*rows);
}

// The page size is part of the query and of the cache key: pages stored by an index, which asks
// for 100 rows, are found with allBooks(100) and not with the default.
BookQuery allBooks(int pageSize = 50)
{
    return CatalogRepository::listingQuery(CatalogScope::all(), pageSize);
}

// What the fake server answers: book pages by page number (per user), details by id, each
// either a value or a failure; book pages can be held until the test lets them go.
struct Script {
    std::map<std::pair<QString, int>, BookPage> pages;
    std::map<qint64, BookDetail> details;
    // While set, it is thrown for each page request of either user, even when the page is
    // scripted.
    std::exception_ptr pageFailure;
    // Holds all pages at once. A page goes out when neither this nor its own entry in pageHolds is
    // still closed.
    std::shared_ptr<Hold> pageHold;
    std::map<int, std::shared_ptr<Hold>> pageHolds; // by page number
    std::shared_ptr<Hold> detailHold;
    std::map<qint64, std::shared_ptr<Hold>> detailHolds; // by book id
    // Requests for a detail that have arrived and are not answered yet. The peak is kept beside it
    // because this number falls again before a test can look.
    int detailsInFlight = 0;
    int mostDetailsInFlight = 0;
    // The user whose token a call carries: "a-<user>".
    static QString userOf(const FakeVellacorService::Call &call) { return call.bearerToken.mid(2); }
};

// Both parameters are taken by value because the coroutine outlives the call that starts it, and
// references to the caller's objects would dangle after the first co_await. The Script is read
// after the wait, so a change made while a request is held still affects its answer.
QCoro::Task<std::any> answer(std::shared_ptr<Script> script, FakeVellacorService::Call call)
{
    if (call.operation == Operation::books) {
        const int page = call.argument<int>(s("page"));
        // Looks the hold up afresh each time, so a hold that is added or released during the wait
        // counts at the next turn.
        const auto held = [&] {
            const auto found = script->pageHolds.find(page);
            return (script->pageHold && !script->pageHold->isReleased()) ||
                (found != script->pageHolds.end() && !found->second->isReleased());
        };
        // Awaiting the sleep gives control back to the event loop, which lets the test go on and
        // release the hold. A blocking wait here would stop both.
        while (held()) {
            auto wait = sleepFor(std::chrono::milliseconds(2));
            co_await std::move(wait);
        }
        if (script->pageFailure)
            std::rethrow_exception(script->pageFailure);
        // The user comes from the token of the call and not from the session, so a request sent as
        // alice still gets alice's page after bob has signed in.
        const auto found = script->pages.find({Script::userOf(call), page});
        if (found == script->pages.end())
            throw VellacorError::notFound();
        co_return std::any(found->second);
    }
    if (call.operation == Operation::bookDetail) {
        const qint64 bookID = call.argument<qint64>(s("bookID"));
        const auto held = [&] {
            const auto found = script->detailHolds.find(bookID);
            return (script->detailHold && !script->detailHold->isReleased()) ||
                (found != script->detailHolds.end() && !found->second->isReleased());
        };
        // Raised before the wait and lowered after it, so held requests count as in flight. That
        // is how a test sees how many the repository sends at a time.
        script->mostDetailsInFlight = std::max(script->mostDetailsInFlight, ++script->detailsInFlight);
        while (held()) {
            auto wait = sleepFor(std::chrono::milliseconds(2));
            co_await std::move(wait);
        }
        // Lowered before the lookup, so that a detail ending in notFound is counted out as well.
        --script->detailsInFlight;
        const auto found = script->details.find(bookID);
        if (found == script->details.end())
            throw VellacorError::notFound();
        co_return std::any(found->second);
    }
    throw VellacorError::invalidResponse(s("not scripted"));
}

// Starts each test signed in as alice, with an empty cache and the clock at 1000. The service,
// tokens and accounts are ready before the constructor body runs, and the body then builds the
// cache, the session and the repository in that order, since each is handed to a later one.
class CatalogRepositoryTest : public test::TempFolderTest {
protected:
    CatalogRepositoryTest()
    {
        // The handler holds its own reference to the Script instead of the fixture, so a request
        // that is still waiting keeps the Script alive.
        service->setHandler([script = script](FakeVellacorService::Call call) { return answer(script, call); });
        cache = std::make_shared<CatalogCache>(pathIn(s("Catalog")), clock);
        session = std::make_shared<VellacorSession>(service, tokens, accounts, account("alice"), clock);
        // The session is given an account but never logs in, so its access token has to come from
        // a refresh. The stored "r-alice" makes that possible, and each refresh then answers
        // "a-alice".
        runTask(tokens->save(s("r-alice"), account("alice")));
        service->answerEveryRefresh(FakeVellacorService::TokenReply::success({s("a-alice"), s("r-alice"), 3600, {}}));
        repository = makeRepository(cache);
    }

    // Shares the service, session and clock with the fixture's repository, so the calls of both
    // are counted together. A null cache is allowed.
    std::unique_ptr<CatalogRepository> makeRepository(std::shared_ptr<CatalogCache> withCache)
    {
        return std::make_unique<CatalogRepository>(service, session, std::move(withCache), clock);
    }

    // Signs out and in again as `user`, whose requests then carry "a-<user>".
    void switchTo(const char *user)
    {
        runTask(session->signOut());
        // The reply has to be in place before login() asks for it.
        service->answerLogin(
            FakeVellacorService::TokenReply::success({s("a-") + s(user), s("r-") + s(user), 3600, {}}));
        runTask(session->login(s("10.0.0.5:6060"), s(user), s("secret")));
    }

    // Reads the cache under a named account, whoever is signed in. cachedBooks() answers for the
    // current account alone and could not show what was left under the other one.
    std::optional<BookPage> stored(const BookQuery &query, int page, const char *user)
    {
        return cache->value<BookPage>(CatalogResourceKey::readableBooks(query, page), account(user));
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<FakeVellacorService> service = std::make_shared<FakeVellacorService>();
    std::shared_ptr<MemoryRefreshTokenStore> tokens = std::make_shared<MemoryRefreshTokenStore>();
    std::shared_ptr<VellacorAccountStore> accounts =
        std::make_shared<VellacorAccountStore>(std::make_shared<MemoryPreferenceStore>());
    std::shared_ptr<CatalogCache> cache;
    std::shared_ptr<VellacorSession> session;
    std::unique_ptr<CatalogRepository> repository;
};

TEST_F(CatalogRepositoryTest, PagesAreStoredPerAccountUnderTheReadableKey)
{
    // Neither row needs its detail: types are compared without regard to case, so "pdf" counts as
    // readable.
    script->pages[{s("alice"), 0}] = pageOf({row(1), row(2, s("pdf"))});
    script->pages[{s("bob"), 0}] = pageOf({row(7)});
    BookQuery comics = allBooks();
    comics.filters.fileTypes = QStringList{s("CBZ")};

    const BookPage alicePage = runTask(repository->books(comics, 0));
    EXPECT_EQ(idsOf(alicePage.content), (std::vector<qint64>{1, 2}));
    EXPECT_EQ(alicePage.totalElements, 500); // the server's totals, unchanged
    // Asked for readable types only; stored under the key of the query without file types.
    EXPECT_EQ(service->calls(Operation::books).at(0).argument<BookQuery>(s("query")).filters.fileTypes,
              QStringList({s("EPUB"), s("PDF")}));
    // This query was never sent. It still finds the page because it differs from the one above in
    // its file types alone.
    EXPECT_EQ(test::copyOf(repository->cachedBooks(allBooks(), 0)), alicePage);
    // The clock has not moved since the fixture set it to 1000, so that is the time at which the
    // page was saved.
    EXPECT_EQ(repository->lastCatalogUpdate(allBooks()), 1000);

    // Bob asks the same query as alice, so only the account keeps their entries apart. The last
    // check of the test shows that alice's page survives both her sign-out and bob's write.
    switchTo("bob");
    EXPECT_EQ(test::copyOf(repository->cachedBooks(allBooks(), 0)), std::nullopt);
    EXPECT_EQ(repository->lastCatalogUpdate(allBooks()), std::nullopt);
    const BookPage bobPage = runTask(repository->books(allBooks(), 0));
    EXPECT_EQ(idsOf(bobPage.content), std::vector<qint64>{7});
    EXPECT_EQ(test::copyOf(repository->cachedBooks(allBooks(), 0)), bobPage);
    EXPECT_EQ(stored(allBooks(), 0, "alice"), alicePage);
}

TEST_F(CatalogRepositoryTest, IdenticalCallsShareOneRequestAndOnlyTheFirstCompletesRows)
{
    script->pages[{s("alice"), 0}] = pageOf({row(1), row(2, s("CBZ"))});
    script->details[2] = detailOf(2, {file(20, "pdf"), file(21, "cbz")});
    // Keeps the first request open until the second call has joined it. Without the hold the first
    // could be over already, and the second would send its own.
    script->pageHold = std::make_shared<Hold>();

    auto first = repository->books(allBooks(), 0);
    auto second = repository->books(allBooks(), 0);
    script->pageHold->release();
    const BookPage firstPage = runTask(std::move(first));
    const BookPage secondPage = runTask(std::move(second));

    EXPECT_EQ(service->count(Operation::books), 1);
    EXPECT_EQ(service->count(Operation::bookDetail), 1);
    // The detail lists a PDF and a CBZ, and only the PDF is a readable type. The caller that sent
    // the request gets the completed row, and that completed page is also what the cache stores.
    EXPECT_EQ(firstPage.content.at(1).availableFileTypes, QStringList{s("PDF")});
    EXPECT_EQ(secondPage.content.at(1).availableFileTypes, std::nullopt); // as the server sent it
    EXPECT_EQ(test::copyOf(repository->cachedBooks(allBooks(), 0)), firstPage);
}

TEST_F(CatalogRepositoryTest, ACallerThatGivesUpLeavesTheSharedRequestToTheOthers)
{
    script->pages[{s("alice"), 0}] = pageOf({row(1)});
    script->pageHold = std::make_shared<Hold>();
    CancellationSource giveUp;

    auto first = repository->books(allBooks(), 0, giveUp.token());
    auto second = repository->books(allBooks(), 0);
    giveUp.cancel();
    // The page is still held here, so the cancelled caller has to end without waiting for the
    // server.
    EXPECT_THROW(runTask(std::move(first)), CancellationError);
    script->pageHold->release();
    EXPECT_EQ(idsOf(runTask(std::move(second)).content), std::vector<qint64>{1});
    EXPECT_EQ(service->count(Operation::books), 1);
    // The request carries a token that the caller's cancellation leaves alone. If it carried the
    // caller's own, the second caller would lose its answer too.
    EXPECT_FALSE(service->calls(Operation::books).at(0).cancel.isCancelled());
}

// The repository (the catalogue) may close while its requests are on their way. When the
// answers come, every wait ends as cancelled without touching the requests in flight, the cache
// or the session it kept: the one that sent the request, the one that joined it, and an index
// walking the pages.
TEST_F(CatalogRepositoryTest, RequestsThatOutliveTheRepositoryEndAsCancelled)
{
    script->pages[{s("alice"), 0}] = pageOf({row(1)}, 0, true);
    script->pages[{s("alice"), 1}] = pageOf({row(2)}, 1, false);
    script->pageHold = std::make_shared<Hold>();

    auto sent = repository->books(allBooks(), 0);
    auto joined = repository->books(allBooks(), 0);
    auto indexing = repository->readableIndex(CatalogScope::all());
    // Two requests stand for three tasks: the first two calls share page 0 of the 50-row listing,
    // and the index asks for its own page 0 with 100 rows.
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::books) == 2; }));
    repository.reset();
    script->pageHold->release();

    EXPECT_THROW(runTask(std::move(sent)), CancellationError);
    EXPECT_THROW(runTask(std::move(joined)), CancellationError);
    EXPECT_THROW(runTask(std::move(indexing)), CancellationError);
}

TEST_F(CatalogRepositoryTest, RowsWithoutAReadableTypeAreCompletedFromTheirDetail)
{
    // 1 needs nothing ("Epub" is readable), 2 learns PDF, 3 has only a comic, 4's detail fails.
    script->pages[{s("alice"), 0}] =
        pageOf({row(1, s("Epub")), row(2, s("CBZ")), row(3, s("CBZ")), row(4, std::nullopt)});
    // Book 4 gets no detail on purpose, so its request ends in notFound. One failed detail must
    // not fail the whole page.
    script->details[2] = detailOf(2, {file(20, "pdf"), file(21, "cbz")});
    script->details[3] = detailOf(3, {file(30, "cbz")});

    const BookPage page = runTask(repository->books(allBooks(), 0));

    EXPECT_EQ(idsOf(page.content), (std::vector<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(page.content.at(0).availableFileTypes, std::nullopt);
    EXPECT_EQ(page.content.at(1).availableFileTypes, QStringList{s("PDF")});
    // An empty list says that the files were looked at and none is readable. Row 4 stays without a
    // value, because its files are still unknown.
    EXPECT_EQ(page.content.at(2).availableFileTypes, QStringList());
    EXPECT_EQ(page.content.at(3), row(4, std::nullopt));
    QList<qint64> asked;
    for (const auto &call : service->calls(Operation::bookDetail))
        asked.append(call.argument<qint64>(s("bookID")));
    // Row 1 is not asked for, and the others are asked in row order.
    EXPECT_EQ(asked, (QList<qint64>{2, 3, 4}));
    // A detail fetched for a row is stored too, with its types filled in, so opening the book
    // later finds it in the cache.
    EXPECT_EQ(repository->cachedBookDetail(2)->summary.availableFileTypes, QStringList{s("PDF")});
    EXPECT_EQ(test::copyOf(repository->cachedBooks(allBooks(), 0)), page);
}

TEST_F(CatalogRepositoryTest, RowCompletionsRunSixAtATimeAndApplyInRowOrder)
{
    // Twelve rows without a readable type; the detail of 5 fails, the first row's answers last.
    std::vector<BookSummary> rows;
    for (qint64 id = 1; id <= 12; ++id) {
        rows.push_back(row(id, s("CBZ")));
        // Odd ids get a PDF and even ids an EPUB, so a detail applied to the wrong neighbour would
        // show up in the checks below.
        if (id != 5)
            script->details[id] = detailOf(id, {file(id * 10, id % 2 ? "pdf" : "epub")});
    }
    script->pages[{s("alice"), 0}] = pageOf(rows);
    // The common hold stops every detail, while book 1 has a hold of its own as well. Releasing
    // the common one lets the other eleven finish first, which is the reverse of row order for row
    // 1.
    script->detailHold = std::make_shared<Hold>();
    script->detailHolds[1] = std::make_shared<Hold>();

    auto request = repository->books(allBooks(), 0);
    ASSERT_TRUE(spinUntil([&] { return script->detailsInFlight == BookPages::kRowCompletions; }));
    // Gives a request beyond the limit time to appear before the count is checked.
    spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(service->count(Operation::bookDetail), BookPages::kRowCompletions); // the rest wait their turn
    script->detailHold->release();
    // All twelve are sent although row 1 still takes up a place, so one slow detail does not stop
    // the rows behind it. The failing request for book 5 is counted as well.
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::bookDetail) == 12; }));
    ASSERT_TRUE(spinUntil([&] { return script->detailsInFlight == 1; })); // only the first row's is still out
    script->detailHolds[1]->release();
    const BookPage page = runTask(std::move(request));

    // The peak shows that the limit also held while finished requests were being replaced by new
    // ones, not just during the first six.
    EXPECT_EQ(script->mostDetailsInFlight, BookPages::kRowCompletions);
    EXPECT_EQ(idsOf(page.content), idsOf(rows));
    for (const BookSummary &book : page.content) {
        if (book.id == 5)
            EXPECT_EQ(book, row(5, s("CBZ"))); // its detail failed: kept as the server sent it
        else
            EXPECT_EQ(book.availableFileTypes, QStringList{book.id % 2 ? s("PDF") : s("EPUB")}) << book.id;
    }
    EXPECT_EQ(test::copyOf(repository->cachedBooks(allBooks(), 0)), page);
}

TEST_F(CatalogRepositoryTest, AFailedCallLeavesNoEntryAndWritesNothing)
{
    script->pages[{s("alice"), 0}] = pageOf({row(1)});
    // The page is scripted as well, but the failure is checked first in the handler, so every
    // request fails until it is cleared.
    script->pageFailure = std::make_exception_ptr(VellacorError::server(500));
    EXPECT_THROW(runTask(repository->books(allBooks(), 0)), VellacorError);
    EXPECT_EQ(test::copyOf(repository->cachedBooks(allBooks(), 0)), std::nullopt);
    // The repository's failed request also shows in the state of the session, which other users of
    // that session see.
    EXPECT_EQ(session->connectionState(), ConnectionState::serverError(500));

    // The same call now has to send a new request, hence two in all. If the failed one were still
    // kept for sharing, this call would join it and fail again.
    script->pageFailure = nullptr;
    EXPECT_EQ(idsOf(runTask(repository->books(allBooks(), 0)).content), std::vector<qint64>{1});
    EXPECT_EQ(service->count(Operation::books), 2);
}

TEST_F(CatalogRepositoryTest, ASwitchOfAccountDuringARequestWritesUnderNeitherAccount)
{
    script->pages[{s("alice"), 0}] = pageOf({row(1)});
    script->pages[{s("bob"), 0}] = pageOf({row(7)});
    script->pageHold = std::make_shared<Hold>();

    auto request = repository->books(allBooks(), 0);
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::books) == 1; }));
    // The held request carries alice's token and so still gets alice's page. The repository has to
    // notice by itself that the account changed while it waited.
    switchTo("bob");
    script->pageHold->release();

    try {
        runTask(std::move(request));
        ADD_FAILURE() << "the page of a signed-out account was answered";
    } catch (const VellacorError &error) {
        EXPECT_EQ(error.kind(), VellacorError::Kind::authenticationRequired);
    }
    // Storing the late page for alice would write for an account that has signed out, and storing
    // it for bob would show him her books.
    EXPECT_EQ(stored(allBooks(), 0, "alice"), std::nullopt);
    EXPECT_EQ(stored(allBooks(), 0, "bob"), std::nullopt);
    // Bob's own request is not joined to alice's.
    EXPECT_EQ(idsOf(runTask(repository->books(allBooks(), 0)).content), std::vector<qint64>{7});
}

TEST_F(CatalogRepositoryTest, ASwitchOfAccountDuringRowCompletionAsksNoDetailForTheNewAccount)
{
    script->pages[{s("alice"), 0}] = pageOf({row(1, s("CBZ")), row(2, s("CBZ"))});
    script->details[1] = detailOf(1, {file(10, "pdf")});
    script->details[2] = detailOf(2, {file(20, "pdf")});
    script->detailHold = std::make_shared<Hold>();

    auto request = repository->books(allBooks(), 0);
    // The page has arrived and both of its details are held, so the switch falls between the page
    // and its completion.
    ASSERT_TRUE(spinUntil([&] { return service->count(Operation::bookDetail) == 2; }));
    switchTo("bob");
    script->detailHold->release();
    EXPECT_THROW(runTask(std::move(request)), VellacorError);

    // Both details were asked for alice's page with alice's token, none since.
    EXPECT_EQ(service->count(Operation::bookDetail), 2);
    for (const auto &call : service->calls(Operation::bookDetail))
        EXPECT_EQ(call.bearerToken, s("a-alice"));
    // The late details must not land in bob's cache, and the page they belong to is not stored for
    // alice either, since its completion never ended.
    EXPECT_EQ(cache->value<BookDetail>(CatalogResourceKey::bookDetail(1), account("bob")), std::nullopt);
    EXPECT_EQ(cache->value<BookDetail>(CatalogResourceKey::bookDetail(2), account("bob")), std::nullopt);
    EXPECT_EQ(stored(allBooks(), 0, "alice"), std::nullopt);
}

TEST_F(CatalogRepositoryTest, WithoutAnAccountOrACache)
{
    script->pages[{s("alice"), 0}] = pageOf({row(1)});
    // Without a cache requests work as before, while the cache-only reads answer nothing instead
    // of failing.
    const auto uncached = makeRepository(nullptr);
    EXPECT_EQ(idsOf(runTask(uncached->books(allBooks(), 0)).content), std::vector<qint64>{1});
    EXPECT_EQ(test::copyOf(uncached->cachedBooks(allBooks(), 0)), std::nullopt);
    EXPECT_EQ(uncached->lastCatalogUpdate(allBooks()), std::nullopt);

    // Stores a page before the sign-out. Signing out leaves entries in place, so the empty answer
    // below comes from the missing account and not from an empty cache.
    runTask(repository->books(allBooks(), 0));
    runTask(session->signOut());
    // Forgets the calls made so far, so the check for no calls covers just those after the
    // sign-out: both refusals happen before anything is sent.
    service->clearCalls();
    EXPECT_EQ(test::copyOf(repository->cachedBooks(allBooks(), 0)), std::nullopt);
    EXPECT_THROW(runTask(repository->books(allBooks(), 0)), VellacorError);
    EXPECT_THROW(runTask(repository->readableIndex(CatalogScope::all())), VellacorError);
    EXPECT_TRUE(service->calls().isEmpty());
    EXPECT_EQ(session->connectionState(), ConnectionState::authenticationRequired());
}

TEST_F(CatalogRepositoryTest, BookDetailKeepsTheChosenEditionWhileItIsReadable)
{
    script->details[5] = detailOf(5, {file(50, "epub"), file(51, "pdf"), file(52, "cbz")});
    const BookDetail first = runTask(repository->bookDetail(5, std::nullopt));
    EXPECT_EQ(first.selectedReaderFileID, std::nullopt);
    EXPECT_EQ(first.summary.availableFileTypes, QStringList({s("EPUB"), s("PDF")}));

    BookDetail chosen = first;
    // Writes the choice straight into the stored detail. The server's answer carries none, so the
    // next fetch has to take 51 over from the cache.
    chosen.selectedReaderFileID = 51;
    cache->save(chosen, CatalogResourceKey::bookDetail(5), account("alice"));
    EXPECT_EQ(runTask(repository->bookDetail(5, std::nullopt)).selectedReaderFileID, 51);

    // The server no longer lists the PDF as a book format.
    script->details[5].files.at(1).isBookFormat = false;
    // File 51 is still in the list, but a choice is carried over only while its file is readable.
    // Otherwise the detail goes back to having no choice.
    EXPECT_EQ(runTask(repository->bookDetail(5, std::nullopt)).selectedReaderFileID, std::nullopt);

    // A stored detail without types answers them from its files; an unknown book leaves it.
    BookDetail comic = detailOf(6, {file(60, "cbz")});
    cache->save(comic, CatalogResourceKey::bookDetail(6), account("alice"));
    EXPECT_EQ(repository->cachedBookDetail(6)->summary.availableFileTypes, QStringList());
    // Book 6 is not scripted, so the fetch ends in notFound and must not remove or change the
    // stored detail.
    EXPECT_THROW(runTask(repository->bookDetail(6, std::nullopt)), VellacorError);
    EXPECT_EQ(repository->cachedBookDetail(6)->files, comic.files);
}

// --- Cache-only reads ----------------------------------------------------------------------

TEST_F(CatalogRepositoryTest, LegacyPagesAnswerWhenNoCurrentPageIsStored)
{
    // Two rows a page, while the stored pages hold up to three and claim a size of 50. The answer
    // therefore has to be cut anew from the joined rows.
    const BookQuery query = allBooks(2);
    struct Case {
        const char *name;
        std::vector<BookPage> legacy; // pages 0, 1, … as stored
        int page;
        // Without a value, cachedBooks() must answer nothing at all. An empty list instead means a
        // page that exists and has no rows.
        std::optional<std::vector<qint64>> ids;
        qint64 total;
        int totalPages;
        bool hasNext;
    };
    // In the first case the stored rows 1, 2, 3 and 3, 4, 5 join to five different books. Cut by
    // two they make three pages, and page 1 holds 3 and 4. In the second, page 1 adds no new book,
    // so the walk stops although that page claims a next one, and book 9 is never reached. Stored
    // rows that are all unreadable still give a page, with totals of 0, whereas a stored page
    // without any rows counts as nothing stored.
    const std::vector<Case> cases{
        {"overlapping pages",
         {pageOf({row(1), row(2), row(3)}, 0, true), pageOf({row(3), row(4), row(5)}, 1)},
         1,
         std::vector<qint64>{3, 4},
         5,
         3,
         true},
        {"a next page of repeats ends the walk",
         {pageOf({row(1), row(2)}, 0, true), pageOf({row(1), row(2)}, 1, true), pageOf({row(9)}, 2)},
         0,
         std::vector<qint64>{1, 2},
         2,
         1,
         false},
        {"unreadable rows give an empty page",
         {pageOf({row(1, s("CBZ")), row(2, std::nullopt)})},
         0,
         std::vector<qint64>{},
         0,
         0,
         false},
        {"a row's stored detail makes it readable",
         {pageOf({row(1, s("CBZ")), row(8, s("CBZ"))})},
         0,
         std::vector<qint64>{8},
         1,
         1,
         false},
        {"an empty first page is nothing", {pageOf({})}, 0, std::nullopt, 0, 0, false},
        {"no page is nothing", {}, 0, std::nullopt, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a cache folder of its own, so pages stored for one cannot answer in the
        // next.
        auto own = std::make_shared<CatalogCache>(pathIn(QString::fromUtf8(c.name)), clock);
        // Stored in every case, but it matters for book 8 alone: its row says CBZ, and the PDF in
        // this detail makes it readable. Book 1 has no stored detail and is dropped.
        own->save(detailOf(8, {file(80, "pdf")}), CatalogResourceKey::bookDetail(8), account("alice"));
        // Saved under the legacy keys and nothing under the current ones, which is what sends
        // cachedBooks() to the older pages.
        for (std::size_t n = 0; n < c.legacy.size(); ++n)
            own->save(c.legacy[n], CatalogResourceKey::legacyBooks(query, int(n)), account("alice"));
        const std::optional<BookPage> page = test::copyOf(makeRepository(own)->cachedBooks(query, c.page));
        ASSERT_EQ(page.has_value(), c.ids.has_value());
        if (!page)
            continue;
        EXPECT_EQ(idsOf(page->content), *c.ids);
        EXPECT_EQ(page->page, c.page);
        // The size comes from the query and not from the stored pages, which say 50.
        EXPECT_EQ(page->size, 2);
        EXPECT_EQ(page->totalElements, c.total);
        EXPECT_EQ(page->totalPages, c.totalPages);
        EXPECT_EQ(page->hasNext, c.hasNext);
        EXPECT_EQ(page->hasPrevious, c.page > 0);
    }
    // A cache-only read must never fall through to the server, in the cases that find nothing as
    // well.
    EXPECT_TRUE(service->calls().isEmpty());
}

TEST_F(CatalogRepositoryTest, LegacyIndexRowsAndStoredReadableRows)
{
    auto authorPage = [](std::vector<qint64> ids, int page, bool hasNext) {
        PagedResult<AuthorSummary> result;
        for (qint64 id : ids)
            result.content.push_back(AuthorSummary{id, s("A") + QString::number(id), 1, false});
        result.page = page;
        result.hasNext = hasNext;
        return result;
    };
    EXPECT_EQ(repository->cachedLegacyRows<AuthorSummary>(s("authors"), 50), std::nullopt);
    // A stored page without rows gives an empty list here, while nothing stored gives no value.
    // Legacy book pages differ: there an empty first page counts as nothing.
    cache->save(authorPage({}, 0, false), CatalogResourceKey::legacyAuthors(0, 50), account("alice"));
    EXPECT_EQ(repository->cachedLegacyRows<AuthorSummary>(s("authors"), 50), std::vector<AuthorSummary>{});

    // Stored as page 3 under the key of page 0: the next lookup is page 4.
    cache->save(authorPage({1, 2, 2}, 3, true), CatalogResourceKey::legacyAuthors(0, 50), account("alice"));
    cache->save(authorPage({2, 3}, 4, false), CatalogResourceKey::legacyAuthors(4, 50), account("alice"));
    // Author 2 stands twice in the first page and again in the second, and is kept once, at its
    // first place.
    const auto authors = repository->cachedLegacyRows<AuthorSummary>(s("authors"), 50);
    ASSERT_TRUE(authors.has_value());
    std::vector<qint64> ids;
    for (const AuthorSummary &author : *authors)
        ids.push_back(author.id);
    EXPECT_EQ(ids, (std::vector<qint64>{1, 2, 3}));

    // Nothing stored gives an empty list here, not a missing value.
    EXPECT_TRUE(repository->cachedReadableRows(CatalogScope::all()).empty());
    const BookQuery listing = allBooks();
    cache->save(pageOf({row(1), row(2)}, 0, true), CatalogResourceKey::readableBooks(listing, 0), account("alice"));
    cache->save(pageOf({row(2), row(3)}, 1, false), CatalogResourceKey::readableBooks(listing, 1), account("alice"));
    // Book 2 ends one page and begins the next, as happens when a listing shifts between two
    // requests. The walk keeps it once.
    EXPECT_EQ(idsOf(repository->cachedReadableRows(CatalogScope::all())), (std::vector<qint64>{1, 2, 3}));
}

TEST(CatalogRepositoryPaging, CutsOnePageOutOfAList)
{
    // Each item equals its own index, so the content of a page shows directly which part of the
    // list was cut out.
    std::vector<int> items(120);
    for (int i = 0; i < 120; ++i)
        items[std::size_t(i)] = i;
    struct Case {
        std::size_t count;
        int page, size;
        int first, length; // content: `length` items from `first`
        int resultPage, resultSize, totalPages;
        bool hasNext, hasPrevious;
    };
    // 120 items by 50 make three pages, the last with 20. Page 7 lies past the end: it keeps its
    // number, has no rows and no next page, but does have a previous one. Page -2 is raised to 0.
    // The size is kept between 1 and 100, so a size of 0 gives 120 pages of one item and 500 gives
    // two pages, the first with 100. An empty list has 0 pages.
    const std::vector<Case> cases{
        {0, 0, 50, 0, 0, 0, 50, 0, false, false},     {120, 1, 50, 50, 50, 1, 50, 3, true, true},
        {120, 2, 50, 100, 20, 2, 50, 3, false, true}, {120, 7, 50, 0, 0, 7, 50, 3, false, true},
        {120, 0, 0, 0, 1, 0, 1, 120, true, false},    {120, 0, 500, 0, 100, 0, 100, 2, true, false},
        {120, -2, 50, 0, 50, 0, 50, 3, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " items, page " << c.page << ", size " << c.size);
        const std::vector<int> list(items.begin(), items.begin() + qsizetype(c.count));
        const auto result = CatalogRepository::paged(list, c.page, c.size);
        // Cases that expect no rows start at 0, which keeps both iterators inside the list even
        // when it is empty.
        EXPECT_EQ(result.content, std::vector<int>(list.begin() + c.first, list.begin() + c.first + c.length));
        EXPECT_EQ(result.page, c.resultPage);
        EXPECT_EQ(result.size, c.resultSize);
        EXPECT_EQ(result.totalElements, qint64(c.count));
        EXPECT_EQ(result.totalPages, c.totalPages);
        EXPECT_EQ(result.hasNext, c.hasNext);
        EXPECT_EQ(result.hasPrevious, c.hasPrevious);
    }
}

// --- Readable index ------------------------------------------------------------------------

TEST_F(CatalogRepositoryTest, TheIndexIsReusedForThirtySecondsAndSharedMeanwhile)
{
    script->pages[{s("alice"), 0}] = pageOf({row(1), row(2)}, 0, true);
    script->pages[{s("alice"), 1}] = pageOf({row(2), row(3)}, 1, false);
    script->pageHold = std::make_shared<Hold>();

    // Both calls come while page 0 is held, so they share one build. Its two pages are asked for
    // once, and book 2, which is on both, appears once.
    auto first = repository->readableIndex(CatalogScope::all());
    auto second = repository->readableIndex(CatalogScope::all());
    script->pageHold->release();
    EXPECT_EQ(idsOf(runTask(std::move(first))), (std::vector<qint64>{1, 2, 3}));
    EXPECT_EQ(idsOf(runTask(std::move(second))), (std::vector<qint64>{1, 2, 3}));
    EXPECT_EQ(service->count(Operation::books), 2);
    EXPECT_EQ(service->calls(Operation::books).at(0).argument<BookQuery>(s("query")).pageSize, 100);

    // The index was built at 1000 and is now 10 seconds old, so it is used again without a
    // request.
    clock->advance(10);
    runTask(repository->readableIndex(CatalogScope::all()));
    EXPECT_EQ(service->count(Operation::books), 2);

    // Its age is now exactly 30 seconds, which already counts as expired. The new walk asks for
    // both pages again and so picks up book 4.
    clock->advance(20);
    script->pages[{s("alice"), 1}] = pageOf({row(4)}, 1, false);
    EXPECT_EQ(idsOf(runTask(repository->readableIndex(CatalogScope::all()))), (std::vector<qint64>{1, 2, 4}));
    EXPECT_EQ(service->count(Operation::books), 4);

    // Built "in the future" (the clock was set back): fresh until 30 seconds after that time.
    clock->advance(-100);
    // The second build was made at 1030 and the clock now reads 930. Its age of -100 is below 30,
    // so no request is sent.
    runTask(repository->readableIndex(CatalogScope::all()));
    EXPECT_EQ(service->count(Operation::books), 4);
}

// A library of `count` pages of one book each (book n + 1 on page n) whose totals agree.
void scriptWalk(Script &script, int count)
{
    for (int page = 0; page < count; ++page) {
        BookPage answer = pageOf({row(page + 1)}, page, page + 1 < count);
        // pageOf() would announce just one page more. With the full count, page 0 already tells a
        // build how far it can ask ahead.
        answer.totalPages = count;
        script.pages[{s("alice"), page}] = std::move(answer);
    }
}

// Sorted because the order of requests sent ahead is not what the tests check. A page asked for
// twice stays in the list twice and fails the comparison.
std::vector<int> requestedPages(const FakeVellacorService &service)
{
    std::vector<int> pages;
    for (const FakeVellacorService::Call &call : service.calls(Operation::books))
        pages.push_back(call.argument<int>(s("page")));
    std::sort(pages.begin(), pages.end());
    return pages;
}

TEST_F(CatalogRepositoryTest, AnIndexAsksForTheNextPagesWhileItTakesInOne)
{
    // More pages than are ever asked for ahead.
    const int ahead = int(CatalogRepository::kIndexPagesAhead);
    // While page 1 is held, pages 0 to ahead + 1 may be asked for. Four more than `ahead` leaves
    // two pages that must wait.
    const int pages = ahead + 4;
    scriptWalk(*script, pages);
    // Page 0 is answered at once and starts the walk, which then stops at page 1. Later pages may
    // arrive but cannot be taken in before it.
    script->pageHolds[1] = std::make_shared<Hold>();
    auto building = repository->readableIndex(CatalogScope::all());

    // Page 1 and the pages ahead of it are on their way before page 1 is in, and no more.
    const auto firstPages = [](int count) {
        std::vector<int> numbers(std::size_t(count), 0);
        std::iota(numbers.begin(), numbers.end(), 0);
        return numbers;
    };
    // Page 0, page 1 and the `ahead` pages after it. The short wait that follows gives a surplus
    // request time to show itself.
    EXPECT_TRUE(spinUntil([&] { return service->count(Operation::books) == ahead + 2; }));
    spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(requestedPages(*service), firstPages(ahead + 2));

    script->pageHolds[1]->release();
    // Book n + 1 is on page n, so the rows must come out as 1, 2, 3 and so on, even though page 1
    // arrived after pages behind it.
    std::vector<qint64> ids(std::size_t(pages), 0);
    std::iota(ids.begin(), ids.end(), 1);
    EXPECT_EQ(idsOf(runTask(std::move(building))), ids);
    EXPECT_EQ(requestedPages(*service), firstPages(pages));
    // A build also stores each page it takes in, under the 100-row listing that it asks with.
    for (int page = 0; page < pages; ++page)
        EXPECT_TRUE(stored(allBooks(100), page, "alice").has_value()) << "page " << page;

    // A sign-out purge in the middle of such a walk ends it, and no page of it is stored later.
    clock->advance(CatalogRepository::kReadableIndexLifetime + 1);
    // Counting starts again for the second walk, which is sent because the clock has just moved
    // past the lifetime of the first index.
    service->clearCalls();
    script->pageHolds[1] = std::make_shared<Hold>();
    script->pageHolds[3] = std::make_shared<Hold>();
    auto purged = repository->readableIndex(CatalogScope::all());
    EXPECT_TRUE(spinUntil([&] { return service->count(Operation::books) == ahead + 2; }));
    runTask(repository->signOutAndPurge());
    // Both holds are still closed here, so it is the purge that ends the build and not an answer
    // from the server.
    EXPECT_THROW(runTask(std::move(purged)), CancellationError);
    script->pageHolds[1]->release();
    script->pageHolds[3]->release();
    // Lets the late answers arrive before the cache is checked. The pages stored by the first walk
    // must be gone as well, so nothing at all is left under alice's account.
    spinFor(std::chrono::milliseconds(30));
    for (int page = 0; page < pages; ++page)
        EXPECT_FALSE(stored(allBooks(100), page, "alice").has_value()) << "page " << page;
}

TEST_F(CatalogRepositoryTest, AnIndexFollowsThePagesTheServerAnswersRatherThanItsTotals)
{
    struct Case {
        const char *name;
        std::function<void(Script &)> change;
        std::optional<std::vector<qint64>> ids; // nullopt: the build fails with notFound
    };
    // The totals promise six pages in each case. In the first, page 2 says it is the last, so the
    // build ends with books 1 to 3 and drops what was asked for ahead. In the second, the request
    // for page 1 is answered as page 3, so the walk goes on at page 4 and yields books 1, 4, 5 and
    // 6. In the third, page 1 is missing, and the whole build fails with notFound instead of
    // giving the rows it has.
    const std::vector<Case> cases{
        {"a last page before the totals' end",
         [](Script &script) {
             script.pages[{s("alice"), 2}].hasNext = false;
         },
         std::vector<qint64>{1, 2, 3}},
        {"a page answered as a later one",
         [](Script &script) {
             BookPage &second = script.pages[{s("alice"), 1}];
             second.page = 3;
             second.content = {row(4)};
         },
         std::vector<qint64>{1, 4, 5, 6}},
        {"a page that fails while later ones are on their way",
         [](Script &script) {
             script.pages.erase({s("alice"), 1});
         },
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        script->pages.clear();
        scriptWalk(*script, 6);
        c.change(*script);
        // Moves past the lifetime of the index built by the case before, which would otherwise be
        // answered again without a request.
        clock->advance(CatalogRepository::kReadableIndexLifetime + 1);
        service->clearCalls();

        try {
            const auto rows = runTask(repository->readableIndex(CatalogScope::all()));
            // If the build that should fail gives rows after all, this comparison fails, because
            // c.ids then has no value.
            EXPECT_EQ(std::optional(idsOf(rows)), c.ids);
        } catch (const VellacorError &error) {
            EXPECT_FALSE(c.ids.has_value()) << error.detail().toStdString();
            EXPECT_EQ(error.kind(), VellacorError::Kind::notFound);
        }
        // Every page asked for ahead has ended with the build: nothing more is asked later.
        const std::vector<int> asked = requestedPages(*service);
        spinFor(std::chrono::milliseconds(20));
        EXPECT_EQ(requestedPages(*service), asked);
    }
}

TEST_F(CatalogRepositoryTest, AnIndexRefusesARepeatedPageAndKeepsNoFailedBuild)
{
    script->pages[{s("alice"), 0}] = pageOf({row(1), row(2)}, 0, true);
    // Brings no new book and still claims a next page. Following such pages could go on without
    // end, so the build refuses them.
    script->pages[{s("alice"), 1}] = pageOf({row(1), row(2)}, 1, true);
    script->pageHold = std::make_shared<Hold>();
    auto first = repository->readableIndex(CatalogScope::all());
    auto second = repository->readableIndex(CatalogScope::all());
    script->pageHold->release();
    // Both callers wait for one build and each must get its failure. The loop goes over pointers
    // because a task can be moved but not copied into a list.
    for (auto *task : {&first, &second}) {
        try {
            runTask(std::move(*task));
            ADD_FAILURE() << "a repeated page was accepted";
        } catch (const VellacorError &error) {
            EXPECT_EQ(error.kind(), VellacorError::Kind::invalidResponse);
            EXPECT_EQ(error.detail(), s("Vellacor repeated a catalogue page."));
        }
    }
    EXPECT_EQ(service->count(Operation::books), 2);

    // A last page of repeats ends the build normally; nothing of the failed build is kept.
    script->pages[{s("alice"), 1}] = pageOf({row(2)}, 1, false);
    // The same kind of repeat is accepted here because the page says it is the last. The walk
    // starts over from page 0, which brings the count from two to four.
    EXPECT_EQ(idsOf(runTask(repository->readableIndex(CatalogScope::all()))), (std::vector<qint64>{1, 2}));
    EXPECT_EQ(service->count(Operation::books), 4);
}

// --- Facets and merged detail --------------------------------------------------------------

std::vector<FacetOption> facets(std::initializer_list<std::pair<const char *, qint64>> entries)
{
    // Keeps the entries in the order given, so comparing with a result checks its sorting too.
    std::vector<FacetOption> result;
    for (const auto &[name, count] : entries)
        result.push_back(FacetOption{s(name), count});
    return result;
}

TEST(CatalogRepositoryFacets, CountedDropsEmptyValuesAndSortsByName)
{
    EXPECT_EQ(CatalogRepository::counted({s("Fantasy"), QString(), s("Horror"), s("Fantasy")}),
              facets({{"Fantasy", 2}, {"Horror", 1}}));
    // A single space is not an empty value, so it is kept and counted, and sorts before the
    // letters.
    EXPECT_EQ(CatalogRepository::counted({s("b"), s(" "), s("A")}), facets({{" ", 1}, {"A", 1}, {"b", 1}}));
    EXPECT_TRUE(CatalogRepository::counted({}).empty());
}

TEST(CatalogRepositoryFacets, MetadataOptionsCountTheReadableRows)
{
    auto book = [](qint64 id, std::optional<qint64> library) {
        BookSummary b = row(id);
        b.libraryID = library;
        return b;
    };
    // Three rows belong to library 12 and one to none, which gives the library counts expected
    // below.
    std::vector<BookSummary> rows{book(1, 12), book(2, 12), book(3, 12), book(4, std::nullopt)};
    // A value counts once for each row that has it. Ann stands twice in the first row and once in
    // the second, which makes 2 and not 3.
    rows[0].authors = QStringList{s("Ann"), s("Ann"), s("Bo")};
    rows[1].authors = QStringList{s("Ann")};
    rows[0].readStatus = s("READ");
    // An empty status is a value of its own: this row counts neither as READ nor as UNREAD. The
    // last two rows have no status at all and make up the 2 under UNREAD.
    rows[1].readStatus = QString();
    rows[0].categories = QStringList{s("Horror"), s("Horror")};
    rows[2].seriesName = s("Saga");
    rows[3].tags = QStringList{s("x"), s("x"), s("y")};

    FilterOptions server;
    // Has no row behind it and must disappear, because authors are counted from the rows. The
    // server's file types are passed on unchanged instead.
    server.authors = facets({{"Ghost", 9}});
    server.fileTypes = facets({{"CBZ", 4}});
    // The server's names are kept and its counts replaced by those of the rows. "12:Main", "12",
    // ":12:Main" and "+12:Signed" are all read as library 12 and get 3. Library 7 has no rows and
    // is dropped. "Main" and "1 2" are not numbers, and the long row of nines does not fit into 64
    // bits, so these go as well.
    server.libraries = facets({{"12:Main", 40},
                               {"7:Comics", 3},
                               {"Main", 1},
                               {"12", 2},
                               {":12:Main", 2},
                               {"+12:Signed", 1},
                               {"1 2:Spaced", 1},
                               {"99999999999999999999:Huge", 1}});

    const FilterOptions options = CatalogRepository::metadataOptions(server, rows);
    EXPECT_EQ(options.authors, facets({{"Ann", 2}, {"Bo", 1}}));
    EXPECT_EQ(options.readStatuses, facets({{"READ", 1}, {"UNREAD", 2}}));
    EXPECT_EQ(options.fileTypes, server.fileTypes);
    EXPECT_EQ(options.categories, facets({{"Horror", 1}}));
    EXPECT_EQ(options.series, facets({{"Saga", 1}}));
    EXPECT_EQ(options.tags, facets({{"x", 1}, {"y", 1}}));
    EXPECT_EQ(options.libraries, facets({{"12:Main", 3}, {"12", 3}, {":12:Main", 3}, {"+12:Signed", 3}}));

    // Without rows every counted list is empty, the libraries included. The server's file types
    // stay.
    const FilterOptions none = CatalogRepository::metadataOptions(server, {});
    EXPECT_EQ(none, (FilterOptions{{}, {}, server.fileTypes, {}, {}, {}, {}}));
}

TEST(CatalogRepositoryMergedDetail, TakesWhatTheDetailLacksFromTheSameBooksRow)
{
    BookSummary listRow = row(5, s("EPUB"));
    listRow.title = s("  Dune  ");
    listRow.authors = QStringList{s("Frank")};
    listRow.readStatus = s("READ");
    listRow.seriesName = s("Dune");
    listRow.isPhysical = true;
    listRow.coverUpdatedOn = 77;
    listRow.availableFileTypes = QStringList{s("EPUB")};
    listRow.ratings = {BookRating{s("B"), 2, {}}, BookRating{s("C"), 3, {}}, BookRating{s("C"), 4, {}}};

    BookDetail fetched = detailOf(5, {});
    fetched.summary.title = s("Untitled");
    fetched.summary.readStatus = QString();
    fetched.summary.primaryFileType = QString();
    fetched.summary.ratings = {BookRating{s("A"), 1, {}}, BookRating{s("B"), 5, {}}};

    // "Untitled" gives way to the row's title without its outer spaces, and the missing authors
    // and series come from the row. An empty primary type is replaced although an empty read
    // status is kept.
    const BookDetail merged = CatalogRepository::mergedDetail(fetched, listRow);
    EXPECT_EQ(merged.summary.title, s("Dune"));
    EXPECT_EQ(merged.summary.authors, listRow.authors);
    EXPECT_EQ(merged.summary.readStatus, QString()); // an empty text is a value
    EXPECT_EQ(merged.summary.primaryFileType, s("EPUB"));
    EXPECT_EQ(merged.summary.seriesName, s("Dune"));
    EXPECT_TRUE(merged.summary.isPhysical);
    // Not everything missing is filled in: the row's cover time of 77 and its available types are
    // left behind.
    EXPECT_EQ(merged.summary.coverUpdatedOn, std::nullopt);
    EXPECT_EQ(merged.summary.availableFileTypes, std::nullopt);
    // The detail's ratings come first. The row's B is skipped because the detail already has a B,
    // while both of its C ratings are added, so the row's ratings are not checked against each
    // other.
    EXPECT_EQ(merged.summary.ratings,
              (std::vector<BookRating>{BookRating{s("A"), 1, {}}, BookRating{s("B"), 5, {}}, BookRating{s("C"), 3, {}},
                                       BookRating{s("C"), 4, {}}}));

    struct TitleCase {
        const char *detail;
        const char *row;
        const char *merged;
    };
    // Only the exact text "Untitled" gives way to the row's title. With a leading space or a small
    // first letter it counts as a real title and is kept as it is. An empty title takes "Dune"
    // with the spaces cut off, and a blank one stays when the row's title is empty too.
    for (const TitleCase &c : std::vector<TitleCase>{{"   ", "", "   "},
                                                     {" Untitled", "Dune", " Untitled"},
                                                     {"untitled", "Dune", "untitled"},
                                                     {"", " Dune ", "Dune"},
                                                     {"Emma", "Dune", "Emma"}}) {
        SCOPED_TRACE(c.detail);
        BookDetail d = detailOf(5, {});
        d.summary.title = s(c.detail);
        BookSummary r = row(5);
        r.title = s(c.row);
        EXPECT_EQ(CatalogRepository::mergedDetail(d, r).summary.title, s(c.merged));
    }

    // A row of another book must not lend its values, so a different id leaves the detail
    // unchanged, just as having no row does.
    EXPECT_EQ(CatalogRepository::mergedDetail(fetched, row(6)), fetched);
    EXPECT_EQ(CatalogRepository::mergedDetail(fetched, std::nullopt), fetched);
}

} // namespace
} // namespace tobrin
